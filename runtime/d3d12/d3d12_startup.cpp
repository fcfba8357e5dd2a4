// Start-up and shutdown of the renderer: the window, the device and its queue,
// the swap chain, the descriptor heaps, the shared depth buffer, the built-in
// pipelines, the persistently mapped upload buffers, the fence, and at last the
// operation table that the method decoder drives. Start-up runs once on the
// frame-clock thread before its first tick and is the only place that creates
// these objects.
#include "runtime/d3d12/d3d12_startup.h"

#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_dumps.h"
#include "runtime/d3d12/d3d12_log.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_stall.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_switches.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/gpu/gpu_adapter_walk.h"
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/host/host_dynlib.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_samplers.h"
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"
#include "runtime/rsx_shaders/rsx_shader_defer.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The renderer (its address never changes, so it is taken once).
d3d12_renderer& s_rd = d3d12_rd();

// The fourth column states each default, but some defaults also live in code: 192 is
// VP_CAP_DEFAULT_MB and RENDERDOC_MAX's 2 is the fallback in load_renderdoc. Change such a pair
// together.
struct startup_switch_table {
    host_switch rt_vb_grow{"RT_VB_GROW", host_switch_kind::flag, host_floor::renderer, "on",
                           "0: the converted-vertex buffer starts at its full size instead of growing"};
    host_switch rsx_vb_pack_cap_mb{"RSX_VB_PACK_CAP_MB", host_switch_kind::integer, host_floor::renderer, "192",
                                   "MiB the converted-vertex buffer's half may grow to (at least 16)"};
    host_switch dravelin_igpu{"DRAVELIN_IGPU", host_switch_kind::flag, host_floor::renderer, "off",
                              "prefers the minimum-power GPU over the high-performance one"};
    host_switch renderdoc_dll{"RENDERDOC_DLL", host_switch_kind::text, host_floor::renderer, "",
                              "path of the RenderDoc library to load for frame captures"};
    host_switch renderdoc_dir{"RENDERDOC_DIR", host_switch_kind::text, host_floor::renderer, "",
                              "folder of RenderDoc's capture files (default \"rdoc\")"};
    host_switch renderdoc_max{"RENDERDOC_MAX", host_switch_kind::integer, host_floor::renderer, "2",
                              "most RenderDoc captures taken"};
    host_switch dravelin_dump{"DRAVELIN_DUMP", host_switch_kind::integer, host_floor::renderer, "0",
                              "dumps the back buffer of qualifying replays; its number is how many (below 2: 24)"};
    host_switch dravelin_dump_skip{"DRAVELIN_DUMP_SKIP", host_switch_kind::integer, host_floor::renderer, "0",
                                   "the qualifying replay that takes the first back-buffer dump (0: the first one)"};
    host_switch d3d12_dbg{"D3D12_DBG", host_switch_kind::flag, host_floor::renderer, "off",
                          "enables the graphics layer's debug layer"};
};
HOST_SWITCHES(startup_switch_table) s_switch;

constexpr uint32_t DEPTH_MIN_SIDE = 2048;
constexpr uint64_t MIB = 1ull << 20;
// Starting sizes of one half of the converted-vertex buffer when it may grow. The buffer holds two
// halves, so 16 MiB here means a 32 MiB allocation.
constexpr uint64_t VP_HALF_PACKED_START = 16 * MIB;
constexpr uint64_t VP_HALF_UNPACKED_START = 64 * MIB;
// The retry loop never tries a half smaller than these. The unpacked start of 64 MiB already lies
// below its floor of 96 MiB, so a failure at that size is not retried.
constexpr uint64_t VP_FLOOR_PACKED = 16 * MIB;
constexpr uint64_t VP_FLOOR_UNPACKED = 96 * MIB;
constexpr uint64_t VP_CAP_MIN_MB = 16;
constexpr uint64_t VP_CAP_DEFAULT_MB = 192;
constexpr int RDOC_API_1_6_0 = 10600;
constexpr const char* BACKEND_NAME = "d3d12 backend";

using rdoc_get_api_fn = int (*)(int version, void** out);

struct startup_state {
    // Set before the first object is created, so that release_started_renderer also cleans up
    // after a start-up that failed half way.
    bool began = false;   // a start-up ran: what d3d holds is its own
    host_dynlib* rdoc_lib = nullptr;
    // Holds the capture path for the log line and for RenderDoc; longer paths are cut at 511
    // characters.
    char rdoc_template[512] = {};
};
startup_state s_st;

// Goes through 32 bits first, because a negative result widened directly to a 64-bit long would
// print as 0xFFFFFFFF80070057 instead of 0x80070057.
unsigned long hr(gpu_result r)
{
    return static_cast<uint32_t>(r);
}

// Drops one reference and nulls the caller's pointer. Because of the null, the release functions
// can run twice over the same record, and the second pass does nothing.
template <class T>
void release(T*& o)
{
    if (o)
        o->release();
    o = nullptr;
}

// The shared exit for failures after the window exists. It frees nothing: objects made so far stay
// in d3d until release_started_renderer runs, since shutdown returns early while ready is 0.
int common_failure()
{
    host_log(d3d12_log, "ERROR: D3D12 initialization failed\n");
    return -1;
}

// Adapts the 64-bit hook signature to the 32-bit call; only the low 32 bits go on, so 0x100000005
// arrives as 5.
void flip_passed_hook(uint64_t markers_before)
{
    d3d12_flip_passed(static_cast<uint32_t>(markers_before));
}

// ---- Built-in shaders ---------------------------------------------------------------

const char VS_BASIC[] = R"(cbuffer cb0 : register(b0)
{
    float4 mvp_col0;
    float4 mvp_col1;
    float4 mvp_col2;
    float4 mvp_col3;
};
struct vs_in { float3 pos : POSITION; float4 col : COLOR; };
struct vs_out { float4 pos : SV_POSITION; float4 col : COLOR; };
vs_out main(vs_in i)
{
    vs_out o;
    o.pos = mvp_col0 * i.pos.x + mvp_col1 * i.pos.y + mvp_col2 * i.pos.z + mvp_col3;
    o.col = i.col;
    return o;
}
)";

const char PS_BASIC[] = R"(float4 main(float4 pos : SV_POSITION, float4 col : COLOR) : SV_Target
{
    return col;
}
)";

