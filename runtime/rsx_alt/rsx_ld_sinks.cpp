// The live-draw renderer's front: the method entry with its exclusion, the
// seeds and queries of the register file, and the dispatcher sinks that
// collect one begin/end group, clear targets and turn flips into presents.
//
// Exclusion. A host presenter (movie frames, on a thread of its own) may record
// into the one command list, so the method side must never run beside it. The
// guarded protocol (ld_guest_enter) costs two atomic read-modify-writes per
// method; the plain road costs two plain stores and two loads. The plain road
// is sound without the lock because a presenter, the first time it enters,
// closes it: it sets ENTRY_CLOSED, makes every thread of the process pass a
// full barrier (membarrier), and waits until the method in flight, if any, has
// left. From then on every method takes the guarded protocol. Where the
// barrier is not offered by the kernel, the plain road is never taken.
//
// The entry is the hottest function of the renderer: every word it reads lives
// in this file, so its common roads make no call but the dispatcher's.
#include "runtime/host/host_log.h"
#include "runtime/host/host_process_barrier.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "runtime/spu/spu_frontier.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

struct ld_sink_switches {
    host_switch vertex_state_trace{"RSX_VERTEX_STATE_TRACE", host_switch_kind::flag, host_floor::renderer, "off",
                                   "prints the live-draw renderer's first 512 vertex-state methods"};
    host_switch movie_composite_ui{"RSX_MOVIE_COMPOSITE_UI", host_switch_kind::flag, host_floor::renderer, "off",
                                   "the live-draw renderer draws the title's interface over movie frames"};
    host_switch movie_track{"RSX_MOVIE_TRACK", host_switch_kind::flag, host_floor::renderer, "off",
                            "the live-draw renderer keeps taking methods while a movie plays"};
    host_switch target_trace{"RSX_TARGET_TRACE", host_switch_kind::flag, host_floor::renderer, "off",
                             "prints the live-draw renderer's target changes and clears"};
    host_switch clear_test{"LD_CLEAR_TEST", host_switch_kind::flag, host_floor::renderer, "off",
                           "the live-draw renderer clears colour targets to magenta"};
};
HOST_SWITCHES(ld_sink_switches) s_sw;

// The entry's word: its switches (read at the first method after a reset), the
// bit a presenter's first entry sets, and movie mode. One test of it against
// ENTRY_NOT_PLAIN tells the plain road from every other.
constexpr uint32_t ENTRY_UNREAD = 1, ENTRY_VSTATE = 2, ENTRY_GUARDED = 4, ENTRY_TRACK = 8, ENTRY_COMPOSITE = 16,
                   ENTRY_CLOSED = 32, ENTRY_MOVIE = 64;
constexpr uint32_t ENTRY_NOT_PLAIN = ENTRY_UNREAD | ENTRY_VSTATE | ENTRY_GUARDED | ENTRY_COMPOSITE | ENTRY_CLOSED |
                                     ENTRY_MOVIE;

// What every method reads, on a line of its own: the entry's word, the plain
// road's busy word, the guarded protocol's flags and the renderer's record
// (which never moves: holding its address spares the entry a call).
struct alignas(64) entry_words {
    std::atomic<uint32_t> entry{ENTRY_UNREAD};
    std::atomic<uint32_t> plain_busy{0};     // 1 while a method runs on the plain road
    std::atomic<uint32_t> host_waiting{0};   // a host presenter waits for its turn or holds it
    std::atomic<uint32_t> guest_active{0};   // method-side callers inside an unlocked turn
    ld_state* const record = &ld_g();
};
entry_words s_w;
host_rwlock s_access_lock{};

host_log_first s_vstate_lines{512};
uint32_t s_last_clear_slot = ~0u;
uint32_t s_last_frame_draws = 0;
uint64_t s_implicit_z = 0;

void reset_sinks()
{
    s_w.entry.store(ENTRY_UNREAD);
    s_w.plain_busy.store(0);
    s_w.host_waiting.store(0);
    s_w.guest_active.store(0);
    s_vstate_lines.reset();
    s_last_clear_slot = ~0u;
    s_last_frame_draws = 0;
    s_implicit_z = 0;
}


