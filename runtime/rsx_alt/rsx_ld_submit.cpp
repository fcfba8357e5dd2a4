// The live-draw renderer's draw submission: one begin/end group becomes at
// most one recorded draw. The vertices are fetched, the primitive expanded into
// a triangle list (through the draw engine's writer, so both renderers draw the
// same triangles; a polygon is drawn as a fan, quad strips are not drawn),
// vertices, indices and constants are written into the persistently mapped
// rings, and the pipeline, targets, textures and the draw are recorded.
//
// A ring that would overflow flushes the command list and starts again at 0;
// a flush that stopped the renderer ends the draw, since the list it would
// record into is never reset again (without a count, but for the pixel
// constants' flush, whose failure is the drop_ps_cbring row).
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_alt_hash.h"
#include "runtime/rsx_alt/rsx_engine_sinks.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_alt/rsx_ld_binding.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "runtime/rsx_shaders/rsx_alt_helpers.h"
#include "runtime/spu/spu_frontier.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t VERTEX_CONSTANT_BLOCK = 8448;   // 512 constants, the viewport scale and offset, padding
constexpr uint32_t RECORD_STRIDE = 256;            // one ld_vertex_record
constexpr uint32_t FRONTIER_CONSTANT_RECYCLE = 48;

// The target of the last recorded draw, for the target trace (-1 none).
int32_t s_last_target = -1;

void submit_reset()
{
    s_last_target = -1;
}

uint32_t drawn_primitive(uint32_t primitive)
{
    if (primitive == 10)
        return 7;
    return primitive >= 5 && primitive <= 8 ? primitive : 0;
}

inline uint32_t reg(const ld_state& g, uint32_t method)
{
    return g.dispatch.regs[method >> 2];
}

bool uses_constant_factor(const ld_render_state& rs)
{
    if (!rs.blend)
        return false;
    for (const uint32_t f : {rs.src_colour, rs.dst_colour, rs.src_alpha, rs.dst_alpha})
        if (f >= 0x8001 && f <= 0x8004)
            return true;
    return false;
}

// What a draw of the group knows once it reaches the vertex upload: the rows
// of the draw log take it. The legacy key hashes both programs again, so it
// is computed only when a row or a gate reads it.
struct draw_row {
    uint32_t primitive;
    uint32_t vertices;
    ld_render_state rs;
    uint64_t key;
    bool key_known;

    uint64_t legacy_key()
    {
        if (!key_known) {
            key = ld_live_legacy_pso_key();
            key_known = true;
        }
        return key;
    }
    void emit(ld_draw_outcome outcome)
    {
        if (!ld_draw_csv_wanted())
            return;
        ld_draw_csv_draw d{};
        d.primitive = primitive;
        d.vertices = vertices;
        d.outcome = outcome;
        d.pso_key = legacy_key();
        d.render_state = reinterpret_cast<const uint32_t*>(&rs);
        ld_draw_csv_emit(d);
    }
};

// The draw's colour targets are kept from eviction while the draw resolves
// them, and released whichever way the draw ends.
struct draw_targets {
    ld_state& g;
    explicit draw_targets(ld_state& state) : g(state) {}
    draw_targets(const draw_targets&) = delete;
    draw_targets& operator=(const draw_targets&) = delete;
    ~draw_targets()
    {
        for (int32_t& t : g.draw_target_slots)
            t = -1;
    }
};

void drop(ld_state& g, draw_row& row, ld_draw_outcome outcome, uint32_t stat)
{
    row.emit(outcome);
    g.ctr.stats[stat]++;
}