const char VS_TEX[] = R"(cbuffer cb0 : register(b0)
{
    float4 c0;
    float4 c1;
    float4 c2;
    float4 c3;
};
struct vs_in { float3 pos : POSITION; float4 col : COLOR; float2 uv : TEXCOORD; };
struct vs_out { float4 pos : SV_POSITION; float4 col : COLOR; float2 uv : TEXCOORD; };
vs_out main(vs_in i)
{
    vs_out o;
    o.pos = c0 * i.pos.x + c1 * i.pos.y + c2 * i.pos.z + c3;
    o.col = i.col;
    o.uv = i.uv;
    return o;
}
)";

// Only the red channel is read, as coverage that scales the vertex alpha; the colour comes from
// the vertex alone. The u coordinate is multiplied by 10, so a uv.x of 0 to 0.1 already spans the
// whole texture, and the clamping static sampler repeats the edge texel beyond that.
const char PS_TEX[] = R"(Texture2D tex : register(t0);
SamplerState smp : register(s0);
float4 main(float4 pos : SV_POSITION, float4 col : COLOR, float2 uv : TEXCOORD) : SV_Target
{
    float coverage = tex.Sample(smp, float2(uv.x * 10.0, uv.y * 8.0 + 0.59)).r;
    return float4(col.rgb, col.a * coverage);
}
)";

// Compiles one built-in shader; null with the message printed on failure.
gpu_blob* compile_builtin(const char* text, size_t size, const char* name, const char* target, const char* fmt,
                          const char* no_text)
{
    gpu_blob* code = nullptr;
    gpu_blob* errors = nullptr;
    const gpu_result r =
        gpu_compile(text, size - 1, name, nullptr, nullptr, "main", target, 0, 0, &code, &errors);
    if (gpu_failed(r) || !code) {
        // The text belongs to the error blob, so it has to be printed before that blob is released
        // below. `fmt` must hold exactly one %s.
        const char* why = errors ? static_cast<const char*>(errors->get_buffer_pointer()) : no_text;
        host_log_raw(host_log_stream::err, fmt, why);
        release(code);
    }
    release(errors);
    return code;
}

// One layout for both vertex shaders: 12 bytes of position, 16 of colour and 8 of texture
// coordinate make a 36-byte vertex. The basic shader does not read TEXCOORD, which D3D12 allows;
// an input that a shader reads but the layout lacks would make pipeline creation fail.
const gpu_input_element_desc BUILTIN_LAYOUT[] = {
    {"POSITION", 0, gpu_format_r32g32b32_float, 0, 0},
    {"COLOR", 0, gpu_format_r32g32b32a32_float, 0, 12},
    {"TEXCOORD", 0, gpu_format_r32g32_float, 0, 28},
};

// The state shared by all built-in pipelines; the textured one changes blending and depth
// afterwards. The result points into the two shader blobs, so they must live until the pipeline
// has been created. The basic root signature has to exist before this is called.
gpu_graphics_pipeline_state_desc builtin_pipeline_desc(gpu_blob* vs, gpu_blob* ps, gpu_primitive_topology_type type)
{
    gpu_graphics_pipeline_state_desc d;
    d.root_signature = s_rd.d3d.basic_root_sig;
    d.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
    d.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
    d.sample_mask = 0xFFFFFFFFu;
    d.rasterizer_state = gpu_rasterizer_desc{};
    d.rasterizer_state.fill_mode = gpu_fill_mode_solid;
    d.rasterizer_state.cull_mode = gpu_cull_mode_none;
    // With depth clipping off, geometry outside the near and far planes is not cut away; its depth
    // is clamped to the viewport's range instead.
    d.rasterizer_state.depth_clip_enable = false;
    d.blend_state.render_target[0].render_target_write_mask = gpu_color_write_enable_all;
    d.depth_stencil_state.depth_enable = true;
    d.depth_stencil_state.depth_write_mask = gpu_depth_write_mask_all;
    d.depth_stencil_state.depth_func = gpu_comparison_func_less_equal;
    d.depth_stencil_state.stencil_enable = false;
    d.input_layout = {BUILTIN_LAYOUT, 3};
    d.primitive_topology_type = type;
    d.num_render_targets = 1;
    // Must match the targets these pipelines draw to: the swap chain is created as RGBA8 and the
    // depth view as D24S8.
    d.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
    d.dsv_format = gpu_format_d24_unorm_s8_uint;
    return d;
}

// Builds the triangle, line and point variants from one pair of shaders, because D3D12 fixes the
// topology class in the pipeline object. A failed variant leaves its pointer null and the others
// are still tried.
void create_basic_pipelines()
{
    d3d12_renderer& rd = s_rd;
    gpu_blob* vs = compile_builtin(VS_BASIC, sizeof VS_BASIC, "vs_basic", "vs_5_0", "[D3D12] VS compile failed: %s\n",
                                   "unknown");
    gpu_blob* ps = compile_builtin(PS_BASIC, sizeof PS_BASIC, "ps_basic", "ps_5_0", "[D3D12] PS compile failed: %s\n",
                                   "unknown");
    if (vs && ps) {
        struct kind {
            gpu_primitive_topology_type type;
            gpu_pipeline_state** out;
            const char* ok;
            const char* fail;
        };
        const kind kinds[] = {
            {gpu_primitive_topology_type_triangle, &rd.d3d.pso_triangle,
             "[D3D12] Pipeline state created (triangle class)\n", "[D3D12] PSO TRIANGLE creation failed (0x%08lX)\n"},
            {gpu_primitive_topology_type_line, &rd.d3d.pso_line, "[D3D12] Pipeline state created (line class)\n",
             "[D3D12] PSO LINE creation failed (0x%08lX)\n"},
            {gpu_primitive_topology_type_point, &rd.d3d.pso_point, "[D3D12] Pipeline state created (point class)\n",
             "[D3D12] PSO POINT creation failed (0x%08lX)\n"},
        };
        for (const kind& k : kinds) {
            const gpu_result r =
                rd.d3d.device->create_graphics_pipeline_state(builtin_pipeline_desc(vs, ps, k.type), k.out);
            if (gpu_succeeded(r))
                host_log_raw(host_log_stream::err, "%s", k.ok);
            else
                host_log_raw(host_log_stream::err, k.fail, hr(r));
        }
        // Only the triangle pipeline decides readiness; missing line or point pipelines do not
        // change it. Start-up continues either way and merely logs the state.
        rd.d3d.pipeline_ready = rd.d3d.pso_triangle ? 1 : 0;
    }
    release(vs);
    release(ps);
}

