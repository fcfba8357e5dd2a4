// Draw state through the Vulkan executor: depth and stencil tests, the blend
// factor, two render targets with pipelines of one and two targets, root
// constants, a static sampler, descriptor tables read when the list executes,
// and pipelines built on several threads at once.
#include "tests/gpu/gpu_vk_fixture.h"

#include <thread>

namespace {

// The depth comes from the vertex, so each quad sets its own. The texture coordinate maps clip x
// and y from -1..1 to 0..1.
const char* k_vs = R"(
struct vs_out { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
vs_out main(float3 p : POSITION) {
    vs_out o;
    o.pos = float4(p, 1.0);
    o.uv = p.xy * 0.5 + 0.5;
    return o;
}
)";

// Target 0 gets the root constants and target 1 the sampled texture, so one draw tests both
// bindings separately. A pipeline with a single target drops the second output.
const char* k_ps = R"(
cbuffer root : register(b0) { float4 colour; };
Texture2D tex : register(t0);
SamplerState smp : register(s0);
struct ps_out { float4 c0 : SV_Target0; float4 c1 : SV_Target1; };
ps_out main(float4 pos : SV_Position, float2 uv : TEXCOORD0) {
    ps_out o;
    o.c0 = colour;
    o.c1 = tex.Sample(smp, uv);
    return o;
}
)";

// A clip coordinate x lands at pixel (x + 1) * 16, so the quad edges at -0.5 and 0.5 fall on
// columns 8 and 24.
constexpr uint32_t k_size = 32;

// SetUp compiles one shader pair and builds one root signature. The tests start from base_desc(),
// change the state they are about and build from the result, so what differs between their
// pipelines is visible in the test itself.
struct GpuVkDraw : gpu_vk_fixture {
    gpu_blob* vs = nullptr;
    gpu_blob* ps = nullptr;
    gpu_root_signature* rs = nullptr;
    // Kept as a member because base_desc() stores its address in the description it returns. A
    // local there would be gone before the pipeline is created.
    gpu_input_element_desc position{
        "POSITION", 0, gpu_format_r32g32b32_float, 0, 0, gpu_input_classification_per_vertex_data, 0};

