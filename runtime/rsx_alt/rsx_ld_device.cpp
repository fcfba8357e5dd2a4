// The live-draw renderer's device: its state record, start-up on the graphics
// layer, the flush, retiring, the colour surface table, the mapped-memory
// guest reader and the probe hooks.
#include "runtime/gcm/gcm_mapped_span.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_adapter_walk.h"
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_dir.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_log.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_alt/rsx_alt_entry.h"
#include "runtime/rsx_alt/rsx_alt_log.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_sinks.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_live_draw.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The schedule, constant, vertex and debug switches are read in rsx_live_draw_init, so a change to
// one of them reaches the renderer only at its next start. a010_probe is read each time the probe
// hook is called.
struct ld_switch_table {
    host_switch schedule_diag{"RSX_SCHEDULE_DIAG", host_switch_kind::flag, host_floor::renderer, "off",
                              "the live-draw renderer's schedule diagnostics"};
    host_switch fp_constant_mode{"RSX_FP_CONSTANT_MODE", host_switch_kind::text, host_floor::renderer, "",
                                 "the live-draw renderer's fragment constants: \"buffered\" (b) or \"literal\" (l)"};
    host_switch vertex_mode{"RSX_VERTEX_MODE", host_switch_kind::text, host_floor::renderer, "",
                            "the live-draw renderer's vertex fetch: C compact, H hoisted, M mask, L legacy"};
    host_switch vertex_path{"RSX_VERTEX_PATH", host_switch_kind::text, host_floor::renderer, "",
                            "without RSX_VERTEX_MODE: anything but \"compact\" is the legacy vertex fetch"};
    host_switch vertex_diag_dir{"RSX_VERTEX_DIAG_DIR", host_switch_kind::text, host_floor::renderer, "",
                                "folder of the live-draw renderer's vertex diagnostics"};
    host_switch d3d_debug{"RSX_D3D_DEBUG", host_switch_kind::flag, host_floor::renderer, "off",
                          "the live-draw renderer on the graphics layer's debug layer (Vulkan validation)"};
    host_switch a010_probe{"RSX_A010_PROBE", host_switch_kind::flag, host_floor::renderer, "off",
                           "lets the live-draw renderer's probe hook begin a probe"};
};
HOST_SWITCHES(ld_switch_table) s_sw;

ld_state s_g;   // zero at load; see ld_reset

// Rate limits of the surface table's lines.
struct ld_device_limits {
    // Each limit belongs to one kind of line in ld_surface_get, which asks take() before logging,
    // so a title that keeps failing the same way can't flood the log. ld_reset rearms them
    // together.
    host_log_first guard{32};
    host_log_first full{8};
    host_log_first made{24};
    host_log_first failed{32};
    host_log_first evicted{24};
};
ld_device_limits s_lim;

// The probe flags: 32-bit atomics any thread reads.
std::atomic<uint32_t> s_a010_probe_active{0};
// Raised from 0 to 1 by ld_a010_set_world_ready and put back to 0 when a probe begins or the state
// is reset.
std::atomic<uint32_t> s_a010_world_ready{0};
// The probe camera: the flag and the 16 words under one sequence word (odd
// while a hook writes), so a draw never takes rows of two matrices.
std::atomic<uint32_t> s_a010_camera_seq{0};
std::atomic<uint32_t> s_a010_camera_ready{0};
// The words hold the bit patterns of the floats. They are atomics so that a reader racing a writer
// has defined behaviour; the sequence word then tells it to throw a mixed set away.
std::atomic<uint32_t> s_a010_camera_bits[16];
// These two are plain words, not atomics. rsx_live_draw_a010_probe_begin writes them before it
// raises the active flag, so a thread that sees the flag at 1 also sees the start frame that goes
// with it.
uint32_t s_a010_probe_start_frame = 0;
uint32_t s_a010_probe_sample = 0;
// Surface slots drawn into while the probe runs (64 slots: 64 bits).
std::atomic<uint64_t> s_a010_probe_touched{0};

// The fence wait: steps of 2 s, reported after each, given up after the third
// (the main renderer's wait_for_gpu).
constexpr int64_t FENCE_WAIT_STEP_US = 2000 * 1000;
constexpr int FENCE_WAIT_STEPS = 3;

// The step through uint32_t keeps a result with its top bit set from being sign-extended where
// unsigned long is 64 bits wide, so the %08lX in the log lines prints eight digits.
unsigned long hr(gpu_result r)
{
    return static_cast<uint32_t>(r);
}

// Takes the pointer by reference and nulls it, so a second drop of the same field does nothing.
// Clean-up after a half-finished start relies on this, since many fields are still null then.
template <class T>
void drop(T*& o)
{
    if (o)
        o->release();
    o = nullptr;
}

// The ring's buffer stays mapped for its whole life, so it is unmapped here before the release.
// Assigning an empty ring also clears the map pointer and the size, which would otherwise outlive
// the memory.
void drop_ring(ld_ring& r)
{
    if (r.buffer) {
        r.buffer->unmap(0, nullptr);
        r.buffer->release();
    }
    r = ld_ring{};
}

// Releases every object the record holds and zeroes it. The GPU must be done
// with them (a flush, or nothing submitted).
void release_all(ld_state& g)
{
    for (uint32_t i = 0; i < g.retired_count && i < LD_RETIRED; i++)
        drop(g.retired[i]);
    // Every slot is visited, not just the first surface_count, because unused slots hold null and
    // cost nothing. A window owns its resource but not its source, so the source is cleared
    // without a release.
    for (ld_surface& s : g.surfaces) {
        drop(s.texture);
        drop(s.feedback_copy);
        for (ld_surface_window& w : s.windows) {
            drop(w.resource);
            w.source = nullptr;
        }
    }
    for (ld_zeta& z : g.zetas) {
        drop(z.depth);
        drop(z.snapshot);
    }
    for (ld_texture_entry& t : g.textures)
        drop(t.texture);
    for (ld_vertex_texture_entry& t : g.vertex_textures)
        drop(t.texture);
    for (gpu_pipeline_state*& p : g.downsample_pso)
        drop(p);
    drop(g.downsample_root_signature);
    // The overlay upload buffer and the main upload buffer are unmapped before they go; like the
    // rings they are held mapped. A null buffer must be skipped here because unmap is called
    // through the pointer.
    if (g.overlay_upload)
        g.overlay_upload->unmap(0, nullptr);
    drop(g.overlay_upload);
    drop(g.overlay_readback);
    std::free(g.overlay_rgba);
    std::free(g.overlay_mask);
    drop(g.depth_snapshot_pso);
    drop(g.depth_snapshot_root_signature);
    drop(g.root_signature);
    drop(g.white_texture);
    drop(g.depth_buffer);
    if (g.upload_buffer)
        g.upload_buffer->unmap(0, nullptr);
    drop(g.upload_buffer);
    drop_ring(g.vertex_ring);
    drop_ring(g.index_ring);
    drop_ring(g.vertex_constant_ring);
    drop_ring(g.pixel_constant_ring);
    drop(g.sampler_heap);
    drop(g.sampler_cpu_heap);
    drop(g.srv_heap);
    drop(g.srv_cpu_heap);
    drop(g.dsv_heap);
    drop(g.rtv_heap);
    // From here the order runs from dependants to owners: back buffers before their swap chain,
    // the list before its allocator, the queue after both, and the device last.
    drop(g.back_buffers[0]);
    drop(g.back_buffers[1]);
    drop(g.swap_chain);
    drop(g.info_queue);
    drop(g.fence);
    drop(g.list);
    drop(g.allocator);
    drop(g.queue);
    drop(g.device);
    // Zeroing also clears initialised and the cached counts, which is what lets rsx_live_draw_init
    // run again from a blank record. It wipes the fence event too, so the event has to be
    // initialised again afterwards.
    std::memset(static_cast<void*>(&g), 0, sizeof g);
    host_event_init(&g.fence_event, false, false);
}