// Builds the blended variant of the triangle pipeline. A failure is logged and leaves pso_textured
// null, without touching pipeline_ready.
void create_textured_pipeline()
{
    d3d12_renderer& rd = s_rd;
    gpu_blob* vs = compile_builtin(VS_TEX, sizeof VS_TEX, "vs_tex", "vs_5_0", "[D3D12] VS(tex) compile failed: %s\n", "?");
    gpu_blob* ps = compile_builtin(PS_TEX, sizeof PS_TEX, "ps_tex", "ps_5_0", "[D3D12] PS(tex) compile failed: %s\n", "?");
    if (vs && ps) {
        gpu_graphics_pipeline_state_desc d = builtin_pipeline_desc(vs, ps, gpu_primitive_topology_type_triangle);
        gpu_render_target_blend_desc& b = d.blend_state.render_target[0];
        // Ordinary alpha blending: a source alpha of 0.25 gives a quarter of the new colour and
        // three quarters of the old. The alpha channel takes the source with factor one instead,
        // so 0.25 over 0.5 gives 0.25 + 0.5 * 0.75 = 0.625.
        b.blend_enable = true;
        b.src_blend = gpu_blend_src_alpha;
        b.dest_blend = gpu_blend_inv_src_alpha;
        b.blend_op = gpu_blend_op_add;
        b.src_blend_alpha = gpu_blend_one;
        b.dest_blend_alpha = gpu_blend_inv_src_alpha;
        b.blend_op_alpha = gpu_blend_op_add;
        // Drawn without a depth test or depth writes, so these primitives cover what is there in
        // draw order and leave the depth buffer as it was.
        d.depth_stencil_state.depth_enable = false;
        d.depth_stencil_state.depth_write_mask = gpu_depth_write_mask_zero;
        const gpu_result r = rd.d3d.device->create_graphics_pipeline_state(d, &rd.d3d.pso_textured);
        if (gpu_succeeded(r))
            host_log(d3d12_log, "Pipeline state created (textured class)\n");
        else
            host_log(d3d12_log, "PSO TEX creation failed (0x%08lX)\n", hr(r));
    }
    release(vs);
    release(ps);
}

// ---- Root signatures ----------------------------------------------------------------

// Serializes and creates a root signature. Serialization errors go to
// `serialize_fmt` (with "?" for no text when `always_report`), creation errors
// to `create_msg` (may be null); false when it was not created.
bool make_root_signature(const gpu_root_signature_desc& desc, gpu_root_signature** out, const char* serialize_fmt,
                         bool always_report, const char* create_msg)
{
    gpu_blob* blob = nullptr;
    gpu_blob* error = nullptr;
    // Serialization checks the description before the device sees it, and its message is the only
    // readable reason for a rejection. Both blobs are released on every path out of here.
    if (gpu_failed(gpu_serialize_root_signature(desc, gpu_root_signature_version_1, &blob, &error))) {
        const char* why = error ? static_cast<const char*>(error->get_buffer_pointer()) : nullptr;
        if (why || always_report)
            host_log_raw(host_log_stream::err, serialize_fmt, why ? why : "?");
        release(blob);
        release(error);
        return false;
    }
    release(error);
    const gpu_result r =
        s_rd.d3d.device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), out);
    release(blob);
    if (gpu_failed(r)) {
        if (create_msg)
            host_log_raw(host_log_stream::err, "%s", create_msg);
        return false;
    }
    return true;
}

// Parameter 0 carries the matrix as constants for the vertex shader, parameter 1 a one-view table
// for the pixel shader. The description points at local arrays, which is enough because
// make_root_signature serializes them before this function returns. Failure here ends start-up.
bool create_basic_root_signature()
{
    gpu_root_parameter params[2];
    params[0].parameter_type = gpu_root_parameter_type_32bit_constants;
    // Register b0, space 0, 16 values: four columns of four floats.
    params[0].constants = {0, 0, 16};
    params[0].shader_visibility = gpu_shader_visibility_vertex;
    gpu_descriptor_range srv;
    srv.range_type = gpu_descriptor_range_type_srv;
    srv.num_descriptors = 1;
    srv.base_shader_register = 0;
    srv.offset_in_descriptors_from_table_start = gpu_descriptor_range_offset_append;
    params[1].parameter_type = gpu_root_parameter_type_descriptor_table;
    params[1].descriptor_table = {1, &srv};
    params[1].shader_visibility = gpu_shader_visibility_pixel;
    // A static sampler is part of the root signature, so the textured pipeline's s0 needs no slot
    // in the sampler heap.
    gpu_static_sampler_desc smp;
    smp.filter = gpu_filter_min_mag_mip_linear;
    smp.address_u = smp.address_v = smp.address_w = gpu_texture_address_mode_clamp;
    smp.mip_lod_bias = 0.0f;
    smp.max_anisotropy = 0;
    smp.comparison_func = gpu_comparison_func(0);
    smp.border_color = gpu_static_border_color_transparent_black;
    smp.min_lod = 0.0f;
    smp.max_lod = gpu_float32_max;
    smp.shader_register = 0;
    smp.shader_visibility = gpu_shader_visibility_pixel;
    gpu_root_signature_desc d;
    d.num_parameters = 2;
    d.parameters = params;
    d.num_static_samplers = 1;
    d.static_samplers = &smp;
    d.flags = gpu_root_signature_flag_allow_input_assembler_input_layout |
              gpu_root_signature_flag_deny_hull_shader_root_access |
              gpu_root_signature_flag_deny_domain_shader_root_access |
              gpu_root_signature_flag_deny_geometry_shader_root_access;
    return make_root_signature(d, &s_rd.d3d.basic_root_sig, "[D3D12] Root signature serialization failed: %s\n",
                               true, "[D3D12] Root signature creation failed\n");
}