    // Root constants b0 (4 values), a table of t0, and s0 as a static sampler.
    void SetUp() override
    {
        gpu_vk_fixture::SetUp();
        // The shaders and the root signature stay null in this case, and the tests assert on them
        // before use.
        if (!device)
            return;
        vs = compile(k_vs, "vs_5_0");
        ps = compile(k_ps, "ps_5_0");
        gpu_descriptor_range srv{gpu_descriptor_range_type_srv, 1, 0, 0, gpu_descriptor_range_offset_append};
        // The order fixes the indices used when recording: parameter 0 takes the constants and
        // parameter 1 the table. The table's type is left at the structure's default.
        gpu_root_parameter p[2];
        p[0].parameter_type = gpu_root_parameter_type_32bit_constants;
        // Register 0, space 0 and four 32-bit values, the size of the float4 in the shader's
        // constant buffer.
        p[0].constants = {0, 0, 4};
        p[0].shader_visibility = gpu_shader_visibility_pixel;
        p[1].descriptor_table = {1, &srv};
        p[1].shader_visibility = gpu_shader_visibility_pixel;
        gpu_static_sampler_desc s;
        s.filter = gpu_filter_min_mag_mip_point;
        s.shader_visibility = gpu_shader_visibility_pixel;
        gpu_root_signature_desc d{2, p, 1, &s, gpu_root_signature_flag_allow_input_assembler_input_layout};
        gpu_blob* blob = nullptr;
        ASSERT_EQ(gpu_serialize_root_signature(d, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
        own(blob);
        ASSERT_EQ(device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs), gpu_ok);
        own(rs);
    }

    // The result points into vs, ps and position and holds no copies of them, so it is usable only
    // while the fixture's members are alive.
    gpu_graphics_pipeline_state_desc base_desc(uint32_t targets)
    {
        gpu_graphics_pipeline_state_desc d;
        d.root_signature = rs;
        d.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        d.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
        d.rasterizer_state.cull_mode = gpu_cull_mode_none;
        d.input_layout = {&position, 1};
        d.primitive_topology_type = gpu_primitive_topology_type_triangle;
        d.num_render_targets = targets;
        for (uint32_t i = 0; i < targets; i++)
            d.rtv_formats[i] = gpu_format_r8g8b8a8_unorm;
        // The depth format is set even for pipelines that test neither depth nor stencil, because
        // they draw while the depth view is bound and the formats have to match it.
        d.dsv_format = gpu_format_d24_unorm_s8_uint;
        return d;
    }

    // A failed build is reported here and gives null, without ending the test. Callers that need
    // the pipeline have to check the pointer themselves.
    gpu_pipeline_state* pipeline(const gpu_graphics_pipeline_state_desc& d)
    {
        gpu_pipeline_state* p = nullptr;
        EXPECT_EQ(device->create_graphics_pipeline_state(d, &p), gpu_ok);
        return p ? own(p) : nullptr;
    }

    // Writes the texel into the shared upload buffer and records its copy. The buffer must keep
    // those bytes until the list has executed, so each texture needs its own `at`, clear of
    // whatever else the test stores there.
    gpu_resource* one_texel(uint32_t rgba, gpu_resource* upload, uint64_t at)
    {
        gpu_resource* t = texture(1, 1, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_copy_dest);
        uint8_t* u = nullptr;
        upload->map(0, nullptr, reinterpret_cast<void**>(&u));
        memcpy(u + at, &rgba, 4);
        gpu_placed_subresource_footprint fp;
        device->get_copyable_footprints(t->get_desc(), 0, 1, at, &fp, nullptr, nullptr, nullptr);
        gpu_texture_copy_location dst{t, gpu_texture_copy_type_subresource_index, {}, 0};
        gpu_texture_copy_location src{upload, gpu_texture_copy_type_placed_footprint, fp, 0};
        list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        barrier(list, t, gpu_state_copy_dest, gpu_state_pixel_shader_resource);
        return t;
    }
};

// Rows lie `pitch` bytes apart. With a pitch of 256, texel (4, 8) is at byte 8 * 256 + 4 * 4 =
// 2064.
uint32_t texel(const uint8_t* base, uint32_t pitch, uint32_t x, uint32_t y)
{
    uint32_t v;
    memcpy(&v, base + size_t(y) * pitch + 4 * x, 4);
    return v;   // bytes R, G, B, A from the low end
}

// Three quads are drawn in order, each depending on what the ones before it left: A lays down
// depth and stencil, B is tested against A's depth, and C against A's stencil. Six probes then
// cover each combination of the column ranges and the two halves.
TEST_F(GpuVkDraw, DepthStencilBlendFactorTwoTargetsAndTablesReadAtExecution)
{
    ASSERT_TRUE(vs && ps && rs);
    // A: two targets, depth less-write, stencil always-replace.
    gpu_graphics_pipeline_state_desc da = base_desc(2);
    da.depth_stencil_state.depth_enable = true;
    da.depth_stencil_state.depth_write_mask = gpu_depth_write_mask_all;
    da.depth_stencil_state.depth_func = gpu_comparison_func_less;
    da.depth_stencil_state.stencil_enable = true;
    // The operations apply in turn to a stencil failure, a depth failure and a pass. Where A is
    // drawn, the stencil takes the reference value, and elsewhere it keeps the cleared 0.
    da.depth_stencil_state.front_face = {gpu_stencil_op_keep, gpu_stencil_op_keep, gpu_stencil_op_replace,
                                         gpu_comparison_func_always};
    // Nothing is culled, so a triangle may count as front or back facing. Giving both faces the
    // same operations makes the winding of the quads irrelevant.
    da.depth_stencil_state.back_face = da.depth_stencil_state.front_face;
    // B: one target (while two are bound), blended by the blend factor, depth less.
    gpu_graphics_pipeline_state_desc db = base_desc(1);
    // B leaves stencil testing off, so it does not mark the stencil. That is why C later fails in
    // the columns that only B covered.
    db.depth_stencil_state.depth_enable = true;
    db.depth_stencil_state.depth_func = gpu_comparison_func_less;
    gpu_render_target_blend_desc& b = db.blend_state.render_target[0];
    b.blend_enable = true;
    // With a factor of 0.5 the result is half the source plus half the target. Green (0, 1, 0, 1)
    // over a cleared target gives 0.5 in green and alpha, which is stored as 0x80, hence
    // 0x80008000.
    b.src_blend = b.src_blend_alpha = gpu_blend_blend_factor;
    b.dest_blend = b.dest_blend_alpha = gpu_blend_inv_blend_factor;
    // C: one target, no depth test, stencil equal to the reference.
    gpu_graphics_pipeline_state_desc dc = base_desc(1);
    // The stencil must equal the reference, and all three operations keep it, so C reads the marks
    // without changing them. Its depth of 0.1 plays no part because depth testing is off.
    dc.depth_stencil_state.stencil_enable = true;
    dc.depth_stencil_state.front_face = {gpu_stencil_op_keep, gpu_stencil_op_keep, gpu_stencil_op_keep,
                                         gpu_comparison_func_equal};
    dc.depth_stencil_state.back_face = dc.depth_stencil_state.front_face;
    gpu_pipeline_state* pa = pipeline(da);
    gpu_pipeline_state* pb = pipeline(db);
    gpu_pipeline_state* pc = pipeline(dc);
    ASSERT_TRUE(pa && pb && pc);

    // One buffer holds everything uploaded: a texel at byte 0, another at 512, and the vertices
    // from 1024 on.
    gpu_resource* up = buffer(gpu_heap_type_upload, 8192, gpu_state_generic_read);
    gpu_resource* grey = one_texel(0xFF808080u, up, 0);
    gpu_resource* white = one_texel(0xFFFFFFFFu, up, 512);
    // Quads as triangle lists: A over x < 0.5, B over x > -0.5 behind A, C over the top half.
    const float quads[3][6][3] = {
        {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {0.5f, 1, 0.5f}, {-1, -1, 0.5f}, {0.5f, 1, 0.5f}, {0.5f, -1, 0.5f}},
        {{-0.5f, -1, 0.7f}, {-0.5f, 1, 0.7f}, {1, 1, 0.7f}, {-0.5f, -1, 0.7f}, {1, 1, 0.7f}, {1, -1, 0.7f}},
        {{-1, 0, 0.1f}, {-1, 1, 0.1f}, {1, 1, 0.1f}, {-1, 0, 0.1f}, {1, 1, 0.1f}, {1, 0, 0.1f}},
    };
    uint8_t* u = nullptr;
    up->map(0, nullptr, reinterpret_cast<void**>(&u));
    // The three quads of six vertices take 3 * 6 * 12 = 216 bytes. They are stored back to back,
    // so they start at vertices 0, 6 and 12, the start values of the three draws.
    memcpy(u + 1024, quads, sizeof quads);

    gpu_resource* rt[2];
    gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, 2, false);
    gpu_descriptor_heap* dsvs = heap(gpu_descriptor_heap_type_dsv, 1, false);
    gpu_descriptor_heap* srvs = heap(gpu_descriptor_heap_type_cbv_srv_uav, 4, true);
    gpu_cpu_descriptor_handle rtv[2];
    for (int i = 0; i < 2; i++) {
        rt[i] = texture(k_size, k_size, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target,
                        gpu_state_render_target);
        rtv[i] = {rtvs->get_cpu_descriptor_handle_for_heap_start().ptr +
                  i * device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv)};
        device->create_render_target_view(rt[i], nullptr, rtv[i]);
    }
    // The resource is typeless and the view below names the depth-stencil format, the one
    // base_desc() gives the pipelines.
    gpu_resource* ds = texture(k_size, k_size, gpu_format_r24g8_typeless, 1, 1, gpu_resource_flag_allow_depth_stencil,
                               gpu_state_depth_write);
    gpu_depth_stencil_view_desc dd;
    dd.format = gpu_format_d24_unorm_s8_uint;
    gpu_cpu_descriptor_handle dsv = dsvs->get_cpu_descriptor_handle_for_heap_start();
    device->create_depth_stencil_view(ds, &dd, dsv);
    gpu_shader_resource_view_desc sd;
    sd.format = gpu_format_r8g8b8a8_unorm;
    gpu_cpu_descriptor_handle srv0 = srvs->get_cpu_descriptor_handle_for_heap_start();
    // Grey is a decoy. The list is recorded while slot 0 holds it, and if the table were read at
    // that point, target 1 would show 0xFF808080 instead of white.
    device->create_shader_resource_view(grey, &sd, srv0);

    const float zero[4] = {0, 0, 0, 0};
    // Both targets stay bound for all three draws, though B and C write only the first. Target 1
    // must therefore keep what A drew, or the cleared zero.
    list->om_set_render_targets(2, rtv, false, &dsv);
    list->clear_render_target_view(rtv[0], zero, 0, nullptr);
    list->clear_render_target_view(rtv[1], zero, 0, nullptr);
    // Depth 1 lets A and B pass wherever nothing nearer was drawn, and stencil 0 differs from the
    // reference of 5.
    list->clear_depth_stencil_view(dsv, gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 0, 0, nullptr);
    gpu_viewport vp{0, 0, float(k_size), float(k_size), 0, 1};
    gpu_rect sc{0, 0, int32_t(k_size), int32_t(k_size)};
    list->rs_set_viewports(1, &vp);
    list->rs_set_scissor_rects(1, &sc);
    list->set_graphics_root_signature(rs);
    list->set_descriptor_heaps(1, &srvs);
    list->set_graphics_root_descriptor_table(1, srvs->get_gpu_descriptor_handle_for_heap_start());
    list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    gpu_vertex_buffer_view vbv{up->get_gpu_virtual_address() + 1024, sizeof quads, 12};
    list->ia_set_vertex_buffers(0, 1, &vbv);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    list->set_pipeline_state(pa);
    // The reference is set once and is still 5 when C compares against it, so no second call comes
    // before that draw.
    list->om_set_stencil_ref(5);
    // The same root constants are overwritten before each draw, so each draw has to keep the
    // colour that was set when it was recorded.
    list->set_graphics_root_32bit_constants(0, 4, red, 0);
    list->draw_instanced(6, 1, 0, 0);
    list->set_pipeline_state(pb);
    // The factor is list state and not part of the pipeline. It affects B alone, since A and C do
    // not blend.
    list->om_set_blend_factor(half);
    list->set_graphics_root_32bit_constants(0, 4, green, 0);
    list->draw_instanced(6, 1, 6, 0);
    list->set_pipeline_state(pc);
    list->set_graphics_root_32bit_constants(0, 4, blue, 0);
    // C spans clip y from 0 to 1. Clip y points up while rows count down, so this is rows 0 to 15.
    list->draw_instanced(6, 1, 12, 0);

    gpu_placed_subresource_footprint fp[2];
    uint64_t total = 0;
    device->get_copyable_footprints(rt[0]->get_desc(), 0, 1, 0, &fp[0], nullptr, nullptr, &total);
    fp[1] = fp[0];
    // The targets are alike, so one footprint serves for both once the second is moved behind the
    // first. A placed copy needs an offset that is a multiple of 512, and a total of 8064, for
    // example, rounds up to 8192.
    fp[1].offset = (total + 511) / 512 * 512;
    gpu_resource* rb = buffer(gpu_heap_type_readback, fp[1].offset + total, gpu_state_copy_dest);
    for (int i = 0; i < 2; i++) {
        // The targets were just drawn to and must change state before they can be a copy source.
        barrier(list, rt[i], gpu_state_render_target, gpu_state_copy_source);
        gpu_texture_copy_location dst{rb, gpu_texture_copy_type_placed_footprint, fp[i], 0};
        gpu_texture_copy_location src{rt[i], gpu_texture_copy_type_subresource_index, {}, 0};
        list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
    }
    // Recording ends before the view is replaced, so the list cannot have picked up white while
    // being recorded.
    ASSERT_EQ(list->close(), gpu_ok);
    // Tables are read when the list executes: the view written now is the one sampled.
    device->create_shader_resource_view(white, &sd, srv0);
    queue->execute_command_lists(1, &list);
    // The mapped bytes are valid only after the copies have run on the GPU.
    wait_idle();

    uint8_t* p = nullptr;
    ASSERT_EQ(rb->map(0, nullptr, reinterpret_cast<void**>(&p)), gpu_ok);
    const uint8_t* t0 = p + fp[0].offset;
    const uint8_t* t1 = p + fp[1].offset;
    uint32_t pitch = fp[0].footprint.row_pitch;
    // Columns 0 to 7 belong to A alone, 8 to 23 to both A and B, and 24 to 31 to B alone. The
    // probes at x = 4, 20 and 28 lie inside these ranges and y = 8 and 24 inside the halves, well
    // away from the edges.
    struct probe {
        uint32_t x, y, rt0, rt1;
        const char* why;
    } probes[] = {
        {4, 8, 0xFFFF0000u, 0xFFFFFFFFu, "top left: C passes the stencil A wrote"},
        {20, 8, 0xFFFF0000u, 0xFFFFFFFFu, "top middle: C passes the stencil A wrote"},
        {28, 8, 0x80008000u, 0x00000000u, "top right: B blended by the factor, C fails the stencil"},
        {4, 24, 0xFF0000FFu, 0xFFFFFFFFu, "bottom left: A alone"},
        {20, 24, 0xFF0000FFu, 0xFFFFFFFFu, "bottom middle: B behind A fails the depth test"},
        {28, 24, 0x80008000u, 0x00000000u, "bottom right: B blended, one target only"},
    };
    for (const probe& q : probes) {
        EXPECT_EQ(texel(t0, pitch, q.x, q.y), q.rt0) << q.why << " (target 0)";
        EXPECT_EQ(texel(t1, pitch, q.x, q.y), q.rt1) << q.why << " (target 1)";
    }
    rb->unmap(0, nullptr);
}

