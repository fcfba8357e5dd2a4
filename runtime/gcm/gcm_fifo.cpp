// The command FIFO walker: one drain follows the title's command stream from the
// walker's get up to put through the IO map. Its state is touched only by the
// draining thread under the FIFO lock; what other threads read (get, the
// back-jump count, the drained address) is published in atomics.
#include "runtime/gcm/gcm_fifo.h"

#include "runtime/gcm/gcm_alt_renderers.h"
#include "runtime/gcm/gcm_blit2d.h"
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo_internal.h"
#include "runtime/gcm/gcm_fifo_kick.h"
#include "runtime/gcm/gcm_fifo_observe.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/gcm/gcm_semaphore.h"
#include "runtime/gcm/gcm_sync.h"
#include "runtime/gcm/gcm_user_command.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/gcm/gcm_switches.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

struct walker_switches {
    host_switch park_grace_ms{"GCM_PARK_GRACE_MS", host_switch_kind::integer, host_floor::firmware, "50",
                "milliseconds a ring may park on a self-jump before the walker resyncs"};
    host_switch get_eq_put{"GCM_GET_EQ_PUT", host_switch_kind::flag, host_floor::firmware, "off",
                "publishes get as put at the end of every drain"};
    host_switch subch1_2d{"GCM_SUBCH1_2D", host_switch_kind::flag, host_floor::firmware, "off",
                "sends subchannel 1 to the 2D engine instead of the 3D decoder"};
    host_switch circle_passes{"GCM_FIFO_CIRCLE_PASSES", host_switch_kind::integer, host_floor::firmware, "4",
                "consecutive budget-burning drains after which the walker resyncs to put (0: never)"};
};
HOST_SWITCHES(walker_switches) s_switch;

} // namespace

std::atomic<gcm_flip_passed_fn> g_gcm_flip_passed_hook{nullptr};
// Empty until the diagnostics attach (start-up, or the tests putting them back).
gcm_fifo_observers g_gcm_fifo_observers{};