// The layout of the translated path: 0 is b0 for the vertex shader, 1 the table of 16 views t0 to
// t15, 2 is b1 for the pixel shader, and 3 to 18 are one sampler table each. Code that records
// draws must use these indices. A failure is not fatal and leaves vp_root_sig null.
void create_vp_root_signature()
{
    // Two root descriptors cost 2 DWORDs each and the 17 tables one each, 21 in all, well under
    // D3D12's limit of 64.
    gpu_root_parameter params[19];
    params[0].parameter_type = gpu_root_parameter_type_cbv;
    params[0].descriptor = {0, 0};
    params[0].shader_visibility = gpu_shader_visibility_vertex;
    gpu_descriptor_range srvs;
    srvs.range_type = gpu_descriptor_range_type_srv;
    srvs.num_descriptors = 16;
    srvs.base_shader_register = 0;
    srvs.offset_in_descriptors_from_table_start = gpu_descriptor_range_offset_append;
    params[1].parameter_type = gpu_root_parameter_type_descriptor_table;
    params[1].descriptor_table = {1, &srvs};
    params[1].shader_visibility = gpu_shader_visibility_pixel;
    params[2].parameter_type = gpu_root_parameter_type_cbv;
    params[2].descriptor = {1, 0};
    params[2].shader_visibility = gpu_shader_visibility_pixel;
    // Declared outside the loop because the parameters keep pointers to these ranges until
    // serialization.
    gpu_descriptor_range samplers[16];
    // Each sampler register has its own table, so every unit can point at any slot of the sampler
    // heap and equal samplers can be shared. One table of 16 would need 16 neighbouring slots per
    // combination. Register s5, for example, is parameter 8.
    for (uint32_t k = 0; k < 16; ++k) {
        samplers[k].range_type = gpu_descriptor_range_type_sampler;
        samplers[k].num_descriptors = 1;
        samplers[k].base_shader_register = k;
        samplers[k].offset_in_descriptors_from_table_start = 0;
        params[3 + k].parameter_type = gpu_root_parameter_type_descriptor_table;
        params[3 + k].descriptor_table = {1, &samplers[k]};
        params[3 + k].shader_visibility = gpu_shader_visibility_pixel;
    }
    gpu_root_signature_desc d;
    d.num_parameters = 19;
    d.parameters = params;
    d.flags = gpu_root_signature_flag_allow_input_assembler_input_layout;
    make_root_signature(d, &s_rd.d3d.vp_root_sig, "[D3D12] VP root sig: %s\n", false, nullptr);
}

// ---- Buffers ------------------------------------------------------------------------

// A committed upload buffer in the generic-read state, mapped for the whole run.
gpu_result create_upload_buffer(uint64_t bytes, gpu_resource** out, uint8_t** map)
{
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = bytes;
    d.height = 1;
    d.depth_or_array_size = 1;
    d.mip_levels = 1;
    d.format = gpu_format_unknown;
    d.layout = gpu_texture_layout_row_major;
    d.flags = gpu_resource_flag_none;
    // D3D12 requires buffers in an upload heap to start in the generic-read state, and they have
    // to stay in it.
    gpu_result r = s_rd.d3d.device->create_committed_resource({gpu_heap_type_upload}, gpu_heap_flag_none, d,
                                                           gpu_state_generic_read, nullptr, out);
    if (gpu_failed(r))
        return r;
    // An empty range tells the driver that the CPU will not read the memory. Upload memory is
    // usually write-combined, so reading through the mapped pointer would be very slow.
    const gpu_range nothing_read{};
    void* p = nullptr;
    r = (*out)->map(0, &nothing_read, &p);
    if (gpu_failed(r)) {
        // Drops the buffer when it cannot be mapped, so that callers never get a resource without
        // its pointer. `*map` is written only on success.
        release(*out);
        return r;
    }
    *map = static_cast<uint8_t*>(p);
    return gpu_ok;
}

} // namespace

// Picks the size of one half, allocates two halves in one buffer, and reports the outcome to the
// batch. When allocation fails it retries with smaller halves down to the floor.
void d3d12_size_vertex_buffer()
{
    d3d12_renderer& rd = s_rd;
    const bool pack = vb_pack_on() != 0;
    const d3d12_batch_state& batch = d3d12_batch_view();
    uint64_t half = batch.vp_half, cap = batch.vp_cap;
    bool grow = batch.vp_grow_on != 0;
    // With growth on, the batch's configured half becomes the limit and the buffer starts small.
    // With growth off, the batch's own half, cap and grow flag are used as they are.
    if (s_switch.rt_vb_grow.first_char() != '0') {
        grow = true;
        cap = half;
        half = pack ? VP_HALF_PACKED_START : VP_HALF_UNPACKED_START;
        if (pack) {
            // Values under 16 are raised, so a setting of 8 still allows 16 MiB. The setting can
            // only lower the limit taken from the batch, never raise it.
            const uint64_t cap_mb =
                std::max<uint64_t>(s_switch.rsx_vb_pack_cap_mb.uint_or(10, VP_CAP_DEFAULT_MB), VP_CAP_MIN_MB);
            cap = std::min(cap, cap_mb * MIB);
        }
    }
    host_log(d3d12_log_vpvb, "vertex packing %s (RSX_VB_PACK)%c", pack ? "on" : "off", 10);
    const uint64_t floor = pack ? VP_FLOOR_PACKED : VP_FLOOR_UNPACKED;
    for (;;) {
        // The vertex count assumes 256 bytes per vertex, also when packing is on: a half of 16 MiB
        // prints 32 MB and 65536 vertices.
        host_log(d3d12_log_vpvb, "per-frame vertex buffer: %llu MB (%u verts, x2 parity)%c",
                 static_cast<unsigned long long>(half * 2 / MIB), static_cast<uint32_t>(half / 256), 10);
        if (gpu_succeeded(create_upload_buffer(half * 2, &rd.d3d.vp_vb, &rd.d3d.vp_vb_map)))
            break;
        if (half <= floor) {
            host_log(d3d12_log_vpvb, "ALLOCATION FAILED -- no VP geometry will render%c", 10);
            break;
        }
        // Halving stops at the floor: 24 MiB is followed by 16, not 12.
        half = std::max(half / 2, floor);
    }
    // Called after a failure too, with the last half that was tried; vp_vb is null then, so the
    // size alone does not prove that a buffer exists.
    d3d12_batch_vertex_buffer_made(half, cap, grow);
}

