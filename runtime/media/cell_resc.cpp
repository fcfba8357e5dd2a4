// cellResc: display buffers flipped in turn, the title's handlers, fixed sizes.
#include "runtime/media/cell_resc.h"

#include "runtime/host/host_state.h"
#include "runtime/media/media_log.h"
#include "runtime/media/media_neighbour_hooks.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstring>

namespace {

// The title's PPU thread calls in, but its handlers may be set from another
// thread than the one that flips: every word is atomic.
struct resc_state {
    // Stored with release after Init has cleared the other words and loaded with acquire, so a
    // thread that sees true also sees them cleared.
    std::atomic<bool> initialized{false};
    // Guest function to call after a flip; 0 for none.
    std::atomic<uint32_t> flip_handler{0};
    std::atomic<uint32_t> vblank_handler{0};
    // The display buffer to flip next. It is taken modulo the current buffer count at use, so it
    // may exceed a count that has shrunk.
    std::atomic<uint32_t> flip_target{0};
    // 1 from ResetFlipStatus until a flip or GetFlipStatus completes it, otherwise 0.
    std::atomic<uint32_t> flip_status{0};
    // A counter, not a clock: it grows by one per flip and per completed reset.
    std::atomic<uint64_t> last_flip_time{0};
    // Init and Exit leave it alone; only resc_reset brings back 4.
    std::atomic<uint32_t> display_mode{4};
    host_log_first flip_lines{4};
};

resc_state s_st;

// Calls the title's function with the single argument 1, or does nothing when there is no function
// or no guest caller yet. No lock is held, so the handler may call back into these functions.
void call_handler(uint32_t opd)
{
    if (opd != 0 && g_ps3_guest_caller)
        g_ps3_guest_caller(opd, 1, 0, 0, 0, 0, 0, 0, 0);
}

bool initialized()
{
    return s_st.initialized.load(std::memory_order_acquire);
}

} // namespace

MEDIA_HANDLER(cellRescInit)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_resc, "Init()\n");
    // A second Init is refused before its argument is looked at; Exit has to come first.
    if (initialized())
        return CELL_RESC_ERROR_REINITIALIZED;
    if (lo32(r3) == 0)
        return CELL_RESC_ERROR_ARG;
    // Handlers set before Init are dropped here, so a title has to set them afterwards.
    s_st.flip_handler.store(0);
    s_st.vblank_handler.store(0);
    s_st.flip_target.store(0);
    s_st.flip_status.store(0);
    s_st.last_flip_time.store(0);
    s_st.initialized.store(true, std::memory_order_release);
    return 0;
}

// Clears only the flag. Handlers and a pending reset stay until the next Init, and GetFlipStatus
// still acts on them.
MEDIA_HANDLER(cellRescExit)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_resc, "Exit()\n");
    s_st.initialized.store(false, std::memory_order_release);
    return 0;
}

MEDIA_HANDLER(cellRescSetDisplayMode)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_resc, "SetDisplayMode(0x%x)\n", lo32(r3));
    if (!initialized())
        return CELL_RESC_ERROR_NOT_INITIALIZED;
    s_st.display_mode.store(lo32(r3));
    return 0;
}

MEDIA_HANDLER(cellRescGetDisplayMode)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    // Answers before Init as well, with 4 until a mode is set.
    if (lo32(r3) == 0 || !vm_rt_checked32(lo32(r3), s_st.display_mode.load()))
        return CELL_RESC_ERROR_ARG;
    return 0;
}

MEDIA_HANDLER(cellRescGetNumColorBuffers)
{
    MEDIA_UNUSED(r3, r6, r7, r8, r9, r10);
    const uint32_t mode = lo32(r4), out = lo32(r5);
    // The mode is the caller's argument, not the one kept by SetDisplayMode.
    const uint32_t n = mode == 2 || mode == 3 || mode == 4 ? 6 : 2;
    if (out == 0 || !vm_rt_checked32(out, n))
        return CELL_RESC_ERROR_ARG;
    return 0;
}

MEDIA_HANDLER(cellRescGetBufferSize)
{
    MEDIA_UNUSED(r6, r7, r8, r9, r10);
    if (!initialized())
        return CELL_RESC_ERROR_NOT_INITIALIZED;
    const uint32_t outs[3] = {lo32(r3), lo32(r4), lo32(r5)};
    const uint32_t sizes[3] = {8294400, 65536, 262144};
    // A null output is skipped, not an error. The outputs are written in order, so those before a
    // bad address have already been stored.
    for (int k = 0; k < 3; ++k)
        if (outs[k] != 0 && !vm_rt_checked32(outs[k], sizes[k]))
            return CELL_RESC_ERROR_ARG;
    return 0;
}

