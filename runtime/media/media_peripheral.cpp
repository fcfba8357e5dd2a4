// The font library's peripheral imports and their argument adapters. Registers
// follow the PPU calling convention: integer arguments from r3 upward,
// floating-point ones from f1 upward, each floating-point argument also using up
// the general register of its position (hence r8 and r9 for the last two of
// cellFontRenderCharGlyphImage).
#include "runtime/media/media_peripheral.h"

#include "runtime/media/cell_font.h"
#include "runtime/media/cell_freetype.h"
#include "runtime/media/cell_resc.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm.h"

#include <iterator>

namespace {

constexpr uint32_t CELL_FONT_ERROR_INVALID_PARAMETER = 0x80540002;

void font_render_surface_init_ctx(ppu_context* ctx)
{
    const uint64_t* r = ctx->gpr;
    cellFontRenderSurfaceInit(hle_u32(r[3]), hle_u32(r[4]), static_cast<int32_t>(r[5]), static_cast<int32_t>(r[6]),
        static_cast<int32_t>(r[7]), static_cast<int32_t>(r[8]));
}

void font_set_scale_pixel_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_sext(cellFontSetScalePixel(hle_u32(ctx->gpr[3]), hle_f32(ctx->fpr[1]), hle_f32(ctx->fpr[2])));
}

void font_setup_render_scale_pixel_ctx(ppu_context* ctx)
{
    ctx->gpr[3]
        = hle_sext(cellFontSetupRenderScalePixel(hle_u32(ctx->gpr[3]), hle_f32(ctx->fpr[1]), hle_f32(ctx->fpr[2])));
}

void font_set_effect_weight_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_sext(cellFontSetEffectWeight(hle_u32(ctx->gpr[3]), hle_f32(ctx->fpr[1])));
}

void font_set_effect_slant_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_sext(cellFontSetEffectSlant(hle_u32(ctx->gpr[3]), hle_f32(ctx->fpr[1])));
}

void font_ft_set_font_size_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_sext(cellFontFTSetFontSize(hle_u32(ctx->gpr[3]), hle_f32(ctx->fpr[1])));
}

void font_render_char_glyph_image_ctx(ppu_context* ctx)
{
    const uint64_t* r = ctx->gpr;
    ctx->gpr[3] = hle_sext(cellFontRenderCharGlyphImage(hle_u32(r[3]), hle_u32(r[4]), hle_u32(r[5]),
        hle_f32(ctx->fpr[1]), hle_f32(ctx->fpr[2]), hle_u32(r[8]), hle_u32(r[9])));
}

void font_create_renderer_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_sext(cellFontCreateRenderer(hle_u32(ctx->gpr[3]), hle_u32(ctx->gpr[4]), hle_u32(ctx->gpr[5])));
}

// The renderer argument is the address of the renderer record; its first word is the handle.
void font_destroy_renderer_ctx(ppu_context* ctx)
{
    const uint32_t renderer = hle_u32(ctx->gpr[3]);
    if (renderer == 0) {
        ctx->gpr[3] = CELL_FONT_ERROR_INVALID_PARAMETER;
        return;
    }
    ctx->gpr[3] = hle_zext(cellFontDestroyRenderer(vm_read32(renderer)));
}

void font_bind_renderer_ctx(ppu_context* ctx)
{
    const uint32_t renderer = hle_u32(ctx->gpr[4]);
    if (renderer == 0) {
        ctx->gpr[3] = CELL_FONT_ERROR_INVALID_PARAMETER;
        return;
    }
    ctx->gpr[3] = hle_zext(cellFontBindRenderer(hle_u32(ctx->gpr[3]), vm_read32(renderer)));
}

// Registered after the generated table, which registers each of these names
// earlier with the same handler; they serve only in a build without it.
constexpr ppu_hle_row k_plain[] = {
    { "cellFont", "cellFontEndLibrary", cellFontEndLibrary },
    { "cellFontFT", "cellFontInitLibraryFreeTypeWithRevision", cellFontInitLibraryFreeTypeWithRevision },
};

constexpr ppu_hle_ctx_row k_ctx[] = {
    { "cellFont", "cellFontRenderSurfaceInit", font_render_surface_init_ctx, true },
    { "cellFont", "cellFontSetScalePixel", font_set_scale_pixel_ctx, true },
    { "cellFont", "cellFontSetupRenderScalePixel", font_setup_render_scale_pixel_ctx, true },
    { "cellFont", "cellFontSetEffectWeight", font_set_effect_weight_ctx, true },
    { "cellFont", "cellFontSetEffectSlant", font_set_effect_slant_ctx, true },
    { "cellFont", "cellFontRenderCharGlyphImage", font_render_char_glyph_image_ctx, true },
    { "cellFont", "cellFontCreateRenderer", font_create_renderer_ctx, true },
    { "cellFont", "cellFontDestroyRenderer", font_destroy_renderer_ctx, true },
    { "cellFont", "cellFontBindRenderer", font_bind_renderer_ctx, true },
    { "cellFontFT", "cellFontFTSetFontSize", font_ft_set_font_size_ctx, true },
    // The resolution library's two calls that take floats.
    { "cellResc", "cellRescSetPalInterpolateDropFlexRatio", resc_set_pal_interpolate_drop_flex_ratio_ctx, true },
    { "cellResc", "cellRescAdjustAspectRatio", resc_adjust_aspect_ratio_ctx, true },
};

constexpr auto k_pending = hle_pending_fns<k_plain, std::size(k_plain)>();

} // namespace

ppu_hle_table media_peripheral_table()
{
    return { "peripheral", k_plain, k_pending.data(), static_cast<uint32_t>(std::size(k_plain)), k_ctx,
        static_cast<uint32_t>(std::size(k_ctx)) };
}