namespace {

// ---- Adapter and device -----------------------------------------------------------------

// Chooses the adapter and creates the device; the route names how.
bool create_device(gpu_factory* factory, const char** route)
{
    // The preference only orders the adapters for the walk; create_device fails only when the walk
    // returns no device at all.
    const gpu_gpu_preference pref =
        s_switch.dravelin_igpu.on() ? gpu_gpu_preference_minimum_power : gpu_gpu_preference_high_performance;
    s_rd.d3d.device = gpu_walk_adapters(factory, pref, d3d12_log, BACKEND_NAME, route);
    return s_rd.d3d.device != nullptr;
}

// Must run before the factory and the device are created, because RenderDoc can only capture
// objects made after its hooks are in place. Every failure is only logged, and start-up goes on
// without captures.
void load_renderdoc()
{
    d3d12_renderer& rd = s_rd;
    const char* path = s_switch.renderdoc_dll.text();
    if (!path || !*path)
        return;
    host_dynlib* lib = host_dynlib_open(path);
    auto get_api = lib ? reinterpret_cast<rdoc_get_api_fn>(host_dynlib_symbol(lib, "RENDERDOC_GetAPI")) : nullptr;
    void* table = nullptr;
    // RENDERDOC_GetAPI returns 1 on success and 0 when it cannot provide the requested version.
    if (!get_api || get_api(RDOC_API_1_6_0, &table) == 0 || !table) {
        host_log(d3d12_log_rdoc, "cannot load RenderDoc from %s%c", path, 10);
        host_dynlib_close(lib);
        return;
    }
    // Kept open from here on: the function table in rdoc.api points into this library.
    s_st.rdoc_lib = lib;
    rd.rdoc.api = static_cast<rdoc_api_1_6_0*>(table);
    const char* dir = s_switch.renderdoc_dir.text();
    // An unset or empty folder gives the template "rdoc/gcm"; RenderDoc appends its own suffix and
    // extension.
    std::snprintf(s_st.rdoc_template, sizeof s_st.rdoc_template, "%s/gcm", dir && *dir ? dir : "rdoc");
    if (rd.rdoc.api->set_capture_file_path_template)
        rd.rdoc.api->set_capture_file_path_template(s_st.rdoc_template);
    rd.rdoc.max = static_cast<int>(s_switch.renderdoc_max.int_or(10, 2));
    host_log(d3d12_log_rdoc, "RenderDoc loaded; up to %d captures as %s_*.rdc%c", rd.rdoc.max, s_st.rdoc_template, 10);
}

gpu_cpu_descriptor_handle heap_slot(gpu_descriptor_heap* heap, uint32_t inc, uint32_t index)
{
    gpu_cpu_descriptor_handle h = heap->get_cpu_descriptor_handle_for_heap_start();
    // Widened before the multiplication, so the offset is not computed in 32 bits. With an
    // increment of 32, slot 3 lies 96 bytes after the heap's start.
    h.ptr += static_cast<size_t>(inc) * index;
    return h;
}

gpu_result create_heap(gpu_descriptor_heap_type type, uint32_t count, bool shader_visible, gpu_descriptor_heap** out)
{
    gpu_descriptor_heap_desc d;
    d.type = type;
    d.num_descriptors = count;
    d.flags = shader_visible ? gpu_descriptor_heap_flag_shader_visible : gpu_descriptor_heap_flag_none;
    return s_rd.d3d.device->create_descriptor_heap(d, out);
}

// Steps 12 to 17: the queue, swap chain, back-buffer views, depth buffer,
// allocators, command list and fence. False after a fatal failure.
bool create_frame_objects(gpu_factory* factory)
{
    d3d12_renderer& rd = s_rd;
    if (gpu_failed(rd.d3d.device->create_command_queue(gpu_command_queue_desc{}, &rd.d3d.queue))) {
        host_log(d3d12_log, "ERROR: CreateCommandQueue failed\n");
        return false;
    }
    // Asked before the swap chain is described, because tearing has to be enabled by a flag at its
    // creation. A failed query counts as not supported.
    if (d3d12_switch_d3d12_vsync().first_char() == '0') {
        bool allowed = false;
        if (gpu_failed(factory->check_allow_tearing(&allowed)))
            allowed = false;
        rd.d3d.tearing = allowed ? 1 : 0;
        host_log(d3d12_log, "D3D12_VSYNC=0: tearing %s\n", allowed ? "allowed" : "not supported");
    }
    gpu_swap_chain_desc sd;
    sd.width = rd.d3d.width;
    sd.height = rd.d3d.height;
    sd.format = gpu_format_r8g8b8a8_unorm;
    sd.stereo = false;
    sd.sample_desc = {1, 0};
    sd.buffer_usage = gpu_usage_render_target_output;
    // The flip model needs at least two buffers and does not accept multisampled ones, hence the
    // sample count of 1 above.
    sd.buffer_count = 2;
    sd.scaling = gpu_scaling_stretch;
    sd.swap_effect = gpu_swap_effect_flip_discard;
    sd.alpha_mode = gpu_alpha_mode_unspecified;
    sd.flags = rd.d3d.tearing ? gpu_swap_chain_flag_allow_tearing : 0;
    // In D3D12 the swap chain is created on the command queue, not on the device, since presenting
    // is queued there.
    const gpu_result sr = factory->create_swap_chain_for_window(rd.d3d.queue, rd.d3d.hwnd, sd, &rd.d3d.swap_chain);
    if (gpu_failed(sr)) {
        host_log(d3d12_log, "ERROR: CreateSwapChainForHwnd failed (0x%08lX)\n", hr(sr));
        return false;
    }
    // The window has no Alt+Enter switch to forbid, and the swap chain offers
    // every call of its later interfaces.
    rd.d3d.frame_index = rd.d3d.swap_chain->get_current_back_buffer_index();

    if (gpu_failed(create_heap(gpu_descriptor_heap_type_rtv, 2, false, &rd.d3d.rtv_heap)))
        return false;
    rd.d3d.rtv_inc = rd.d3d.device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv);
    for (uint32_t i = 0; i < 2; ++i) {
        // Slot i of the heap views back buffer i, so the current back-buffer index also selects
        // the view. The reference taken here must be released before the swap chain is resized or
        // destroyed.
        if (gpu_failed(rd.d3d.swap_chain->get_buffer(i, &rd.d3d.back_buffers[i])))
            return false;
        rd.d3d.device->create_render_target_view(rd.d3d.back_buffers[i], nullptr,
                                                 heap_slot(rd.d3d.rtv_heap, rd.d3d.rtv_inc, i));
    }