namespace {

constexpr uint32_t BUDGET = 0x100000;        // words one drain may decode
constexpr uint32_t FLIP_QUEUE_MIN = 0x10000; // a flip marker stops the drain unless this much is queued
constexpr uint32_t TRACE_WORDS = 64;
constexpr uint32_t BRANCH_WORDS = 8;
constexpr uint32_t STUCK_DRAINS = 8;
constexpr uint32_t RING_OVERRUN_CAUGHT_UP = 0x1FFFF;
constexpr uint32_t RING_RECYCLE_SLACK = 4096;
constexpr uint32_t DEPTH_STENCIL_CLEAR = 0x1D8C;
constexpr uint32_t DEPTH_STENCIL_CLEAR_MAX = 0xFFFFFF00;  // depth at its maximum, stencil 0
constexpr uint32_t USER_COMMAND_RAISE = 0xB00;
constexpr uint32_t USER_COMMAND_QUEUE = 0xB04;
constexpr uint32_t SUBCH7_FLIP_A = 0x920;
constexpr uint32_t SUBCH7_FLIP_B = 0x924;

constexpr uint32_t NV4097_SET_REFERENCE = 0x50;
constexpr uint32_t NV4097_NOTIFY = 0x104;
constexpr uint32_t NV4097_SET_CONTEXT_DMA_NOTIFIES = 0x180;
constexpr uint32_t NV4097_SET_CONTEXT_DMA_SEMAPHORE = 0x1A4;
constexpr uint32_t NV4097_SET_CONTEXT_DMA_REPORT = 0x1A8;
constexpr uint32_t NV4097_GET_REPORT = 0x1800;
constexpr uint32_t NV4097_SET_SEMAPHORE_OFFSET = 0x1D6C;
constexpr uint32_t NV4097_BACK_END_WRITE_SEMAPHORE_RELEASE = 0x1D70;
constexpr uint32_t NV4097_TEXTURE_READ_SEMAPHORE_RELEASE = 0x1D74;

// Without the decode-all flag only the synchronisation methods reach the decoder.
bool is_sync_method(uint32_t method)
{
    switch (method) {
    case NV4097_SET_REFERENCE:
    case NV4097_NOTIFY:
    case NV4097_SET_CONTEXT_DMA_NOTIFIES:
    case NV4097_SET_CONTEXT_DMA_SEMAPHORE:
    case NV4097_SET_SEMAPHORE_OFFSET:
    case NV4097_BACK_END_WRITE_SEMAPHORE_RELEASE:
    case NV4097_TEXTURE_READ_SEMAPHORE_RELEASE:
        return true;
    default:
        return false;
    }
}

// The 3D entry, inline in the walker's loops: the decoder first, then the
// methods whose effects leave the register state.
inline __attribute__((always_inline)) void method_3d(rsx_state* state, uint32_t method, uint32_t data,
                                                     bool decode_all, uint32_t get)
{
    if (decode_all || is_sync_method(method))
        rsx_process_method(state, method, data);
    switch (method) {
    case NV4097_GET_REPORT:
        gcm_get_report(data);
        break;
    case NV4097_SET_CONTEXT_DMA_REPORT:
        gcm_set_report_dma(data);
        break;
    case NV4097_SET_REFERENCE:
        gcm_ref_push_at(rsx_last_reference(), get);
        break;
    default:
        break;
    }
}

struct fifo_word {
    uint32_t offset;
    uint32_t word;
};

struct park_record {
    bool set;
    uint32_t off;
    uint32_t put;
    uint32_t word;
    uint64_t since_ms;
};

// The walker's state: the draining thread's alone, under the FIFO lock.
struct walker_state {
    uint32_t get;
    uint32_t call_return;
    uint32_t last_ring_off;
    uint32_t back_jumps;
    park_record park;
    bool park_pass;
    bool sema_blocked_pass;
    bool report_hold_pass;
    bool state_ready;
    bool title_overran;
    uint32_t circle_count;
    uint32_t stuck_count;
    uint32_t stuck_get;
    gcm_fifo_stop last_stop;
    fifo_word trace[TRACE_WORDS];
    uint32_t trace_count;
    fifo_word branches[BRANCH_WORDS];
    uint32_t branch_count;
    uint32_t unmapped_get_logs;
    uint32_t last_unmapped_get;
};
walker_state s_fifo{};

// The walker's first-N lines.
struct walker_lines {
    host_log_first unmapped_targets{8};
    host_log_first unknown_words{16};
    host_log_first circling{8};
    host_log_first recycles{8};
};
walker_lines s_lines;
rsx_state s_state{};

// What other threads read without the lock.
struct walker_published {
    std::atomic<uint32_t> get;
    std::atomic<uint32_t> call_return;
    std::atomic<uint32_t> last_ring_off;
    std::atomic<uint32_t> back_jumps;
    std::atomic<uint32_t> drained_ea;
    std::atomic<uint8_t> last_stop;
    std::atomic<uint64_t> drain_tid;
};
walker_published s_pub{};

void publish()
{
    s_pub.get.store(s_fifo.get, std::memory_order_release);
    s_pub.call_return.store(s_fifo.call_return, std::memory_order_relaxed);
    s_pub.last_ring_off.store(s_fifo.last_ring_off, std::memory_order_relaxed);
    s_pub.back_jumps.store(s_fifo.back_jumps, std::memory_order_release);
    s_pub.last_stop.store(static_cast<uint8_t>(s_fifo.last_stop), std::memory_order_relaxed);
}

// The switches of one drain, read at its start.
struct drain_switches {
    bool get_eq_put;
    bool subch1_2d;
    bool rtt_dump;
    bool word_diag;   // word-level watchers or an alternative renderer: every word singly
    bool live_draw;
    bool engine;      // the draw engine is fed every decoded method
    uint64_t park_grace_ms;
    int64_t circle_passes;
};

drain_switches read_switches()
{
    const int64_t grace = s_switch.park_grace_ms.int_or(0, 50);
    // The live-draw renderer sees every data word singly, as the word-level
    // diagnostics do.
    const bool live_draw = gcm_live_draw_enabled() && g_gcm_alt_hooks.live_draw_method != nullptr;
    const bool engine = gcm_draw_engine_enabled() && g_gcm_alt_hooks.draw_engine_method != nullptr;
    return {
        s_switch.get_eq_put.on(),
        s_switch.subch1_2d.on(),
        gcm_switch_rtt_dump().on(),
        g_gcm_fifo_observers.word_level || live_draw || engine,
        live_draw,
        engine,
        static_cast<uint64_t>(grace < 0 ? 50 : grace),
        s_switch.circle_passes.int_or(0, 4),
    };
}

// One drain's walk.
struct walk {
    uint32_t put;
    uint32_t budget;
    uint64_t markers_passed;
    bool decode_all;
    gcm_fifo_stop stop;
    drain_switches sw;
    gcm_ring_setup ring;
    // The per-word observation points, read once per drain.
    void (*on_step)(uint32_t get, uint32_t word, uint32_t put);
    void (*on_method)(uint32_t subchannel, uint32_t method, uint32_t data, uint32_t get);
};

void trace_push(uint32_t offset, uint32_t word)
{
    s_fifo.trace[s_fifo.trace_count++ % TRACE_WORDS] = {offset, word};
}

void branch_push(uint32_t offset, uint32_t word)
{
    s_fifo.branches[s_fifo.branch_count++ % BRANCH_WORDS] = {offset, word};
}

// The ring's bounds as IO offsets: the segment bounds in segment mode, else the
// default context's begin and end words.
bool ring_bounds_io(const gcm_ring_setup& ring, uint32_t* begin, uint32_t* end)
{
    uint32_t b = ring.ring_begin;
    uint32_t e = ring.ring_end;
    if (ring.seg_size == 0) {
        if (ring.context_ea == 0)
            return false;
        b = vm_racy_load32(ring.context_ea);
        e = vm_racy_load32(ring.context_ea + 4);
    }
    return gcm_ea_to_io(b, begin) && gcm_ea_to_io(e, end);
}

void nop_run(walk& k)
{
    const uint32_t get = s_fifo.get;
    if (k.sw.word_diag) {
        s_fifo.get = get + 4;
        --k.budget;
        return;
    }
    uint64_t limit = (static_cast<uint64_t>(get) | GCM_FIFO_PAGE_MASK) + 1;
    if (k.put > get && k.put < limit)
        limit = k.put;
    const uint32_t words = static_cast<uint32_t>(std::clamp<uint64_t>((limit - get) / 4, 1, k.budget));
    const uint8_t* p = gcm_fifo_span(get, words * 4);
    const uint32_t n = p ? gcm_fifo_zero_words(p, words) : 1;
    s_fifo.get = get + 4 * n;
    k.budget -= n;
    if (get < k.put)
        s_fifo.last_ring_off = s_fifo.get;
}

// The walk ends after these; false stops it.
bool flip_word(walk& k, uint32_t w)
{
    const uint32_t get = s_fifo.get + 4;
    s_fifo.get = get;
    rsx_process_method(&s_state, DEPTH_STENCIL_CLEAR, DEPTH_STENCIL_CLEAR_MAX);
    if (k.sw.engine)
        g_gcm_alt_hooks.draw_engine_method(DEPTH_STENCIL_CLEAR, DEPTH_STENCIL_CLEAR_MAX);
    if (const auto on_flip = g_gcm_fifo_observers.flip) [[unlikely]]
        on_flip(w);
    if (gcm_fifo_is_flip_marker(w)) {
        gcm_flip_marker_reached(w & 7);
        if (const auto on_marker = g_gcm_fifo_observers.flip_marker) [[unlikely]]
            on_marker(get - 4, w, k.put);
    } else {
        gcm_flip_request(w & 0xFF, 0);
    }
    uint64_t queued = 0;
    if (k.put >= get) {
        queued = k.put - get;
    } else {
        uint32_t begin = 0;
        uint32_t end = 0;
        if (!ring_bounds_io(k.ring, &begin, &end) || begin >= end || begin > k.put || get < begin || get > end) {
            k.stop = gcm_fifo_stop::flip;
            return false;
        }
        queued = static_cast<uint64_t>(end - get) + (k.put - begin);
    }
    if (queued < FLIP_QUEUE_MIN) {
        k.stop = gcm_fifo_stop::flip;
        return false;
    }
    if (const gcm_flip_passed_fn hook = g_gcm_flip_passed_hook.load(std::memory_order_acquire))
        hook(k.markers_passed);
    ++k.markers_passed;
    return true;
}

void fault(uint32_t get, const char* why)
{
    if (const auto on_fault = g_gcm_fifo_observers.fault)
        on_fault(get, why);
}

// A JUMP or CALL whose target has no IO mapping: logged, resynced, the walk ends.
void unmapped_branch(walk& k, const char* what, const char* reason, uint32_t target, uint32_t w, bool dump)
{
    if (s_lines.unmapped_targets.take()) {
        host_log(gcm_log_err, "FIFO %s to unmapped IO 0x%08X (word 0x%08X) -- not taken, drain stops here\n", what,
                 target, w);
    }
    if (dump)
        fault(s_fifo.get, reason);
    gcm_fifo_resync_why(reason, k.put);
}

bool jump(walk& k, uint32_t w)
{
    const uint32_t get = s_fifo.get;
    const uint32_t target = w & GCM_FIFO_JUMP_TARGET;
    if (const auto on_jump = g_gcm_fifo_observers.jump) [[unlikely]]
        on_jump(get, target, k.put);
    if (gcm_io_offset_to_ea(target) == 0) {
        unmapped_branch(k, "JUMP", "unmapped-JUMP", target, w, true);
        return false;
    }
    if (target == get) {
        park_record& park = s_fifo.park;
        const bool same = park.set && park.off == get && park.put == k.put;
        const uint64_t now = ps3_ms_now();
        if (same && now - park.since_ms >= k.sw.park_grace_ms && park.word == w) {
            park.set = false;
            fault(get, "jump-park");
            gcm_fifo_resync_why("jump-park", k.put);
            return false;
        }
        if (!same)
            park = {true, get, k.put, w, now};
        s_fifo.park_pass = true;
        k.stop = gcm_fifo_stop::parked;
        return false;
    }
    if (target < get)
        ++s_fifo.back_jumps;
    s_fifo.get = target;
    if (!k.sw.get_eq_put)
        gcm_control_store(GCM_CONTROL_GET, target);
    publish();
    return true;
}

bool call(walk& k, uint32_t w)
{
    const uint32_t target = w & GCM_FIFO_JUMP_TARGET;
    if (gcm_io_offset_to_ea(target) == 0) {
        unmapped_branch(k, "CALL", "unmapped-CALL", target, w, false);
        return false;
    }
    s_fifo.call_return = s_fifo.get + 4;
    s_fifo.get = target;
    return true;
}

// One data word of a run that does not take the fast path.
void dispatch_word(walk& k, uint32_t sub, uint32_t method, uint32_t data, uint32_t get)
{
    // The 2D objects' methods go to the 2D engine below, whose copies reach the
    // draw engine through its coherence hooks; handed over as well, they would
    // fold onto the 3D register file (the engine masks the subchannel away) and
    // overwrite the blend and stencil words at the same offsets.
    const bool to_2d = (sub >= 2 && sub < 7) || (sub == 1 && k.sw.subch1_2d);
    if (k.sw.live_draw)
        g_gcm_alt_hooks.live_draw_method(method | sub << 13, data);
    if (k.sw.engine && !to_2d)
        g_gcm_alt_hooks.draw_engine_method(method | sub << 13, data);
    if (k.on_method) [[unlikely]]
        k.on_method(sub, method, data, get);
    if (sub == 7) {
        switch (method) {
        case USER_COMMAND_RAISE:
            gcm_user_command_from_stream(data, true);
            return;
        case USER_COMMAND_QUEUE:
            gcm_user_command_from_stream(data, false);
            return;
        case SUBCH7_FLIP_A:
        case SUBCH7_FLIP_B:
            gcm_flip_request(data & 7, 0);
            return;
        default:
            break;
        }
    }
    if (to_2d || sub == 7)
        gcm_2d_method(sub, method, data);
    else
        method_3d(&s_state, method, data, k.decode_all, get);
}

// A semaphore run, word by word; false when an acquire blocks.
bool sema_run(walk& k, uint32_t method, uint32_t n, bool non_inc, uint32_t get, uint32_t after)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t d = 0;
        if (!gcm_fifo_word_at(get + 4 + 4 * i, &d))
            break;
        const uint32_t m = non_inc ? method : method + 4 * i;
        if (k.sw.engine)
            g_gcm_alt_hooks.draw_engine_method(m, d);
        if (!gcm_sema_is_method(m)) {
            method_3d(&s_state, m, d, k.decode_all, get);
            continue;
        }
        if (gcm_sema_word(m, d, get, after, k.sw.get_eq_put) == gcm_sema_step::blocked) {
            if (const auto on_blocked = g_gcm_fifo_observers.sema_blocked) [[unlikely]]
                on_blocked(gcm_sema_offset(), d);
            return false;
        }
    }
    return true;
}

