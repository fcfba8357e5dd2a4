// Display buffers, flip requests, the flip status and the vblank and flip ticks.
// The status and the two sequence numbers change together under the flip spin
// lock; the counters queued, reached and completed each have one writer (the
// requesting guest thread, the walker, the tick).
#include "runtime/gcm/gcm_display.h"

#include "runtime/gcm/gcm_alt_renderers.h"
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_handlers.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/gcm/gcm_reports.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_clock.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/diag/ps3_frame_trace.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace {

// Three of these are folded into the cached word that switches() returns. flip_bt carries a
// request number, not a yes or no, so request_diagnostics reads it directly.
struct display_switches {
    host_switch flipcb_ontick{"GCM_FLIPCB_ONTICK", host_switch_kind::flag, host_floor::firmware, "off",
                "calls the flip handler only at the flip tick, not at once at every flip request"};
    host_switch flip_needs_fifo{"GCM_FLIP_NEEDS_FIFO", host_switch_kind::integer, host_floor::firmware, "0",
                "a flip completes at its tick only once put equals the walker's get"};
    host_switch flip_dbg{"FLIP_DBG", host_switch_kind::flag, host_floor::firmware, "off",
                "prints the flip status calls"};
    host_switch flip_bt{"GCM_FLIP_BT", host_switch_kind::integer, host_floor::firmware, "0",
                "dumps the guest stack at the flips within 5 of the Nth"};
};
HOST_SWITCHES(display_switches) s_switch;

} // namespace

