// The peripheral imports and their argument adapters. Registers follow the PPU
// calling convention: integer arguments from r3 upward, floating-point ones from
// f1 upward, each floating-point argument also using up the general register of
// its position (hence r8 and r9 for the last two of cellFontRenderCharGlyphImage).
#include "runtime/ppu/ppu_peripheral.h"

#include "runtime/lv2/kernel/lv2_crashdump.h"
#include "runtime/media/media_pending.h"
#include "runtime/net/net_pending.h"
#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/vm/vm.h"
#include "runtime/sysutil/sysutil_pending.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdint>
#include <iterator>

namespace {

constexpr uint32_t CELL_RTC_ERROR_INVALID_POINTER = 0x80010602;
constexpr uint32_t CELL_FONT_ERROR_INVALID_PARAMETER = 0x80540002;
constexpr int64_t kMicrosecondsPerWeek = 604800000000;

float f32(double v)
{
    return static_cast<float>(v);
}

uint64_t sext(int32_t v)
{
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

uint64_t zext(int32_t v)
{
    return static_cast<uint32_t>(v);
}

// An 8-byte tick address: not 0, not wrapping past 4 GiB, committed and accessible.
bool tick_ok(uint32_t ea, bool write)
{
    return ea != 0 && ea <= 0xFFFFFFF8u && vm_range_accessible(ea, 8, write);
}

void inet_aton_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = sext(sys_net_bnet_inet_aton(lo32(ctx->gpr[3]), lo32(ctx->gpr[4])));
}

void font_render_surface_init_ctx(ppu_context* ctx)
{
    const uint64_t* r = ctx->gpr;
    cellFontRenderSurfaceInit(lo32(r[3]), lo32(r[4]), static_cast<int32_t>(r[5]), static_cast<int32_t>(r[6]),
                              static_cast<int32_t>(r[7]), static_cast<int32_t>(r[8]));
}

void gem_prepare_camera_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = sext(cellGemPrepareCamera(lo32(ctx->gpr[3]), f32(ctx->fpr[1])));
}

void gem_force_rgb_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = sext(cellGemForceRGB(lo32(ctx->gpr[3]), f32(ctx->fpr[1]), f32(ctx->fpr[2]), f32(ctx->fpr[3])));
}

void font_set_scale_pixel_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = sext(cellFontSetScalePixel(lo32(ctx->gpr[3]), f32(ctx->fpr[1]), f32(ctx->fpr[2])));
}

void font_setup_render_scale_pixel_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = sext(cellFontSetupRenderScalePixel(lo32(ctx->gpr[3]), f32(ctx->fpr[1]), f32(ctx->fpr[2])));
}

void font_set_effect_weight_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = sext(cellFontSetEffectWeight(lo32(ctx->gpr[3]), f32(ctx->fpr[1])));
}

void font_render_char_glyph_image_ctx(ppu_context* ctx)
{
    const uint64_t* r = ctx->gpr;
    ctx->gpr[3] = sext(cellFontRenderCharGlyphImage(lo32(r[3]), lo32(r[4]), lo32(r[5]), f32(ctx->fpr[1]),
                                                    f32(ctx->fpr[2]), lo32(r[8]), lo32(r[9])));
}

void font_create_renderer_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = sext(cellFontCreateRenderer(lo32(ctx->gpr[3]), lo32(ctx->gpr[4]), lo32(ctx->gpr[5])));
}

// The renderer argument is the address of the renderer record; its first word is the handle.
void font_destroy_renderer_ctx(ppu_context* ctx)
{
    const uint32_t renderer = lo32(ctx->gpr[3]);
    if (renderer == 0) {
        ctx->gpr[3] = CELL_FONT_ERROR_INVALID_PARAMETER;
        return;
    }
    ctx->gpr[3] = zext(cellFontDestroyRenderer(vm_read32(renderer)));
}

void font_bind_renderer_ctx(ppu_context* ctx)
{
    const uint32_t renderer = lo32(ctx->gpr[4]);
    if (renderer == 0) {
        ctx->gpr[3] = CELL_FONT_ERROR_INVALID_PARAMETER;
        return;
    }
    ctx->gpr[3] = zext(cellFontBindRenderer(lo32(ctx->gpr[3]), vm_read32(renderer)));
}