bool header(walk& k, uint32_t w, const uint8_t* hp)
{
    const uint32_t get = s_fifo.get;
    const uint32_t n = gcm_fifo_count(w);
    const uint32_t method = gcm_fifo_method(w);
    const uint32_t sub = gcm_fifo_subchannel(w);
    const bool non_inc = gcm_fifo_non_incrementing(w);
    // Every word decoded costs a unit: a run that does not fit waits for the next drain.
    if (n + 1 > k.budget) {
        k.budget = 0;
        return false;
    }
    k.budget -= n + 1;
    const uint32_t after = get + 4 + 4 * n;
    if (sub == 0 && method == NV4097_GET_REPORT && gcm_report_hold(get)) {
        s_fifo.report_hold_pass = true;
        k.stop = gcm_fifo_stop::report;
        return false;
    }
    if (sub == 0 && gcm_sema_run_touches(method, n, non_inc)) {
        if (!sema_run(k, method, n, non_inc, get, after)) {
            s_fifo.sema_blocked_pass = true;
            k.stop = gcm_fifo_stop::sema;
            return false;
        }
        s_fifo.get = after;
        return true;
    }
    s_fifo.get = after;
    if (n == 0)
        return true;
    const uint32_t first = get + 4;
    const uint32_t last = get + 4 * n;
    const bool fast_class = sub == 0 || (sub == 1 && !k.sw.subch1_2d);
    if (fast_class && !k.sw.word_diag && (first >> GCM_FIFO_PAGE_SHIFT) == (last >> GCM_FIFO_PAGE_SHIFT)) {
        // Data in the header's own page come from the header's translation.
        const bool same_page = (get >> GCM_FIFO_PAGE_SHIFT) == (last >> GCM_FIFO_PAGE_SHIFT);
        if (const uint8_t* p = same_page ? hp + 4 : gcm_fifo_span(first, 4 * n)) {
            if (non_inc || rsx_process_vp_run(&s_state, method, p, n) == 0)
                for (uint32_t i = 0; i < n; ++i)
                    method_3d(&s_state, non_inc ? method : method + 4 * i, vm_be32_at(p + 4 * i), k.decode_all,
                                  get);
            return true;
        }
    }
    // Word by word, each translated on its own: an unmapped word ends the run.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t d = 0;
        if (!gcm_fifo_word_at(first + 4 * i, &d))
            break;
        dispatch_word(k, sub, non_inc ? method : method + 4 * i, d, get);
    }
    return true;
}