namespace {

constexpr uint32_t FRAME_TRACE_FLIP = 9;   // frame-trace kind of a flip request

// set is the publishing flag: registration stores the four values first and set last with release
// order, so a reader that loads set with acquire order and finds it nonzero also sees values
// stored before it.
struct display_buffer {
    std::atomic<uint32_t> offset, pitch, width, height;
    std::atomic<uint32_t> set;
};

// A flip takes one of two ways to completion. A direct request raises direct_pending and waits for
// a tick; a marker flip is counted in queued when noted, in reached when the walker gets to it,
// and in completed at a tick. In both, status is 1 while waiting, the tick copies req_seq to
// tick_seq, and gcm_flip_done_by_pump then sets status to 0 if no newer request came in between.
struct flip_state {
    display_buffer buffers[GCM_DISPLAY_BUFFERS];
    std::atomic<uint32_t> current_id;
    std::atomic<uint32_t> lock;            // spin lock over status and the sequence numbers
    std::atomic<uint32_t> status;
    std::atomic<uint32_t> req_seq;
    std::atomic<uint32_t> tick_seq;
    // Tells a consumer that a new buffer became current. It is separate from direct_pending, which
    // the tick uses up, so taking one leaves the other alone.
    std::atomic<uint32_t> pending;
    std::atomic<uint32_t> request_count;   // never reset
    // A flag, not a count: two direct requests before the same tick are completed as one.
    std::atomic<uint32_t> direct_pending;
    // These are compared for equality only, so wrapping past 32 bits does no harm.
    std::atomic<uint32_t> queued, reached, completed;
    // Place and context of the last noted marker, read back only by cellGcm_flip_debug.
    std::atomic<uint32_t> marker_io, marker_ctx;
    std::atomic<uint64_t> last_flip_ns;
    std::atomic<uint32_t> vblank_count;
    std::atomic<uint64_t> vblank_ns;
    // diagnostics
    std::atomic<uint32_t> switches;
    std::atomic<uint64_t> flipcount_calls;
    std::atomic<uint64_t> flipcount_first_ms;
    std::atomic<uint64_t> request_calls;
    host_log_first flip_dbg_requests{20}, flip_dbg_resets{12}, flip_dbg_reads{24};
};
flip_state s_flip;

// Tells "not read yet" (0) from "read, and all off" (1).
constexpr uint32_t SW_DECIDED = 1u << 0;
constexpr uint32_t SW_FLIPCB_ONTICK = 1u << 1;   // GCM_FLIPCB_ONTICK
constexpr uint32_t SW_FLIP_NEEDS_FIFO = 1u << 2; // GCM_FLIP_NEEDS_FIFO
constexpr uint32_t SW_FLIP_DBG = 1u << 3;        // FLIP_DBG
constexpr uint32_t SW_FLIPCOUNT = 1u << 4;       // GCM_FLIPCOUNT

// Reads the switches on first use and caches them as bits; for example GCM_FLIPCB_ONTICK and
// FLIP_DBG alone give 1 + 2 + 8 = 11. Threads that race here each work out the word and store it,
// so no lock is needed.
uint32_t switches()
{
    uint32_t sw = s_flip.switches.load(std::memory_order_acquire);
    if (sw & SW_DECIDED) [[likely]]
        return sw;
    sw = SW_DECIDED;
    if (s_switch.flipcb_ontick.on())
        sw |= SW_FLIPCB_ONTICK;
    if (s_switch.flip_needs_fifo.int_or(0, 0) != 0)
        sw |= SW_FLIP_NEEDS_FIFO;
    if (s_switch.flip_dbg.on())
        sw |= SW_FLIP_DBG;
    if (gcm_switch_gcm_flipcount().on())
        sw |= SW_FLIPCOUNT;
    s_flip.switches.store(sw, std::memory_order_release);
    return sw;
}

// Not recursive: a thread that takes it twice spins forever. Holders therefore do only a few
// atomic steps and leave pump raises and handler calls until after flip_unlock.
void flip_lock()
{
    uint32_t expected = 0;
    while (!s_flip.lock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        // A failed exchange writes the value it found, 1, into expected. Without this line the
        // next try would compare 1 with 1 and succeed while another thread still holds the lock.
        expected = 0;
        __builtin_ia32_pause();
    }
}

void flip_unlock()
{
    s_flip.lock.exchange(0, std::memory_order_release);
}

bool registered(uint32_t id)
{
    // The range test must come first, since it keeps an id from the guest from indexing past the
    // array.
    return id < GCM_DISPLAY_BUFFERS && s_flip.buffers[id].set.load(std::memory_order_acquire) != 0;
}

void make_current(uint32_t id)
{
    s_flip.current_id.store(id, std::memory_order_release);
    // The engine must be both enabled and have its hook installed; otherwise only the id changes.
    if (gcm_draw_engine_enabled() && g_gcm_alt_hooks.draw_engine_note_flip)
        g_gcm_alt_hooks.draw_engine_note_flip(id);
}

// A flip tick (or a combined tick) completes the flip whose marker the walker
// reached, or the direct flip waiting for it. True when one was completed.
bool complete_flip()
{
    // Catches up in one step: with completed at 3 and reached at 5, one tick stores 5 and returns
    // true, and the next finds no marker flip left.
    const uint32_t reached = s_flip.reached.load(std::memory_order_acquire);
    if (reached != s_flip.completed.load(std::memory_order_relaxed)) {
        s_flip.completed.store(reached, std::memory_order_release);
        return true;
    }
    // Looked at only when no marker flip was due, so a direct flip waiting beside one completes at
    // a later tick. The exchange lets just one caller take the flag.
    uint32_t one = 1;
    return s_flip.direct_pending.compare_exchange_strong(one, 0, std::memory_order_acq_rel);
}

void request_diagnostics(uint32_t id)
{
    const uint32_t sw = switches();
    const uint64_t call = s_flip.request_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (sw & SW_FLIPCOUNT) {
        const uint64_t n = s_flip.flipcount_calls.fetch_add(1, std::memory_order_relaxed) + 1;
        const uint64_t now = host_clock_ms();
        uint64_t first = 0;
        // Only the first request stores its time; later ones fail the exchange. The reload below
        // gives every thread the same start, even when two requests race to be first.
        s_flip.flipcount_first_ms.compare_exchange_strong(first, now, std::memory_order_relaxed);
        first = s_flip.flipcount_first_ms.load(std::memory_order_relaxed);
        // Prints the first 400 requests, then every tenth: 410, 420 and so on.
        if (n <= 400 || n % 10 == 0)
            host_log_raw(host_log_stream::err, "[flip] %" PRIu64 " at %" PRIu64 " ms%c", n, now - first, '\n');
    }
    const int64_t bt_at = s_switch.flip_bt.int_or(10, 0);
    // With the switch at 100, requests 95 to 105 are dumped. The signed casts keep bt_at - 5
    // meaningful when the switch is below 5.
    if (bt_at > 0 && static_cast<int64_t>(call) >= bt_at - 5 && static_cast<int64_t>(call) <= bt_at + 5) {
        // The dump needs a guest context, so a request made without an active one is skipped.
        if (ppu_context* ctx = g_active_ctx) {
            char tag[32];
            std::snprintf(tag, sizeof tag, "flip#%" PRIu64, call);
            ppu_dump_guest_stack(ctx, tag);
            ppu_dump_bctrl_ring(lo32(ctx->tid), tag);
        }
    }
    // The switch is tested first so that take() is not called while it is off. An id out of range
    // prints as set=-1, apart from 0 for a buffer not registered.
    if ((sw & SW_FLIP_DBG) && s_flip.flip_dbg_requests.take())
        host_log_raw(host_log_stream::err, "[FLIP] SetFlipCommand(buf=%u) set=%d\n", id,
                     id < GCM_DISPLAY_BUFFERS ? static_cast<int>(registered(id)) : -1);
}

void call_flip_handler_unless_on_tick()
{
    if (!(switches() & SW_FLIPCB_ONTICK))
        gcm_flip_handler_call_now();
}

} // namespace