MEDIA_HANDLER(cellRescSetBufferAddress)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_resc, "SetBufferAddress()\n");
    return initialized() ? 0 : CELL_RESC_ERROR_NOT_INITIALIZED;
}

MEDIA_HANDLER(cellRescSetSrc)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    const int32_t index = static_cast<int32_t>(r3);
    const uint32_t src = lo32(r4);
    host_log(k_log_cell_resc, "SetSrc(index=%d)\n", index);
    if (!initialized())
        return CELL_RESC_ERROR_NOT_INITIALIZED;
    // The 16 bytes cover the last word read below, at offset 12.
    const uint8_t* p = src ? vm_span(src, 16) : nullptr;
    // The unsigned compare covers both ends: -1 becomes 0xFFFFFFFF and is refused like 8.
    if (static_cast<uint32_t>(index) > 7 || !p)
        return CELL_RESC_ERROR_ARG;
    host_log(k_log_cell_resc, "SetSrc(%d): offset=0x%X pitch=%u %ux%u fmt=%u\n", index, vm_be32_at(p + 12),
             vm_be32_at(p + 4), vm_be16_at(p + 8), vm_be16_at(p + 10), vm_be32_at(p));
    // The description is only logged; flips do not depend on it.
    return 0;
}

MEDIA_HANDLER(cellRescSetDsts)
{
    MEDIA_UNUSED(r5, r6, r7, r8, r9, r10);
    host_log(k_log_cell_resc, "SetDsts(mode=0x%x)\n", lo32(r3));
    if (!initialized())
        return CELL_RESC_ERROR_NOT_INITIALIZED;
    return lo32(r4) ? 0 : CELL_RESC_ERROR_ARG;
}

// Without display buffers or hooks nothing is flipped, yet the call still counts as a flip and
// runs the handler, so a title waiting for it goes on.
MEDIA_HANDLER(cellRescSetConvertAndFlip)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    if (!initialized())
        return CELL_RESC_ERROR_NOT_INITIALIZED;
    const media_neighbour_hooks& gcm = g_media_neighbour_hooks;
    const uint32_t n = gcm.display_buffer_count ? gcm.display_buffer_count() : 0;
    if (n != 0) {
        // The target advances in one step, so two flipping threads never flip one buffer twice in a row.
        uint32_t t = s_st.flip_target.load(std::memory_order_relaxed), next;
        // With n = 2 and a target of 0, the target becomes 1 and buffer 0 is flipped; the next
        // call flips buffer 1 and returns the target to 0. A failed exchange reloads t, so next is
        // worked out again from the new value.
        do
            next = (t % n + 1) % n;
        while (!s_st.flip_target.compare_exchange_weak(t, next, std::memory_order_relaxed));
        if (gcm.set_flip_command)
            gcm.set_flip_command(t % n);
    }
    // Count and status are updated before the handler runs, so a handler that asks for them finds
    // this flip done.
    s_st.last_flip_time.fetch_add(1, std::memory_order_relaxed);
    s_st.flip_status.store(0, std::memory_order_relaxed);
    if (s_st.flip_lines.take())
        host_log(k_log_cell_resc, "SetConvertAndFlip(src=%d) -> flip, %u display buffer(s)\n",
                 static_cast<int32_t>(r3), n);
    call_handler(s_st.flip_handler.load(std::memory_order_acquire));
    return 0;
}

MEDIA_HANDLER(cellRescSetFlipHandler)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    s_st.flip_handler.store(lo32(r3), std::memory_order_release);
    host_log(k_log_cell_resc, "SetFlipHandler(opd=0x%08X)\n", lo32(r3));
    return 0;
}

MEDIA_HANDLER(cellRescSetVBlankHandler)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    s_st.vblank_handler.store(lo32(r3), std::memory_order_release);
    host_log(k_log_cell_resc, "SetVBlankHandler(opd=0x%08X)\n", lo32(r3));
    return 0;
}