// True while the fence has not reached the last value ld_flush signalled: with fence_value 5 and a
// completed value of 4 the GPU still has work. Without a fence no flush has been able to submit,
// so the answer is false.
bool gpu_unfinished(const ld_state& g)
{
    return g.fence && g.fence->get_completed_value() < g.fence_value;
}

void release_when_idle(ld_state& g)
{
    if (gpu_unfinished(g)) {
        // A GPU that never finished: its objects stay (released later by
        // nobody) rather than freed under it.
        std::memset(static_cast<void*>(&g), 0, sizeof g);
        host_event_init(&g.fence_event, false, false);
    } else {
        release_all(g);
    }
}

// The flush comes first so that the GPU has finished and the objects can be freed. If that flush
// gives up waiting, release_when_idle sees the fence short of its value and abandons the objects
// instead. The probe state is cleared in either case.
void ld_reset()
{
    ld_state& g = s_g;
    if (g.initialised && g.list)
        ld_flush();
    release_when_idle(g);
    for (host_log_first* l : {&s_lim.guard, &s_lim.full, &s_lim.made, &s_lim.failed, &s_lim.evicted})
        l->reset();
    s_a010_probe_active.store(0);
    s_a010_world_ready.store(0);
    // Zero is even, which readers and writers of the camera take as no write in progress.
    s_a010_camera_seq.store(0);
    s_a010_camera_ready.store(0);
    for (std::atomic<uint32_t>& b : s_a010_camera_bits)
        b.store(0);
    s_a010_probe_start_frame = s_a010_probe_sample = 0;
    s_a010_probe_touched.store(0);
}

// ---- Start-up steps ---------------------------------------------------------------------

