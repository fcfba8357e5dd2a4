// The descriptor windows of the replay's prepass: staging of a draw's 16
// views, sharing with the previous draw's window or a memoised window of the
// batch, and the creation of the views of a new window.
#include "runtime/d3d12/d3d12_srv_window.h"

#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"

#include <cstring>
#include <new>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct srv_window_switch_table {
    host_switch rsx_srv_dedup{"RSX_SRV_DEDUP", host_switch_kind::flag, host_floor::renderer, "on",
                              "0: no sharing of the previous draw's descriptor window"};
    host_switch rsx_srv_memo{"RSX_SRV_MEMO", host_switch_kind::flag, host_floor::renderer, "on",
                             "0: no memo of the batch's descriptor windows"};
};
HOST_SWITCHES(srv_window_switch_table) s_switch;

constexpr uint32_t MEMO_ENTRIES = 512;
constexpr uint32_t MEMO_BUCKETS = 1024;
constexpr uint32_t UNITS = D3D12_SRV_WINDOW_UNITS;

struct srv_memo_entry {
    uint64_t hash;
    uint32_t window;
    d3d12_srv_entry views[UNITS];
};

struct srv_switches {
    int dedup = -1;
    int memo = -1;
};

struct srv_window_state {
    srv_switches sw;
    // cur[u] is the staged view of unit u only while bit u of cur_valid is
    // set: opening a window clears the bits instead of the 512 bytes.
    d3d12_srv_entry cur[UNITS];
    d3d12_srv_entry prev[UNITS];
    uint32_t cur_valid;
    uint32_t staging;          // s_srv_staging: units go to cur
    uint32_t stage_base;       // s_srv_stage_base: the record's own window
    int64_t prev_win = -1;     // s_srv_prev_win: the window holding prev
    srv_memo_entry* memo;      // s_srv_memo, allocated on first use
    bool memo_failed;
    uint16_t memo_ix[MEMO_BUCKETS];   // entry index + 1, 0 = empty
    uint32_t memo_n;
};
srv_window_state s_sw;

bool switch_on(int* cached, const host_switch& sw)
{
    if (*cached < 0)
        *cached = sw.first_char() != '0';
    return *cached != 0;
}

gpu_cpu_descriptor_handle srv_handle(uint32_t index)
{
    d3d12_renderer& rd = s_rd;
    gpu_cpu_descriptor_handle h = rd.d3d.srv_heap->get_cpu_descriptor_handle_for_heap_start();
    h.ptr += size_t(index) * rd.d3d.srv_inc;
    return h;
}

void create_view(uint32_t index, const d3d12_srv_entry& e)
{
    d3d12_renderer& rd = s_rd;
    if (!rd.d3d.device || !rd.d3d.srv_heap)
        return;
    gpu_shader_resource_view_desc d;
    d.format = static_cast<gpu_format>(e.format);
    d.shader_4_component_mapping = e.mapping;
    const uint32_t levels = e.levels > 1 ? e.levels : 1;
    if (e.cube) {
        d.view_dimension = gpu_srv_dimension_texturecube;
        d.texture_cube.mip_levels = levels;
    } else {
        d.view_dimension = gpu_srv_dimension_texture2d;
        d.texture2d.mip_levels = levels;
    }
    rd.d3d.device->create_shader_resource_view(e.resource, &d, srv_handle(index));
    d3d12_srv_view_made();
}

uint64_t window_hash(const d3d12_srv_entry* v, uint64_t* last_x)
{
    uint64_t h = 0x51ED, x = 0;
    for (uint32_t u = 0; u < UNITS; ++u) {
        const uint64_t val = uint64_t(reinterpret_cast<uintptr_t>(v[u].resource)) + (uint64_t(v[u].mapping) << 7) +
                             (uint64_t(v[u].format) << 29) + (uint64_t(v[u].cube) << 41) +
                             (uint64_t(v[u].levels) << 43);
        x = (h ^ val) * 0x9E3779B97F4A7C15ull;
        h = x ^ (x >> 31);
    }
    *last_x = x;
    return h;
}

bool memo_ready()
{
    if (!s_sw.memo && !s_sw.memo_failed) {
        s_sw.memo = new (std::nothrow) srv_memo_entry[MEMO_ENTRIES];
        s_sw.memo_failed = s_sw.memo == nullptr;
    }
    return s_sw.memo != nullptr;
}

void remember_prev(uint32_t window)
{
    std::memcpy(s_sw.prev, s_sw.cur, sizeof s_sw.cur);
    s_sw.prev_win = window;
}

} // namespace

bool d3d12_srv_dedup_on()
{
    return switch_on(&s_sw.sw.dedup, s_switch.rsx_srv_dedup);
}

bool d3d12_srv_memo_on()
{
    return switch_on(&s_sw.sw.memo, s_switch.rsx_srv_memo);
}