// The upload rings are written once per draw and read only by the GPU: a large
// block goes in with streaming stores, which write whole lines without first
// reading each of them into the cache (the ring runs through far more memory
// than the cache holds, so every line would be a miss).
void ring_copy(uint8_t* dst, const void* src, size_t n)
{
#if defined(__SSE2__)
    if (n >= 4096 && (reinterpret_cast<uintptr_t>(dst) & 15) == 0) {
        const auto* s = static_cast<const uint8_t*>(src);
        size_t i = 0;
        for (; i + 64 <= n; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
        }
        std::memcpy(dst + i, s + i, n - i);
        _mm_sfence();
        return;
    }
#endif
    std::memcpy(dst, src, n);
}

// The vertex constant block's place: 1 with *offset, 0 when the renderer
// stopped in the recycling flush, -1 for a plan that can't be met.
int vertex_constant_place(ld_state& g, uint32_t* offset)
{
    int32_t r = rsx_vertex_constant_ring_plan(uint32_t(g.vertex_constant_ring.used), LD_CONSTANT_RING_BYTES,
                                              VERTEX_CONSTANT_BLOCK, offset);
    if (r == 0) {
        g.ctr.vertex_constant_ring_recycles++;
        g.ctr.frame_vertex_constant_ring_recycles++;
        kq_frontier_trace_emit(FRONTIER_CONSTANT_RECYCLE, g.ctr.frames, uint32_t(g.ctr.last_present_target),
                               uint32_t(g.vertex_constant_ring.used), uint32_t(LD_CONSTANT_RING_BYTES),
                               VERTEX_CONSTANT_BLOCK, uint32_t(g.ctr.stats[LD_STAT_EXEC]), g.ctr.fifo_get,
                               g.ctr.fifo_put);
        ld_flush();
        if (!g.initialised)
            return 0;
        g.vertex_constant_ring.used = 0;
        r = rsx_vertex_constant_ring_plan(0, LD_CONSTANT_RING_BYTES, VERTEX_CONSTANT_BLOCK, offset);
    }
    return r == 1 ? 1 : -1;
}

void transition(ld_state& g, const ld_bind_result& bound, gpu_resource_states from, gpu_resource_states to)
{
    gpu_resource_barrier b[LD_TABLE_SIZE];
    uint32_t n = 0;
    for (uint32_t i = 0; i < bound.surface_count && i < LD_TABLE_SIZE; ++i) {
        const uint32_t s = bound.surfaces[i];
        if (s >= LD_SURFACES || !g.surfaces[s].texture)
            continue;
        b[n].transition = {g.surfaces[s].texture, gpu_resource_barrier_all_subresources, from, to};
        ++n;
    }
    if (n)
        g.list->resource_barrier(n, b);
}

uint64_t descriptor_hash(const ld_bind_result& bound, bool vertex_textures)
{
    uint64_t h = RSX_ALT_FNV_BASIS;
    h = rsx_alt_fnv1a_bytes(reinterpret_cast<const uint8_t*>(bound.texture_slots), sizeof bound.texture_slots, h);
    h = rsx_alt_fnv1a_bytes(reinterpret_cast<const uint8_t*>(bound.sampler_slots), sizeof bound.sampler_slots, h);
    if (vertex_textures)
        h = rsx_alt_fnv1a_bytes(reinterpret_cast<const uint8_t*>(bound.vertex_slots), sizeof bound.vertex_slots, h);
    return h;
}

void clear_depth(ld_state& g, uint32_t dsv_slot)
{
    g.list->clear_depth_stencil_view(ld_dsv(g, dsv_slot), gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0,
                                     nullptr);
    ld_count_implicit_z_clear();
}

void note_surface_draw(ld_state& g, int32_t slot)
{
    if (slot < 0 || slot >= int32_t(LD_SURFACES))
        return;
    ld_surface& f = g.surfaces[slot];
    f.changes++;
    f.generation = ++g.ctr.surface_generation;
    f.draw_generation = f.generation;
    f.content = LD_CONTENT_DRAW;
}