    if (gpu_failed(create_heap(gpu_descriptor_heap_type_dsv, 1, false, &rd.d3d.dsv_heap))) {
        host_log(d3d12_log, "DSV heap creation failed\n");
        return false;
    }
    d3d12_depth_size(rd.d3d.width, rd.d3d.height, &rd.d3d.depth_w, &rd.d3d.depth_h);
    gpu_resource_desc dd;
    dd.dimension = gpu_resource_dimension_texture2d;
    dd.width = rd.d3d.depth_w;
    dd.height = rd.d3d.depth_h;
    dd.depth_or_array_size = 1;
    dd.mip_levels = 1;
    // Typeless storage lets the same texture be viewed as D24S8 for depth tests and through a
    // colour format for sampling; a typed depth format would rule out the second.
    dd.format = gpu_format_r24g8_typeless;
    dd.sample_desc = {1, 0};
    dd.flags = gpu_resource_flag_allow_depth_stencil;
    // The clear value must name a typed format although the texture is typeless. Clears to depth
    // 1.0 and stencil 0 can take the fast path; other values still work but are slower.
    gpu_clear_value clear;
    clear.format = gpu_format_d24_unorm_s8_uint;
    clear.depth_stencil = {1.0f, 0};
    const gpu_result dr = rd.d3d.device->create_committed_resource({gpu_heap_type_default}, gpu_heap_flag_none, dd,
                                                                  gpu_state_depth_write, &clear, &rd.d3d.depth);
    if (gpu_failed(dr)) {
        host_log(d3d12_log, "Depth buffer creation failed (0x%08lX)\n", hr(dr));
        return false;
    }
    gpu_depth_stencil_view_desc dsv;
    dsv.format = gpu_format_d24_unorm_s8_uint;
    dsv.view_dimension = gpu_dsv_dimension_texture2d;
    dsv.mip_slice = 0;
    rd.d3d.device->create_depth_stencil_view(rd.d3d.depth, &dsv,
                                             rd.d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start());
    host_log(d3d12_log, "Depth buffer created (%ux%u D24S8, backbuffer %ux%u)\n", rd.d3d.depth_w, rd.d3d.depth_h,
             rd.d3d.width, rd.d3d.height);

    // One allocator per back buffer, because an allocator may not be reset while the GPU still
    // executes commands recorded from it.
    for (gpu_command_allocator*& a : rd.d3d.allocators)
        if (gpu_failed(rd.d3d.device->create_command_allocator(gpu_command_list_type_direct, &a)))
            return false;
    // D3D12 creates a command list in the recording state. Closing it at once lets the first frame
    // begin with a reset like every later one, as a reset of an open list fails.
    if (gpu_failed(rd.d3d.device->create_command_list(0, gpu_command_list_type_direct, rd.d3d.allocators[0], nullptr,
                                                     &rd.d3d.cmd_list)) ||
        gpu_failed(rd.d3d.cmd_list->close()))
        return false;
    if (gpu_failed(rd.d3d.device->create_fence(0, 0, &rd.d3d.fence)))
        return false;
    host_event_init(&rd.d3d.fence_event, false, false);
    // Zero equals the fence's initial value, so a wait on either frame before anything was
    // submitted is already satisfied.
    rd.d3d.fence_values[0] = rd.d3d.fence_values[1] = 0;
    return true;
}

// Steps 21 to 28: what later stages use when it exists; every failure here
// leaves the object null and start-up goes on.
void create_optional_objects()
{
    d3d12_renderer& rd = s_rd;
    // Shader visible, as draws bind their sampler tables directly from this heap. Only one sampler
    // heap can be bound to a command list at a time.
    gpu_result r = create_heap(gpu_descriptor_heap_type_sampler, D3D12_SAMPLER_HEAP_SIZE, true, &rd.d3d.sampler_heap);
    if (gpu_succeeded(r)) {
        rd.d3d.sampler_inc = rd.d3d.device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_sampler);
        rd.d3d.sampler_count = vp_sampler_defaults(rd.d3d.device, rd.d3d.sampler_heap, rd.d3d.sampler_inc);
    } else {
        host_log(d3d12_log, "sampler heap creation failed%c", 10);
    }

    r = create_heap(gpu_descriptor_heap_type_cbv_srv_uav, D3D12_SRV_HEAP_SIZE, true, &rd.d3d.srv_heap);
    if (gpu_succeeded(r)) {
        rd.d3d.srv_inc = rd.d3d.device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
        // The description is required here: with a null resource D3D12 has nothing else from which
        // to derive the view's type.
        gpu_shader_resource_view_desc null_view;
        null_view.format = gpu_format_r8_unorm;
        null_view.view_dimension = gpu_srv_dimension_texture2d;
        null_view.shader_4_component_mapping = gpu_default_shader_4_component_mapping;
        null_view.texture2d.most_detailed_mip = 0;
        null_view.texture2d.mip_levels = 1;
        // Fills every slot, since a draw's table spans 16 views and reading a descriptor that was
        // never written is undefined. A null view reads as zero instead.
        for (uint32_t i = 0; i < D3D12_SRV_HEAP_SIZE; ++i)
            rd.d3d.device->create_shader_resource_view(nullptr, &null_view,
                                                       heap_slot(rd.d3d.srv_heap, rd.d3d.srv_inc, i));
    } else {
        host_log(d3d12_log, "SRV heap creation failed (0x%08lX)\n", hr(r));
    }

    // Not shader visible, which D3D12 does not allow for render-target heaps; the CPU handles are
    // enough to bind targets.
    r = create_heap(gpu_descriptor_heap_type_rtv, D3D12_OFFSCREEN_RTVS, false, &rd.d3d.offscreen_rtv_heap);
    if (gpu_failed(r))
        host_log(d3d12_log, "offscreen RTV heap creation failed (0x%08lX)\n", hr(r));

    // If this fails, the view and the GPU address are not set either.
    if (gpu_succeeded(create_upload_buffer(D3D12_BASIC_VB_BYTES, &rd.d3d.basic_vb, &rd.d3d.basic_vb_map))) {
        rd.d3d.basic_vb_gpu = rd.d3d.basic_vb->get_gpu_virtual_address();
        rd.d3d.basic_vb_view = {rd.d3d.basic_vb_gpu, D3D12_BASIC_VB_BYTES, D3D12_BASIC_VERTEX_BYTES};
        host_log(d3d12_log, "Vertex buffer created (%u KB)\n", D3D12_BASIC_VB_BYTES / 1024);
    }

    // Before the context is set in rsx_d3d12_backend_init, which copies the vp_root_sig pointer.
    create_vp_root_signature();
    d3d12_size_vertex_buffer();

    if (gpu_failed(create_upload_buffer(D3D12_IB_BYTES, &rd.d3d.ib, &rd.d3d.ib_map)))
        host_log(d3d12_log_vpib, "allocation failed -- indexed draws are expanded to lists%c", 10);

    host_log(d3d12_log_vpcb, "per-draw constant buffer: %llu MB (%d draws)%c",
             static_cast<unsigned long long>(D3D12_VS_CB_BYTES / MIB), static_cast<int>(D3D12_MAX_RECORDS), 10);
    // A failure of these two is not logged here; the pointers stay null, and the vertex one shows
    // up as a null cb in the "VP path resources" line.
    create_upload_buffer(D3D12_VS_CB_BYTES, &rd.d3d.vs_cb, &rd.d3d.vs_cb_map);
    create_upload_buffer(D3D12_PS_CB_BYTES, &rd.d3d.ps_cb, &rd.d3d.ps_cb_map);
}

