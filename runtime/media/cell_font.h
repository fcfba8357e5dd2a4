#pragma once
// cellFont: TrueType fonts (the system font sets from the firmware folder, a
// font file or a font in the title's memory) parsed and rasterised with
// stb_truetype after their tables are bounded (cell_font_tables.h); pixel
// scales, line layout, glyph metrics and 8-bit coverage images clipped into
// the title's render surfaces. Eight font slots and four renderers behind one
// lock. Addresses are guest addresses; floating-point arguments are single
// precision. The calls that take floats are context handlers among the
// peripheral imports (media_peripheral.h); the others are plain handlers.
//
// The system fonts are "/dev_flash/data/font/<file>" through the file system's
// path translation, so the firmware folder is the one the file system reads
// (PS3_DEV_FLASH as the launcher sets it).

#include "runtime/media/media_handler.h"

#include <cstdint>

inline constexpr uint32_t CELL_FONT_FONTS = 8;
inline constexpr uint32_t CELL_FONT_RENDERERS = 4;
inline constexpr uint32_t CELL_FONT_ERROR_RELEASE_FAILED = 0x80540001;
inline constexpr uint32_t CELL_FONT_ERROR_INVALID_PARAMETER = 0x80540002;
inline constexpr uint32_t CELL_FONT_ERROR_UNINITIALIZED = 0x80540003;
inline constexpr uint32_t CELL_FONT_ERROR_ALREADY_INITIALIZED = 0x80540006;
inline constexpr uint32_t CELL_FONT_ERROR_NO_SLOT = 0x80540007;
inline constexpr uint32_t CELL_FONT_ERROR_NO_SUPPORT_FONTSET = 0x80540008;
inline constexpr uint32_t CELL_FONT_ERROR_OPEN_FAILED = 0x80540009;
inline constexpr uint32_t CELL_FONT_ERROR_NO_GLYPH_DATA = 0x8054000B;
inline constexpr uint32_t CELL_FONT_ERROR_ALREADY_BOUND = 0x80540020;
inline constexpr uint32_t CELL_FONT_ERROR_RENDERER_UNBIND = 0x80540021;
inline constexpr uint32_t CELL_FONT_ERROR_RENDERER_INVALID = 0x80540022;
inline constexpr uint32_t CELL_FONT_ERROR_RENDERER_ALLOC = 0x80540023;
inline constexpr uint32_t CELL_FONT_ERROR_NO_BUFFER = 0x80540024;

// A font file larger than this is refused as "no memory".
inline constexpr uint32_t CELL_FONT_MAX_FILE = 64u << 20;
// The largest glyph bitmap side asked of stb_truetype.
inline constexpr uint32_t CELL_FONT_MAX_BITMAP_SIDE = 4096;

// Plain handlers (r3 onward).
MEDIA_HANDLER(cellFontInit);
MEDIA_HANDLER(cellFontInitializeWithRevision);
MEDIA_HANDLER(cellFontEnd);
MEDIA_HANDLER(cellFontEndLibrary);                 // library
MEDIA_HANDLER(cellFontOpenFontset);                // library, font-set type address, font out
MEDIA_HANDLER(cellFontOpenFontFile);               // font out, path, sub-font index
MEDIA_HANDLER(cellFontOpenFontMemory);             // font out, data, size
MEDIA_HANDLER(cellFontCloseFont);
MEDIA_HANDLER(cellFontSetFontOpenMode);
MEDIA_HANDLER(cellFontUnbindRenderer);
MEDIA_HANDLER(cellFontGetHorizontalLayout);        // font, layout out
MEDIA_HANDLER(cellFontGetRenderCharGlyphMetrics);  // font, code, metrics out
MEDIA_HANDLER(cellFontGetRenderCharGlyphMetricsVertical);

// The calls behind the context adapters.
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