// The fetched group becomes a draw.
void submit_fetched(ld_state& g, ld_draw_context& dc)
{
    // The topology and the expanded count.
    const uint32_t prim = drawn_primitive(g.dispatch.primitive);
    int expand = 0;
    if (!prim || !rsx_vertex_topology_plan(prim, dc.deduplicated ? 1 : 0, &expand)) {
        g.ctr.stats[LD_STAT_DROP_PRIM]++;
        return;
    }
    const bool indexed = expand != 0;
    const uint32_t e = ld_expanded_count(prim, dc.source_count, dc.cuts, dc.cut_count);
    if (!e) {
        g.ctr.stats[LD_STAT_DROP_DEGEN]++;
        return;
    }

    // The reference mesh's probes (their key is asked for only for its shape).
    draw_row row{prim, e, {}, 0, false};
    if (prim == 6 && e == 270)
        ld_a010_world_probe(prim, e, row.legacy_key());
    else
        ld_a010_world_probe(prim, e, 0);

    // The vertex upload.
    ld_decode_render_state(g.dispatch, &row.rs);
    const bool compact = (g.vertex_features & 4) != 0;
    const uint32_t stride = compact ? dc.layout.out_stride : RECORD_STRIDE;
    const uint64_t vertex_bytes = uint64_t(stride) * (indexed ? dc.fetched_count : e);
    const uint64_t index_bytes = indexed ? uint64_t(e) * 4 : 0;
    if (vertex_bytes > LD_VERTEX_RING_BYTES || index_bytes > LD_INDEX_RING_BYTES)
        return drop(g, row, ld_draw_outcome::drop_vbring_oversize, LD_STAT_DROP_RING);
    if (g.vertex_ring.used + vertex_bytes > LD_VERTEX_RING_BYTES ||
        g.index_ring.used + index_bytes > LD_INDEX_RING_BYTES) {
        ld_flush();
        ld_restart_rings(g);
        if (!g.initialised)
            return;
    }
    const uint64_t vertex_offset = g.vertex_ring.used;
    const uint64_t index_offset = g.index_ring.used;
    if (vertex_bytes) {
        const void* src = compact ? static_cast<const void*>(dc.packed) : static_cast<const void*>(dc.vertices);
        ring_copy(g.vertex_ring.map + vertex_offset, src, size_t(vertex_bytes));
    }

    // The index expansion.
    if (indexed)
        ld_expand_indices(prim, dc.source_count, dc.cuts, dc.cut_count, dc.deduplicated ? &dc.remap : nullptr,
                          reinterpret_cast<uint32_t*>(g.index_ring.map + index_offset));

    // The pipeline and the constants' places.
    gpu_pipeline_state* pso = ld_get_pso(g, dc);
    if (!pso)
        return drop(g, row, ld_draw_outcome::drop_pso, LD_STAT_DROP_PSO);
    uint32_t vc_offset = 0;
    const int vc = vertex_constant_place(g, &vc_offset);
    if (vc == 0)
        return;
    if (vc < 0)
        return drop(g, row, ld_draw_outcome::drop_cbring_invalid, LD_STAT_DROP_RING);
    uint32_t pc_offset = 0;
    if (!ld_upload_pixel_constants(g, &pc_offset))
        return drop(g, row, ld_draw_outcome::drop_ps_cbring, LD_STAT_DROP_RING);

    // The colour targets and the diagnostic gates.
    const int target = ld_current_surface();
    if (target < 0)
        return drop(g, row, ld_draw_outcome::drop_surface, LD_STAT_DROP_SURFACE);
    draw_targets keep(g);
    g.draw_target_slots[0] = target;
    if (!ld_draw_diag_gates(ld_draw_diag_keyed() ? row.legacy_key() : 0))
        return;
    rsx_dsp_surface sf;
    rsx_dsp_get_surface(&g.dispatch, &sf);
    int32_t targets[4] = {target, -1, -1, -1};
    uint32_t target_count = row.rs.target_count;   // register 0x0220, decoded with the render state
    const uint32_t format = sf.color_format == 11 ? gpu_format_r16g16b16a16_float : gpu_format_r8g8b8a8_unorm;
    for (uint32_t i = 1; i < target_count; ++i) {
        const int s = ld_surface_get(sf.color_in_main[i], sf.color_offset[i], sf.width, sf.height, format);
        if (s < 0 || s == target) {
            target_count = i;
            break;
        }
        targets[i] = s;
        g.draw_target_slots[i] = s;
    }

    // The row and the traces.
    row.emit(ld_draw_outcome::execute);
    ld_a010_note_target(target);
    if (target != s_last_target)
        ld_trace_target("draw", uint32_t(target), 0);
    s_last_target = target;

    // Depth.
    uint32_t zslot = 0;
    ld_zeta* zeta = nullptr;
    if (g.depth_buffer) {
        zslot = ld_zdepth_get(sf.zeta_in_main, sf.zeta_offset, sf.width, sf.height);
        if (zslot > LD_ZETAS)
            zslot = 0;
        if (zslot)
            zeta = &g.zetas[zslot - 1];
    }

    // Textures, samplers and the tables' room.
    const ld_bind_draw bind{target, sf.color_in_main[0], sf.color_offset[0], zslot, row.rs.depth_test,
                            row.rs.depth_write};
    ld_bind_result bound;
    ld_bind_fragment_textures(bind, &bound);
    ld_bind_vertex_textures(&bound);
    const bool vertex_textures = bound.vertex_mask != 0;
    if (!ld_binding_make_room(vertex_textures, bound.sampler_slots))
        return;

    // The sampled surfaces, the targets and their first depth clears.
    gpu_command_list* list = g.list;
    transition(g, bound, gpu_state_render_target, gpu_state_pixel_shader_resource);
    gpu_cpu_descriptor_handle rtvs[4];
    for (uint32_t i = 0; i < target_count; ++i)
        rtvs[i] = ld_rtv(g, LD_RTV_SURFACE + uint32_t(targets[i]));
    gpu_cpu_descriptor_handle dsv{};
    if (g.depth_buffer) {
        dsv = ld_dsv(g, zslot);
        if (zeta && !zeta->cleared) {
            clear_depth(g, zslot);
            zeta->cleared = 1;
            zeta->depth_written = 0;
        } else if (!zeta && !g.depth_buffer_cleared) {
            clear_depth(g, LD_DSV_SHARED);
            g.depth_buffer_cleared = 1;
        }
    }
    list->om_set_render_targets(target_count, rtvs, false, g.depth_buffer ? &dsv : nullptr);

    // The descriptor tables.
    gpu_descriptor_heap* heaps[2] = {g.srv_heap, g.sampler_heap};
    list->set_descriptor_heaps(2, heaps);
    const gpu_gpu_descriptor_handle texture_table = ld_srv_table(bound.texture_slots);
    const gpu_gpu_descriptor_handle sampler_table = ld_sampler_table(bound.sampler_slots);
    gpu_gpu_descriptor_handle vertex_table{};
    if (vertex_textures)
        vertex_table = ld_srv_table(bound.vertex_slots);
    const uint64_t descriptors = descriptor_hash(bound, vertex_textures);

    // The viewport transform and the vertex constant block.
    const uint32_t W = sf.width ? sf.width : g.width, H = sf.height ? sf.height : g.height;
    rsx_dsp_viewport view;
    rsx_dsp_get_viewport(&g.dispatch, &view);
    rsx_alt_viewport_xform xf;
    rsx_alt_viewport_transform(&view, W, H, sf.sample_h, sf.sample_v, &xf);
    uint8_t* block = g.vertex_constant_ring.map + vc_offset;
    ring_copy(block, g.dispatch.constants, sizeof g.dispatch.constants);
    std::memcpy(block + 8192, xf.scale, sizeof xf.scale);
    std::memcpy(block + 8208, xf.offset, sizeof xf.offset);

    // The pipeline and the root arguments.
    list->set_pipeline_state(pso);
    list->set_graphics_root_signature(g.root_signature);
    list->set_graphics_root_constant_buffer_view(0, g.vertex_constant_ring.buffer->get_gpu_virtual_address() +
                                                        vc_offset);
    if (g.fp_constant_mode == 'B' && g.pixel_constant_ring.buffer)
        list->set_graphics_root_constant_buffer_view(4, g.pixel_constant_ring.buffer->get_gpu_virtual_address() +
                                                            pc_offset);
    list->set_graphics_root_descriptor_table(1, texture_table);
    list->set_graphics_root_descriptor_table(2, sampler_table);
    if (vertex_textures)
        list->set_graphics_root_descriptor_table(3, vertex_table);
    g.vertex_constant_ring.used = uint64_t(vc_offset) + VERTEX_CONSTANT_BLOCK;

    // Viewport, scissor, stencil reference, blend factor.
    gpu_viewport viewport;
    viewport.width = float(W);
    viewport.height = float(H);
    list->rs_set_viewports(1, &viewport);
    const ld_surface& primary = g.surfaces[target];
    gpu_rect sc;
    sc.right = int32_t(primary.width ? primary.width : g.width);
    sc.bottom = int32_t(primary.height ? primary.height : g.height);
    if (g.dispatch.writes[0x08C0 >> 2] || g.dispatch.writes[0x08C4 >> 2]) {
        const uint32_t h = reg(g, 0x08C0), v = reg(g, 0x08C4);
        const int64_t fx = sf.sample_h ? sf.sample_h : 1, fy = sf.sample_v ? sf.sample_v : 1;
        const int64_t left = int64_t(h & 0xFFFF) * fx, top = int64_t(v & 0xFFFF) * fy;
        const int64_t right = std::min<int64_t>(sc.right, (int64_t(h & 0xFFFF) + (h >> 16)) * fx);
        const int64_t bottom = std::min<int64_t>(sc.bottom, (int64_t(v & 0xFFFF) + (v >> 16)) * fy);
        sc.left = int32_t(left);
        sc.top = int32_t(top);
        sc.right = int32_t(std::max(right, left));
        sc.bottom = int32_t(std::max(bottom, top));
    }
    list->rs_set_scissor_rects(1, &sc);
    list->om_set_stencil_ref(reg(g, 0x0334) & 0xFF);
    if (uses_constant_factor(row.rs)) {
        float factor[4];
        ld_blend_factor_floats(g.dispatch, factor);
        list->om_set_blend_factor(factor);
    }

    // Vertices.
    if (stride) {
        const gpu_vertex_buffer_view vb{g.vertex_ring.buffer->get_gpu_virtual_address() + vertex_offset,
                                        uint32_t(vertex_bytes), stride};
        list->ia_set_vertex_buffers(0, 1, &vb);
    }
    list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);

    // The draw history.
    const ld_current_pso& cp = ld_current_pso_record();
    ld_draw_history_record h{};
    h.pipeline_key = cp.key;
    h.descriptor_hash = descriptors;
    h.frame = g.ctr.frames;
    h.vp_start = cp.vp_start;
    h.vp_instructions = cp.vp_instructions;
    h.fp_location = cp.fp_location;
    h.fp_offset = cp.fp_offset;
    h.fp_size = cp.fp_size;
    h.shader_control = cp.shader_control;
    h.cube_mask = cp.cube_mask;
    h.vertex_texture_mask = cp.vertex_texture_mask;
    h.txl_mask = cp.txl_mask;
    h.texture_mask = bound.fragment_mask;
    h.primitive = prim;
    h.vertices = e;
    h.target = uint32_t(target);
    h.zeta = zslot;
    h.clip_x = sf.clip_x;
    h.clip_y = sf.clip_y;
    h.clip_width = sf.width;
    h.clip_height = sf.height;
    h.srv_tables_used = g.srv_tables_used;
    h.sampler_tables_used = g.sampler_tables_used;
    h.vertex_constant_offset = uint32_t(g.vertex_constant_ring.used);
    h.vertex_offset = uint32_t(vertex_offset);
    ld_draw_history_note(h);

    // The draw.
    if (indexed) {
        const gpu_index_buffer_view ib{g.index_ring.buffer->get_gpu_virtual_address() + index_offset,
                                       uint32_t(index_bytes), gpu_format_r32_uint};
        list->ia_set_index_buffer(&ib);
        list->draw_indexed_instanced(e, 1, 0, 0, 0);
    } else {
        list->draw_instanced(e, 1, 0, 0);
    }

    // The surfaces' and the zeta slot's bookkeeping.
    for (uint32_t i = 0; i < target_count; ++i)
        note_surface_draw(g, targets[i]);
    if (zeta) {
        zeta->draws++;
        if (row.rs.depth_test) {
            zeta->depth_tests++;
            if (row.rs.depth_write) {
                zeta->depth_writes++;
                zeta->tested_writes++;
                zeta->depth_written = 1;
            }
        } else if (row.rs.depth_write) {
            zeta->depth_writes++;
        }
    }

    // Done.
    g.ctr.stats[LD_STAT_EXEC]++;
    transition(g, bound, gpu_state_pixel_shader_resource, gpu_state_render_target);
    ld_a010_eager_dump(g.ctr.stats[LD_STAT_EXEC]);
    g.vertex_ring.used = vertex_offset + vertex_bytes;
    g.index_ring.used = index_offset + index_bytes;
}

}   // namespace