int32_t cellGcmSetDisplayBuffer(uint32_t id, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t height)
{
    host_log(gcm_log, "SetDisplayBuffer(id=%u, offset=0x%X, pitch=%u, %ux%u)\n", id, offset, pitch, width, height);
    if (id >= GCM_DISPLAY_BUFFERS)
        return CELL_GCM_ERROR_INVALID_VALUE;
    display_buffer& b = s_flip.buffers[id];
    b.offset.store(offset, std::memory_order_relaxed);
    b.pitch.store(pitch, std::memory_order_relaxed);
    b.width.store(width, std::memory_order_relaxed);
    b.height.store(height, std::memory_order_relaxed);
    // Must stay after the four values; stored earlier, it could let a reader take a new buffer as
    // registered with its old values.
    b.set.store(1, std::memory_order_release);
    // This and the hooks below run after publication, so a callee that reads the buffer back finds
    // the new values.
    gcm_display_info_changed(id);
    if (gcm_live_draw_enabled() && g_gcm_alt_hooks.live_draw_set_display_buffer)
        g_gcm_alt_hooks.live_draw_set_display_buffer(id, 0, offset, pitch, width, height);
    if (gcm_draw_engine_enabled() && g_gcm_alt_hooks.draw_engine_set_display_buffer)
        g_gcm_alt_hooks.draw_engine_set_display_buffer(id, 0, offset, pitch, width, height);
    return 0;
}

uint32_t cellGcmGetCurrentDisplayBufferId()
{
    return s_flip.current_id.load(std::memory_order_acquire);
}

int32_t cellGcmOffsetIsDisplay(uint32_t offset)
{
    for (const display_buffer& b : s_flip.buffers)
        if (b.set.load(std::memory_order_acquire) && b.offset.load(std::memory_order_relaxed) == offset)
            return 1;
    return 0;
}

// Returns 0 and leaves the outputs untouched when the current id has no registered buffer. Each
// output pointer may be null if the caller does not want that value.
int32_t cellGcm_current_scanout(uint32_t* offset, uint32_t* pitch, uint32_t* width, uint32_t* height)
{
    const uint32_t id = s_flip.current_id.load(std::memory_order_acquire);
    if (!registered(id))
        return 0;
    const display_buffer& b = s_flip.buffers[id];
    if (offset)
        *offset = b.offset.load(std::memory_order_relaxed);
    if (pitch)
        *pitch = b.pitch.load(std::memory_order_relaxed);
    if (width)
        *width = b.width.load(std::memory_order_relaxed);
    if (height)
        *height = b.height.load(std::memory_order_relaxed);
    return 1;
}