bool equals_ignoring_case(const char* a, const char* b)
{
    // The loop stops at the first terminator, and the texts match only if both ended there: "l"
    // against "literal" stops after one letter and compares the terminator with 'i', so it fails.
    // The casts to unsigned char matter because tolower is undefined for negative values.
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Buffered is the result unless the switch names the literal mode, by letter or by word and in
// either case: "Literal" gives 'L'. An unknown word is logged and falls back to buffered; an empty
// one falls back without that line.
void choose_fp_constant_mode(ld_state& g)
{
    const char* v = s_sw.fp_constant_mode.text();
    bool literal = false;
    if (v && *v) {
        if (equals_ignoring_case(v, "l") || equals_ignoring_case(v, "literal"))
            literal = true;
        else if (!equals_ignoring_case(v, "b") && !equals_ignoring_case(v, "buffered"))
            host_log(rsx_alt_log_fp_constants, "unknown RSX_FP_CONSTANT_MODE='%s'; using buffered\n", v);
    }
    g.fp_constant_mode = literal ? 'L' : 'B';
    host_log(rsx_alt_log_fp_constants, "mode=%s (startup-selected) d3dcompile_flags1=0x0 d3dcompile_flags2=0x0\n",
             literal ? "literal" : "buffered");
}

// RSX_VERTEX_MODE takes precedence, and RSX_VERTEX_PATH is consulted only when the first gives a
// null text. The feature bits are nested: L has 0, H has 1, M has 3 and C has 7, so each mode
// keeps the bits of the one before and adds one. Letter and bits must be changed together.
void choose_vertex_mode(ld_state& g)
{
    g.vertex_mode = 'C';
    g.vertex_features = 7;
    const char* m = s_sw.vertex_mode.text();
    if (m) {
        if (std::strlen(m) == 1) {
            switch (std::toupper(static_cast<unsigned char>(m[0]))) {
            case 'C':
                break;
            case 'H':
                g.vertex_mode = 'H', g.vertex_features = 1;
                break;
            case 'M':
                g.vertex_mode = 'M', g.vertex_features = 3;
                break;
            case 'L':
                g.vertex_mode = 'L', g.vertex_features = 0;
                break;
            default:
                host_log(rsx_alt_log_vertex, "unknown RSX_VERTEX_MODE='%s'; using C\n", m);
                break;
            }
        }
    } else {
        const char* p = s_sw.vertex_path.text();
        if (p && std::strcmp(p, "compact") != 0)
            g.vertex_mode = 'L', g.vertex_features = 0;
    }
    const char* dir = s_sw.vertex_diag_dir.text();
    // snprintf cuts a path that is too long to the size of the array and still terminates it.
    if (dir && *dir)
        std::snprintf(g.vertex_diag_dir, sizeof g.vertex_diag_dir, "%s", dir);
    const char* name = g.vertex_mode == 'H'   ? "H-hoist"
                       : g.vertex_mode == 'M' ? "M-mask"
                       : g.vertex_mode == 'L' ? "L-legacy"
                                              : "C-compact";
    host_log(rsx_alt_log_vertex, "mode=%s features=0x%X (startup-selected)\n", name, g.vertex_features);
}

// Clears the counters for a new start but carries over the three that rsx_live_draw_init has just
// set, so it must be called after them. The layout cache is emptied as well, since its entries
// belong to the previous run.
void reset_shared_counters(ld_state& g)
{
    const uint64_t present_total = g.ctr.present_total;
    const uint32_t schedule_diag = g.ctr.schedule_diag;
    const uint64_t qpc = g.ctr.qpc_frequency;
    g.ctr = ld_shared_counters{};
    g.ctr.present_total = present_total;
    g.ctr.schedule_diag = schedule_diag;
    g.ctr.qpc_frequency = qpc;
    // Buffer and surface numbers start at 0, so "none yet" has to be -1. The zeroed record would
    // otherwise read as buffer 0, and eviction_victim would protect slot 0 as the last presented
    // surface.
    g.ctr.last_requested_buffer = -1;
    g.ctr.last_consumed_buffer = -1;
    g.ctr.last_present_target = -1;
    for (ld_layout_cache_entry& e : g.layout_cache)
        e = ld_layout_cache_entry{};
    g.layout_cache_count = 0;
    // Negative marks an empty target; is_draw_target skips those, while a leftover 0 would count
    // as surface slot 0.
    for (int32_t& t : g.draw_target_slots)
        t = -1;
}

// Gives the heap's start plus slot times increment: an increment of 32 and slot 5 lie 160 bytes
// in. The slot is widened first so the product isn't cut to 32 bits. A missing heap gives a zero
// handle, but the slot itself is not checked against the heap's size.
gpu_cpu_descriptor_handle slot_of(gpu_descriptor_heap* heap, uint32_t inc, uint32_t slot)
{
    if (!heap)
        return {};
    return {heap->get_cpu_descriptor_handle_for_heap_start().ptr + size_t(slot) * inc};
}

// Returns null on failure, which each caller must test. Only a shader-visible heap can be bound
// for drawing; the others just hold descriptors written by the CPU.
gpu_descriptor_heap* make_heap(gpu_device* d, gpu_descriptor_heap_type type, uint32_t n, bool visible)
{
    gpu_descriptor_heap_desc hd{type, n, visible ? gpu_descriptor_heap_flag_shader_visible : 0u, 0};
    gpu_descriptor_heap* h = nullptr;
    return gpu_succeeded(d->create_descriptor_heap(hd, &h)) ? h : nullptr;
}

// On success both outputs are set and the buffer stays mapped; on failure both are null, because a
// buffer that could not be mapped is dropped again. Callers can therefore test either one.
gpu_result make_upload_buffer(gpu_device* d, uint64_t bytes, gpu_resource** out, uint8_t** map)
{
    gpu_resource_desc rd;
    rd.dimension = gpu_resource_dimension_buffer;
    rd.width = bytes;
    rd.layout = gpu_texture_layout_row_major;
    *out = nullptr;
    *map = nullptr;
    gpu_result r = d->create_committed_resource({gpu_heap_type_upload}, gpu_heap_flag_none, rd, gpu_state_generic_read,
                                                nullptr, out);
    if (gpu_failed(r))
        return r;
    // An empty read range says that the CPU will not read the buffer's old contents through this
    // mapping, only write to it.
    const gpu_range nothing{0, 0};
    void* p = nullptr;
    r = (*out)->map(0, &nothing, &p);
    if (gpu_failed(r) || !p) {
        // A map that reports success but yields no pointer is turned into a failure, so a caller
        // that looks only at the result never writes through null.
        drop(*out);
        return gpu_failed(r) ? r : gpu_e_fail;
    }
    *map = static_cast<uint8_t*>(p);
    return gpu_ok;
}

// The four upload buffers the other live-draw pieces write without a test,
// and the pixel-constant ring, which may be missing.
bool make_upload_buffers(ld_state& g)
{
    // The table ties each buffer to its size, its output fields and whether the start can go on
    // without it. The main upload buffer has no ring, hence the null entry.
    struct want {
        const char* name;
        uint64_t bytes;
        gpu_resource** buffer;
        uint8_t** map;
        ld_ring* ring;
        bool required;
    } wants[] = {
        {"upload_buffer", LD_UPLOAD_BYTES, &g.upload_buffer, &g.upload_map, nullptr, true},
        {"vertex_ring", LD_VERTEX_RING_BYTES, &g.vertex_ring.buffer, &g.vertex_ring.map, &g.vertex_ring, true},
        {"index_ring", LD_INDEX_RING_BYTES, &g.index_ring.buffer, &g.index_ring.map, &g.index_ring, true},
        {"vertex_constant_ring", LD_CONSTANT_RING_BYTES, &g.vertex_constant_ring.buffer, &g.vertex_constant_ring.map,
         &g.vertex_constant_ring, true},
        {"pixel_constant_ring", LD_CONSTANT_RING_BYTES, &g.pixel_constant_ring.buffer, &g.pixel_constant_ring.map,
         &g.pixel_constant_ring, false},
    };
    for (const want& w : wants) {
        const gpu_result r = make_upload_buffer(g.device, w.bytes, w.buffer, w.map);
        if (gpu_failed(r) && w.required) {
            host_log(rsx_alt_log_live_draw, "upload buffer %s (%llu bytes) unavailable hr=0x%08lX\n", w.name,
                     static_cast<unsigned long long>(w.bytes), hr(r));
            // Buffers made by earlier rows stay in the record; rsx_live_draw_init releases them
            // when the start fails.
            return false;
        }
        // The size is set only when a buffer exists, so a missing pixel-constant ring keeps size 0
        // along with its null map.
        if (w.ring && *w.buffer)
            w.ring->size = w.bytes;
    }
    return true;
}

// Draw code binds by parameter index, so this order is a contract: 0 is the vertex constants at
// b0, 1 the pixel textures t0 to t15, 2 the pixel samplers s0 to s15, 3 the vertex textures t16 to
// t19, and 4 the pixel constants at b1. Changing an index or a register means changing the shaders
// and the binding code with it.
bool make_draw_root_signature(ld_state& g)
{
    const gpu_descriptor_range ps_srvs{gpu_descriptor_range_type_srv, 16, 0, 0, 0};
    const gpu_descriptor_range ps_samplers{gpu_descriptor_range_type_sampler, 16, 0, 0, 0};
    const gpu_descriptor_range vs_srvs{gpu_descriptor_range_type_srv, 4, 16, 0, 0};
    gpu_root_parameter p[5];
    p[0].parameter_type = gpu_root_parameter_type_cbv;
    p[0].descriptor = {0, 0};
    p[0].shader_visibility = gpu_shader_visibility_vertex;
    p[1].descriptor_table = {1, &ps_srvs};
    p[1].shader_visibility = gpu_shader_visibility_pixel;
    p[2].descriptor_table = {1, &ps_samplers};
    p[2].shader_visibility = gpu_shader_visibility_pixel;
    p[3].descriptor_table = {1, &vs_srvs};
    p[3].shader_visibility = gpu_shader_visibility_vertex;
    p[4].parameter_type = gpu_root_parameter_type_cbv;
    p[4].descriptor = {1, 0};
    p[4].shader_visibility = gpu_shader_visibility_pixel;
    gpu_static_sampler_desc s[4];
    // Vertex textures are read through four fixed point samplers, s0 to s3. They can share
    // register numbers with the pixel sampler table because the two are visible to different
    // shader stages.
    for (uint32_t i = 0; i < 4; i++) {
        s[i].filter = gpu_filter_min_mag_mip_point;
        s[i].max_anisotropy = 1;
        s[i].shader_register = i;
        s[i].shader_visibility = gpu_shader_visibility_vertex;
    }
    const gpu_root_signature_desc d{5, p, 4, s, gpu_root_signature_flag_allow_input_assembler_input_layout};
    gpu_blob* blob = nullptr;
    gpu_blob* why = nullptr;
    gpu_result r = gpu_serialize_root_signature(d, gpu_root_signature_version_1, &blob, &why);
    drop(why);
    // The blob exists only if serialising succeeded, so the creation is guarded; the blob is
    // dropped on either path, since the device doesn't need it afterwards.
    if (gpu_succeeded(r))
        r = g.device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &g.root_signature);
    drop(blob);
    return gpu_succeeded(r) && g.root_signature;
}

