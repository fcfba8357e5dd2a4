// The system utilities' peripheral imports: the motion-controller and camera
// rows, and the motion-controller, real-time-clock and message-dialog adapters.
#include "runtime/sysutil/sysutil_peripheral.h"

#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/sysutil/cell_camera.h"
#include "runtime/sysutil/cell_gem.h"
#include "runtime/sysutil/cell_msg_dialog.h"
#include "runtime/sysutil/cell_rtc.h"
#include "runtime/vm/vm.h"

#include <initializer_list>
#include <iterator>
#include <utility>

namespace {

constexpr int64_t kMicrosecondsPerWeek = 604800000000;

void gem_prepare_camera_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_sext(cellGemPrepareCamera(hle_u32(ctx->gpr[3]), hle_f32(ctx->fpr[1])));
}

void gem_force_rgb_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_sext(
        cellGemForceRGB(hle_u32(ctx->gpr[3]), hle_f32(ctx->fpr[1]), hle_f32(ctx->fpr[2]), hle_f32(ctx->fpr[3])));
}

// The delay arrives in f1, as a double.
void msg_dialog_close_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_sext(cellMsgDialogClose(ctx->fpr[1]));
}

// Registered after the generated table, which registers each of these names
// earlier with the same handler; they serve only in a build without it.
constexpr ppu_hle_row k_plain[] = {
    { "cellGem", "cellGemGetImageState", cellGemGetImageState },
    { "cellGem", "cellGemGetTrackerHue", cellGemGetTrackerHue },
    { "cellGem", "cellGemConvertVideoFinish", cellGemConvertVideoFinish },
    { "cellGem", "cellGemConvertVideoStart", cellGemConvertVideoStart },
    { "cellGem", "cellGemPrepareVideoConvert", cellGemPrepareVideoConvert },
    { "cellGem", "cellGemSetRumble", cellGemSetRumble },
    { "cellGem", "cellGemInvalidateCalibration", cellGemInvalidateCalibration },
    { "cellCamera", "cellCameraGetBufferInfoEx", cellCameraGetBufferInfoEx },
};

constexpr ppu_hle_ctx_row k_ctx[] = {
    { "cellRtc", "cellRtcTickAddWeeks", hle_rtc_tick_add_weeks, true },
    { "cellMsgDialog", "cellMsgDialogClose", msg_dialog_close_ctx, true },
    { "cellGem", "cellGemPrepareCamera", gem_prepare_camera_ctx, true },
    { "cellGem", "cellGemForceRGB", gem_force_rgb_ctx, true },
};

constexpr auto k_pending = hle_pending_fns<k_plain, std::size(k_plain)>();

} // namespace

void hle_rtc_tick_add_weeks(ppu_context* ctx)
{
    const uint32_t dst = hle_u32(ctx->gpr[3]);
    const uint32_t src = hle_u32(ctx->gpr[4]);
    // The same answers as the library's own calls: null, then outside accessible memory.
    for (const auto& [ea, write] : {std::pair{src, false}, std::pair{dst, true}})
        if (const uint32_t code = rtc_guest_pointer_check(ea, 8, write, true)) {
            ctx->gpr[3] = hle_sext(static_cast<int32_t>(code));
            return;
        }
    // The signed 64-bit product, wrapping as the guest's multiply does for huge counts.
    const int64_t weeks = static_cast<int32_t>(ctx->gpr[5]);
    const int64_t us = static_cast<int64_t>(static_cast<uint64_t>(weeks) * static_cast<uint64_t>(kMicrosecondsPerWeek));
    ctx->gpr[3] = hle_sext(cellRtcTickAddMicroseconds(dst, src, us));
}

ppu_hle_table sysutil_peripheral_table()
{
    return { "peripheral", k_plain, k_pending.data(), static_cast<uint32_t>(std::size(k_plain)), k_ctx,
        static_cast<uint32_t>(std::size(k_ctx)) };
}