// Counts registered slots, not the highest id: buffers 0 and 2 alone give 2.
uint32_t cellGcm_display_buffer_count()
{
    uint32_t n = 0;
    for (const display_buffer& b : s_flip.buffers)
        n += b.set.load(std::memory_order_acquire) ? 1 : 0;
    return n;
}

gcm_display_buffer gcm_display_buffer_at(uint32_t id)
{
    if (id >= GCM_DISPLAY_BUFFERS)
        return {};
    const display_buffer& b = s_flip.buffers[id];
    return {b.offset.load(std::memory_order_relaxed), b.pitch.load(std::memory_order_relaxed),
            b.width.load(std::memory_order_relaxed), b.height.load(std::memory_order_relaxed),
            b.set.load(std::memory_order_acquire) != 0};
}

// A marker of 0 means a direct flip, whose buffer becomes current here. With any other marker the
// buffer stays as it is until gcm_flip_marker_reached runs; this call only sets the status to
// waiting and moves the sequence on.
int32_t gcm_flip_request(uint32_t id, uint32_t marker)
{
    // Runs before the id is checked, so refused requests count in the diagnostics too.
    request_diagnostics(id);
    if (!registered(id))
        return CELL_GCM_ERROR_INVALID_VALUE;
    if (marker == 0) {
        make_current(id);
        s_flip.pending.store(1, std::memory_order_release);
        s_flip.request_count.fetch_add(1, std::memory_order_acq_rel);
        s_flip.direct_pending.store(1, std::memory_order_release);
    }
    // Status and sequence number must change in one locked step, or the pump could match the old
    // number and clear the status of this new request.
    flip_lock();
    s_flip.status.store(1, std::memory_order_relaxed);
    s_flip.req_seq.fetch_add(1, std::memory_order_relaxed);
    flip_unlock();
    const uint64_t now = host_clock_ns();
    s_flip.last_flip_ns.store(now, std::memory_order_relaxed);
    if (ps3_ft_recording())
        ps3_ft_span(FRAME_TRACE_FLIP, id, marker, now, now);
    // Called last and without the lock, because a handler may itself request a flip and would
    // otherwise spin on it.
    call_flip_handler_unless_on_tick();
    return 0;
}

int32_t cellGcmSetFlip(uint32_t, uint32_t id)
{
    return gcm_flip_request(id, 0);
}

int32_t cellGcmSetFlipCommand(uint32_t id)
{
    return gcm_flip_request(id, 0);
}

int32_t cellGcmSetFlipImmediate(uint32_t id)
{
    host_log(gcm_log, "SetFlipImmediate(bufferId=%u)\n", id);
    return gcm_flip_request(id, 0);
}

int32_t cellGcmSetFlipCommandWithWaitLabel(uint32_t id, uint32_t label_index, uint32_t label_value)
{
    if (label_index >= GCM_LABEL_COUNT)
        return CELL_GCM_ERROR_INVALID_VALUE;
    // The label is written before the id is checked, so an unregistered id returns the error with
    // the label already changed.
    vm_rt_checked32(gcm_area_ea(GCM_LABEL_AREA + label_index * GCM_LABEL_SIZE), label_value);
    return gcm_flip_request(id, 0);
}

// Makes the buffer current at once and leaves the status at 0, done. It raises neither pending nor
// direct_pending and does not move req_seq, so no tick is needed to finish it.
int32_t cellGcmSetPrepareFlip(uint32_t, uint32_t id)
{
    if (!registered(id))
        return CELL_GCM_ERROR_INVALID_VALUE;
    host_log(gcm_log, "SetPrepareFlip(bufferId=%u)\n", id);
    make_current(id);
    s_flip.status.store(0, std::memory_order_release);
    s_flip.request_count.fetch_add(1, std::memory_order_acq_rel);
    s_flip.last_flip_ns.store(host_clock_ns(), std::memory_order_relaxed);
    call_flip_handler_unless_on_tick();
    return 0;
}