HOST_STATE_UNIT(rsx_ld_submit, host_floor::renderer, submit_reset);

uint32_t ld_expanded_count(uint32_t primitive, uint32_t n, const uint32_t* cuts, uint32_t cut_count)
{
    const uint32_t p = drawn_primitive(primitive);
    return p ? rsx_draw_engine_topology_index_count(p, n, cuts, cut_count) : 0;
}

uint32_t ld_expand_indices(uint32_t primitive, uint32_t n, const uint32_t* cuts, uint32_t cut_count,
                           const rsx_vertex_remap* remap, uint32_t* dst)
{
    const uint32_t p = drawn_primitive(primitive);
    if (!p)
        return 0;
    // Every position the writer names lies below n: a map that covers them
    // is read by the writer itself, in the one pass over the indices.
    const uint32_t* map = remap && remap->map && n <= remap->count && n <= remap->map_cap ? remap->map : nullptr;
    if (p == 5 && map) {
        // Merged triangles: the list is the map itself.
        const uint32_t w = n / 3 * 3;
        std::memcpy(dst, map, size_t(w) * 4);
        return w;
    }
    const uint32_t w = rsx_draw_engine_write_topology_indices(p, n, cuts, cut_count, map, dst);
    if (remap && !map)
        for (uint32_t i = 0; i < w; i++)
            dst[i] = rsx_vertex_remap_index(remap, dst[i]);
    return w;
}

void ld_sink_end_impl()
{
    ld_state& g = ld_g();
    ld_draw_context& dc = ld_dc();

    // Gates, the probe camera, the fetch.
    if (ld_movie_drops_draws())
        return;
    if (!dc.draw_calls) {
        g.ctr.stats[LD_STAT_GROUPS_EMPTY]++;
        return;
    }
    g.ctr.stats[LD_STAT_GROUPS]++;
    ld_a010_camera_repair(g.dispatch);
    ld_fetch_vertices(g, dc);
    if (!dc.source_count)
        dc.source_count = dc.fetched_count;
    if (!dc.fetched_count || !dc.ok) {
        g.ctr.stats[LD_STAT_DROP_FETCH]++;
        return;
    }
    submit_fetched(g, dc);
}

void ld_submit_fetched_for_tests()
{
    submit_fetched(ld_g(), ld_dc());
}
