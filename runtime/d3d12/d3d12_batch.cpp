// The batch of draw records: the packed vertex layout of its vertices, room for
// the next draw (vertex-buffer growth or an early replay), appending and
// emptying. Frame-clock thread only.
#include "runtime/d3d12/d3d12_batch.h"

#include "runtime/d3d12/d3d12_frame_probe.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_switches.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

struct batch_switch_table {
    host_switch rt_vb_grow_flush{"RT_VB_GROW_FLUSH", host_switch_kind::flag, host_floor::renderer, "on",
                                 "0: a growth of the vertex buffer does not replay the batch first"};
    host_switch rsx_full_split{"RSX_FULL_SPLIT", host_switch_kind::flag, host_floor::renderer, "on",
                               "0: a full batch with display draws is not replayed early"};
};
HOST_SWITCHES(batch_switch_table) s_switch;

constexpr uint32_t SPLIT_AT_RECORDS = D3D12_MAX_RECORDS - 4;
constexpr uint64_t GROW_STEP = 16ull << 20;
constexpr uint32_t MSG_LIMIT = 3;

// Switches, -1 until read.
struct batch_switches {
    int pack = -1;         // RSX_VB_PACK: on unless it starts with '0'
    int full_split = -1;   // RSX_FULL_SPLIT: on unless it starts with '0'
    int grow_flush = -1;   // RT_VB_GROW_FLUSH: on unless it starts with '0'
};

struct batch_file {
    batch_switches sw;
    // The frame count when the current vertex buffer took over from the one in
    // batch.vp_vb_old: while it is unchanged, no replay has submitted the current one.
    uint64_t vb_since_frame = 0;
    // A growth put off because the GPU wait failed is not tried again before
    // the next replay.
    bool grow_put_off = false;
    uint64_t put_off_frame = 0;
    uint32_t msg_full_disp = 0, msg_full = 0, msg_grow_fail = 0, msg_put_off = 0, msg_keep_old = 0;
    d3d12_vs_source vs_source{};
    bool (*gpu_wait)() = nullptr;
};
batch_file s_b;

int switch_on_unless_zero(int* cached, const host_switch& sw)
{
    if (*cached < 0)
        *cached = sw.first_char() == '0' ? 0 : 1;
    return *cached;
}

bool batch_gpu_wait()
{
    return s_b.gpu_wait ? s_b.gpu_wait() : wait_for_gpu();
}

uint64_t frames_done()
{
    return s_rd.d3d.frame_count.load(std::memory_order_relaxed);
}

// The wanted attribute mask of the state's vertex shader, 0xFFFF when unknown.
uint32_t vs_wanted_mask(const rsx_state* state)
{
    if (!vb_pack_on() || !state || state->program_size < 16)
        return 0xFFFF;
    const d3d12_vs_source& src = s_b.vs_source;
    const int i = src.get_vs ? src.get_vs(state) : vp_get_vs(state);
    // Ids of the vertex-shader cache stay valid across evictions and may exceed
    // its entry count; an unknown id answers all 16 attributes.
    if (i < 0 || (src.count && i >= src.count()))
        return 0xFFFF;
    return src.input_mask ? src.input_mask(i) : vp_vs_input_mask(i);
}

void pack_layout(uint32_t wanted)
{
    d3d12_vtx_choose_layout(wanted);
}

uint64_t mib(uint64_t bytes)
{
    return bytes >> 20;
}

// An upload buffer of `bytes`, mapped whole; false (nothing kept) on failure.
bool create_mapped_upload(uint64_t bytes, gpu_resource** out, uint8_t** map)
{
    d3d12_renderer& rd = s_rd;
    *out = nullptr;
    *map = nullptr;
    if (!rd.d3d.device)
        return false;
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.alignment = 0;
    d.width = bytes;
    d.height = 1;
    d.depth_or_array_size = 1;
    d.mip_levels = 1;
    d.format = gpu_format_unknown;
    d.sample_desc = {1, 0};
    d.layout = gpu_texture_layout_row_major;
    d.flags = gpu_resource_flag_none;
    gpu_resource* r = nullptr;
    if (gpu_failed(rd.d3d.device->create_committed_resource({gpu_heap_type_upload}, gpu_heap_flag_none, d,
                                                           gpu_state_generic_read, nullptr, &r)) ||
        !r)
        return false;
    const gpu_range none{0, 0};
    void* p = nullptr;
    if (gpu_failed(r->map(0, &none, &p)) || !p) {
        r->release();
        return false;
    }
    *out = r;
    *map = static_cast<uint8_t*>(p);
    return true;
}