uint32_t read_entry_flags(const ld_state& g)
{
    uint32_t f = 0;
    if (s_sw.vertex_state_trace.on())
        f |= ENTRY_VSTATE;
    if (s_sw.movie_composite_ui.on())
        f |= ENTRY_COMPOSITE;
    if (s_sw.movie_track.on())
        f |= ENTRY_TRACK;
    if ((f & ENTRY_COMPOSITE) || g.debug_layer_enabled || !host_process_barrier_available())
        f |= ENTRY_GUARDED;
    // A presenter's ENTRY_CLOSED and movie mode may be there already: keep them.
    uint32_t old = s_w.entry.load(std::memory_order_relaxed);
    while (!s_w.entry.compare_exchange_weak(old, (old | f) & ~ENTRY_UNREAD, std::memory_order_relaxed)) {
    }
    return (old | f) & ~ENTRY_UNREAD;
}

inline bool movie_mode()
{
    return (s_w.entry.load() & ENTRY_MOVIE) != 0;
}

// One try at the guarded protocol's unlocked turn; true when taken.
inline bool take_unlocked_turn()
{
    if (movie_mode() || s_w.host_waiting.load())
        return false;
    s_w.guest_active.fetch_add(1);
    // The increment is sequentially consistent: a host that set its flag
    // before it is seen here waits for this method to leave.
    if (!movie_mode() && !s_w.host_waiting.load())
        return true;
    s_w.guest_active.fetch_sub(1);
    return false;
}

// The method itself, inside the method side's turn: dropped before start-up,
// and while a movie plays without the compositor unless movie tracking is on.
inline void pass(uint32_t f, uint32_t method, uint32_t data)
{
    ld_state& g = *s_w.record;
    if (!g.initialised) [[unlikely]]
        return;
    if (!(f & (ENTRY_TRACK | ENTRY_COMPOSITE)) && movie_mode()) [[unlikely]]
        return;
    rsx_dispatch_method(&g.dispatch, method, data);
}

void trace_vertex_state(uint32_t method, uint32_t data)
{
    const uint32_t off = method & 0x1FFC;
    if (!(off == 0x1FC0 || (off >= 0x0900 && off <= 0x097C) || (off >= 0x1740 && off <= 0x177C)))
        return;
    if (!s_vstate_lines.take())
        return;
    host_log(rsx_alt_log_vstate, "frame=%u raw=0x%04X sub=%u canonical=0x%04X arg=0x%08X\n", ld_g().ctr.frames,
             method & 0xFFFF, method >> 13 & 7, off, data);
}

uint32_t target_format(uint32_t colour_format)
{
    return colour_format == 11 ? gpu_format_r16g16b16a16_float : gpu_format_r8g8b8a8_unorm;
}

ld_state& state_of(void* ctx)
{
    return ctx ? *static_cast<ld_state*>(ctx) : ld_g();
}

void count_packet_range(ld_draw_context& dc, ld_draw_range* ranges, uint32_t* count, uint32_t first, uint32_t n)
{
    ld_state& g = ld_g();
    dc.draw_calls++;
    if (*count < LD_DRAW_RANGES) {
        ranges[(*count)++] = {first, n};
        g.ctr.stats[LD_STAT_QUEUED]++;
    } else {
        g.ctr.stats[LD_STAT_QFULL]++;
    }
}

// False (counted under "movie") when movie mode drops the packet.
bool packet_admitted(ld_state& g)
{
    g.ctr.stats[LD_STAT_PACKETS]++;
    if (ld_movie_drops_draws()) {
        g.ctr.stats[LD_STAT_MOVIE]++;
        return false;
    }
    return true;
}

}   // namespace

HOST_STATE_UNIT(rsx_ld_sinks, host_floor::renderer, reset_sinks);

// ---- Method entry ---------------------------------------------------------------------------

namespace {

// The first method after a reset, the vertex-state trace, the plain road in
// movie mode, and the guarded protocol's locked turn.
[[gnu::noinline]] void method_other_roads(uint32_t method, uint32_t data)
{
    uint32_t f = s_w.entry.load(std::memory_order_relaxed);
    if (f & ENTRY_UNREAD)
        f = read_entry_flags(*s_w.record);
    if (f & ENTRY_VSTATE)
        trace_vertex_state(method, data);
    if (!(f & (ENTRY_GUARDED | ENTRY_CLOSED))) {
        s_w.plain_busy.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (!(s_w.entry.load(std::memory_order_relaxed) & ENTRY_CLOSED)) [[likely]] {
            pass(f, method, data);
            s_w.plain_busy.store(0, std::memory_order_release);
            return;
        }
        s_w.plain_busy.store(0, std::memory_order_relaxed);
    }
    ld_guest_scope turn;
    pass(f, method, data);
}

}   // namespace