// Registered after the generated table, which registers each of these names
// earlier with the same handler; they serve only in a build without it.
constexpr ppu_hle_row k_plain[] = {
    {"cellHttp", "cellHttpClientSetSslCallback", HLE_PENDING},
    {"cellHttp", "cellHttpClientSetRecvTimeout", HLE_PENDING},
    {"cellHttp", "cellHttpClientSetSendTimeout", HLE_PENDING},
    {"cellHttp", "cellHttpClientSetUserAgent", HLE_PENDING},
    {"cellHttp", "cellHttpClientSetConnTimeout", HLE_PENDING},
    {"cellHttp", "cellHttpInitCookie", HLE_PENDING},
    {"cellHttp", "cellHttpEndCookie", HLE_PENDING},
    {"cellHttp", "cellHttpTransactionAbortConnection", HLE_PENDING},
    {"cellHttp", "cellHttpRequestSetContentLength", HLE_PENDING},
    {"cellHttp", "cellHttpRequestAddHeader", HLE_PENDING},
    {"sceNp", "sceNpCustomMenuRegisterActions", HLE_PENDING},
    {"sceNp", "sceNpCustomMenuActionSetActivation", HLE_PENDING},
    {"sceNp", "sceNpBasicAddPlayersHistory", HLE_PENDING},
    {"sceNp", "sceNpBasicGetBlockListEntry", HLE_PENDING},
    {"sceNp", "sceNpProfileCallGui", HLE_PENDING},
    {"sceNp", "sceNpProfileAbortGui", HLE_PENDING},
    {"sceNp", "sceNpFriendlist", HLE_PENDING},
    {"sceNp", "sceNpFriendlistAbortGui", HLE_PENDING},
    {"sceNpScore", "sceNpScoreGetBoardInfo", HLE_PENDING},
    {"cellFont", "cellFontEndLibrary", HLE_PENDING},
    {"cellFontFT", "cellFontInitLibraryFreeTypeWithRevision", HLE_PENDING},
    {"cellGem", "cellGemGetImageState", HLE_PENDING},
    {"cellGem", "cellGemGetTrackerHue", HLE_PENDING},
    {"cellGem", "cellGemConvertVideoFinish", HLE_PENDING},
    {"cellGem", "cellGemConvertVideoStart", HLE_PENDING},
    {"cellGem", "cellGemPrepareVideoConvert", HLE_PENDING},
    {"cellGem", "cellGemSetRumble", HLE_PENDING},
    {"cellGem", "cellGemInvalidateCalibration", HLE_PENDING},
    {"cellCamera", "cellCameraGetBufferInfoEx", HLE_PENDING},
    {"sys_crashdump", "sys_crash_dump_set_user_log_area", sys_crash_dump_set_user_log_area},
    {"sys_crashdump", "sys_crash_dump_get_user_log_area", sys_crash_dump_get_user_log_area},
};

// The adapters are built; `real` turns true when the library behind one is.
constexpr ppu_hle_ctx_row k_ctx[] = {
    {"cellRtc", "cellRtcTickAddWeeks", hle_rtc_tick_add_weeks, false},
    {"sys_net", "inet_aton", inet_aton_ctx, false},
    {"cellFont", "cellFontRenderSurfaceInit", font_render_surface_init_ctx, false},
    {"cellGem", "cellGemPrepareCamera", gem_prepare_camera_ctx, false},
    {"cellGem", "cellGemForceRGB", gem_force_rgb_ctx, false},
    {"cellFont", "cellFontSetScalePixel", font_set_scale_pixel_ctx, false},
    {"cellFont", "cellFontSetupRenderScalePixel", font_setup_render_scale_pixel_ctx, false},
    {"cellFont", "cellFontSetEffectWeight", font_set_effect_weight_ctx, false},
    {"cellFont", "cellFontRenderCharGlyphImage", font_render_char_glyph_image_ctx, false},
    {"cellFont", "cellFontCreateRenderer", font_create_renderer_ctx, false},
    {"cellFont", "cellFontDestroyRenderer", font_destroy_renderer_ctx, false},
    {"cellFont", "cellFontBindRenderer", font_bind_renderer_ctx, false},
};

static_assert(std::size(k_plain) == 31);
static_assert(std::size(k_ctx) == 12);

constexpr auto k_pending = hle_pending_fns<k_plain, std::size(k_plain)>();

} // namespace

void hle_rtc_tick_add_weeks(ppu_context* ctx)
{
    const uint32_t dst = lo32(ctx->gpr[3]);
    const uint32_t src = lo32(ctx->gpr[4]);
    if (!tick_ok(dst, true) || !tick_ok(src, false)) {
        ctx->gpr[3] = sext(static_cast<int32_t>(CELL_RTC_ERROR_INVALID_POINTER));
        return;
    }
    // The signed 64-bit product, wrapping as the guest's multiply does for huge counts.
    const int64_t weeks = static_cast<int32_t>(ctx->gpr[5]);
    const int64_t us = static_cast<int64_t>(static_cast<uint64_t>(weeks) * static_cast<uint64_t>(kMicrosecondsPerWeek));
    ctx->gpr[3] = sext(cellRtcTickAddMicroseconds(dst, src, us));
}

ppu_hle_table ps3_peripheral_table()
{
    return {"peripheral", k_plain, k_pending.data(), static_cast<uint32_t>(std::size(k_plain)),
            k_ctx, static_cast<uint32_t>(std::size(k_ctx))};
}

void ps3_register_peripheral_imports()
{
    ppu_hle_register_table(ps3_peripheral_table());
}