// Unmaps only when the buffer and its pointer both exist, and clears the pointer so that nobody
// writes through it after the memory is gone. The null range means that any part may have been
// written.
void release_mapped(gpu_resource*& r, uint8_t*& map)
{
    if (r && map)
        r->unmap(0, nullptr);
    map = nullptr;
    release(r);
}

// Every object of d3d, in the order shutdown releases them, and then the
// ones it leaves to the end of the process.
void release_objects()
{
    d3d12_renderer& rd = s_rd;
    release_mapped(rd.d3d.basic_vb, rd.d3d.basic_vb_map);
    release(rd.d3d.pso_triangle);
    release(rd.d3d.pso_line);
    release(rd.d3d.pso_point);
    release(rd.d3d.depth);
    release(rd.d3d.dsv_heap);
    release(rd.d3d.basic_root_sig);
    release(rd.d3d.fence);
    release(rd.d3d.cmd_list);
    release(rd.d3d.allocators[0]);
    release(rd.d3d.back_buffers[0]);
    release(rd.d3d.allocators[1]);
    release(rd.d3d.back_buffers[1]);
    release(rd.d3d.rtv_heap);
    release(rd.d3d.swap_chain);
    // Objects the original shutdown leaves alive; released here so that a
    // second start-up in one process does not leak the first one's.
    release(rd.d3d.pso_textured);
    release(rd.d3d.sampler_heap);
    release(rd.d3d.srv_heap);
    release(rd.d3d.offscreen_rtv_heap);
    release(rd.d3d.vp_root_sig);
    release_mapped(rd.d3d.vp_vb, rd.d3d.vp_vb_map);
    release_mapped(rd.d3d.ib, rd.d3d.ib_map);
    release_mapped(rd.d3d.vs_cb, rd.d3d.vs_cb_map);
    release_mapped(rd.d3d.ps_cb, rd.d3d.ps_cb_map);
    release(rd.d3d.queue);
    release(rd.d3d.device);
}

// An empty operation table. Shutdown installs it in place of the renderer's, and being static it
// stays valid for as long as the decoder holds its address.
const rsx_backend s_no_backend{};

} // namespace

// Raises each side to at least 2048 on its own: 1280x720 gives 2048x2048, 2560x1440 gives
// 2560x2048, and 3840x2160 stays as it is.
void d3d12_depth_size(uint32_t width, uint32_t height, uint32_t* depth_w, uint32_t* depth_h)
{
    *depth_w = width > DEPTH_MIN_SIDE ? width : DEPTH_MIN_SIDE;
    *depth_h = height > DEPTH_MIN_SIDE ? height : DEPTH_MIN_SIDE;
}

// Without the switch no dumps are taken. Otherwise the number counts, but anything below 2 becomes
// 24: "1" gives 24, "5" gives 5, and text without digits parses as 0 and gives 24 too.
int d3d12_dumps_left_from_env()
{
    if (!s_switch.dravelin_dump.on())
        return 0;
    const char* v = s_switch.dravelin_dump.text();
    const int n = std::atoi(v ? v : "");
    return n < 2 ? 24 : n;
}

