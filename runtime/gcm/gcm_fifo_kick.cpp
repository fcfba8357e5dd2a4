// What connects the title's command ring to the drains of the frame clock: the
// kick event the frame clock waits on between ticks, and the two ways the
// default ring is recycled when the title's writer reaches its end, the
// whole-ring wrap of the ring callback and the advance to the next segment.
// Recycle and segment advance run on guest threads while the frame clock
// drains; they meet it only through guest memory, the walker's get and
// back-jump count, and the kick event.
#include "runtime/gcm/gcm_fifo_kick.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/gcm/gcm_neighbour_hooks.h"
#include "runtime/gcm/gcm_once_event.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_thread.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace {

// Lets the guest threads that write commands and the frame clock that drains them wait for each
// other. A signal sets one event, made on first use, and the frame clock's wait sleeps on it or,
// with paced vblanks, also ticks when the period is up. A recycle or segment advance writes a jump
// at the context's write position, stores put, then polls the walker's view each millisecond until
// the room ahead is free. The context is rewritten after that wait, since the title writes on from
// there.
struct kick_switches {
    host_switch fifo_kick{"GCM_FIFO_KICK", host_switch_kind::flag, host_floor::firmware, "on",
                "wakes the frame clock by an event when commands arrive; 0 makes it poll"};
};
HOST_SWITCHES(kick_switches) s_switch;

} // namespace

namespace {

// Counts successive one-millisecond polls in which get has not moved; a single move starts the
// count again.
constexpr int STALL_MS = 2000;
// Caps the polls of a whole-ring wrap even while get keeps moving.
constexpr int RECYCLE_LIMIT_MS = 60000;

struct kick_state {
    gcm_once_event ev;
    // Nonzero from before the wrap's jump is written until the context points at begin again.
    std::atomic<uint32_t> recycle_waiting;
    std::atomic<int32_t> kick_on;   // -1 undecided
    host_log_first stall_lines{4};
    host_log_first segment_stall_lines{4};
};
kick_state s_kick{{}, {0}, {-1}};

bool kick_enabled()
{
    // Threads that meet here while it is still -1 read the same switch and store the same answer,
    // so no lock is needed.
    int32_t on = s_kick.kick_on.load(std::memory_order_acquire);
    if (on < 0) {
        on = s_switch.fifo_kick.first_char() == '0' ? 0 : 1;
        s_kick.kick_on.store(on, std::memory_order_release);
    }
    return on != 0;
}

host_event* kick_event()
{
    return gcm_once_event_get(&s_kick.ev);
}

// Waits on the kick event (or sleeps, with the event switched off).
void wait_kick(uint64_t ms)
{
    // The event's timeout is in microseconds, hence the factor: 16 ms becomes 16000.
    if (kick_enabled())
        host_event_wait(kick_event(), static_cast<int64_t>(ms) * 1000);
    else
        host_sleep_ms(ms);
}

bool recdbg()
{
    return gcm_switch_gcm_recdbg().on();
}

unsigned long tid()
{
    return static_cast<unsigned long>(host_thread_current_id());
}

} // namespace

host_event* cellGcm_fifo_kick_event()
{
    return kick_event();
}

void gcm_fifo_kick_signal()
{
    host_event_set(kick_event());
}

void cellGcm_fifo_kick_wait(uint32_t ms)
{
    const double period = g_gcm_neighbour_hooks.fps_vblank_ms ? g_gcm_neighbour_hooks.fps_vblank_ms() : 0;
    // A missing hook and a period of zero or less both mean unpaced vblanks: wait only, no tick
    // from here.
    if (!(period > 0)) {
        wait_kick(ms);
        return;
    }
    // Paced vblanks: the frame clock ticks here once the period since the last
    // vblank has run out.
    const auto remaining_ms = [period] {
        return period - static_cast<double>(host_clock_ns() - gcm_vblank_time_ns()) / 1e6;
    };
    double remaining = remaining_ms();
    if (remaining > 0) {
        // Cut to whole milliseconds so that the wait aims to end before the vblank, not after it:
        // 6.3 ms left waits 6 and leaves about 0.3, near enough to tick below.
        const uint64_t whole = static_cast<uint64_t>(remaining);
        wait_kick(whole < ms ? whole : ms);
        // Measured again because a kick may have ended the wait early.
        remaining = remaining_ms();
    }
    // With more than half a millisecond left nothing ticks, and the caller has to call again.
    if (remaining <= 0.5) {
        cellGcmTickVBlank();
        cellGcmTickFlip();
    }
}

bool gcm_ring_recycler_waiting()
{
    return s_kick.recycle_waiting.load(std::memory_order_acquire) != 0;
}