void d3d12_srv_windows_begin()
{
    s_sw.prev_win = -1;
    if (s_sw.memo_n)
        std::memset(s_sw.memo_ix, 0, sizeof s_sw.memo_ix);
    s_sw.memo_n = 0;
}

void d3d12_srv_window_open(uint32_t index, bool stage)
{
    s_sw.stage_base = D3D12_SRV_WINDOW_BASE + UNITS * index;
    s_sw.staging = stage ? 1 : 0;
    s_sw.cur_valid = 0;
}

void d3d12_srv_window_put(uint32_t unit, gpu_resource* resource, uint32_t mapping, uint32_t format, uint32_t cube,
                    uint32_t levels)
{
    if (unit >= UNITS)
        return;
    if (!s_sw.staging) {
        d3d12_srv_entry e{};
        e.resource = resource;
        e.mapping = mapping;
        e.format = format;
        e.cube = cube;
        e.valid = 1;
        e.levels = levels;
        create_view(s_sw.stage_base + unit, e);
        return;
    }
    // Field by field into the slot: an entry built on the stack and copied
    // as a whole is read back in 16-byte halves right after its 4-byte
    // stores, which stalls on store forwarding at every put.
    d3d12_srv_entry& e = s_sw.cur[unit];
    e.resource = resource;
    e.mapping = mapping;
    e.format = format;
    e.cube = cube;
    e.valid = 1;
    e.levels = levels;
    e.unused = 0;
    s_sw.cur_valid |= 1u << unit;
}

void d3d12_srv_window_put_nulls(uint32_t units)
{
    units &= (1u << UNITS) - 1;
    if (!s_sw.staging) {
        for (uint32_t m = units; m; m &= m - 1)
            d3d12_srv_window_put(static_cast<uint32_t>(__builtin_ctz(m)), nullptr,
                                 gpu_default_shader_4_component_mapping, gpu_format_r8g8b8a8_unorm, 0, 1);
        return;
    }
    // One constant entry copied whole: its bytes come from a line that stays
    // in the cache, so the close's compare reads no freshly stored halves.
    static constexpr d3d12_srv_entry null_entry{nullptr, gpu_default_shader_4_component_mapping,
                                                gpu_format_r8g8b8a8_unorm, 0, 1, 1, 0};
    for (uint32_t m = units; m; m &= m - 1)
        s_sw.cur[__builtin_ctz(m)] = null_entry;
    s_sw.cur_valid |= units;
}

uint32_t d3d12_srv_window_close()
{
    if (!s_sw.staging)
        return s_sw.stage_base;
    s_sw.staging = 0;
    const bool all_valid = s_sw.cur_valid == (1u << UNITS) - 1;
    if (all_valid && s_sw.prev_win >= 0 && std::memcmp(s_sw.cur, s_sw.prev, sizeof s_sw.cur) == 0)
        return static_cast<uint32_t>(s_sw.prev_win);
    bool hashed = false;
    uint64_t h = 0, x = 0;
    uint32_t bucket = 0;
    if (all_valid && d3d12_srv_memo_on() && memo_ready()) {
        h = window_hash(s_sw.cur, &x);
        bucket = static_cast<uint32_t>(x >> 54);
        hashed = true;
        const uint32_t ix = s_sw.memo_ix[bucket];
        if (ix != 0 && ix - 1u < s_sw.memo_n) {
            const srv_memo_entry& m = s_sw.memo[ix - 1u];
            if (m.hash == h && std::memcmp(m.views, s_sw.cur, sizeof s_sw.cur) == 0) {
                remember_prev(m.window);
                return m.window;
            }
        }
    }
    const uint32_t window = s_sw.stage_base;
    for (uint32_t u = 0; u < UNITS; ++u)
        if (s_sw.cur_valid >> u & 1)
            create_view(window + u, s_sw.cur[u]);
    if (all_valid)
        remember_prev(window);
    else
        s_sw.prev_win = -1;
    if (hashed && s_sw.memo_n < MEMO_ENTRIES) {
        srv_memo_entry& m = s_sw.memo[s_sw.memo_n];
        m.hash = h;
        m.window = window;
        std::memcpy(m.views, s_sw.cur, sizeof s_sw.cur);
        s_sw.memo_ix[bucket] = static_cast<uint16_t>(++s_sw.memo_n);
    }
    return window;
}

namespace {

// The windows' memo and switches.
void forget_srv_windows()
{
    delete[] s_sw.memo;
    s_sw = srv_window_state{};
}

} // namespace

HOST_STATE_UNIT(d3d12_srv_window, host_floor::renderer, forget_srv_windows);

void d3d12_srv_window_reset_for_tests()
{
    forget_srv_windows();
    d3d12_srv_views_forget();
}