// Returns 0 when the renderer is ready and -1 after a failure. The order is window, debug layer
// and RenderDoc, device, frame objects, pipelines, optional buffers, and last the table. A failed
// call leaves ready at 0 and its partial objects in d3d.
int rsx_d3d12_backend_init(int width, int height, const char* title)
{
    d3d12_renderer& rd = s_rd;
    d3d12_state_clear();
    s_st.began = true;
    rd.d3d.width = static_cast<uint32_t>(width);
    rd.d3d.height = static_cast<uint32_t>(height);
    rd.d3d.display_clear[0] = 0.0f;
    rd.d3d.display_clear[1] = 0.0f;
    rd.d3d.display_clear[2] = 0.1f;
    rd.d3d.display_clear[3] = 1.0f;
    rd.d3d.dumps_left = d3d12_dumps_left_from_env();
    const char* skip = s_switch.dravelin_dump_skip.text();
    rd.d3d.dump_skip = skip ? std::atoi(skip) : 0;
    // Only the stored title falls back to a default; the window setup below receives the caller's
    // pointer unchanged, null included.
    std::snprintf(rd.title_base, sizeof rd.title_base, "%s", title ? title : "corvane");

    rd.d3d.hwnd = d3d12_window_setup(rd.d3d.width, rd.d3d.height, title);
    // Started before the device exists, so a hang while creating the device or the pipelines is
    // reported as well. It registers the calling thread, which therefore must be the frame-clock
    // thread.
    d3d12_stall_watch_start();
    g_gcm_flip_passed_hook.store(flip_passed_hook, std::memory_order_release);
    if (!rd.d3d.hwnd) {
        host_log(d3d12_log, "ERROR: Window creation failed\n");
        return -1;
    }
    const gpu_window_info wi = gpu_window_get_info(rd.d3d.hwnd);
    host_log(d3d12_log, "Window: %s client=%ldx%ld visible=%d noactivate=%d foreground=%d\n",
             wi.fullscreen ? "borderless" : "windowed", static_cast<long>(wi.width), static_cast<long>(wi.height),
             wi.visible ? 1 : 0, wi.no_activate ? 1 : 0, wi.focused ? 1 : 0);

    // The debug layer has to be enabled before the device is created: enabling it afterwards makes
    // the runtime remove the device. D3D12_IQ turns it on as well.
    if (s_switch.d3d12_dbg.on() || d3d12_switch_d3d12_iq().on()) {
        const gpu_result r = gpu_enable_debug_layer();
        if (gpu_succeeded(r))
            host_log(d3d12_log, "Debug layer enabled\n");
        else
            host_log(d3d12_log,
                     "Debug layer requested but unavailable (0x%08lX) -- install 'Graphics Tools' "
                     "optional feature\n",
                     hr(r));
    }
    load_renderdoc();

    gpu_factory* factory = nullptr;
    const gpu_result fr = gpu_create_factory(&factory);
    if (gpu_failed(fr)) {
        host_log(d3d12_log, "ERROR: CreateDXGIFactory1 failed (0x%08lX)\n", hr(fr));
        return common_failure();
    }
    const char* route = "";
    if (!create_device(factory, &route)) {
        release(factory);
        return common_failure();
    }
    gpu_describe_device(factory, s_rd.d3d.device, d3d12_log, BACKEND_NAME, route);
    const bool frame_ok = create_frame_objects(factory);
    // Needed only up to the swap chain, so it is released here whether or not the frame objects
    // succeeded.
    release(factory);
    // The root signature is tried only after the frame objects succeeded, and it must exist before
    // the built-in pipelines, whose descriptions take its pointer.
    if (!frame_ok || !create_basic_root_signature())
        return common_failure();

    create_basic_pipelines();
    create_textured_pipeline();
    create_optional_objects();

    host_log(d3d12_log, "VP path resources: rootsig=%p vb=%p cb=%p\n", static_cast<void*>(rd.d3d.vp_root_sig),
             static_cast<void*>(rd.d3d.vp_vb), static_cast<void*>(rd.d3d.vs_cb));
    host_log(d3d12_log, "Initialization complete (%ux%u, %u buffers, pipeline=%s)\n", rd.d3d.width, rd.d3d.height, 2u,
             rd.d3d.pipeline_ready ? "ready" : "NOT ready");

    // The shader, pipeline and texture code reaches the device and the
    // translated path's root signature through its context.
    rsx_gpu_context gpu{rd.d3d.device, rd.d3d.vp_root_sig, wait_for_gpu, d3d12_frame_count};
    gpu.cmd_list = rd.d3d.cmd_list;
    gpu.srv_heap = rd.d3d.srv_heap;
    // A function rather than a value, because the index changes with every presented frame while
    // the context stays the same.
    gpu.frame_index = [] { return d3d12_rd().d3d.frame_index; };
    gpu.defer_release = d3d12_defer_release;
    gpu.rdoc_name = rd.rdoc.api ? d3d12_rdoc_name_text : nullptr;
    rsx_gpu_set_context(gpu);
    // The table is filled before its address is handed over, so the decoder never sees a
    // half-filled one.
    d3d12_ops_fill();
    rsx_set_backend(&rd.table);
    // Set only after everything above has succeeded: shutdown does nothing without it, and
    // release_started_renderer waits for the GPU only when it is set.
    rd.d3d.ready = 1;
    rd.d3d.fps_t0 = d3d12_tick_ms();
    host_log(d3d12_log, "Backend ready: %ux%u\n", rd.d3d.width, rd.d3d.height);
    return 0;
}

// Does nothing unless a start-up finished, so a second call returns at once. The flip hook and the
// RenderDoc library are not touched here; release_started_renderer takes care of them.
void rsx_d3d12_backend_shutdown()
{
    d3d12_renderer& rd = s_rd;
    if (!rd.d3d.ready)
        return;
    // Everything below destroys objects that submitted commands may still use, so the queue has to
    // drain first.
    wait_for_gpu();
    // The caches give up their objects while the device is still held, before release_objects
    // drops it.
    d3d12_targets_release_all();
    d3d12_replay_release_all();
    d3d12_defer_release_all();
    rsx_vp_default_release();
    rsx_fp_pipelines_release_all();
    rsx_defer_release_all();
    tex_cache_release_all();
    release_objects();
    // After release_objects, because the swap chain presents into this window and has to go first.
    d3d12_window_teardown(rd.d3d.hwnd);
    rd.d3d.hwnd = nullptr;
    // An empty context removes the pointers to the released device, command list and heap from the
    // shader and texture code.
    rsx_gpu_set_context(rsx_gpu_context{});
    rsx_set_backend(&s_no_backend);
    rd.d3d.ready = 0;
    host_log(d3d12_log, "Backend shut down\n");
}

namespace {

// Releases whatever a start-up created (also after a failed one), ends the
// window thread and uninstalls the table and the flip-mark hook: a stop, so
// that it runs before the renderer's record is made anew.
void release_started_renderer()
{
    d3d12_renderer& rd = s_rd;
    // Objects that a test put into d3d itself are the test's to release.
    if (s_st.began) {
        // A start-up that failed may lack the queue or the fence, so the wait is made only when it
        // ran to its end.
        if (rd.d3d.ready)
            wait_for_gpu();
        d3d12_replay_release_all();
        release_objects();
        if (rd.d3d.hwnd)
            d3d12_window_teardown(rd.d3d.hwnd);
        rd.d3d.hwnd = nullptr;
    }
    // Takes out the table only if it is this renderer's; another one, such as the empty table from
    // shutdown, stays installed.
    if (rsx_get_backend() == &rd.table)
        rsx_set_backend(nullptr);
    g_gcm_flip_passed_hook.store(nullptr);
    rsx_gpu_set_context(rsx_gpu_context{});
    // Closed after the device and its objects are gone. The api pointer cleared below leads into
    // this library and must not be used from here on.
    host_dynlib_close(s_st.rdoc_lib);
    // Also clears `began`, so running the stop again without a new start-up leaves d3d's objects
    // alone.
    s_st = startup_state{};
    rd.rdoc.api = nullptr;
    rd.rdoc.max = 0;
    rd.d3d.ready = 0;
}

} // namespace

// No separate reset function is given, since the stop already puts startup_state back to its
// initial values.
HOST_STATE_UNIT_STOP(d3d12_startup, host_floor::renderer, release_started_renderer, nullptr);

// The entries are matched to the structure's fields by position, so their order must follow its
// declaration. The table is a constant with static lifetime, and callers may keep the reference.
const rsx_d3d12_frontend& rsx_d3d12_frontend_get()
{
    static constexpr rsx_d3d12_frontend table{
        rsx_d3d12_backend_set_window_mode, rsx_d3d12_backend_init,      rsx_d3d12_backend_present,
        rsx_d3d12_backend_pump_messages,   rsx_d3d12_window_not_responding, rsx_d3d12_window_hidden,
        rsx_d3d12_composite_from_offscreen,
    };
    return table;
}