// Only marks the reset as pending; no handler runs until GetFlipStatus or the next flip.
MEDIA_HANDLER(cellRescResetFlipStatus)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    s_st.flip_status.store(1, std::memory_order_relaxed);
    return 0;
}

// Answers 0 every time: the query itself completes a pending reset, so a title that polls for the
// flip stops at its first call. Completing it counts as a flip and runs both handlers. This is the
// only place the vblank handler is called.
MEDIA_HANDLER(cellRescGetFlipStatus)
{
    MEDIA_UNUSED(r3, r4, r5, r6, r7, r8, r9, r10);
    uint32_t pending = 1;
    // Only one caller completes a pending reset.
    if (s_st.flip_status.compare_exchange_strong(pending, 0, std::memory_order_relaxed)) {
        s_st.last_flip_time.fetch_add(1, std::memory_order_relaxed);
        call_handler(s_st.flip_handler.load(std::memory_order_acquire));
        call_handler(s_st.vblank_handler.load(std::memory_order_acquire));
    }
    return 0;
}

MEDIA_HANDLER(cellRescGetLastFlipTime)
{
    MEDIA_UNUSED(r4, r5, r6, r7, r8, r9, r10);
    if (lo32(r3) == 0 || !vm_rt_checked64(lo32(r3), s_st.last_flip_time.load(std::memory_order_relaxed)))
        return CELL_RESC_ERROR_ARG;
    return 0;
}

// Fills the table with an even ramp from 0 to 1: length 5 gives 0, 0.25, 0.5, 0.75 and 1.
MEDIA_HANDLER(cellRescCreateInterlaceTable)
{
    MEDIA_UNUSED(r4, r7, r8, r9, r10);
    const uint32_t table = lo32(r3), length = lo32(r5);
    host_log(k_log_cell_resc, "CreateInterlaceTable(len=%u, depth=%d)\n", length, static_cast<int32_t>(r6));
    if (table == 0)
        return CELL_RESC_ERROR_ARG;
    if (length == 0)
        return 0;
    // The whole table must lie in the guest space (the sum in 64 bits), or nothing is written.
    if (!vm_span(table, uint64_t{length} * 4))
        return CELL_RESC_ERROR_ARG;
    // A single entry divides by 1 instead of 0 and becomes 0.
    const float step = static_cast<float>(length > 1 ? length - 1 : 1);
    for (uint32_t i = 0; i < length; ++i) {
        const float v = static_cast<float>(i) / step;
        uint32_t bits;
        // The float's bits are copied unchanged, because the guest store takes an integer.
        std::memcpy(&bits, &v, 4);
        vm_rt_checked32(table + i * 4, bits);
    }
    return 0;
}

// Logged only, and unlike AdjustAspectRatio it answers 0 before Init too.
int32_t cellRescSetPalInterpolateDropFlexRatio(float ratio)
{
    host_log(k_log_cell_resc, "SetPalInterpolateDropFlexRatio(%.2f)\n", static_cast<double>(ratio));
    return 0;
}

int32_t cellRescAdjustAspectRatio(float h, float v)
{
    host_log(k_log_cell_resc, "AdjustAspectRatio(h=%.2f, v=%.2f)\n", static_cast<double>(h), static_cast<double>(v));
    return initialized() ? 0 : static_cast<int32_t>(CELL_RESC_ERROR_NOT_INITIALIZED);
}

// The ratio arrives in a floating-point register, so the call reads the context itself and puts
// the result in gpr 3.
void resc_set_pal_interpolate_drop_flex_ratio_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_zext(cellRescSetPalInterpolateDropFlexRatio(hle_f32(ctx->fpr[1])));
}

void resc_adjust_aspect_ratio_ctx(ppu_context* ctx)
{
    ctx->gpr[3] = hle_zext(cellRescAdjustAspectRatio(hle_f32(ctx->fpr[1]), hle_f32(ctx->fpr[2])));
}

namespace {

// Goes further than Init: the display mode and the count of logged flips are put back as well.
void resc_reset()
{
    s_st.initialized.store(false);
    s_st.flip_handler.store(0);
    s_st.vblank_handler.store(0);
    s_st.flip_target.store(0);
    s_st.flip_status.store(0);
    s_st.last_flip_time.store(0);
    s_st.display_mode.store(4);
    s_st.flip_lines.reset();
}

} // namespace

HOST_STATE_UNIT(cell_resc, host_floor::firmware, resc_reset);
