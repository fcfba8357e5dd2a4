#pragma once
// cellResc: the title's resolution conversion, without conversion: the
// renderer already composes whichever display buffer is flipped into the
// window, so SetConvertAndFlip flips the next registered display buffer in
// turn (through the graphics runtime's hook, media_neighbour_hooks.h) and
// calls the title's flip handler; the rest records, reports fixed sizes or
// logs. Plain handlers, but the two ratio calls take floats and are context
// handlers (registered with the media library's peripheral imports).

#include "runtime/media/media_handler.h"

#include <cstdint>

struct ppu_context;

inline constexpr uint32_t CELL_RESC_ERROR_NOT_INITIALIZED = 0x80210301;
inline constexpr uint32_t CELL_RESC_ERROR_REINITIALIZED = 0x80210302;
inline constexpr uint32_t CELL_RESC_ERROR_ARG = 0x80210303;

MEDIA_HANDLER(cellRescInit);
MEDIA_HANDLER(cellRescExit);
MEDIA_HANDLER(cellRescSetDisplayMode);
MEDIA_HANDLER(cellRescGetNumColorBuffers);
MEDIA_HANDLER(cellRescGetBufferSize);
MEDIA_HANDLER(cellRescSetBufferAddress);
MEDIA_HANDLER(cellRescSetSrc);
MEDIA_HANDLER(cellRescSetDsts);
MEDIA_HANDLER(cellRescSetConvertAndFlip);
MEDIA_HANDLER(cellRescSetFlipHandler);
MEDIA_HANDLER(cellRescSetVBlankHandler);
MEDIA_HANDLER(cellRescGetDisplayMode);
MEDIA_HANDLER(cellRescGetLastFlipTime);
MEDIA_HANDLER(cellRescResetFlipStatus);
MEDIA_HANDLER(cellRescGetFlipStatus);
MEDIA_HANDLER(cellRescCreateInterlaceTable);

// The ratio calls: f1 (and f2) as single precision; the result code.
int32_t cellRescSetPalInterpolateDropFlexRatio(float ratio);
int32_t cellRescAdjustAspectRatio(float h, float v);
void resc_set_pal_interpolate_drop_flex_ratio_ctx(ppu_context* ctx);
void resc_adjust_aspect_ratio_ctx(ppu_context* ctx);