// One step at get; false ends the walk.
bool step(walk& k)
{
    const uint32_t get = s_fifo.get;
    const uint8_t* hp = gcm_fifo_span(get, 4);
    if (!hp) {
        if (s_fifo.unmapped_get_logs < 16 && (s_fifo.unmapped_get_logs < 4 || get != s_fifo.last_unmapped_get)) {
            ++s_fifo.unmapped_get_logs;
            s_fifo.last_unmapped_get = get;
            host_log(gcm_log_err, "FIFO get=0x%08X has no IO mapping -- resyncing to put=0x%08X\n", get, k.put);
        }
        s_fifo.get = k.put;
        gcm_flips_reached_catch_up();
        k.stop = gcm_fifo_stop::no_io_mapping;
        return false;
    }
    const uint32_t w = vm_be32_at(hp);
    if (get < k.put)
        s_fifo.last_ring_off = get + 4;
    trace_push(get, w);
    if (k.on_step) [[unlikely]]
        k.on_step(get, w, k.put);
    park_record& park = s_fifo.park;
    if (park.set && !(park.off == get && w == park.word && gcm_fifo_is_jump(w) && (w & GCM_FIFO_JUMP_TARGET) == get))
        park.set = false;
    if (w == 0) {
        nop_run(k);
        return true;
    }
    if (gcm_fifo_is_flip_word(w)) {
        --k.budget;
        return flip_word(k, w);
    }
    if (gcm_fifo_is_jump(w)) {
        branch_push(get, w);
        --k.budget;
        return jump(k, w);
    }
    if (gcm_fifo_is_call(w)) {
        branch_push(get, w);
        --k.budget;
        return call(k, w);
    }
    if (w == GCM_FIFO_RETURN) {
        --k.budget;
        s_fifo.get = s_fifo.call_return;
        s_fifo.call_return = 0;
        return true;
    }
    if (gcm_fifo_is_unknown(w)) {
        --k.budget;
        s_fifo.get = get + 4;
        if (k.sw.rtt_dump && s_lines.unknown_words.take()) {
            host_log_raw(host_log_stream::err, "[FIFOUW] unknown word 0x%08X at getoff 0x%X\n", w, get);
        }
        return true;
    }
    return header(k, w, hp);
}

