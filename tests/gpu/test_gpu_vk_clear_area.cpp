// A clear through the Vulkan executor while a rendering instance is open over
// targets of different sizes: the instance's area is the smallest target's,
// yet a clear of a larger bound view clears the whole view, as on Direct3D.
#include "tests/gpu/gpu_vk_fixture.h"

namespace {

// Builds one triangle from the vertex id alone, so no vertex buffer is bound. Ids 0, 1 and 2 give
// p = (0,0), (2,0) and (0,2), hence the corners (-1,1), (3,1) and (-1,-3), which cover the whole
// viewport.
const char* k_vs = R"(
float4 main(uint id : SV_VertexID) : SV_Position
{
    float2 p = float2((id << 1) & 2, id & 2);
    return float4(p * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.5, 1.0);
}
)";
// Writes blue to slot 0 only; the check at the end looks at the texture in slot 1, where blue is
// never an expected colour.
const char* k_ps = R"(
float4 main(float4 pos : SV_Position) : SV_Target0 { return float4(0, 0, 1, 1); }
)";

using GpuVkClearArea = gpu_vk_fixture;

TEST_F(GpuVkClearArea, AClearInsideASmallerInstanceClearsTheWholeView)
{
    gpu_blob* vs = compile(k_vs, "vs_5_0");
    gpu_blob* ps = compile(k_ps, "ps_5_0");
    ASSERT_TRUE(vs && ps);
    gpu_root_signature_desc rd{};
    gpu_blob* blob = nullptr;
    ASSERT_EQ(gpu_serialize_root_signature(rd, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
    own(blob);
    gpu_root_signature* rs = nullptr;
    ASSERT_EQ(device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs), gpu_ok);
    own(rs);
    gpu_graphics_pipeline_state_desc pd;
    pd.root_signature = rs;
    pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
    pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
    pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
    pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
    // Both slots are declared because the draw binds two targets; the count and formats have to
    // match the bound views.
    pd.num_render_targets = 2;
    pd.rtv_formats[0] = pd.rtv_formats[1] = gpu_format_r8g8b8a8_unorm;
    gpu_pipeline_state* pso = nullptr;
    ASSERT_EQ(device->create_graphics_pipeline_state(pd, &pso), gpu_ok);
    own(pso);

    constexpr uint32_t SMALL = 8, BIG = 16;
    gpu_resource* small = texture(SMALL, SMALL, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target,
                                  gpu_state_render_target);
    gpu_resource* big = texture(BIG, BIG, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target,
                                gpu_state_render_target);
    gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, 2, false);
    gpu_cpu_descriptor_handle rtv[2] = {rtvs->get_cpu_descriptor_handle_for_heap_start(),
                                        rtvs->get_cpu_descriptor_handle_for_heap_start()};
    rtv[1].ptr += device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv);
    device->create_render_target_view(small, nullptr, rtv[0]);
    device->create_render_target_view(big, nullptr, rtv[1]);

    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    // Gives the big texture a known colour that differs from the final one, so texels missed by
    // the later clear stand out as red.
    list->clear_render_target_view(rtv[1], red, 0, nullptr);
    // A draw opens an instance over both targets: its area is the small one's.
    list->om_set_render_targets(2, rtv, false, nullptr);
    // Viewport and scissor stay at 8x8, which lies inside both targets.
    gpu_viewport vp{0, 0, float(SMALL), float(SMALL), 0, 1};
    const gpu_rect sc{0, 0, int32_t(SMALL), int32_t(SMALL)};
    list->rs_set_viewports(1, &vp);
    list->rs_set_scissor_rects(1, &sc);
    list->set_graphics_root_signature(rs);
    list->set_pipeline_state(pso);
    list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    list->draw_instanced(3, 1, 0, 0);
    // Targets are not rebound between the draw and this clear, so it arrives while the draw's
    // instance is still open. Without rectangles it has to reach all 16x16 texels; cut to the 8x8
    // area, it would leave (8,0) red.
    list->clear_render_target_view(rtv[1], green, 0, nullptr);
    barrier(list, big, gpu_state_render_target, gpu_state_copy_source);
    const std::vector<uint8_t> px = read_rgba8(big, BIG, BIG);
    // The loop below reads raw bytes up to offset 1024, so a short result must stop the test here.
    ASSERT_EQ(px.size(), size_t(BIG) * BIG * 4);
    for (uint32_t y = 0; y < BIG; ++y)
        for (uint32_t x = 0; x < BIG; ++x) {
            uint32_t v;
            memcpy(&v, &px[(size_t(y) * BIG + x) * 4], 4);
            // Green is stored as the bytes 00 FF 00 FF, which a little-endian load turns into
            // 0xFF00FF00.
            EXPECT_EQ(v, 0xFF00FF00u) << x << "," << y;
        }
}

} // namespace