// The depth snapshot: a triangle covering the viewport whose pixel shader
// stores the depth texel at its own position, into the R32_FLOAT snapshot.
const char k_snapshot_vs[] = R"(float4 main(uint id : SV_VertexID) : SV_Position
{
    float2 q = float2((id << 1) & 2, id & 2);
    return float4(2.0 * q.x - 1.0, 1.0 - 2.0 * q.y, 0.0, 1.0);
}
)";
// Load takes whole texel coordinates and no sampler. A pixel centre such as 10.5 is cut to 10, so
// pixel 10 reads texel 10 unfiltered. The copy is one to one as long as the viewport starts at the
// origin and matches the depth texture's size.
const char k_snapshot_ps[] = R"(Texture2D<float> depth_src : register(t0);
float main(float4 pos : SV_Position) : SV_Target0
{
    return depth_src.Load(int3(int2(pos.xy), 0));
}
)";

// Null is the sign of failure: code is dropped and nulled when the result is bad. Compiler
// messages are appended, not replaced, so one string can gather the text of both shaders.
gpu_blob* compile(const char* text, const char* target, gpu_result* r, std::string* messages)
{
    gpu_blob* code = nullptr;
    gpu_blob* why = nullptr;
    *r = gpu_compile(text, std::strlen(text), "depth_snapshot", nullptr, nullptr, "main", target, 0, 0, &code, &why);
    if (why && why->get_buffer_size())
        messages->append(static_cast<const char*>(why->get_buffer_pointer()));
    drop(why);
    if (gpu_failed(*r))
        drop(code);
    return code;
}

// Builds what a depth snapshot needs: one texture table and a pipeline without vertex input. It is
// drawn with three vertices, whose ids 0, 1 and 2 give q as (0,0), (2,0) and (0,2), hence the
// corners (-1,1), (3,1) and (-1,-3). That one triangle covers the whole viewport without a
// diagonal seam.
bool make_depth_snapshot_pipeline(ld_state& g)
{
    gpu_result r = gpu_ok;
    std::string messages;
    gpu_blob* vs = compile(k_snapshot_vs, "vs_5_0", &r, &messages);
    // The pixel shader is compiled only if the vertex shader succeeded, so r still holds the first
    // failure when it is logged.
    gpu_blob* ps = vs ? compile(k_snapshot_ps, "ps_5_0", &r, &messages) : nullptr;
    if (!vs || !ps) {
        host_log(rsx_alt_log_zetatrack, "depth snapshot shader compile failed hr=0x%08lX: %s\n", hr(r),
                 messages.empty() ? "<no diagnostics>" : messages.c_str());
        drop(vs);
        drop(ps);
        return false;
    }
    const gpu_descriptor_range src{gpu_descriptor_range_type_srv, 1, 0, 0, 0};
    gpu_root_parameter p[1];
    p[0].descriptor_table = {1, &src};
    p[0].shader_visibility = gpu_shader_visibility_all;
    const gpu_root_signature_desc d{1, p, 0, nullptr, gpu_root_signature_flag_none};
    gpu_blob* blob = nullptr;
    gpu_blob* why = nullptr;
    r = gpu_serialize_root_signature(d, gpu_root_signature_version_1, &blob, &why);
    bool ok = gpu_succeeded(r);
    if (!ok)
        host_log(rsx_alt_log_zetatrack, "depth snapshot root signature failed hr=0x%08lX: %s\n", hr(r),
                 why && why->get_buffer_size() ? static_cast<const char*>(why->get_buffer_pointer()) : "");
    drop(why);
    // Each later step runs only while ok holds, so the blob is never read after a failed serialise
    // and the pipeline is never built on a missing root signature. The clean-up after each step
    // runs regardless.
    if (ok)
        ok = gpu_succeeded(g.device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(),
                                                           &g.depth_snapshot_root_signature));
    drop(blob);
    if (ok) {
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = g.depth_snapshot_root_signature;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
        // With culling off the winding of the generated triangle doesn't matter.
        pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = 1;
        // This has to match the format of the snapshot texture that is bound as the target.
        pd.rtv_formats[0] = gpu_format_r32_float;
        ok = gpu_succeeded(g.device->create_graphics_pipeline_state(pd, &g.depth_snapshot_pso));
    }
    drop(vs);
    drop(ps);
    return ok;
}

// The 1x1 white texture, uploaded through the upload buffer like any texture.
void make_white_texture(ld_state& g)
{
    // Failure here is not fatal: the function returns without a texture, and its view slot is left
    // unwritten. On success the copy is only recorded; it runs on the GPU with the first flush.
    gpu_resource_desc td;
    td.dimension = gpu_resource_dimension_texture2d;
    td.width = 1;
    td.height = 1;
    td.format = gpu_format_r8g8b8a8_unorm;
    if (gpu_failed(g.device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, td,
                                                       gpu_state_copy_dest, nullptr, &g.white_texture)))
        return;
    // Rounds the used size up to the placement alignment, which works because that is a power of
    // two. With an alignment of 512, 700 becomes (700 + 511) & ~511 = 1024, and 0 stays 0.
    const uint32_t at = (g.upload_used + gpu_texture_data_placement_alignment - 1) &
                        ~(gpu_texture_data_placement_alignment - 1);
    const uint32_t white = 0xFFFFFFFFu;
    std::memcpy(g.upload_map + at, &white, 4);
    gpu_texture_copy_location dst{g.white_texture, gpu_texture_copy_type_subresource_index, {}, 0};
    gpu_texture_copy_location src{g.upload_buffer, gpu_texture_copy_type_placed_footprint, {}, 0};
    src.placed_footprint.offset = at;
    src.placed_footprint.footprint = {gpu_format_r8g8b8a8_unorm, 1, 1, 1, gpu_texture_data_pitch_alignment};
    g.list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
    // The texel takes 4 bytes, but its row occupies a whole pitch, so the used size moves on by
    // that. The space must not be written again until ld_flush has waited for the copy and rewound
    // upload_used.
    g.upload_used = at + gpu_texture_data_pitch_alignment;
    gpu_resource_barrier b;
    // The texture was created as a copy target, so it has to change state after the copy and
    // before a pixel shader samples it.
    b.transition = {g.white_texture, gpu_resource_barrier_all_subresources, gpu_state_copy_dest,
                    gpu_state_pixel_shader_resource};
    g.list->resource_barrier(1, &b);
    g.device->create_shader_resource_view(g.white_texture, nullptr, ld_srv_cpu(g, LD_SRV_WHITE));
}

