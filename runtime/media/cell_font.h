#pragma once
// The font library's renderer services. Addresses are guest addresses;
// floating-point arguments are single precision.

#include <cstdint>

// Fills the render-surface record at `surface` (nothing for 0).
void cellFontRenderSurfaceInit(uint32_t surface, uint32_t buffer, int32_t buffer_width_bytes,
                               int32_t pixel_size_bytes, int32_t width, int32_t height);
int32_t cellFontCreateRenderer(uint32_t library, uint32_t config, uint32_t renderer);
int32_t cellFontDestroyRenderer(uint32_t renderer_handle);
int32_t cellFontBindRenderer(uint32_t font, uint32_t renderer_handle);
int32_t cellFontSetScalePixel(uint32_t font, float width, float height);
int32_t cellFontSetupRenderScalePixel(uint32_t font, float width, float height);
int32_t cellFontSetEffectWeight(uint32_t font, float weight);
int32_t cellFontSetEffectSlant(uint32_t font, float slant);
int32_t cellFontRenderCharGlyphImage(uint32_t font, uint32_t code, uint32_t surface, float x, float y,
                                     uint32_t glyph_metrics, uint32_t transfer_info);