// Four threads call into the same device with the same shaders and root signature, which they only
// read. Each writes its own row of the two arrays, so the test needs no lock.
TEST_F(GpuVkDraw, PipelinesBuildOnSeveralThreadsAtOnce)
{
    ASSERT_TRUE(vs && ps && rs);
    constexpr int k_threads = 4, k_each = 6;
    gpu_pipeline_state* made[k_threads][k_each] = {};
    gpu_result results[k_threads][k_each] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_each; i++) {
                // The low bit of i alternates one and two targets, its second bit turns depth on
                // for i = 2 and 3, and blending follows the parity of t + i. Threads 0 and 2
                // therefore build the same series, as do 1 and 3, so equal descriptions can be in
                // work at the same moment.
                gpu_graphics_pipeline_state_desc d = base_desc(1 + (i & 1));
                d.blend_state.render_target[0].blend_enable = (t + i) & 1;
                d.blend_state.render_target[0].src_blend = gpu_blend_src_alpha;
                d.blend_state.render_target[0].dest_blend = gpu_blend_inv_src_alpha;
                d.depth_stencil_state.depth_enable = i & 2;
                // The call goes to the device directly, so own() is not used from several threads,
                // and the result is stored for checking later.
                results[t][i] = device->create_graphics_pipeline_state(d, &made[t][i]);
            }
        });
    // The threads refer to the arrays and to the fixture by reference, so they must end before the
    // results are read and before the arrays go out of scope.
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < k_threads; t++)
        for (int i = 0; i < k_each; i++) {
            EXPECT_EQ(results[t][i], gpu_ok) << "thread " << t << " pipeline " << i;
            // These pipelines were not passed to own(), so the test drops its reference itself. A
            // failed build leaves a null entry to skip.
            if (made[t][i])
                made[t][i]->release();
        }
}