// Steps 8 onward; false leaves what was made in the record for the caller to release.
bool start_device(ld_state& g, gpu_window* window)
{
    // The factory is a local reference, needed until the swap chain exists, and each way out
    // before that must drop it. Everything else goes straight into the record, so later failures
    // can simply return false.
    gpu_factory* factory = nullptr;
    if (gpu_failed(gpu_create_factory(&factory)) || !factory)
        return false;
    const char* route = "";
    g.device = gpu_walk_adapters(factory, gpu_gpu_preference_high_performance, rsx_alt_log_ld_d3d12,
                                 "live renderer", &route);
    if (!g.device) {
        drop(factory);
        return false;
    }
    gpu_describe_device(factory, g.device, rsx_alt_log_ld_d3d12, "live renderer", route);
    gpu_device* d = g.device;

    // The info queue is a diagnostic extra: its absence is logged and the start goes on. A call
    // that succeeds without giving a queue is logged as a general failure.
    if (g.debug_layer_enabled) {
        const gpu_result r = d->query_info_queue(&g.info_queue);
        if (gpu_succeeded(r) && g.info_queue)
            host_log(rsx_alt_log_d3d_debug, "info queue attached (warning/error/corruption)\n");
        else
            host_log(rsx_alt_log_d3d_debug, "info queue unavailable hr=0x%08lX\n", hr(gpu_failed(r) ? r : gpu_e_fail));
    }

    // The chain stops at the first failure, which matters because the list needs the allocator.
    // The list is open for recording from its creation, so make_white_texture can use it without a
    // reset. The fence starts at 0, equal to the record's fence_value, so nothing counts as
    // unfinished before the first flush.
    bool ok = gpu_succeeded(d->create_command_queue({}, &g.queue)) &&
              gpu_succeeded(d->create_command_allocator(gpu_command_list_type_direct, &g.allocator)) &&
              gpu_succeeded(d->create_command_list(0, gpu_command_list_type_direct, g.allocator, nullptr, &g.list)) &&
              gpu_succeeded(d->create_fence(0, 0, &g.fence));
    if (!ok) {
        drop(factory);
        return false;
    }
    g.queue->set_name("rsx-live-queue");
    g.list->set_name("rsx-live-list");
    host_event_init(&g.fence_event, false, false);

    gpu_swap_chain_desc sd;
    sd.width = g.width;
    sd.height = g.height;
    const gpu_result sr = factory->create_swap_chain_for_window(g.queue, window, sd, &g.swap_chain);
    drop(factory);
    if (gpu_failed(sr) || !g.swap_chain)
        return false;
    g.swap_chain->get_buffer(0, &g.back_buffers[0]);
    g.swap_chain->get_buffer(1, &g.back_buffers[1]);

    // The increment has to be stored before the first ld_rtv call, which multiplies the slot by
    // it; with 0 both back buffer views would land in slot 0.
    g.rtv_heap = make_heap(d, gpu_descriptor_heap_type_rtv, LD_RTV_HEAP, false);
    if (!g.rtv_heap)
        return false;
    g.rtv_increment = d->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv);
    for (uint32_t i = 0; i < 2; i++)
        if (g.back_buffers[i])
            d->create_render_target_view(g.back_buffers[i], nullptr, ld_rtv(g, LD_RTV_BACK_BUFFER + i));

    if (!make_upload_buffers(g))
        return false;

    g.srv_cpu_heap = make_heap(d, gpu_descriptor_heap_type_cbv_srv_uav, LD_SRV_CPU_HEAP, false);
    g.srv_heap = make_heap(d, gpu_descriptor_heap_type_cbv_srv_uav, LD_SRV_HEAP, true);
    g.sampler_cpu_heap = make_heap(d, gpu_descriptor_heap_type_sampler, LD_SAMPLER_CPU_HEAP, false);
    g.sampler_heap = make_heap(d, gpu_descriptor_heap_type_sampler, LD_SAMPLER_HEAP, true);
    if (!g.srv_cpu_heap || !g.srv_heap || !g.sampler_cpu_heap || !g.sampler_heap) {
        // The four pointers are printed so that a null one shows which heap could not be made.
        host_log(rsx_alt_log_live_draw, "descriptor heap alloc failed (srv_cpu=%p srv=%p smp_cpu=%p smp=%p)\n",
                 static_cast<void*>(g.srv_cpu_heap), static_cast<void*>(g.srv_heap),
                 static_cast<void*>(g.sampler_cpu_heap), static_cast<void*>(g.sampler_heap));
        return false;
    }
    g.srv_increment = d->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
    g.sampler_increment = d->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_sampler);

    // Slot 0 of the CPU sampler heap gets a linear, clamped sampler.
    gpu_sampler_desc smp;
    smp.filter = gpu_filter_min_mag_mip_linear;
    smp.address_u = smp.address_v = smp.address_w = gpu_texture_address_mode_clamp;
    smp.max_anisotropy = 1;
    smp.comparison_func = gpu_comparison_func_never;
    d->create_sampler(smp, ld_sampler_cpu(g, 0));

    g.dsv_heap = make_heap(d, gpu_descriptor_heap_type_dsv, LD_DSV_HEAP, false);
    if (!g.dsv_heap)
        return false;
    g.dsv_increment = d->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_dsv);
    gpu_resource_desc dd;
    dd.dimension = gpu_resource_dimension_texture2d;
    dd.width = g.width;
    dd.height = g.height;
    dd.format = gpu_format_d32_float_s8x24_uint;
    dd.flags = gpu_resource_flag_allow_depth_stencil;
    // The clear value given at creation should match the clears done later, here depth 1.0 and
    // stencil 0, because the fast clear is tied to it.
    gpu_clear_value cv;
    cv.format = gpu_format_d32_float_s8x24_uint;
    cv.depth_stencil = {1.0f, 0};
    // A missing depth buffer does not stop the start; only its view is skipped.
    if (gpu_succeeded(d->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, dd,
                                                   gpu_state_depth_write, &cv, &g.depth_buffer)))
        d->create_depth_stencil_view(g.depth_buffer, nullptr, ld_dsv(g, LD_DSV_SHARED));

    if (!make_draw_root_signature(g) || !make_depth_snapshot_pipeline(g))
        return false;
    // Must come after the upload buffers, the open list and the CPU view heap, all of which it
    // uses without a test.
    make_white_texture(g);

    rsx_dispatch_sinks sinks{};
    ld_sinks_fill(&sinks, &g);
    // The entry is cleared after the fill and before rsx_dispatch_init, so the dispatcher starts
    // without an immediate-vertex sink. The sinks are given the address of the record, which is
    // static and so outlives them.
    sinks.immediate_vertex = nullptr;
    rsx_dispatch_init(&g.dispatch, &sinks);
    return true;
}

// A wake alone proves nothing, so the fence value is compared each time and an early wake starts
// another full wait. After a time-out the value is read once more, to catch a GPU that finished
// just as the step ran out.
bool fence_reached_within_step(ld_state& g, uint64_t v)
{
    while (host_event_wait_on_clock(&g.fence_event, FENCE_WAIT_STEP_US)) {
        if (g.fence->get_completed_value() >= v)
            return true;
    }
    return g.fence->get_completed_value() >= v;
}

// Clearing initialised stops the entry points that test it, such as ld_surface_get and
// rsx_live_draw_flush. The objects stay in the record until ld_release_all or ld_reset deals with
// them. It returns void, which is why ld_flush can leave with "return submission_failed(...)".
void submission_failed(ld_state& g, const char* step, const char* what, gpu_result r)
{
    host_log(rsx_alt_log_d3d_fail, "%s hr=0x%08lX frame=%u\n", what, hr(r), g.ctr.frames);
    ld_dump_dred(step, r);
    g.initialised = 0;
}

