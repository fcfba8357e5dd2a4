// The built-in path of legacy draws: the B8 atlas uploaded from guest memory
// into an R8 texture whose view is descriptor 0 of the SRV heap, and the basic
// pass that draws every legacy record with the built-in pipelines (a 4 x 4
// transform in root constants, the atlas as the only texture). Frame-clock
// thread only, inside render_frame after its GPU wait.
#include "runtime/d3d12/d3d12_basic_pass.h"

#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_state.h"
#include "runtime/vm/vm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

// Limits that keep the log short: atlas upload lines, passes with debug output, and the vertices
// and records listed in each such pass.
constexpr uint32_t ATLAS_REPORTS = 3;
constexpr uint32_t DEBUG_PASSES = 3;
constexpr uint32_t DEBUG_ITEMS = 3;

struct basic_file {
    int iq = -1;   // D3D12_IQ set at all
    uint32_t atlas_reports = 0;
    uint32_t debug_passes = 0;
};
basic_file s_bp;

bool iq_on()
{
    // The switch is read once and cached; -1 means not read yet.
    if (s_bp.iq < 0)
        s_bp.iq = d3d12_switch_d3d12_iq().on() ? 1 : 0;
    return s_bp.iq != 0;
}

// Takes the pointer by reference and nulls it, so a second release of the same field does nothing.
void release(gpu_resource*& r)
{
    if (r)
        r->release();
    r = nullptr;
}

gpu_resource_desc buffer_desc(uint64_t bytes)
{
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = bytes;
    d.layout = gpu_texture_layout_row_major;
    return d;
}

// The atlas texture and its upload buffer, filled from the guest rows; false
// (both released) when either cannot be made or the rows are not in guest memory.
bool atlas_fill(uint32_t w, uint32_t h, uint32_t pitch)
{
    d3d12_renderer& rd = s_rd;
    gpu_resource_desc td;
    td.dimension = gpu_resource_dimension_texture2d;
    td.width = w;
    td.height = h;
    td.mip_levels = 1;
    td.format = gpu_format_r8_unorm;
    // Guest rows are packed w bytes apart, so w * h bytes must be readable. This is tested first,
    // and a null span creates no resource. On a later failure, whatever was made stays in the
    // renderer's fields for d3d12_atlas_upload to release.
    const uint8_t* src = vm_span(rd.d3d.atlas_addr, uint64_t(w) * h);
    if (!src ||
        gpu_failed(rd.d3d.device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, td,
                                                           gpu_state_copy_dest, nullptr, &rd.d3d.atlas_tex)) ||
        gpu_failed(rd.d3d.device->create_committed_resource({gpu_heap_type_upload}, gpu_heap_flag_none,
                                                           buffer_desc(uint64_t(pitch) * h), gpu_state_generic_read,
                                                           nullptr, &rd.d3d.atlas_upload)))
        return false;
    void* p = nullptr;
    // An empty read range tells the driver that the CPU will not read the mapping.
    const gpu_range none{0, 0};
    if (gpu_failed(rd.d3d.atlas_upload->map(0, &none, &p)) || !p)
        return false;
    uint8_t* dst = static_cast<uint8_t*>(p);
    // Rows are copied one by one because the strides differ: with w = 300 and pitch = 512, row 1
    // goes from source byte 300 to destination byte 512.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(dst + size_t(y) * pitch, src + size_t(y) * w, w);
    const gpu_range written{0, size_t(pitch) * h};
    rd.d3d.atlas_upload->unmap(0, &written);
    return true;
}

// Only records commands, so the upload buffer must outlive their execution. It stays in the
// renderer until a later upload replaces it.
void atlas_copy_and_view(uint32_t w, uint32_t h, uint32_t pitch)
{
    d3d12_renderer& rd = s_rd;
    gpu_texture_copy_location dst;
    dst.resource = rd.d3d.atlas_tex;
    dst.type = gpu_texture_copy_type_subresource_index;
    dst.subresource_index = 0;
    gpu_texture_copy_location src;
    src.resource = rd.d3d.atlas_upload;
    src.type = gpu_texture_copy_type_placed_footprint;
    src.placed_footprint.offset = 0;
    src.placed_footprint.footprint = {gpu_format_r8_unorm, w, h, 1, pitch};
    rd.d3d.cmd_list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
    // The texture was created as a copy destination and must change state before a pixel shader
    // may sample it.
    gpu_resource_barrier b;
    b.transition = {rd.d3d.atlas_tex, gpu_resource_barrier_all_subresources, gpu_state_copy_dest,
                    gpu_state_pixel_shader_resource};
    rd.d3d.cmd_list->resource_barrier(1, &b);
    gpu_shader_resource_view_desc v;
    v.format = gpu_format_r8_unorm;
    v.view_dimension = gpu_srv_dimension_texture2d;
    v.texture2d.mip_levels = 1;
    // The view overwrites the heap's first slot, which is where d3d12_basic_pass points its
    // descriptor table.
    rd.d3d.device->create_shader_resource_view(rd.d3d.atlas_tex, &v,
                                              rd.d3d.srv_heap->get_cpu_descriptor_handle_for_heap_start());
}