void rsx_live_draw_method(uint32_t method, uint32_t data)
{
    const uint32_t f = s_w.entry.load(std::memory_order_relaxed);
    if (!(f & ENTRY_NOT_PLAIN)) [[likely]] {
        s_w.plain_busy.store(1, std::memory_order_relaxed);
        // Only the compiler is held back here: a presenter's process-wide
        // barrier orders the busy word against its ENTRY_CLOSED.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (!(s_w.entry.load(std::memory_order_relaxed) & ENTRY_NOT_PLAIN)) [[likely]] {
            ld_state& g = *s_w.record;
            if (g.initialised) [[likely]]
                rsx_dispatch_method(&g.dispatch, method, data);
            s_w.plain_busy.store(0, std::memory_order_release);
            return;
        }
        s_w.plain_busy.store(0, std::memory_order_relaxed);
    } else if (!(f & (ENTRY_UNREAD | ENTRY_VSTATE)) && (f & (ENTRY_GUARDED | ENTRY_CLOSED)) &&
               take_unlocked_turn()) [[likely]] {
        // The guarded protocol's unlocked turn.
        pass(f, method, data);
        s_w.guest_active.fetch_sub(1);
        return;
    }
    method_other_roads(method, data);
}

void ld_method_presenter_arrives()
{
    if (s_w.entry.load(std::memory_order_acquire) & ENTRY_CLOSED)
        return;
    s_w.entry.fetch_or(ENTRY_CLOSED);
    host_process_barrier();
    while (s_w.plain_busy.load(std::memory_order_acquire))
        std::this_thread::yield();
}

// ---- Exclusion ----------------------------------------------------------------------------

ld_guest_turn ld_guest_enter()
{
    while (!movie_mode() && !s_w.host_waiting.load())
        if (take_unlocked_turn())
            return {false};
    while (s_w.host_waiting.load())
        std::this_thread::yield();
    host_rwlock_lock_exclusive(&s_access_lock);
    return {true};
}

void ld_guest_leave(ld_guest_turn turn)
{
    if (turn.locked)
        host_rwlock_unlock_exclusive(&s_access_lock);
    else
        s_w.guest_active.fetch_sub(1);
}

void ld_host_enter()
{
    ld_method_presenter_arrives();
    s_w.host_waiting.store(1);
    while (s_w.guest_active.load())
        std::this_thread::yield();
    host_rwlock_lock_exclusive(&s_access_lock);
}

void ld_host_leave()
{
    host_rwlock_unlock_exclusive(&s_access_lock);
    s_w.host_waiting.store(0);
}

void ld_set_movie_mode(bool on)
{
    if (on)
        s_w.entry.fetch_or(ENTRY_MOVIE);
    else
        s_w.entry.fetch_and(~ENTRY_MOVIE);
}

bool ld_movie_mode()
{
    return movie_mode();
}

void rsx_live_draw_seed_registers(const uint32_t* words, uint32_t count)
{
    ld_guest_scope turn;
    if (ld_g().initialised)
        rsx_dispatch_seed_registers(&ld_g().dispatch, words, count);
}

void rsx_live_draw_seed_transform_program(const uint32_t* words, uint32_t count)
{
    ld_guest_scope turn;
    if (ld_g().initialised)
        rsx_dispatch_seed_transform_program(&ld_g().dispatch, words, count);
}

void rsx_live_draw_seed_transform_constants(const uint32_t* words, uint32_t count)
{
    ld_guest_scope turn;
    if (ld_g().initialised)
        rsx_dispatch_seed_transform_constants(&ld_g().dispatch, words, count);
}

void rsx_live_draw_set_fifo_position(uint32_t get, uint32_t put)
{
    ld_g().ctr.fifo_get = get;
    ld_g().ctr.fifo_put = put;
}

void rsx_live_draw_note_inline_transfer(uint32_t context_dma, uint32_t offset, uint32_t length)
{
    ld_state& g = ld_g();
    if (!g.initialised || !kq_frontier_trace_is_armed())
        return;
    if (context_dma != 0xFEED0000u && context_dma != 0xFEED0001u)
        return;
    const uint32_t location = context_dma & 1;
    for (uint32_t s = 0; s < g.surface_count && s < LD_SURFACES; s++) {
        ld_surface& f = g.surfaces[s];
        if (!f.texture || f.location != location)
            continue;
        const uint64_t end = uint64_t(f.offset) + uint64_t(f.width) * f.height * 4;
        if (offset < f.offset || offset >= end)
            continue;
        f.guest_blit_generation = ++g.ctr.guest_blit_generation;
        kq_frontier_trace_emit(47, s, location, f.guest_blit_generation, offset, length, g.ctr.fifo_get,
                               g.ctr.fifo_put, f.generation);
    }
}