// ---- Surfaces ---------------------------------------------------------------------------

bool is_draw_target(const ld_state& g, uint32_t s)
{
    for (int32_t t : g.draw_target_slots)
        if (t >= 0 && uint32_t(t) == s)
            return true;
    return false;
}

// The slot to take over when the table is full: not used in this frame or the
// one before, not the surface last presented, not a target of the draw; the
// one used longest ago (the lowest slot on a tie). -1 when none may go.
int eviction_victim(const ld_state& g)
{
    int best = -1;
    uint32_t best_age = 0;
    for (uint32_t s = 0; s < g.surface_count && s < LD_SURFACES; s++) {
        // The subtraction is unsigned, so the age stays right even if the frame counter has
        // wrapped since the last use.
        const uint32_t age = g.ctr.frames - g.surfaces[s].last_use_frame;
        if (age < LD_SURFACE_KEEP_FRAMES || (g.ctr.last_present_target >= 0 && uint32_t(g.ctr.last_present_target) == s) ||
            is_draw_target(g, s))
            continue;
        // Only a strictly greater age replaces the choice: among allowed slots with ages 10, 5 and
        // 10, the first one wins.
        if (best < 0 || age > best_age) {
            best = int(s);
            best_age = age;
        }
    }
    return best;
}

// With no resource to take a format from, the view needs a description of its own. Shaders that
// read such a view get zeros instead of a texture that may be gone.
void null_srv(ld_state& g, uint32_t slot)
{
    gpu_shader_resource_view_desc d;
    d.format = gpu_format_r8g8b8a8_unorm;
    g.device->create_shader_resource_view(nullptr, &d, ld_srv_cpu(g, slot));
}

}  // namespace

HOST_STATE_UNIT(rsx_ld_device, host_floor::renderer, ld_reset);

ld_state& ld_g()
{
    return s_g;
}

// This and the next three helpers pair a heap with the increment of its own type; mixing them up
// would address the wrong descriptor. The SRV and sampler helpers point into the CPU heaps, not
// the shader-visible ones.
gpu_cpu_descriptor_handle ld_rtv(const ld_state& g, uint32_t slot)
{
    return slot_of(g.rtv_heap, g.rtv_increment, slot);
}
gpu_cpu_descriptor_handle ld_dsv(const ld_state& g, uint32_t slot)
{
    return slot_of(g.dsv_heap, g.dsv_increment, slot);
}
gpu_cpu_descriptor_handle ld_srv_cpu(const ld_state& g, uint32_t slot)
{
    return slot_of(g.srv_cpu_heap, g.srv_increment, slot);
}
gpu_cpu_descriptor_handle ld_sampler_cpu(const ld_state& g, uint32_t slot)
{
    return slot_of(g.sampler_cpu_heap, g.sampler_increment, slot);
}

// Returns -1 only when the start was tried and failed. A 0 also covers a renderer that is switched
// off or already running, so a caller that needs to know whether it runs must ask
// rsx_live_draw_started.
int rsx_live_draw_init(gpu_window* window, uint32_t width, uint32_t height, rsx_vertex_reader guest_read,
                       void* guest_read_ctx)
{
    ld_state& g = s_g;
    if (!rsx_live_draw_enabled() || g.initialised)
        return 0;
    // A start-up that failed left a zeroed record; one that never ran, too.
    g.ctr.present_total = 0;
    g.ctr.present_dumped = 0;
    g.ctr.schedule_diag = s_sw.schedule_diag.on() ? 1 : 0;
    g.ctr.qpc_frequency = 1000000000ull;   // host_clock_ns ticks
    g.width = width;
    g.height = height;
    g.guest_read = guest_read;
    g.guest_read_ctx = guest_read_ctx;
    choose_fp_constant_mode(g);
    choose_vertex_mode(g);
    // Has to follow the assignments to present_total, schedule_diag and qpc_frequency, because
    // those are the counters it preserves.
    reset_shared_counters(g);

    if (s_sw.d3d_debug.on()) {
        // The debug layer must be enabled before the device is created, since it does not apply to
        // a device that already exists. If it can't be had, the start continues without it.
        const gpu_result r = gpu_enable_debug_layer();
        if (gpu_succeeded(r)) {
            g.debug_layer_enabled = 1;
            host_log(rsx_alt_log_d3d_debug, "validation layer enabled\n");
        } else {
            host_log(rsx_alt_log_d3d_debug, "validation layer unavailable hr=0x%08lX\n", hr(r));
        }
    }
    // Device-removed data has no counterpart on the layer.
    host_log(rsx_alt_log_dred, "settings unavailable hr=0x%08lX\n", hr(gpu_e_nointerface));

    if (!start_device(g, window)) {
        // Nothing was submitted: what was made goes at once, and the next call
        // starts from a zero record.
        release_all(g);
        return -1;
    }
    // Set last, so that functions testing it never see a half-built record.
    g.initialised = 1;
    return 0;
}

int rsx_live_draw_started()
{
    return s_g.initialised ? 1 : 0;
}

void rsx_live_draw_flush()
{
    if (s_g.initialised)
        ld_flush();
}

// Submits what has been recorded, blocks until the GPU is done with it, then recycles the
// allocator, the retired resources and the upload space. Because it waits, the single allocator
// and upload buffer are enough. On failure it stops the renderer and recycles nothing.
void ld_flush()
{
    ld_state& g = s_g;
    if (!g.list || !g.queue || !g.fence)
        return;
    gpu_result r = g.list->close();
    if (gpu_failed(r))
        return submission_failed(g, "Close", "command-list Close", r);
    gpu_command_list* lists[] = {g.list};
    g.queue->execute_command_lists(1, lists);
    const uint64_t v = g.fence_value + 1;
    r = g.queue->signal(g.fence, v);
    if (gpu_failed(r))
        return submission_failed(g, "Signal", "queue Signal", r);
    // Stored only after the signal was accepted; a value the queue never received would make
    // gpu_unfinished wait for something that can't come.
    g.fence_value = v;
    if (g.fence->get_completed_value() < v) {
        // The event is reset before it is armed. A signal left from an earlier flush would wake
        // the wait too soon, and a reset after arming could erase the real one.
        host_event_reset(&g.fence_event);
        r = g.fence->set_event_on_completion(v, &g.fence_event);
        if (gpu_failed(r))
            return submission_failed(g, "SetEventOnCompletion", "fence SetEventOnCompletion", r);
        bool reached = false;
        gpu_result removed = gpu_ok;
        for (int step = 1; step <= FENCE_WAIT_STEPS && !reached; step++) {
            reached = fence_reached_within_step(g, v);
            if (reached)
                break;
            removed = g.device ? g.device->get_device_removed_reason() : gpu_ok;
            host_log(rsx_alt_log_d3d_fail, "fence wait STUCK %ds: want %llu got %llu removed=0x%08lX frame=%u\n",
                     2 * step, static_cast<unsigned long long>(v),
                     static_cast<unsigned long long>(g.fence->get_completed_value()), hr(removed), g.ctr.frames);
            // A removed device will not finish the work, so the remaining steps are skipped.
            // Otherwise the lines report 2, 4 and 6 seconds before the wait is given up.
            if (removed != gpu_ok)
                break;
        }
        if (!reached) {
            // The GPU may still run the list: its allocator, the retired
            // resources and the upload space stay as they are.
            ld_dump_dred("fence wait", removed != gpu_ok ? removed : gpu_dxgi_error_device_hung);
            // fence_value already holds v, so a later release_when_idle compares again: it frees
            // the objects if the GPU has caught up by then and abandons them if not.
            g.initialised = 0;
            return;
        }
    }
    ld_drain_info_queue("flush");
    // Safe only past the wait above, because the list just run may have named these resources.
    for (uint32_t i = 0; i < g.retired_count; i++)
        drop(g.retired[i]);
    g.retired_count = 0;
    // The allocator's memory may be reused only once the GPU is done with its lists. The list is
    // reset after it and is then open again, but without the root signature, heaps and targets
    // bound before, so callers must bind them anew.
    g.allocator->reset();
    g.list->reset(g.allocator, nullptr);
    g.upload_used = 0;
}