// The transform of the legacy geometry: vertex-program constants c[0] to c[3],
// or the identity when they are all zero or there is no state.
bool basic_transform(float m[16])
{
    d3d12_renderer& rd = s_rd;
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (rd.d3d.state) {
        for (int c = 0; c < 4; ++c)
            std::memcpy(m + 4 * c, rd.d3d.state->constants[c], 4 * sizeof(float));
        // One nonzero value among the sixteen is enough to accept the constants. The result only
        // feeds the debug line; m is filled either way.
        if (std::any_of(m, m + 16, [](float f) { return f != 0.0f; }))
            return true;
    }
    std::memcpy(m, identity, sizeof identity);
    return false;
}

void debug_lines(bool have_mvp, const float m[16])
{
    d3d12_renderer& rd = s_rd;
    if (!iq_on() || s_bp.debug_passes >= DEBUG_PASSES)
        return;
    ++s_bp.debug_passes;
    host_log(d3d12_log_d3d12_dbg, "have_mvp=%d draw_count=%u vb_offset=%u\n", have_mvp ? 1 : 0, rd.d3d.record_count,
             rd.d3d.basic_vb_off);
    host_log(d3d12_log_d3d12_dbg,
             "mvp rows: [%.2f %.2f %.2f %.2f][%.2f %.2f %.2f %.2f][%.2f %.2f %.2f %.2f][%.2f %.2f %.2f "
             "%.2f]\n",
             m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
    if (rd.d3d.basic_vb_map) {
        for (uint32_t i = 0; i < DEBUG_ITEMS; ++i) {
            // Nine floats are copied but seven printed, three for position and four for colour.
            // The vertices come from the start of the mapped buffer, not from a particular
            // record's offset.
            float v[9];
            std::memcpy(v, rd.d3d.basic_vb_map + size_t(i) * D3D12_BASIC_VERTEX_BYTES, sizeof v);
            host_log(d3d12_log_d3d12_dbg, " hostvert[%d] pos=(%.3f,%.3f,%.3f) col=(%.2f,%.2f,%.2f,%.2f)\n",
                     static_cast<int>(i), v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        }
    }
    // The record count is also clamped to the array limit, as in the draw loop.
    const uint32_t n = std::min({rd.d3d.record_count, D3D12_MAX_RECORDS, DEBUG_ITEMS});
    for (uint32_t i = 0; i < n; ++i) {
        const draw_record& r = rd.d3d.records[i];
        host_log(d3d12_log_d3d12_dbg, " draw[%u] is_vp=%d is_clear=%d topo=%u cnt=%u vbofs=%u startv=%u rt=%u\n", i,
                 static_cast<int>(r.vp), static_cast<int>(r.is_clear), r.topology, r.vertex_count, r.vb_offset,
                 r.vb_offset / D3D12_BASIC_VERTEX_BYTES, r.rt_offset);
    }
    host_log_flush(host_log_stream::err);
}

// The tests run in order of priority: a textured record takes the textured pipeline whatever its
// topology, provided the atlas is ready. Lines (2, 3) and points (1) come next, and a kind whose
// pipeline is missing falls through to the triangle one.
gpu_pipeline_state* basic_pipeline(const draw_record& r)
{
    d3d12_renderer& rd = s_rd;
    if (r.textured && rd.d3d.atlas_ready && rd.d3d.pso_textured)
        return rd.d3d.pso_textured;
    if ((r.topology == 2 || r.topology == 3) && rd.d3d.pso_line)
        return rd.d3d.pso_line;
    if (r.topology == 1 && rd.d3d.pso_point)
        return rd.d3d.pso_point;
    return rd.d3d.pso_triangle;
}

// Values 1 to 5 match Direct3D's numbering from point list to triangle strip and can be cast;
// others become undefined.
gpu_primitive_topology topology_of(uint32_t t)
{
    return t >= 1 && t <= 5 ? static_cast<gpu_primitive_topology>(t) : gpu_primitive_topology_undefined;
}

} // namespace

void d3d12_atlas_upload()
{
    d3d12_renderer& rd = s_rd;
    // Work is done only for a bound atlas that is not ready yet or was marked for a new upload.
    if (!rd.d3d.atlas_bound || (!rd.d3d.atlas_reupload && rd.d3d.atlas_ready) || !rd.d3d.srv_heap ||
        !rd.d3d.pso_textured || !rd.d3d.device || !rd.d3d.cmd_list)
        return;
    // The GPU is idle: the old texture and buffer may go.
    release(rd.d3d.atlas_tex);
    release(rd.d3d.atlas_upload);
    // Cleared before the attempt, so that after a failure basic_pipeline does not pick the
    // textured pipeline with no texture behind it. The next call then tries again.
    rd.d3d.atlas_ready = 0;
    const uint32_t w = rd.d3d.atlas_w, h = rd.d3d.atlas_h;
    // Direct3D 12 wants texture rows in upload buffers aligned to 256 bytes: a width of 300 gives
    // 512, and 256 stays 256.
    const uint32_t pitch = (w + 255) & ~255u;
    if (w == 0 || h == 0 || !atlas_fill(w, h, pitch)) {
        release(rd.d3d.atlas_tex);
        release(rd.d3d.atlas_upload);
        return;
    }
    atlas_copy_and_view(w, h, pitch);
    rd.d3d.atlas_ready = 1;
    rd.d3d.atlas_reupload = 0;
    if (s_bp.atlas_reports < ATLAS_REPORTS) {
        ++s_bp.atlas_reports;
        host_log(d3d12_log, "atlas uploaded (%ux%u R8) -> textured\n", w, h);
    }
}

void d3d12_basic_pass()
{
    d3d12_renderer& rd = s_rd;
    if (!rd.d3d.pipeline_ready || rd.d3d.record_count == 0)
        return;
    gpu_command_list* cl = rd.d3d.cmd_list;
    // The root signature comes first because the constants (parameter 0) and the descriptor table
    // (parameter 1) are set against it. The heap must likewise be bound before a table that points
    // into it.
    cl->set_graphics_root_signature(rd.d3d.basic_root_sig);
    cl->ia_set_vertex_buffers(0, 1, &rd.d3d.basic_vb_view);
    if (rd.d3d.atlas_ready && rd.d3d.srv_heap) {
        cl->set_descriptor_heaps(1, &rd.d3d.srv_heap);
        cl->set_graphics_root_descriptor_table(1, rd.d3d.srv_heap->get_gpu_descriptor_handle_for_heap_start());
    }
    float m[16];
    const bool have_mvp = basic_transform(m);
    cl->set_graphics_root_32bit_constants(0, 16, m, 0);
    debug_lines(have_mvp, m);

    // The last pipeline and topology are remembered to skip redundant state changes between draws.
    gpu_pipeline_state* bound = nullptr;
    // A separate flag is needed because 0 could be a record's topology; without it, such a first
    // record would leave the topology unset.
    bool have_topology = false;
    uint32_t topology = 0;
    const uint32_t n = std::min(rd.d3d.record_count, D3D12_MAX_RECORDS);
    for (uint32_t i = 0; i < n; ++i) {
        const draw_record& r = rd.d3d.records[i];
        // Records with vp set are not legacy draws and are passed over without touching the
        // remembered state.
        if (r.vp)
            continue;
        gpu_pipeline_state* pso = basic_pipeline(r);
        if (pso != bound) {
            cl->set_pipeline_state(pso);
            bound = pso;
        }
        if (!have_topology || r.topology != topology) {
            cl->ia_set_primitive_topology(topology_of(r.topology));
            have_topology = true;
            topology = r.topology;
        }
        // One vertex buffer serves all these draws, so the record's byte offset is turned into a
        // start vertex. The offset has to be a multiple of the vertex size, as the division drops
        // any remainder.
        cl->draw_instanced(r.vertex_count, 1, r.vb_offset / D3D12_BASIC_VERTEX_BYTES, 0);
    }
}

namespace {

// The basic pass's switches and line counts.
void forget_basic_pass()
{
    // Back to defaults: the switch will be read again and the log limits start from zero. The
    // atlas and its GPU resources are not touched.
    s_bp = basic_file{};
}

} // namespace

HOST_STATE_UNIT(d3d12_basic_pass, host_floor::renderer, forget_basic_pass);