uint32_t rsx_live_draw_get_frames()
{
    return ld_g().ctr.frames;
}

uint32_t rsx_live_draw_get_last_draws()
{
    return s_last_frame_draws;
}

uintptr_t rsx_live_draw_get_present_thread_handle()
{
    return 0;
}

uint32_t ld_last_frame_draws()
{
    return s_last_frame_draws;
}

void ld_set_last_frame_draws(uint32_t draws)
{
    s_last_frame_draws = draws;
}

uint64_t ld_stat_implicit_z_clears()
{
    return s_implicit_z;
}

void ld_count_implicit_z_clear()
{
    s_implicit_z++;
}

bool ld_movie_composite_ui()
{
    return s_sw.movie_composite_ui.on();
}

bool ld_movie_track_rsx()
{
    return s_sw.movie_track.on();
}

bool ld_movie_drops_draws()
{
    return ld_movie_mode() && !ld_movie_composite_ui();
}

int ld_current_surface()
{
    ld_state& g = ld_g();
    rsx_dsp_surface sf;
    rsx_dsp_get_surface(&g.dispatch, &sf);
    const int s = ld_surface_get(sf.color_in_main[0], sf.color_offset[0], sf.width, sf.height,
                                 target_format(sf.color_format));
    if (s >= 0)
        g.surfaces[s].pitch = sf.color_pitch[0];
    return s;
}

void ld_trace_target(const char* event, uint32_t slot, uint32_t value)
{
    if (!s_sw.target_trace.on())
        return;
    const ld_state& g = ld_g();
    rsx_dsp_surface sf;
    rsx_dsp_get_surface(&g.dispatch, &sf);
    host_log(rsx_alt_log_target,
             "frame=%u event=%s target=%u loc=%u off=0x%08X fmt=0x%X pitch=%u clip=%u,%u+%ux%u mask=0x%02X\n",
             g.ctr.frames, event, slot, sf.color_in_main[0], sf.color_offset[0], sf.color_format, sf.color_pitch[0],
             sf.clip_x, sf.clip_y, sf.width, sf.height, value);
}

ld_depth_clear_value ld_depth_clear_value_of(uint32_t zs_value, uint32_t depth_format)
{
    if (zs_value == 0)
        return {1.0f, 0};
    if (depth_format == 1)
        return {float(zs_value & 0xFFFF) / 65535.0f, 0};
    return {float(zs_value >> 8) / 16777215.0f, uint8_t(zs_value & 0xFF)};
}

void ld_sinks_fill(rsx_dispatch_sinks* sinks, void* ctx)
{
    *sinks = rsx_dispatch_sinks{};
    sinks->ctx = ctx;
    sinks->clear = ld_sink::clear;
    sinks->begin = ld_sink::begin;
    sinks->end = ld_sink::end;
    sinks->draw_arrays = ld_sink::draw_arrays;
    sinks->draw_index = ld_sink::draw_index;
    sinks->inline_array = ld_sink::inline_array;
    sinks->flip = ld_sink::flip;
}

// ---- Sinks --------------------------------------------------------------------------------