void ld_release_all()
{
    // The pipelines hold the device and belong to it: a renderer started
    // later must not find them under their keys.
    if (!gpu_unfinished(s_g))
        ld_pso_cache_release();
    // The pipeline cache goes before this call because the call drops the device the pipelines
    // belong to.
    release_when_idle(s_g);
}

// Takes over the caller's reference and keeps it until a flush has completed, since the open list
// may still name the resource. The caller must not use or release its pointer afterwards. Null is
// accepted, so fields can be handed over untested.
void ld_retire(gpu_resource* res)
{
    if (!res)
        return;
    ld_state& g = s_g;
    // A full table forces a flush in the middle of recording. After any call the list may
    // therefore have been submitted and reset, with its bindings gone.
    if (g.retired_count >= LD_RETIRED)
        ld_flush();
    if (g.retired_count >= LD_RETIRED) {
        // The flush failed and the renderer stopped: the layer keeps what a
        // recorded list names alive, so letting go now is safe.
        res->release();
        return;
    }
    g.retired[g.retired_count++] = res;
}

// Finds or makes the surface with exactly this location, offset, size and format, and returns its
// slot or -1. The same address with another size or format gets a slot of its own. A width or
// height of 0 stands for the window's, filled in before the search so that both spellings find the
// same slot.
int ld_surface_get(uint32_t location, uint32_t offset, uint32_t width, uint32_t height, uint32_t format)
{
    ld_state& g = s_g;
    if (!g.initialised)
        return -1;
    if (width == 0)
        width = g.width;
    if (height == 0)
        height = g.height;
    for (uint32_t s = 0; s < g.surface_count; s++) {
        const ld_surface& f = g.surfaces[s];
        if (f.location == location && f.offset == offset && f.width == width && f.height == height &&
            f.format == format) {
            ld_surface_touch(g, s);
            return int(s);
        }
    }
    // Tested before the table is touched, so an absurd size can neither evict a surface nor reach
    // the allocation.
    if (width > LD_MAX_SURFACE_SIDE || height > LD_MAX_SURFACE_SIDE) {
        if (s_lim.guard.take())
            host_log(rsx_alt_log_surface_guard, "rejected implausible surface 0x%X %ux%u; preserving slot=%s\n", offset,
                     width, height, "none");
        return -1;
    }
    uint32_t s = g.surface_count;
    const bool evict = s >= LD_SURFACES;
    if (evict) {
        const int victim = eviction_victim(g);
        if (victim < 0) {
            if (s_lim.full.take())
                host_log(rsx_alt_log_surfsz, "surface table full (%u); dropping %u:0x%X %ux%u\n", LD_SURFACES,
                         location, offset, width, height);
            return -1;
        }
        s = uint32_t(victim);
    }
    ld_surface& f = g.surfaces[s];
    // Logged here because the slot still describes the old surface; its fields are overwritten
    // further down.
    if (evict) {
        if (s_lim.evicted.take())
            host_log(rsx_alt_log_surfsz, "evicting live surface %u:0x%X %ux%u (slot %u, last used frame %u) for %u:0x%X %ux%u\n",
                     f.location, f.offset, f.width, f.height, s, f.last_use_frame, location, offset, width, height);
    } else if (s_lim.made.take()) {
        host_log(rsx_alt_log_surfsz, "new live surface %u:0x%X %ux%u (slot %u)\n", location, offset, width, height, s);
    }
    gpu_resource_desc td;
    td.dimension = gpu_resource_dimension_texture2d;
    td.width = width;
    td.height = height;
    td.format = gpu_format(format);
    td.flags = gpu_resource_flag_allow_render_target;
    gpu_clear_value cv;
    cv.format = gpu_format(format);
    gpu_resource* tex = nullptr;
    // The new texture is made before anything in the slot changes. If it fails, the old surface
    // stays valid, surface_count is unchanged and the caller just gets -1.
    const gpu_result r = g.device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, td,
                                                             gpu_state_render_target, &cv, &tex);
    if (gpu_failed(r) || !tex) {
        if (s_lim.failed.take())
            host_log(rsx_alt_log_surface_fail, "color %u:0x%X %ux%u hr=0x%08lX removed=0x%08lX slot=%u count=%u\n",
                     location, offset, width, height, hr(r), hr(g.device->get_device_removed_reason()), s,
                     g.surface_count);
        return -1;
    }
    // Retired rather than dropped, because commands already recorded may use the old textures. In
    // a new slot these are null and ld_retire ignores them.
    ld_retire(f.texture);
    ld_retire(f.feedback_copy);
    f.texture = nullptr;
    f.feedback_copy = nullptr;
    for (ld_surface_window& w : f.windows) {
        ld_retire(w.resource);
        w = ld_surface_window{};
    }
    // source_surface holds the slot plus one, so that 0 can mean none: evicting slot 3 clears the
    // display buffers that hold 4.
    if (evict) {
        // What named the old surface by its slot forgets it; its views read null.
        for (ld_display_buffer& b : g.display_buffers)
            if (b.source_surface == s + 1)
                b.source_surface = 0;
        null_srv(g, LD_SRV_FEEDBACK + s);
        // Each surface has two window views side by side, so slot 3 owns LD_SRV_WINDOW + 6 and +
        // 7.
        null_srv(g, LD_SRV_WINDOW + 2 * s);
        null_srv(g, LD_SRV_WINDOW + 2 * s + 1);
        // These two counts belong to the slot rather than the surface, so they are carried across
        // the wipe.
        const uint32_t changes = f.changes, evictions = f.evictions;
        f = ld_surface{};
        f.changes = changes;
        f.evictions = evictions + 1;
    }
    f.location = location;
    f.offset = offset;
    f.texture = tex;
    f.width = width;
    f.height = height;
    f.format = format;
    // Serial and generation come from counters shared by the whole table and raised before use. A
    // surface that takes over a slot thus differs from the previous one even if its address and
    // size are the same.
    f.resource_serial = ++g.ctr.surface_resource_serial;
    f.changes++;
    f.generation = ++g.ctr.surface_generation;
    f.content = LD_CONTENT_MADE;
    f.created_generation = f.generation;
    // The views are rewritten in place at the slot's fixed positions, replacing those of an
    // evicted surface.
    g.device->create_render_target_view(tex, nullptr, ld_rtv(g, LD_RTV_SURFACE + s));
    g.device->create_shader_resource_view(tex, nullptr, ld_srv_cpu(g, LD_SRV_SURFACE + s));
    // The count grows only once the new slot is completely filled in, and s equals the old count
    // in this case. An eviction reuses a slot that is already counted.
    if (!evict)
        g.surface_count = s + 1;
    ld_surface_touch(g, s);
    return int(s);
}

