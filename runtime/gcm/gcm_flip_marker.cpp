// Ring flips: a flip marker written into the title's command ring becomes
// pending when the walker reaches it. A marker that cannot be written (no room,
// unmapped, behind the walker, raced by it) turns the request into a direct
// flip. Near the end of the default ring the marker writer wraps the ring
// itself, first letting the walker get out of the part the next lap overwrites.
#include "runtime/gcm/gcm_display.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_fifo_kick.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_clock.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>

namespace {

struct marker_switches {
    host_switch flip_wrap_wait{"GCM_FLIP_WRAP_WAIT", host_switch_kind::flag, host_floor::firmware, "on",
                "at a ring wrap, waits for the walker to leave the half the next lap overwrites; 0 turns it off"};
    host_switch flip_wrap_drain{"GCM_FLIP_WRAP_DRAIN", host_switch_kind::flag, host_floor::firmware, "on",
                "with GCM_FLIP_WRAP_WAIT, waits for the walker to drain up to the flip marker instead; 0 turns it off"};
};
HOST_SWITCHES(marker_switches) s_switch;

} // namespace

namespace {

constexpr uint32_t MARKER_ROOM = 0x1008;          // a marker and a full command block behind it
constexpr uint32_t WAIT_LABEL_ROOM = 0x1018;      // the semaphore wait, then the marker's room
constexpr uint32_t WRAP_TAIL = 0x3FFFF;           // wrap when less than 256 KiB is left behind the marker
constexpr uint32_t WRAP_MIN_GET = 0x20000;        // ... and the walker is 128 KiB into the ring
constexpr int STALL_POLLS = 2000;
constexpr int MAX_POLLS = 10000;

struct marker_state {
    std::atomic<uint32_t> drains, drain_give_ups;
    std::atomic<uint32_t> half_waits;
};
marker_state s_mk;

struct ring_words {
    uint32_t begin, end, current, callback;
};

bool read_context(uint32_t ctx, ring_words* w)
{
    if (!vm_span(ctx, 16))
        return false;
    *w = {vm_checked_load32(ctx), vm_checked_load32(ctx + 4), vm_checked_load32(ctx + 8),
          vm_checked_load32(ctx + 12)};
    return true;
}

bool switch_on(const host_switch& sw)
{
    return sw.first_char() != '0';
}

uint32_t walker_get()
{
    return gcm_fifo_view_now().get;
}

// The walker is past the marker and not beyond the ring's end: the marker would
// only be seen a lap later.
bool get_behind(uint32_t get, uint32_t marker_io, uint32_t end_io)
{
    return get > marker_io && get <= end_io;
}

// Room for `need` bytes from current, moving a segmented default ring on to its
// next segment when needed.
bool make_room(uint32_t ctx, ring_words* w, uint32_t need, uint32_t segment_need)
{
    const gcm_ring_setup rs = gcm_ring_setup_now();
    if (rs.seg_size && ctx == rs.context_ea) {
        if (uint64_t(w->current) + segment_need <= w->end)
            return true;
        gcm_fifo_next_segment(ctx);
        return read_context(ctx, w) && uint64_t(w->current) + segment_need <= w->end;
    }
    return uint64_t(w->current) + need <= w->end;
}

// The drain variant: put is set to the marker and the walker is waited for until
// it reaches it (or reaches the flip), stops moving, or the poll limit passes.
void wrap_wait_drain(uint32_t marker_io, uint32_t g0)
{
    if (gcm_control_put() != marker_io)
        gcm_control_store(GCM_CONTROL_PUT, marker_io);
    gcm_fifo_kick_signal();
    int polls = 0;
    bool gave_up = false;
    const gcm_flip_view v0 = gcm_flip_view_now();
    if (walker_get() != marker_io && v0.reached != v0.queued) {
        uint32_t last = walker_get();
        int still = 0;
        for (;;) {
            const uint32_t get = walker_get();
            const gcm_flip_view v = gcm_flip_view_now();
            if (get == marker_io || v.reached == v.queued)
                break;
            still = get == last ? still + 1 : 0;
            last = get;
            if (still >= STALL_POLLS || polls >= MAX_POLLS) {
                gave_up = true;
                break;
            }
            host_sleep_ms(1);
            ++polls;
        }
    }
    const uint32_t n = s_mk.drains.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint32_t give_ups = s_mk.drain_give_ups.fetch_add(gave_up ? 1 : 0, std::memory_order_relaxed) +
                              (gave_up ? 1 : 0);
    if (n <= 4 || n % 256 == 0 || gave_up) {
        const gcm_flip_view v = gcm_flip_view_now();
        host_log(gcm_log,
                 "flip wrap drain #%u: marker io=0x%X, walker get=0x%X -> 0x%X after %d ms, fq=%u fr=%u, gave up "
                 "%u%s%c", n, marker_io, g0, walker_get(), polls, v.queued, v.reached, give_ups,
                 gave_up ? " -- WALKER MADE NO PROGRESS, WRAPPING ANYWAY: this flip may never complete" : "", '\n');
    }
}

// The half variant: when the walker is in the first half of the ring, which the
// next lap overwrites first, wait until it leaves it.
void wrap_wait_half(uint32_t begin_io, uint32_t marker_io, uint32_t g0, uint32_t put)
{
    const uint32_t half = begin_io + (marker_io - begin_io) / 2;
    if (!(g0 < half && half <= put && put <= marker_io))
        return;
    gcm_fifo_kick_signal();
    int polls = 0;
    bool stalled = false;
    if (walker_get() >= begin_io) {
        uint32_t last = walker_get();
        int still = 0;
        for (;;) {
            const uint32_t get = walker_get();
            if (get >= half || get < begin_io || polls >= MAX_POLLS)
                break;
            still = get == last ? still + 1 : 0;
            last = get;
            if (still >= STALL_POLLS) {
                stalled = true;
                break;
            }
            host_sleep_ms(1);
            ++polls;
        }
    }
    if (s_mk.half_waits.fetch_add(1, std::memory_order_relaxed) < 8 || stalled)
        host_log(gcm_log,
                 "flip wrap: walker at get=0x%X was in the half the next lap overwrites (half=0x%X, marker io=0x%X); "
                 "waited %d ms, get=0x%X%s%c", g0, half, marker_io, polls, walker_get(),
                 stalled ? " -- walker stalled, wrapping anyway" : "", '\n');
}

// After the marker at `w.current`: wraps the default ring behind it when little
// is left and the walker is well into the ring, else steps over the marker.
void after_marker(uint32_t ctx, const ring_words& w, uint32_t marker_io)
{
    const uint32_t g0 = walker_get();
    const gcm_ring_setup rs = gcm_ring_setup_now();
    const uint32_t default_code = ppu_hle_inject_base + GCM_RING_CALLBACK_CODE;
    const bool default_ring = w.callback && vm_span(w.callback, 4) && vm_checked_load32(w.callback) == default_code;
    uint32_t begin_io = 0;
    const bool wrap = default_ring && rs.seg_size == 0 && w.end >= w.current + 4 &&
                      w.end - (w.current + 4) <= WRAP_TAIL && gcm_ea_to_io(w.begin, &begin_io) &&
                      g0 >= begin_io + WRAP_MIN_GET;
    if (!wrap) {
        vm_rt_checked32(ctx + 8, w.current + 4);
        return;
    }
    const bool wait = switch_on(s_switch.flip_wrap_wait);
    const bool drain = wait && switch_on(s_switch.flip_wrap_drain);
    const uint32_t put = gcm_control_put();
    if (drain && begin_io <= put && put <= marker_io)
        wrap_wait_drain(marker_io, g0);
    else if (wait)
        wrap_wait_half(begin_io, marker_io, g0, put);
    vm_rt_checked32(w.current + 4, begin_io | 0x20000000);
    vm_rt_checked32(ctx + 8, w.begin);
}

} // namespace