// Sets the status to waiting under a new sequence number, so a pump pass still working on an
// earlier tick cannot turn it back to done. It queues no flip: the status stays 1 until one
// completes.
int32_t cellGcmResetFlipStatus()
{
    flip_lock();
    s_flip.status.store(1, std::memory_order_relaxed);
    s_flip.req_seq.fetch_add(1, std::memory_order_relaxed);
    flip_unlock();
    if ((switches() & SW_FLIP_DBG) && s_flip.flip_dbg_resets.take())
        host_log_raw(host_log_stream::err, "[FLIP] ResetFlipStatus%c", '\n');
    return 0;
}

uint32_t cellGcmGetFlipStatus()
{
    const uint32_t status = s_flip.status.load(std::memory_order_acquire);
    if ((switches() & SW_FLIP_DBG) && s_flip.flip_dbg_reads.take())
        host_log_raw(host_log_stream::err, "[FLIP] GetFlipStatus -> %u (0=DONE 1=WAITING)%c", status, '\n');
    return status;
}

int32_t cellGcmSetFlipStatus(uint32_t status)
{
    s_flip.status.store(status, std::memory_order_release);
    return 0;
}

// Sleeps in 1 ms steps, at most 64 times, so a flip that never completes cannot hang the caller.
// It returns 0 either way; only the status tells whether the flip finished.
int32_t cellGcmSetWaitFlip()
{
    for (int i = 0; i < 64 && s_flip.status.load(std::memory_order_acquire) == 1; ++i)
        host_sleep_ms(1);
    return 0;
}

int32_t cellGcmSetWaitFlipUnsafe()
{
    return cellGcmSetWaitFlip();
}

uint64_t cellGcmGetLastFlipTime()
{
    return s_flip.last_flip_ns.load(std::memory_order_relaxed);
}