// Four consecutive budget-burning drains follow the write head.
void check_circling(const walk& k, bool burned)
{
    if (!burned) {
        s_fifo.circle_count = 0;
        return;
    }
    ++s_fifo.circle_count;
    if (k.sw.circle_passes <= 0 || s_fifo.circle_count < static_cast<uint64_t>(k.sw.circle_passes))
        return;
    if (s_lines.circling.take()) {
        host_log(gcm_log_err,
                 "FIFO walker circling (get=0x%08X, put=0x%08X, full budget burned x%u) -- following the write head\n",
                 s_fifo.get, k.put, s_fifo.circle_count);
        if (const auto on_circling = g_gcm_fifo_observers.circling)
            on_circling(s_fifo.get);
    }
    gcm_fifo_resync_why("circling", k.put);
    s_fifo.circle_count = 0;
}

// Eight more drains ending at the same get short of put resync.
void check_stuck(const walk& k)
{
    if (s_fifo.park_pass || s_fifo.sema_blocked_pass || s_fifo.report_hold_pass) {
        s_fifo.park_pass = s_fifo.sema_blocked_pass = s_fifo.report_hold_pass = false;
        s_fifo.stuck_count = 0;
        s_fifo.stuck_get = s_fifo.get;
        return;
    }
    if (s_fifo.get == k.put || s_fifo.get != s_fifo.stuck_get) {
        s_fifo.stuck_count = 0;
        s_fifo.stuck_get = s_fifo.get;
        return;
    }
    if (++s_fifo.stuck_count < STUCK_DRAINS)
        return;
    fault(s_fifo.get, "stuck-get");
    gcm_fifo_resync_why("stuck-get", k.put);
    s_fifo.stuck_count = 0;
    s_fifo.stuck_get = s_fifo.get;
}