uint32_t gcm_flip_into_fifo(uint32_t ctx, uint32_t id)
{
    if (ctx == 0 || id >= GCM_DISPLAY_BUFFERS || !gcm_display_buffer_at(id).registered)
        return 0;
    ring_words w;
    if (!read_context(ctx, &w) || !make_room(ctx, &w, MARKER_ROOM, 8))
        return 0;
    uint32_t marker_io = 0, end_io = 0;
    if (!gcm_ea_to_io(w.current, &marker_io) || !vm_span(w.current, 8))
        return 0;
    if (!gcm_ea_to_io(w.end, &end_io))
        end_io = 0xFFFFFFFF;
    const uint32_t g0 = walker_get();
    if (get_behind(g0, marker_io, end_io)) {
        host_log_raw(host_log_stream::err,
                     "[marker] flip marker is behind the walker: io=0x%X get=0x%X; using immediate flip%c", marker_io,
                     g0, '\n');
        return 0;
    }
    vm_rt::vm_write32(w.current, GCM_FLIP_MARKER | id);
    gcm_flip_note_marker(marker_io, ctx);
    const uint32_t get = walker_get();
    const gcm_flip_view v = gcm_flip_view_now();
    if (get_behind(get, marker_io, end_io) && v.reached < v.queued) {
        vm_rt::vm_write32(w.current, 0);
        gcm_flip_unnote_marker();
        host_log_raw(host_log_stream::err,
                     "[marker] flip marker write raced the walker: io=0x%X get=0x%X; using immediate flip%c", marker_io,
                     get, '\n');
        return 0;
    }
    const int64_t marker_dbg = gcm_switch_gcm_marker_dbg().int_or(0, 0);
    if (marker_dbg)
        host_log_raw(host_log_stream::err, "[marker] write io=0x%X fq=%u getoff=0x%X put=0x%X end_room=0x%X%c",
                     marker_io, v.queued, get, gcm_control_put(), w.end - w.current - 4, '\n');
    after_marker(ctx, w, marker_io);
    return 1;
}