uint32_t cellGcmGetVBlankCount()
{
    // Every call moves the count on by one besides the vblank ticks.
    return s_flip.vblank_count.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t cellGcmGetCurrentField()
{
    return 0;
}

// The mode is logged but not kept, so it does not affect the ticks.
int32_t cellGcmSetFlipMode(uint32_t mode)
{
    host_log(gcm_log, "SetFlipMode(mode=%u)\n", mode);
    return 0;
}

void cellGcmTickVBlank()
{
    // Stored before the count's release step, so a thread that sees the new count also sees a time
    // at least as recent.
    s_flip.vblank_ns.store(host_clock_ns(), std::memory_order_relaxed);
    s_flip.vblank_count.fetch_add(1, std::memory_order_acq_rel);
    gcm_pump_raise(GCM_PUMP_VBLANK);
}

// Marks the flip as ticked but leaves the status at 1; gcm_flip_done_by_pump clears it later.
void cellGcmTickFlip()
{
    flip_lock();
    bool completed = false;
    // The status is tested first because complete_flip uses up the flip it finds. With the status
    // at 0 the flip stays waiting for a later tick.
    if (s_flip.status.load(std::memory_order_relaxed) == 1 && complete_flip()) {
        s_flip.tick_seq.store(s_flip.req_seq.load(std::memory_order_relaxed), std::memory_order_relaxed);
        completed = true;
    }
    flip_unlock();
    if (completed)
        gcm_pump_raise(GCM_PUMP_FLIP);
}

// Vblank and flip tick in one call. Unlike cellGcmTickFlip it does not look at the status before
// completing.
void cellGcm_request_tick()
{
    s_flip.vblank_count.fetch_add(1, std::memory_order_acq_rel);
    bool complete;
    // In this mode the command ring decides: put equal to get means the walker has consumed
    // everything, and the marker counters and direct_pending are not consulted.
    if (switches() & SW_FLIP_NEEDS_FIFO)
        complete = gcm_control_put() == gcm_fifo_view_now().get;
    else
        complete = complete_flip();
    if (complete) {
        flip_lock();
        s_flip.tick_seq.store(s_flip.req_seq.load(std::memory_order_relaxed), std::memory_order_relaxed);
        flip_unlock();
    }
    // Both bits go up in a single raise, so the pump is not handed the vblank without the flip
    // that belongs to it.
    gcm_pump_raise(complete ? GCM_PUMP_VBLANK | GCM_PUMP_FLIP : GCM_PUMP_VBLANK);
}

uint32_t cellGcm_take_flip_pending()
{
    return s_flip.pending.exchange(0, std::memory_order_acq_rel);
}

// Same flag as cellGcm_take_flip_pending, so whichever is called first gets the flip and the other
// finds nothing.
bool gcm_flip_pending_take()
{
    uint32_t one = 1;
    return s_flip.pending.compare_exchange_strong(one, 0, std::memory_order_acq_rel);
}

uint32_t cellGcm_flip_request_count()
{
    return s_flip.request_count.load(std::memory_order_acquire);
}

// Reads the count without moving it, unlike cellGcmGetVBlankCount.
uint32_t gcm_vblank_count()
{
    return s_flip.vblank_count.load(std::memory_order_acquire);
}

uint64_t gcm_vblank_time_ns()
{
    return s_flip.vblank_ns.load(std::memory_order_relaxed);
}

// Clears the buffers, the current id, the status and the vblank count. Sequence numbers, pending
// flags and marker counters are kept; display_reset clears those.
void gcm_display_reset(uint64_t last_flip_ns)
{
    for (display_buffer& b : s_flip.buffers) {
        // Cleared before the values, so a reader that checks set afterwards does not take the
        // zeros for a registered buffer.
        b.set.store(0, std::memory_order_release);
        b.offset.store(0, std::memory_order_relaxed);
        b.pitch.store(0, std::memory_order_relaxed);
        b.width.store(0, std::memory_order_relaxed);
        b.height.store(0, std::memory_order_relaxed);
    }
    s_flip.current_id.store(0, std::memory_order_release);
    s_flip.status.store(0, std::memory_order_release);
    s_flip.vblank_count.store(0, std::memory_order_release);
    s_flip.last_flip_ns.store(last_flip_ns, std::memory_order_relaxed);
}

// The walker's half of a marker flip, doing what gcm_flip_request does at once for a direct one.
// The mask keeps the low three bits, so 9 selects buffer 1. The count comes last, so a tick that
// sees it finds the buffer already current.
void gcm_flip_marker_reached(uint32_t buffer)
{
    make_current(buffer & 7);
    s_flip.pending.store(1, std::memory_order_release);
    s_flip.request_count.fetch_add(1, std::memory_order_acq_rel);
    gcm_flip_count_reached();
}

void gcm_flip_count_reached()
{
    const uint32_t reached = s_flip.reached.load(std::memory_order_relaxed);
    // Stops at queued: with both at 4, another call changes nothing. A plain load and store is
    // enough because only the walker advances this counter.
    if (reached != s_flip.queued.load(std::memory_order_acquire))
        s_flip.reached.store(reached + 1, std::memory_order_release);
}

// Counts all noted markers as reached, and the next completing tick finishes them together. The
// current buffer and pending are not touched.
void gcm_flips_reached_catch_up()
{
    s_flip.reached.store(s_flip.queued.load(std::memory_order_acquire), std::memory_order_release);
}

// Clears the status only if the last tick covered the newest request. If a tick recorded 7 and
// request 8 arrived since, the numbers differ and the status stays waiting.
void gcm_flip_done_by_pump()
{
    flip_lock();
    if (s_flip.tick_seq.load(std::memory_order_relaxed) == s_flip.req_seq.load(std::memory_order_relaxed))
        s_flip.status.store(0, std::memory_order_relaxed);
    flip_unlock();
}

// Each value is loaded separately without the lock, so the fields may come from slightly different
// moments.
gcm_flip_view gcm_flip_view_now()
{
    return {s_flip.status.load(),        s_flip.req_seq.load(),   s_flip.tick_seq.load(),
            s_flip.pending.load(),       s_flip.direct_pending.load(), s_flip.request_count.load(),
            s_flip.queued.load(),        s_flip.reached.load(),   s_flip.completed.load(),
            s_flip.current_id.load()};
}

// Must run before the walker can reach the marker, since gcm_flip_count_reached ignores a marker
// that queued does not yet include.
void gcm_flip_note_marker(uint32_t io, uint32_t context)
{
    s_flip.queued.fetch_add(1, std::memory_order_acq_rel);
    s_flip.marker_io.store(io, std::memory_order_relaxed);
    s_flip.marker_ctx.store(context, std::memory_order_relaxed);
}

// Takes back one earlier gcm_flip_note_marker. Without a matching note, queued would wrap from 0
// to 0xFFFFFFFF and let reached advance for markers that do not exist.
void gcm_flip_unnote_marker()
{
    s_flip.queued.fetch_sub(1, std::memory_order_acq_rel);
}

int32_t cellGcm_flip_debug(char* buffer, uint32_t size)
{
    const uint32_t marker_io = s_flip.marker_io.load(std::memory_order_relaxed);
    const uint32_t ctx = s_flip.marker_ctx.load(std::memory_order_relaxed);
    const uint32_t marker_ea = gcm_io_offset_to_ea(marker_io);
    // A marker offset with no guest address prints both words as 0.
    const uint32_t now_word = marker_ea ? vm_checked_load32(marker_ea) : 0;
    const uint32_t next_word = marker_ea ? vm_checked_load32(marker_ea + 4) : 0;
    uint32_t begin = 0, end = 0, cur = 0;
    // The context is read as three words, begin, end and current, so all 12 bytes must be
    // accessible first; otherwise they stay 0.
    if (ctx && vm_span(ctx, 12)) {
        begin = vm_checked_load32(ctx);
        end = vm_checked_load32(ctx + 4);
        cur = vm_checked_load32(ctx + 8);
    }
    uint32_t cur_io = 0;
    // 0xFFFFFFFF marks a current pointer outside the IO mapping, since 0 is a valid offset.
    if (!gcm_ea_to_io(cur, &cur_io))
        cur_io = 0xFFFFFFFF;
    const gcm_flip_view v = gcm_flip_view_now();
    // Returns the length the full text needs, which may exceed size when the text was cut short.
    return std::snprintf(buffer, size,
                         "fst=%u req=%u tick=%u fq=%u fr=%u fc=%u direct=%d gpend=%ld getoff=0x%X marker@io=0x%X "
                         "now=0x%08X next=0x%08X ctx=0x%X begin=0x%X end=0x%X cur=0x%X(io 0x%X)",
                         v.status, v.req_seq, v.tick_seq, v.queued, v.reached, v.completed,
                         static_cast<int>(v.direct_pending), static_cast<long>(gcm_pump_bits()),
                         gcm_fifo_view_now().get, marker_io, now_word, next_word, ctx, begin, end, cur, cur_io);
}

namespace {

// No display buffer, no flip requested or counted, the switches read again.
void display_reset()
{
    gcm_display_reset(0);
    // The lock word is cleared as well, so no thread may be inside the flip lock at this point.
    // Zeroing switches drops SW_DECIDED, which makes the next switches() call read them again.
    for (std::atomic<uint32_t>* w :
         {&s_flip.lock, &s_flip.req_seq, &s_flip.tick_seq, &s_flip.pending, &s_flip.request_count,
          &s_flip.direct_pending, &s_flip.queued, &s_flip.reached, &s_flip.completed, &s_flip.marker_io,
          &s_flip.marker_ctx, &s_flip.switches})
        w->store(0);
    for (host_log_first* lines : {&s_flip.flip_dbg_requests, &s_flip.flip_dbg_resets, &s_flip.flip_dbg_reads})
        lines->reset();
    s_flip.vblank_ns.store(0);
    s_flip.flipcount_calls.store(0);
    s_flip.flipcount_first_ms.store(0);
    s_flip.request_calls.store(0);
}

} // namespace

HOST_STATE_UNIT(gcm_display, host_floor::firmware, display_reset);
