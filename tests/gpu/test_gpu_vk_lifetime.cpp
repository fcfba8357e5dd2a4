// Objects a recorded list uses, released by the caller before the list runs
// (the caller's fault on Direct3D 12): the Vulkan executor keeps what the list
// names alive until the list is reset, so the list still runs as recorded, and
// a descriptor of a released resource reads as a null view. Under
// AddressSanitizer a use of freed memory fails these tests.
#include "tests/gpu/gpu_vk_fixture.h"

namespace {

const char* k_vs = R"(
float4 main(float2 p : POSITION) : SV_Position { return float4(p, 0.5, 1.0); }
)";
const char* k_ps = R"(
Texture2D tex : register(t0);
SamplerState smp : register(s0);
float4 main(float4 pos : SV_Position) : SV_Target0 { return tex.Load(int3(0, 0, 0)) + float4(0.25, 0, 0, 1); }
)";

struct GpuVkLifetime : gpu_vk_fixture {
    // An 8x8 render target with its view in a heap of its own, neither owned
    // by the fixture: the test releases them.
    gpu_resource* target = nullptr;
    gpu_descriptor_heap* rtvs = nullptr;
    gpu_cpu_descriptor_handle rtv{};

    void make_target()
    {
        gpu_heap_properties hp{gpu_heap_type_default};
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_texture2d;
        d.width = 8;
        d.height = 8;
        d.format = gpu_format_r8g8b8a8_unorm;
        d.flags = gpu_resource_flag_allow_render_target;
        ASSERT_EQ(device->create_committed_resource(hp, 0, d, gpu_state_render_target, nullptr, &target), gpu_ok);
        gpu_descriptor_heap_desc hd{gpu_descriptor_heap_type_rtv, 1, 0, 0};
        ASSERT_EQ(device->create_descriptor_heap(hd, &rtvs), gpu_ok);
        rtv = rtvs->get_cpu_descriptor_handle_for_heap_start();
        device->create_render_target_view(target, nullptr, rtv);
    }

    // Copies the target's texel (0, 0) into a readback buffer the fixture owns.
    gpu_resource* copy_out_first_texel()
    {
        gpu_placed_subresource_footprint fp;
        uint64_t total = 0;
        device->get_copyable_footprints(target->get_desc(), 0, 1, 0, &fp, nullptr, nullptr, &total);
        gpu_resource* rb = buffer(gpu_heap_type_readback, total, gpu_state_copy_dest);
        record_copy_out(list, target, rb, fp);
        return rb;
    }

    // Error messages of the info queue, then none stored (the fixture's end check
    // would count them as validation errors).
    std::string take_errors()
    {
        std::string e = validation_errors();
        if (info)
            info->clear_stored_messages();
        return e;
    }
};

TEST_F(GpuVkLifetime, ATargetReleasedAfterRecordingIsClearedAndCopiedWhenTheListRuns)
{
    make_target();
    const float green[4] = {0, 1, 0, 1};
    list->clear_render_target_view(rtv, green, 0, nullptr);
    gpu_resource* rb = copy_out_first_texel();
    EXPECT_EQ(target->release(), 1u) << "the caller's last reference: the list holds another until it is reset";
    EXPECT_EQ(rtvs->release(), 0u) << "a heap of views only: the list copied the view it names";
    target = nullptr;
    run_list();   // the list still names both
    EXPECT_EQ(word_at(rb), 0xFF00FF00u);
}