void cellGcm_fifo_recycle(uint32_t ctx)
{
    if (ctx == 0)
        return;
    const gcm_ring_setup rs = gcm_ring_setup_now();
    if (rs.seg_size && ctx == rs.context_ea) {
        gcm_fifo_next_segment(ctx);
        return;
    }
    // The context's three words are used here: begin at 0, end at 4 and the write position at 8.
    if (!vm_span(ctx, 12))
        return;
    const uint32_t begin = vm_checked_load32(ctx);
    const uint32_t current = vm_checked_load32(ctx + 8);
    if (begin >= current)
        return;
    const bool dbg = recdbg();
    if (dbg)
        host_log_raw(host_log_stream::err, "[REC>] tid=%lu begin=%08X cur=%08X put=%08X get=%08X drained=%08X\n", tid(),
                     begin, current, gcm_control_put(), gcm_control_get(), gcm_fifo_drained_ea());
    if (gcm_switch_dravelin_blinkdbg().on())
        host_log_raw(host_log_stream::err, "[RECYCLE] ring wrap: current=0x%08X -> begin=0x%08X\n", current, begin);
    uint32_t o = 0;
    const bool mapped = gcm_ea_to_io(begin, &o);
    // Taken before the jump is written; a walker that jumped before this read would leave the loop
    // waiting for a change already counted.
    const uint32_t jumps = gcm_fifo_view_now().back_jumps;
    int spins = 0;
    s_kick.recycle_waiting.store(1, std::memory_order_release);
    if (mapped && vm_span(current, 4)) {
        // The jump must be in place before put moves to begin, because the walker runs through
        // this word to get there. A begin at IO offset 0x1000 gives 0x20001000.
        vm_rt::vm_write32(current, o | 0x20000000);
        gcm_control_store(GCM_CONTROL_PUT, o);
        uint32_t last_get = gcm_fifo_view_now().get;
        int still = 0;
        // The back-jump count, not get, tells that the walker has come round; get only shows
        // whether it still moves.
        while (gcm_fifo_view_now().back_jumps == jumps && still < STALL_MS && spins < RECYCLE_LIMIT_MS) {
            host_sleep_ms(1);
            ++spins;
            const uint32_t get = gcm_fifo_view_now().get;
            still = get == last_get ? still + 1 : 0;
            last_get = get;
            if (dbg && spins % 1000 == 0)
                host_log_raw(host_log_stream::err, "[REC~] %d ms: walker get=%08X put=%08X back_jumps=%u\n", spins, get,
                             gcm_control_put(), gcm_fifo_view_now().back_jumps);
        }
        if (gcm_fifo_view_now().back_jumps == jumps && s_kick.stall_lines.take())
            host_log(gcm_log, "fifo recycle: drain stalled (drained=0x%08X begin=0x%08X, %d ms)\n",
                     gcm_fifo_drained_ea(), begin, spins);
    }
    // Also reached when begin is unmapped or the wait gave up, so the title's writer goes on at
    // begin in those cases too.
    vm_rt::vm_write32(ctx + 8, begin);
    s_kick.recycle_waiting.store(0, std::memory_order_release);
    if (dbg)
        host_log_raw(host_log_stream::err, "[REC<] tid=%lu cur-now=%08X put=%08X get=%08X drained=%08X spins=%d\n",
                     tid(), vm_checked_load32(ctx + 8), gcm_control_put(), gcm_control_get(), gcm_fifo_drained_ea(),
                     spins);
}

void gcm_fifo_next_segment(uint32_t ctx)
{
    const gcm_ring_setup rs = gcm_ring_setup_now();
    if (rs.seg_size == 0 || !vm_span(ctx, 12))
        return;
    const uint32_t current = vm_checked_load32(ctx + 8);
    const uint32_t end = vm_checked_load32(ctx + 4);
    // The context's end is its segment's last word, so the next segment starts 4 bytes on: end
    // 0x17FFC gives 0x18000. The sum is 64 bits wide so that it cannot wrap.
    uint64_t next = uint64_t(end) + 4;
    // A segment that would not fit whole before ring_end sends the writer back to the first one.
    if (next < rs.ring_begin || next + rs.seg_size > rs.ring_end)
        next = rs.ring_begin;
    uint32_t cur_io = 0, next_io = 0;
    // Checked before the first write, so a refusal leaves ring, put and context as they were.
    if (end < current || !gcm_ea_to_io(current, &cur_io) || !gcm_ea_to_io(static_cast<uint32_t>(next), &next_io) ||
        !vm_span(current, 4))
        return;
    vm_rt::vm_write32(current, next_io | 0x20000000);
    // Put stops at the jump itself, so the old segment can drain before anything in the next one
    // is offered.
    gcm_control_store(GCM_CONTROL_PUT, cur_io);
    gcm_fifo_kick_signal();
    uint32_t get = gcm_fifo_view_now().get;
    if (get >= next_io) {
        int still = 0;
        uint32_t last = get;
        // Waits only while get lies inside the segment about to be refilled, whose commands may
        // still be unread. With next_io 0x8000 and size 0x8000, 0x9000 waits and 0x10000 does not.
        while (get >= next_io && get < next_io + rs.seg_size) {
            if (still >= STALL_MS) {
                if (s_kick.segment_stall_lines.take())
                    host_log(gcm_log, "fifo segment: walker stalled in the next segment (get=0x%08X)%c", get, '\n');
                break;
            }
            host_sleep_ms(1);
            get = gcm_fifo_view_now().get;
            still = get == last ? still + 1 : 0;
            last = get;
        }
    }
    const uint32_t start = static_cast<uint32_t>(next);
    vm_rt::vm_write32(ctx, start);
    vm_rt::vm_write32(ctx + 8, start);
    // Keeping end on the last word leaves room for the jump that closes this segment.
    vm_rt::vm_write32(ctx + 4, start + rs.seg_size - 4);
}

namespace {

// No recycle waiting, nothing logged, the kick switch read again; the event is kept, unsignalled.
void kick_reset()
{
    s_kick.recycle_waiting.store(0);
    s_kick.stall_lines.reset();
    s_kick.segment_stall_lines.reset();
    s_kick.kick_on.store(-1);
    // Peeks so that a reset does not make the event.
    if (host_event* ev = gcm_once_event_peek(&s_kick.ev))
        host_event_reset(ev);
}

} // namespace

HOST_STATE_UNIT(gcm_fifo_kick, host_floor::firmware, kick_reset);