// Makes way for a new vertex buffer that already holds what it needs of the
// current one: the current one goes to batch.vp_vb_old, or is released at once when
// no replay has submitted it and an older one already waits there. When both may
// still be read by the GPU, the older one is released only after a successful
// GPU wait; false when that wait failed (nothing changed).
bool retire_current_vb()
{
    d3d12_renderer& rd = s_rd;
    if (!rd.batch.vp_vb_old) {
        rd.batch.vp_vb_old = rd.d3d.vp_vb;
        return true;
    }
    if (frames_done() == s_b.vb_since_frame) {
        if (rd.d3d.vp_vb)
            rd.d3d.vp_vb->release();
        return true;
    }
    if (!batch_gpu_wait())
        return false;
    rd.batch.vp_vb_old->release();
    rd.batch.vp_vb_old = rd.d3d.vp_vb;
    return true;
}

bool growth_possible()
{
    d3d12_renderer& rd = s_rd;
    if (rd.batch.vp_grow_on != 1 || !rd.d3d.vp_vb_map || rd.batch.vp_half >= rd.batch.vp_cap)
        return false;
    return !(s_b.grow_put_off && s_b.put_off_frame == frames_done());
}

void grow_vertex_buffer(uint64_t need)
{
    d3d12_renderer& rd = s_rd;
    const uint64_t t0 = d3d12_tick_ms();
    uint64_t e = rd.batch.vp_cap;
    if (vb_pack_on()) {
        const uint64_t want = std::max(rd.batch.vp_half + rd.batch.vp_half / 2, need + need / 4);
        e = std::min(rd.batch.vp_cap, (want + GROW_STEP - 1) / GROW_STEP * GROW_STEP);
    }
    gpu_resource* nb = nullptr;
    uint8_t* nmap = nullptr;
    if (!create_mapped_upload(2 * e, &nb, &nmap)) {
        if (s_b.msg_grow_fail < MSG_LIMIT) {
            ++s_b.msg_grow_fail;
            host_log(d3d12_log_vpvb, "grow to %llu MB per half failed; batches split instead%c",
                     (unsigned long long)mib(e), 10);
        }
        rd.batch.vp_cap = rd.batch.vp_half;
        return;
    }

    const uint64_t used = rd.d3d.vp_vb_off;
    bool flushed = false;
    if (switch_on_unless_zero(&s_b.sw.grow_flush, s_switch.rt_vb_grow_flush) && rd.d3d.record_count > 0 &&
        rd.d3d.vp_vb_off != 0)
        flushed = batch_split() != 0;
    if (!flushed) {
        const uint64_t half = rd.d3d.vb_parity & 1;
        std::memcpy(nmap + half * e, rd.d3d.vp_vb_map + half * rd.batch.vp_half, std::min(used, rd.batch.vp_half));
    }
    if (!retire_current_vb()) {
        nb->release();
        s_b.grow_put_off = true;
        s_b.put_off_frame = frames_done();
        if (s_b.msg_put_off < MSG_LIMIT) {
            ++s_b.msg_put_off;
            host_log(d3d12_log_vpvb,
                     "grow to %llu MB per half put off: the GPU has not finished with the replaced "
                     "buffer%c",
                     (unsigned long long)mib(e), 10);
        }
        return;
    }
    host_log(d3d12_log_vpvb,
             "grew vertex buffer %llu -> %llu MB per half (%llu MB, x2 parity; need %llu MB): %s %llu MB, "
             "%llu ms%c",
             (unsigned long long)mib(rd.batch.vp_half), (unsigned long long)mib(e), (unsigned long long)mib(2 * e),
             (unsigned long long)mib(need), flushed ? "flushed the batch first, copied 0 of" : "copied",
             (unsigned long long)mib(used), (unsigned long long)(d3d12_tick_ms() - t0), 10);
    rd.d3d.vp_vb = nb;
    rd.d3d.vp_vb_map = nmap;
    rd.batch.vp_half = e;
    s_b.vb_since_frame = frames_done();
    s_b.grow_put_off = false;
}

uint64_t room_needed(uint32_t vertices)
{
    d3d12_renderer& rd = s_rd;
    return uint64_t(vertices) * rd.vtx.pk.stride + rd.d3d.vp_vb_off;
}

} // namespace

int vb_pack_on()
{
    // Decided once; the shader code's handle is fetched only until then.
    return s_b.sw.pack >= 0 ? s_b.sw.pack : switch_on_unless_zero(&s_b.sw.pack, rsx_shaders_switch_rsx_vb_pack());
}