// A title that drives its own ring and wrote past its end without recycling it:
// once the walker has caught up, the walker wraps the ring back to its begin.
void check_ring_overrun(walk& k)
{
    const uint32_t ctx_ptr = k.ring.ctx_out_ea;
    if (ctx_ptr == 0)
        return;
    const uint32_t ctx = vm_racy_load32(ctx_ptr);
    if (ctx == 0 || (k.ring.seg_size != 0 && ctx == k.ring.context_ea) || !vm_span(ctx, 12))
        return;
    const uint32_t begin = vm_racy_load32(ctx);
    const uint32_t end = vm_racy_load32(ctx + 4);
    const uint32_t current = vm_racy_load32(ctx + 8);
    uint32_t begin_io = 0;
    const bool begin_mapped = gcm_ea_to_io(begin, &begin_io);
    bool caught_up = s_fifo.get == k.put;
    if (!caught_up && k.stop != gcm_fifo_stop::flip && begin_mapped && s_fifo.get >= begin_io)
        caught_up = s_fifo.get - begin_io > RING_OVERRUN_CAUGHT_UP;
    if (!s_fifo.title_overran && begin < end && end < current) {
        s_fifo.title_overran = true;
        caught_up = true;
    }
    if (gcm_ring_recycler_waiting())
        return;
    if (!s_fifo.title_overran || !caught_up || !begin_mapped || begin >= end || current < begin ||
        static_cast<uint64_t>(current) + RING_RECYCLE_SLACK < end)
        return;
    vm_rt_checked32(std::min(current, end), begin_io | GCM_FIFO_JUMP_FLAG);
    vm_rt_checked32(ctx + 8, begin);
    gcm_control_store(GCM_CONTROL_PUT, begin_io);
    k.put = begin_io;
    s_fifo.get = begin_io;
    ++s_fifo.back_jumps;
    if (s_lines.recycles.take()) {
        host_log(gcm_log_err,
                 "recycled the title's own ring (ctx=0x%08X begin=0x%08X end=0x%08X) -- its callback does not%c", ctx,
                 begin, end, '\n');
    }
}

} // namespace