namespace ld_sink {

void clear(void* ctx, rsx_dispatch_state* s, uint32_t mask)
{
    ld_state& g = state_of(ctx);
    if (ld_movie_drops_draws())
        return;
    g.ctr.stats[LD_STAT_CLEARS]++;
    rsx_dsp_surface sf;
    rsx_dsp_get_surface(s, &sf);
    const int slot = ld_surface_get(sf.color_in_main[0], sf.color_offset[0], sf.width, sf.height,
                                    target_format(sf.color_format));
    if (slot < 0) {
        g.ctr.stats[LD_STAT_CLEARS_BADSURF]++;
        return;
    }
    const uint32_t u = uint32_t(slot);
    ld_surface& f = g.surfaces[u];
    f.pitch = sf.color_pitch[0];
    ld_a010_note_target(slot);
    const uint32_t argb = s->regs[0x1D90 / 4];
    const uint32_t zs = s->regs[0x1D8C / 4];
    if (s_sw.target_trace.on()) {
        if (u != s_last_clear_slot)
            ld_trace_target("clear-target", u, mask);
        const uint64_t n = g.ctr.stats[LD_STAT_CLEARS];
        if (n <= 256 || n % 1024 == 0)
            host_log(rsx_alt_log_clear, "frame=%u n=%llu target=%u mask=0x%02X argb=0x%08X z24=0x%06X stencil=0x%02X\n",
                     g.ctr.frames, static_cast<unsigned long long>(n), u, mask, argb, zs >> 8, zs & 0xFF);
    }
    s_last_clear_slot = u;
    ld_draw_csv_clear(mask, s->regs[0x08C0 / 4], s->regs[0x08C4 / 4], s->regs[0x0324 / 4], argb);
    if (mask & 0xF0) {
        float c[4] = {float(argb >> 16 & 0xFF) / 255.0f, float(argb >> 8 & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
                      float(argb >> 24) / 255.0f};
        if (s_sw.clear_test.on()) {
            c[0] = 1.0f;
            c[1] = 0.0f;
            c[2] = 1.0f;
            c[3] = 1.0f;
        }
        g.list->clear_render_target_view(ld_rtv(g, LD_RTV_SURFACE + u), c, 0, nullptr);
        f.changes++;
        f.generation = ++g.ctr.surface_generation;
        f.clear_generation = f.generation;
        f.content = LD_CONTENT_CLEAR;
    }
    if ((mask & 3) && g.depth_buffer) {
        rsx_dsp_get_surface(s, &sf);
        const uint32_t z = ld_zdepth_get(sf.zeta_in_main, sf.zeta_offset, sf.width, sf.height);
        const ld_depth_clear_value v = ld_depth_clear_value_of(zs, sf.depth_format);
        g.list->clear_depth_stencil_view(ld_dsv(g, z), mask & 3, v.depth, v.stencil, 0, nullptr);
        if (z > 0 && z <= LD_ZETAS) {
            ld_zeta& zt = g.zetas[z - 1];
            zt.cleared = 1;
            if (mask & 1) {
                zt.depth_written = 0;
                zt.snapshot_valid = 0;
            }
        } else if (z == 0 && (mask & 1)) {
            g.depth_buffer_cleared = 1;
        }
    }
}

void begin(void*, rsx_dispatch_state*, uint32_t)
{
    ld_draw_context_begin(ld_dc());
}

void end(void*, rsx_dispatch_state*)
{
    ld_sink_end_impl();
}

void draw_arrays(void* ctx, rsx_dispatch_state*, uint32_t first, uint32_t count)
{
    ld_state& g = state_of(ctx);
    if (!packet_admitted(g))
        return;
    ld_draw_context& dc = ld_dc();
    count_packet_range(dc, dc.array_ranges, &dc.array_range_count, first, count);
}

void draw_index(void* ctx, rsx_dispatch_state*, uint32_t first, uint32_t count)
{
    ld_state& g = state_of(ctx);
    if (!packet_admitted(g))
        return;
    ld_draw_context& dc = ld_dc();
    count_packet_range(dc, dc.index_ranges, &dc.index_range_count, first, count);
}

void inline_array(void* ctx, rsx_dispatch_state* s, const uint8_t* data, uint32_t bytes)
{
    ld_state& g = state_of(ctx);
    if (!packet_admitted(g))
        return;
    ld_draw_context& dc = ld_dc();
    const uint32_t size = rsx_vertex_inline_layout(s, dc.inline_offsets);
    if (size < 1 || size > bytes) {
        g.ctr.stats[LD_STAT_QFULL]++;
        return;
    }
    dc.inline_data = data;
    dc.inline_bytes = bytes;
    dc.inline_stride = size;
    count_packet_range(dc, dc.array_ranges, &dc.array_range_count, 0, bytes / size);
}

void flip(void* ctx, rsx_dispatch_state*, uint32_t data)
{
    ld_state& g = state_of(ctx);
    const uint32_t buffer = data & 7;
    g.ctr.flip_requested++;
    g.ctr.last_requested_buffer = int32_t(buffer);
    if (ld_movie_mode()) {
        if (ld_movie_composite_ui() && ld_movie_overlay_ensure())
            ld_movie_capture_overlay();
    } else {
        rsx_live_draw_present(buffer);
    }
    g.ctr.flip_consumed++;
    g.ctr.last_consumed_buffer = int32_t(buffer);
}

}   // namespace ld_sink