TEST_F(GpuVkLifetime, PipelineRootSignatureHeapsAndBuffersReleasedBeforeExecutionStillDraw)
{
    make_target();
    gpu_blob* vs = compile(k_vs, "vs_5_0");
    gpu_blob* ps = compile(k_ps, "ps_5_0");
    ASSERT_TRUE(vs && ps);
    gpu_descriptor_range srv{gpu_descriptor_range_type_srv, 1, 0, 0, gpu_descriptor_range_offset_append};
    gpu_root_parameter p[1];
    p[0].descriptor_table = {1, &srv};
    p[0].shader_visibility = gpu_shader_visibility_pixel;
    gpu_static_sampler_desc s;
    s.shader_visibility = gpu_shader_visibility_pixel;
    gpu_root_signature_desc rd{1, p, 1, &s, gpu_root_signature_flag_allow_input_assembler_input_layout};
    gpu_blob* blob = nullptr;
    ASSERT_EQ(gpu_serialize_root_signature(rd, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
    own(blob);
    gpu_root_signature* rs = nullptr;
    ASSERT_EQ(device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs), gpu_ok);
    gpu_input_element_desc pos{"POSITION", 0, gpu_format_r32g32_float, 0, 0, gpu_input_classification_per_vertex_data,
                               0};
    gpu_graphics_pipeline_state_desc pd;
    pd.root_signature = rs;
    pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
    pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
    pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
    pd.input_layout = {&pos, 1};
    pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
    pd.num_render_targets = 1;
    pd.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
    gpu_pipeline_state* pso = nullptr;
    ASSERT_EQ(device->create_graphics_pipeline_state(pd, &pso), gpu_ok);

    // A full-screen triangle from an upload buffer; the table's one view is of a
    // texture released before the list runs (it then reads zero).
    gpu_heap_properties up{gpu_heap_type_upload};
    gpu_resource_desc bd;
    bd.dimension = gpu_resource_dimension_buffer;
    bd.width = 256;
    bd.layout = gpu_texture_layout_row_major;
    gpu_resource* vb = nullptr;
    ASSERT_EQ(device->create_committed_resource(up, 0, bd, gpu_state_generic_read, nullptr, &vb), gpu_ok);
    float* v = nullptr;
    vb->map(0, nullptr, reinterpret_cast<void**>(&v));
    const float tri[6] = {-1, -1, -1, 3, 3, -1};
    memcpy(v, tri, sizeof tri);
    gpu_resource* tex = texture(1, 1, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_pixel_shader_resource);
    owned.pop_back();   // released below
    gpu_descriptor_heap* srvs = nullptr;
    gpu_descriptor_heap_desc hd{gpu_descriptor_heap_type_cbv_srv_uav, 1, gpu_descriptor_heap_flag_shader_visible, 0};
    ASSERT_EQ(device->create_descriptor_heap(hd, &srvs), gpu_ok);
    device->create_shader_resource_view(tex, nullptr, srvs->get_cpu_descriptor_handle_for_heap_start());

    const float black[4] = {0, 0, 0, 1};
    list->clear_render_target_view(rtv, black, 0, nullptr);
    list->om_set_render_targets(1, &rtv, false, nullptr);
    gpu_viewport vp{0, 0, 8, 8, 0, 1};
    gpu_rect sc{0, 0, 8, 8};
    list->rs_set_viewports(1, &vp);
    list->rs_set_scissor_rects(1, &sc);
    list->set_graphics_root_signature(rs);
    list->set_pipeline_state(pso);
    list->set_descriptor_heaps(1, &srvs);
    list->set_graphics_root_descriptor_table(0, srvs->get_gpu_descriptor_handle_for_heap_start());
    list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    gpu_vertex_buffer_view vbv{vb->get_gpu_virtual_address(), 256, 8};
    list->ia_set_vertex_buffers(0, 1, &vbv);
    list->draw_instanced(3, 1, 0, 0);
    gpu_resource* rb = copy_out_first_texel();
    for (gpu_object* o : std::initializer_list<gpu_object*>{pso, rs, vb, srvs, tex, target, rtvs})
        o->release();
    target = nullptr;
    run_list();
    EXPECT_EQ(word_at(rb), 0xFF000040u) << "the draw ran, reading zero for the released texture";
    if (info) {
        EXPECT_NE(take_errors().find("released resource"), std::string::npos) << "the table's stale view is reported";
    }
}

}  // namespace
