// Dynamic state through the Vulkan executor, which records a scissor,
// viewport, stencil reference, blend factor, topology or vertex buffer only
// when it differs from what the command buffer already holds: repeated,
// changed and restored values each draw where they should, and a list starts
// from the defaults however the list before it ended.
#include "tests/gpu/gpu_vk_fixture.h"

namespace {

const char* k_vs = R"(
float4 main(float2 p : POSITION) : SV_Position { return float4(p, 0.5, 1.0); }
)";
const char* k_ps = R"(
cbuffer root : register(b0) { float4 colour; };
float4 main(float4 pos : SV_Position) : SV_Target0 { return colour; }
)";

constexpr uint32_t k_size = 8;
constexpr uint32_t R = 0xFF0000FFu, G = 0xFF00FF00u, B = 0xFFFF0000u, Y = 0xFF00FFFFu, K = 0xFF000000u;

struct GpuVkDynamicState : gpu_vk_fixture {
    gpu_root_signature* rs = nullptr;
    gpu_pipeline_state* pso = nullptr;
    gpu_resource* target = nullptr;
    gpu_resource* vb = nullptr;
    gpu_cpu_descriptor_handle rtv{};

    void SetUp() override
    {
        gpu_vk_fixture::SetUp();
        if (!device)
            return;
        gpu_blob* vs = compile(k_vs, "vs_5_0");
        gpu_blob* ps = compile(k_ps, "ps_5_0");
        ASSERT_TRUE(vs && ps);
        gpu_root_parameter p[1];
        p[0].parameter_type = gpu_root_parameter_type_32bit_constants;
        p[0].constants = {0, 0, 4};
        p[0].shader_visibility = gpu_shader_visibility_pixel;
        gpu_root_signature_desc rd{1, p, 0, nullptr, gpu_root_signature_flag_allow_input_assembler_input_layout};
        gpu_blob* blob = nullptr;
        ASSERT_EQ(gpu_serialize_root_signature(rd, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
        own(blob);
        ASSERT_EQ(device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs), gpu_ok);
        own(rs);
        gpu_input_element_desc pos{
            "POSITION", 0, gpu_format_r32g32_float, 0, 0, gpu_input_classification_per_vertex_data, 0};
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = rs;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
        pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
        pd.input_layout = {&pos, 1};
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = 1;
        pd.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
        ASSERT_EQ(device->create_graphics_pipeline_state(pd, &pso), gpu_ok);
        own(pso);
        target = texture(k_size, k_size, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target,
                         gpu_state_render_target);
        gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, 1, false);
        rtv = rtvs->get_cpu_descriptor_handle_for_heap_start();
        device->create_render_target_view(target, nullptr, rtv);
        // Two triangles: over the whole target at offset 0, over its left half alone at offset 64.
        vb = buffer(gpu_heap_type_upload, 256, gpu_state_generic_read);
        float* v = nullptr;
        vb->map(0, nullptr, reinterpret_cast<void**>(&v));
        const float whole[6] = {-1, -1, -1, 3, 3, -1}, left[6] = {-3, -1, 0, 3, 0, -1};
        memcpy(v, whole, sizeof whole);
        memcpy(v + 16, left, sizeof left);
    }

    void begin()
    {
        const float black[4] = {0, 0, 0, 1};
        list->clear_render_target_view(rtv, black, 0, nullptr);
        list->om_set_render_targets(1, &rtv, false, nullptr);
        list->set_graphics_root_signature(rs);
        list->set_pipeline_state(pso);
        list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
        gpu_viewport vp{0, 0, float(k_size), float(k_size), 0, 1};
        list->rs_set_viewports(1, &vp);
        vertices(0);
    }

    void vertices(uint64_t offset)
    {
        gpu_vertex_buffer_view vbv{vb->get_gpu_virtual_address() + offset, 64, 8};
        list->ia_set_vertex_buffers(0, 1, &vbv);
    }

    void scissor(int32_t l, int32_t t, int32_t r, int32_t b)
    {
        gpu_rect sc{l, t, r, b};
        list->rs_set_scissor_rects(1, &sc);
    }

    void draw(uint32_t rgba)
    {
        float c[4];
        for (int i = 0; i < 4; i++)
            c[i] = float((rgba >> (8 * i)) & 0xFF) / 255.0f;
        list->set_graphics_root_32bit_constants(0, 4, c, 0);
        list->draw_instanced(3, 1, 0, 0);
    }

    // Texels of the target's row `y` (the list is run and reopened).
    std::vector<uint32_t> row(uint32_t y)
    {
        barrier(list, target, gpu_state_render_target, gpu_state_copy_source);
        std::vector<uint8_t> px = read_rgba8(target, k_size, k_size);
        barrier(list, target, gpu_state_copy_source, gpu_state_render_target);
        std::vector<uint32_t> out(k_size);
        if (px.size() == size_t(k_size) * k_size * 4)
            memcpy(out.data(), &px[size_t(y) * k_size * 4], k_size * 4);
        return out;
    }
};

TEST_F(GpuVkDynamicState, RepeatedChangedAndRestoredStateEachDrawWhereTheyShould)
{
    ASSERT_TRUE(rs && pso && target && vb);
    begin();
    scissor(0, 0, 4, 8);
    draw(R);
    scissor(0, 0, 4, 8);   // repeated: the next draw still keeps to the left half
    draw(G);
    scissor(4, 0, 8, 8);
    draw(B);
    scissor(4, 0, 6, 8);
    scissor(0, 0, 2, 8);   // the last of several before a draw counts
    vertices(64);          // the left half only, then the whole again
    draw(Y);
    vertices(0);
    scissor(7, 0, 8, 8);
    draw(R);
    EXPECT_EQ(row(4), (std::vector<uint32_t>{Y, Y, G, G, B, B, B, R}));

    // A new list starts from the defaults: the scissor the last list ended
    // with, set again, is recorded again and the draw keeps to it.
    begin();
    scissor(7, 0, 8, 8);
    draw(G);
    EXPECT_EQ(row(4), (std::vector<uint32_t>{K, K, K, K, K, K, K, G}));
}

}  // namespace