void vp_pack_begin(const rsx_state* state)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t wanted = vs_wanted_mask(state);
    if (wanted != rd.vtx.pk.mask)
        pack_layout(wanted);
    const uint64_t off = rd.d3d.vp_vb_off;
    if (off % rd.vtx.pk.stride)
        rd.d3d.vp_vb_off =
            static_cast<uint32_t>(std::min<uint64_t>((off / rd.vtx.pk.stride + 1) * rd.vtx.pk.stride, UINT32_MAX));
}

void batch_room(uint32_t vertices)
{
    d3d12_renderer& rd = s_rd;
    uint64_t need = room_needed(vertices);
    if (!rd.d3d.ready)
        return;
    if (need > rd.batch.vp_half && growth_possible()) {
        grow_vertex_buffer(need);
        need = room_needed(vertices);
    }
    if (rd.d3d.record_count > 0 && (rd.d3d.record_count >= SPLIT_AT_RECORDS || need > rd.batch.vp_half))
        batch_split();
}

int batch_split()
{
    d3d12_renderer& rd = s_rd;
    const bool display = rd.d3d.record_count > 0 && d3d12_batch_has_display_draw();
    if (display && !switch_on_unless_zero(&s_b.sw.full_split, s_switch.rsx_full_split))
        return 0;
    uint32_t* printed = display ? &s_b.msg_full_disp : &s_b.msg_full;
    if (*printed < MSG_LIMIT) {
        ++*printed;
        // The vertices are counted in unpacked 256-byte vertices.
        host_log_raw(host_log_stream::err,
                     display ? "[BATCHFULL] %u records, %u verts with display draws: executing now, backbuffer kept "
                               "for the rest%c"
                             : "[BATCHFULL] %u records, %u verts before any display draw: executing the offscreen "
                               "part now%c",
                     rd.d3d.record_count, rd.d3d.vp_vb_off >> 8, 10);
    }
    d3d12_gate_replay_early(display);
    return 1;
}

void d3d12_batch_empty(bool flip_parity)
{
    d3d12_renderer& rd = s_rd;
    const uint32_t n = std::min(rd.d3d.record_count, D3D12_MAX_RECORDS);
    for (uint32_t i = 0; i < n; ++i)
        rd.d3d.records[i].indexed = 0;
    rd.d3d.record_count = 0;
    rd.d3d.vp_vb_off = 0;
    rd.d3d.basic_vb_off = 0;
    rd.d3d.ib_off = 0;
    d3d12_vtx_forget_index_run();
    if (flip_parity)
        rd.d3d.vb_parity ^= 1;
}

draw_record* d3d12_batch_append()
{
    d3d12_renderer& rd = s_rd;
    if (rd.d3d.record_count >= D3D12_MAX_RECORDS)
        return nullptr;
    return &rd.d3d.records[rd.d3d.record_count];
}

void d3d12_batch_commit()
{
    d3d12_renderer& rd = s_rd;
    if (rd.d3d.record_count < D3D12_MAX_RECORDS)
        ++rd.d3d.record_count;
}

void d3d12_batch_release_old_vb()
{
    d3d12_renderer& rd = s_rd;
    if (!rd.batch.vp_vb_old)
        return;
    if (!batch_gpu_wait()) {
        if (s_b.msg_keep_old < MSG_LIMIT) {
            ++s_b.msg_keep_old;
            host_log(d3d12_log_vpvb, "GPU wait failed: the replaced vertex buffer is kept until a later wait%c", 10);
        }
        return;
    }
    rd.batch.vp_vb_old->release();
    rd.batch.vp_vb_old = nullptr;
}

const d3d12_batch_state& d3d12_batch_view()
{
    return s_rd.batch;
}

d3d12_batch_state& d3d12_batch_probe()
{
    return s_rd.batch;
}

void d3d12_batch_vertex_buffer_made(uint64_t half, uint64_t cap, bool grow)
{
    d3d12_renderer& rd = s_rd;
    rd.batch.vp_half = half;
    rd.batch.vp_cap = cap;
    if (grow)
        rd.batch.vp_grow_on = 1;
}

void d3d12_batch_set_vs_source_for_tests(const d3d12_vs_source* source)
{
    s_b.vs_source = source ? *source : d3d12_vs_source{};
}

void d3d12_batch_set_gpu_wait_for_tests(bool (*wait)())
{
    s_b.gpu_wait = wait;
}

namespace {

// The batch's switches and counts; the seams a suite installed stay installed.
void forget_batch_file()
{
    // The seams a suite installed stay installed.
    const d3d12_vs_source vs = s_b.vs_source;
    bool (*const wait)() = s_b.gpu_wait;
    s_b = batch_file{};
    s_b.vs_source = vs;
    s_b.gpu_wait = wait;
}

} // namespace

HOST_STATE_UNIT(d3d12_batch, host_floor::renderer, forget_batch_file);