void gcm_3d_method(rsx_state* state, uint32_t method, uint32_t data, bool decode_all, uint32_t get)
{
    method_3d(state, method, data, decode_all, get);
}

const char* gcm_fifo_stop_name(gcm_fifo_stop reason)
{
    switch (reason) {
    case gcm_fifo_stop::caught_up:
        return "caught-up";
    case gcm_fifo_stop::flip:
        return "flip";
    case gcm_fifo_stop::parked:
        return "parked";
    case gcm_fifo_stop::sema:
        return "sema";
    case gcm_fifo_stop::report:
        return "report";
    case gcm_fifo_stop::no_io_mapping:
        return "no-io-mapping";
    }
    return "caught-up";
}

void cellGcm_rsx_process_fifo()
{
    s_pub.drain_tid.store(host_thread_current_id(), std::memory_order_relaxed);
    // Read before the lock: the only slot a drain on another thread may be filling meanwhile.
    const auto on_timed = __atomic_load_n(&g_gcm_fifo_observers.drain_timed, __ATOMIC_RELAXED);
    const uint64_t t0 = on_timed ? host_clock_ns() : 0;
    gcm_fifo_lock();
    const uint64_t t1 = on_timed ? host_clock_ns() : 0;
    gcm_rsx_process_fifo_unlocked();
    const gcm_fifo_stop stop = s_fifo.last_stop;
    gcm_fifo_unlock();
    if (on_timed) [[unlikely]]
        on_timed(t1 - t0, host_clock_ns() - t1, stop);
}

void gcm_rsx_process_fifo_unlocked()
{
    s_fifo.last_stop = gcm_fifo_stop::caught_up;
    const gcm_ring_setup ring = gcm_ring_setup_now();
    if (ring.context_ea == 0 && !ring.syscall_mode)
        return;
    if (!s_fifo.state_ready) {
        rsx_state_init(&s_state);
        s_fifo.state_ready = true;
    }
    walk k{};
    k.put = gcm_control_put();
    const uint32_t get_before = s_fifo.get;
    // The watchers first: what they attach decides how this drain walks.
    if (const auto on_begin = g_gcm_fifo_observers.drain_begin) [[unlikely]]
        on_begin(ring, get_before, k.put);
    k.sw = read_switches();
    k.ring = ring;
    k.decode_all = rsx_get_backend() != nullptr || !gcm_draw_engine_enabled() || gcm_switch_rsx_trace().on();
    k.budget = BUDGET;
    k.stop = gcm_fifo_stop::caught_up;
    k.on_step = g_gcm_fifo_observers.step;
    k.on_method = g_gcm_fifo_observers.method;
    while (k.budget > 0 && s_fifo.get != k.put && step(k)) {
    }
    // A walk that ended on an unmapped get (past the ring's last mapped word, or
    // with the budget used up) moves it to put now, as the next drain would:
    // the get word never names a word outside the ring.
    if (s_fifo.get != k.put && gcm_io_offset_to_ea(s_fifo.get) == 0)
        step(k);
    publish();
    check_circling(k, k.budget == 0 && s_fifo.get != k.put);
    if (s_fifo.sema_blocked_pass)
        k.stop = gcm_fifo_stop::sema;
    else if (s_fifo.report_hold_pass)
        k.stop = gcm_fifo_stop::report;
    s_fifo.last_stop = k.stop;
    check_stuck(k);
    check_ring_overrun(k);
    s_pub.drained_ea.store(gcm_io_offset_to_ea(s_fifo.get), std::memory_order_relaxed);
    gcm_control_store(GCM_CONTROL_GET, k.sw.get_eq_put ? k.put : s_fifo.get);
    publish();
    gcm_ref_publish_at_drain_end();
    if (const auto on_end = g_gcm_fifo_observers.drain_end) [[unlikely]]
        on_end(k.stop, get_before, s_fifo.get, k.put);
}