// ---- Guest reads and probes ------------------------------------------------------------------

const uint8_t* rsx_live_draw_guest_read(void*, uint32_t location, uint32_t offset, uint32_t length)
{
    // Longer reads are refused with null, so callers must be ready for it. Location 1 is passed on
    // as 1 and any other value as 0; the context pointer is not used.
    if (length > RSX_LIVE_DRAW_GUEST_READ_LIMIT)
        return nullptr;
    return vtx_mapped_span(location == 1 ? 1 : 0, offset, length);
}

const host_switch& ld_switch_a010_probe()
{
    return s_sw.a010_probe;
}

// Does nothing unless the switch is on and the renderer runs. The active flag is raised last,
// after the start frame, sample count, touched slots and world flag have been set. Calling it
// during a probe starts that probe over.
void rsx_live_draw_a010_probe_begin()
{
    ld_state& g = s_g;
    if (!s_sw.a010_probe.on() || !g.initialised)
        return;
    host_dir_make("scratch");
    host_dir_make("scratch/a010_probe");
    s_a010_probe_start_frame = g.ctr.frames;
    s_a010_probe_sample = 0;
    s_a010_probe_touched.store(0);
    s_a010_world_ready.exchange(0);
    s_a010_probe_active.exchange(1);
    host_log(rsx_alt_log_a010_probe, "BEGIN live_frame=%u surfaces=%u packets=%llu groups=%llu\n", g.ctr.frames,
             g.surface_count, static_cast<unsigned long long>(g.ctr.stats[0]),
             static_cast<unsigned long long>(g.ctr.stats[4]));
    host_log_flush(host_log_stream::err);
}

namespace {

// Writers take the sequence word from even to odd (one writer at a time) and
// give it back even; the acquire-release exchange keeps the words' stores after it.
uint32_t camera_write_begin()
{
    for (;;) {
        uint32_t seq = s_a010_camera_seq.load(std::memory_order_relaxed);
        // The weak exchange may fail without a reason, and another writer may have got in first;
        // either way the loop reads the word again. The odd value returned is what
        // camera_write_end needs.
        if (!(seq & 1) && s_a010_camera_seq.compare_exchange_weak(seq, seq + 1, std::memory_order_acq_rel))
            return seq + 1;
        std::this_thread::yield();
    }
}

void camera_write_end(uint32_t odd)
{
    // A write that found 6 held 7 and leaves 8 here. The release order makes the new words visible
    // to a reader that loads 8, and a reader that began at 6 sees the change and starts over.
    s_a010_camera_seq.store(odd + 1, std::memory_order_release);
}

} // namespace

// Null withdraws the camera: only the ready flag is cleared, and the old words stay but are no
// longer handed out. The flag is written inside the same sequence as the words, so readers see
// both change together.
void rsx_live_draw_set_a010_camera_matrix(const float* m)
{
    const uint32_t odd = camera_write_begin();
    if (m) {
        for (int i = 0; i < 16; i++) {
            uint32_t bits;
            // Copying the bytes keeps each float's exact bit pattern, NaNs included, with no
            // conversion.
            std::memcpy(&bits, &m[i], 4);
            s_a010_camera_bits[i].store(bits, std::memory_order_relaxed);
        }
    }
    s_a010_camera_ready.store(m ? 1 : 0, std::memory_order_relaxed);
    camera_write_end(odd);
}

// Returns false and leaves out untouched when no camera is set. The words go to a local array
// first, so the caller's matrix is written only with a set that passed the sequence check.
bool rsx_live_draw_a010_camera_matrix(float out[16])
{
    uint32_t bits[16];
    for (;;) {
        const uint32_t before = s_a010_camera_seq.load(std::memory_order_acquire);
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        const uint32_t ready = s_a010_camera_ready.load(std::memory_order_relaxed);
        for (int i = 0; i < 16; i++)
            bits[i] = s_a010_camera_bits[i].load(std::memory_order_relaxed);
        // A read-modify-write with release order keeps the loads above before it
        // (a fence would do, but the thread sanitizer refuses fences).
        if (s_a010_camera_seq.fetch_add(0, std::memory_order_acq_rel) != before)
            continue;
        // Looked at only after the check, because a flag loaded during a write may not belong to
        // the words.
        if (!ready)
            return false;
        std::memcpy(out, bits, sizeof bits);
        return true;
    }
}

// Slot 5 sets bit 5, 0x20. The one is widened to 64 bits because shifting an int by 32 or more is
// undefined, and the range test keeps the shift inside the word. Targets drawn while no probe runs
// are ignored.
void ld_a010_note_target(int target)
{
    if (target >= 0 && target < int(LD_SURFACES) && s_a010_probe_active.load() != 0)
        s_a010_probe_touched.fetch_or(uint64_t(1) << target);
}

uint64_t ld_a010_touched()
{
    return s_a010_probe_touched.load();
}

uint32_t ld_a010_probe_start_frame()
{
    return s_a010_probe_start_frame;
}

uint32_t ld_a010_probe_samples()
{
    return s_a010_probe_sample;
}

// Clears the touched slots and counts the sample, so the next sample reports only surfaces drawn
// into since this one.
void ld_a010_probe_sampled()
{
    s_a010_probe_touched.store(0);
    ++s_a010_probe_sample;
}

// Only the flag goes down; the start frame, sample count and touched slots can still be read until
// the next begin or reset.
void ld_a010_probe_end()
{
    s_a010_probe_active.store(0);
}

// True only for the caller that changes the flag from 0 to 1, so work tied to it happens once per
// probe even if several threads get here.
bool ld_a010_set_world_ready()
{
    uint32_t zero = 0;
    return s_a010_world_ready.compare_exchange_strong(zero, 1);
}

// Exchanging 1 for 1 leaves the flag as it is and only reports whether it was set. As a
// read-modify-write it acts on the latest value in the flag's modification order, which a plain
// load need not return.
int rsx_live_draw_a010_probe_active()
{
    uint32_t one = 1;
    return s_a010_probe_active.compare_exchange_strong(one, 1) ? 1 : 0;
}

int rsx_live_draw_a010_world_ready()
{
    uint32_t one = 1;
    return s_a010_world_ready.compare_exchange_strong(one, 1) ? 1 : 0;
}