// Vulkan leaves a point's size undefined unless the vertex shader writes it;
// the layer's points are one pixel, as its callers' shaders assume. The fixture
// fails the test on any message of the validation layer.
TEST_F(GpuVkDraw, APointPipelineFromAShaderThatLeavesThePointSizeIsValid)
{
    ASSERT_TRUE(vs && ps && rs);
    gpu_graphics_pipeline_state_desc d = base_desc(2);
    // Building is enough here, and nothing is drawn. Lines go through the same path with the same
    // shader, which checks a second topology type that is not a triangle.
    for (gpu_primitive_topology_type t : {gpu_primitive_topology_type_point, gpu_primitive_topology_type_line}) {
        d.primitive_topology_type = t;
        EXPECT_NE(pipeline(d), nullptr) << "topology type " << t;
    }
}

// The pixel shader reads b0, t0 and s0, but the signature built here offers just b0. Creating the
// pipeline must be refused, and the caller must be left with no object.
TEST_F(GpuVkDraw, AShaderRegisterMissingFromTheRootSignatureFailsThePipeline)
{
    ASSERT_TRUE(vs && ps);
    gpu_root_parameter p;
    p.parameter_type = gpu_root_parameter_type_32bit_constants;
    p.constants = {0, 0, 4};
    p.shader_visibility = gpu_shader_visibility_pixel;
    gpu_root_signature_desc d{1, &p, 0, nullptr, gpu_root_signature_flag_allow_input_assembler_input_layout};
    gpu_blob* blob = nullptr;
    ASSERT_EQ(gpu_serialize_root_signature(d, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
    own(blob);
    gpu_root_signature* bare = nullptr;
    ASSERT_EQ(device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &bare), gpu_ok);
    own(bare);
    // The description starts out with the fixture's full signature, and replacing that one field
    // is the only difference from a description that builds.
    gpu_graphics_pipeline_state_desc pd = base_desc(2);
    pd.root_signature = bare;   // no t0, no s0
    gpu_pipeline_state* pso = nullptr;
    EXPECT_EQ(device->create_graphics_pipeline_state(pd, &pso), gpu_e_invalidarg);
    // The pointer must still be null after the failure, so a caller that tests it does not go on
    // to use a pipeline that was never made.
    EXPECT_EQ(pso, nullptr);
    // The message can be examined only when the info queue exists. The error code above is checked
    // either way.
    if (info) {
        std::string text = validation_errors();
        EXPECT_NE(text.find("which the root signature does not offer"), std::string::npos) << text;
        // The message was expected, so it is removed before the fixture's own check, which would
        // otherwise fail the test because of it.
        info->clear_stored_messages();
    }
}

}  // namespace