void gcm_fifo_resync_why(const char* reason, uint32_t put)
{
    s_fifo.get = gcm_fifo_resync_replay(reason, s_fifo.get, s_fifo.last_ring_off, put);
    publish();
}

void gcm_fifo_set_get(uint32_t get)
{
    s_fifo.get = get;
    s_fifo.call_return = 0;
    publish();
}

uint32_t gcm_io_offset_to_ea(uint32_t offset)
{
    return cellGcmResolveIO(offset);
}

uint32_t cellGcm_take_flip_pending_synced()
{
    if (gcm_control_put() != gcm_control_get())
        return 0;
    return gcm_flip_pending_take() ? 1 : 0;
}

uint32_t gcm_fifo_drained_ea()
{
    return s_pub.drained_ea.load(std::memory_order_relaxed);
}

uint64_t gcm_fifo_drain_tid()
{
    return s_pub.drain_tid.load(std::memory_order_relaxed);
}

gcm_fifo_view gcm_fifo_view_now()
{
    return {
        s_pub.get.load(std::memory_order_acquire),
        s_pub.call_return.load(std::memory_order_relaxed),
        s_pub.last_ring_off.load(std::memory_order_relaxed),
        s_pub.back_jumps.load(std::memory_order_acquire),
        static_cast<gcm_fifo_stop>(s_pub.last_stop.load(std::memory_order_relaxed)),
    };
}

const rsx_state* gcm_fifo_state()
{
    return &s_state;
}

namespace {

// The newest n of a ring of `size` words with `count` written, oldest first.
uint32_t ring_newest(const fifo_word* ring, uint32_t size, uint32_t count, gcm_fifo_trace_entry* out, uint32_t n)
{
    n = std::min({n, size, count});
    for (uint32_t i = 0; i < n; ++i) {
        const fifo_word& f = ring[(count - n + i) % size];
        out[i] = {f.offset, f.word};
    }
    return n;
}

} // namespace

uint32_t gcm_fifo_trace(gcm_fifo_trace_entry* out, uint32_t n)
{
    return ring_newest(s_fifo.trace, TRACE_WORDS, s_fifo.trace_count, out, n);
}

uint32_t gcm_fifo_branches(gcm_fifo_trace_entry* out, uint32_t n)
{
    return ring_newest(s_fifo.branches, BRANCH_WORDS, s_fifo.branch_count, out, n);
}

uint64_t ps3_ms_now()
{
    return host_clock_ms();
}

uint64_t ps3_qpc_us()
{
    return host_clock_us();
}

void cellGcm_replay_display_buffers_to_engine()
{
    if (!gcm_draw_engine_enabled() || !g_gcm_alt_hooks.draw_engine_set_display_buffer)
        return;
    for (uint32_t id = 0; id < GCM_DISPLAY_BUFFERS; ++id) {
        const gcm_display_buffer b = gcm_display_buffer_at(id);
        if (b.registered)
            g_gcm_alt_hooks.draw_engine_set_display_buffer(id, 0, b.offset, b.pitch, b.width, b.height);
    }
}

namespace {

// Back to a fresh process: get 0, no call, no park record, the state uninitialised.
void walker_reset()
{
    s_fifo = walker_state{};
    s_state = rsx_state{};
    for (host_log_first* lines :
         {&s_lines.unmapped_targets, &s_lines.unknown_words, &s_lines.circling, &s_lines.recycles})
        lines->reset();
    s_fifo.last_stop = gcm_fifo_stop::caught_up;
    publish();
    s_pub.drained_ea.store(0);
    s_pub.drain_tid.store(0);
    g_gcm_flip_passed_hook.store(nullptr);
}

} // namespace

HOST_STATE_UNIT(gcm_fifo, host_floor::firmware, walker_reset);