int32_t _cellGcmSetFlipCommand(uint32_t ctx, uint32_t id)
{
    return gcm_flip_request(id, gcm_flip_into_fifo(ctx, id));
}

int32_t _cellGcmSetFlipCommandWithWaitLabel(uint32_t ctx, uint32_t id, uint32_t label_index, uint32_t label_value)
{
    if (id >= GCM_DISPLAY_BUFFERS || ctx == 0 || label_index >= GCM_LABEL_COUNT ||
        !gcm_display_buffer_at(id).registered)
        return cellGcmSetFlipCommandWithWaitLabel(id, label_index, label_value);
    ring_words w;
    uint32_t io = 0;
    if (!read_context(ctx, &w) || !make_room(ctx, &w, WAIT_LABEL_ROOM, 24) || !gcm_ea_to_io(w.current, &io) ||
        !vm_span(w.current, 16))
        return cellGcmSetFlipCommandWithWaitLabel(id, label_index, label_value);
    // The NV406E semaphore offset and acquire on subchannel 0: the RSX waits for the label.
    vm_rt::vm_write32(w.current, 0x00040064);
    vm_rt::vm_write32(w.current + 4, label_index << 4);
    vm_rt::vm_write32(w.current + 8, 0x00040068);
    vm_rt::vm_write32(w.current + 12, label_value);
    vm_rt_checked32(ctx + 8, w.current + 16);
    if (gcm_flip_into_fifo(ctx, id))
        return gcm_flip_request(id, 1);
    vm_rt_checked32(ctx + 8, w.current);
    return cellGcmSetFlipCommandWithWaitLabel(id, label_index, label_value);
}

namespace {

// The wrap waits' counts start over.
void flip_marker_reset()
{
    for (std::atomic<uint32_t>* w :
         {&s_mk.drains, &s_mk.drain_give_ups, &s_mk.half_waits})
        w->store(0);
}

} // namespace

HOST_STATE_UNIT(gcm_flip_marker, host_floor::firmware, flip_marker_reset);
