// A 32-bit float depth texture with its stencil plane through the Vulkan
// executor: a depth-tested draw and a clear into it, its planes copied out,
// and its depth plane read back as a float texture by a covering triangle.
#include "tests/gpu/gpu_vk_fixture.h"

namespace {

// The z is fixed at 0.5 with w at 1, so under a viewport of depth range 0 to 1 each covered pixel
// gets depth 0.5. A 32-bit float holds that value exactly, which is what lets the test compare
// depths with EXPECT_EQ.
const char* k_vs = R"(
float4 main(float2 p : POSITION) : SV_Position { return float4(p, 0.5, 1.0); }
)";

// The white it writes is not checked. The depth-tested draw matters here for the depth it leaves
// behind.
const char* k_ps_colour = R"(
float4 main(float4 pos : SV_Position) : SV_Target0 { return float4(1, 1, 1, 1); }
)";

// SV_Position carries pixel centres, and int3 truncates them: pixel (2.5, 1.5) loads texel (2, 1).
// Each pixel therefore reads the texel at its own coordinates, with no sampler or filtering to
// alter the value.
const char* k_ps_depth = R"(
Texture2D<float> depth : register(t0);
float main(float4 pos : SV_Position) : SV_Target0 { return depth.Load(int3(pos.xy, 0)); }
)";

// An even size lets the test split the texture into whole halves: rows 0 and 1 against rows 2 and
// 3, and columns likewise. read() and float_at() assume this width too.
constexpr uint32_t k_size = 4;

// Both pipelines share one root signature and one vertex buffer, built once in SetUp. triangle()
// only records, while read() records a copy and then submits the list, so whatever was recorded
// before a read() runs with it.
struct GpuVkDepth32 : gpu_vk_fixture {
    gpu_root_signature* rs = nullptr;
    gpu_pipeline_state* depth_pso = nullptr;
    gpu_pipeline_state* read_pso = nullptr;
    gpu_resource* up = nullptr;

    void SetUp() override
    {
        gpu_vk_fixture::SetUp();
        // The base setup can leave no device, and everything below dereferences it. The members
        // then stay null.
        if (!device)
            return;
        gpu_blob* vs = compile(k_vs, "vs_5_0");
        gpu_blob* psc = compile(k_ps_colour, "ps_5_0");
        gpu_blob* psd = compile(k_ps_depth, "ps_5_0");
        ASSERT_TRUE(vs && psc && psd);
        // One table holding a single view at t0. The parameter's type is not set, so this relies
        // on the structure's default being a descriptor table. The depth draw uses the same
        // signature although its shader reads no texture.
        gpu_descriptor_range srv{gpu_descriptor_range_type_srv, 1, 0, 0, gpu_descriptor_range_offset_append};
        gpu_root_parameter p[1];
        p[0].descriptor_table = {1, &srv};
        p[0].shader_visibility = gpu_shader_visibility_pixel;
        gpu_root_signature_desc d{1, p, 0, nullptr, gpu_root_signature_flag_allow_input_assembler_input_layout};
        gpu_blob* blob = nullptr;
        ASSERT_EQ(gpu_serialize_root_signature(d, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
        own(blob);
        ASSERT_EQ(device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs), gpu_ok);
        own(rs);
        static const gpu_input_element_desc pos{"POSITION", 0, gpu_format_r32g32_float, 0, 0,
                                                gpu_input_classification_per_vertex_data, 0};
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = rs;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.ps = {psc->get_buffer_pointer(), psc->get_buffer_size()};
        pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
        pd.input_layout = {&pos, 1};
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = 1;
        pd.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
        pd.dsv_format = gpu_format_d32_float_s8x24_uint;
        // The comparison is strict: 0.5 passes against the cleared 1.0 and is then written,
        // because the write mask is on.
        pd.depth_stencil_state.depth_enable = true;
        pd.depth_stencil_state.depth_write_mask = gpu_depth_write_mask_all;
        pd.depth_stencil_state.depth_func = gpu_comparison_func_less;
        ASSERT_EQ(device->create_graphics_pipeline_state(pd, &depth_pso), gpu_ok);
        own(depth_pso);
        // The description is reused, so the vertex shader, input layout, culling and root
        // signature carry over. The depth format and depth state have to be dropped, because this
        // pipeline draws with no depth target bound while the depth texture is being sampled.
        pd.ps = {psd->get_buffer_pointer(), psd->get_buffer_size()};
        pd.rtv_formats[0] = gpu_format_r32_float;
        pd.dsv_format = gpu_format_unknown;
        pd.depth_stencil_state = {};
        ASSERT_EQ(device->create_graphics_pipeline_state(pd, &read_pso), gpu_ok);
        own(read_pso);
        up = buffer(gpu_heap_type_upload, 256, gpu_state_generic_read);
        float* u = nullptr;
        ASSERT_EQ(up->map(0, nullptr, reinterpret_cast<void**>(&u)), gpu_ok);
        // The vertices (-1, -1), (-1, 3) and (3, -1) make a triangle whose long edge passes
        // through the corner (1, 1), so it covers the whole clip square. The six floats take 24
        // bytes, the size triangle() gives its buffer view.
        const float tri[6] = {-1, -1, -1, 3, 3, -1};
        memcpy(u, tri, sizeof tri);
    }

    // Records the covering draw and lets the scissor choose which pixels it touches. The caller
    // must already have set the targets, root signature and pipeline on the list.
    void triangle(gpu_rect scissor)
    {
        gpu_viewport vp{0, 0, float(k_size), float(k_size), 0, 1};
        list->rs_set_viewports(1, &vp);
        list->rs_set_scissor_rects(1, &scissor);
        list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
        gpu_vertex_buffer_view vbv{up->get_gpu_virtual_address(), 24, 8};
        list->ia_set_vertex_buffers(0, 1, &vbv);
        list->draw_instanced(3, 1, 0, 0);
    }

    // Subresource sub of a texture in copy-source state as rows of `texel` bytes.
    std::vector<uint8_t> read(gpu_resource* tex, uint32_t sub, uint32_t texel)
    {
        // The footprint describes how one plane is laid out in a buffer. In the depth texture,
        // subresource 0 is the depth plane with 4 bytes a texel and subresource 1 is the stencil
        // plane with 1 byte, so the caller's `texel` has to match `sub`.
        gpu_placed_subresource_footprint fp;
        uint64_t total = 0;
        device->get_copyable_footprints(tex->get_desc(), sub, 1, 0, &fp, nullptr, nullptr, &total);
        gpu_resource* rb = buffer(gpu_heap_type_readback, total, gpu_state_copy_dest);
        gpu_texture_copy_location dst{rb, gpu_texture_copy_type_placed_footprint, fp, 0};
        gpu_texture_copy_location src{tex, gpu_texture_copy_type_subresource_index, {}, sub};
        list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        // The copy has to finish before the buffer is mapped. Submitting also starts the list
        // afresh, so bindings made before a read() must be set again before the next draw.
        run_list();
        void* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, &p), gpu_ok);
        std::vector<uint8_t> out(size_t(k_size) * k_size * texel);
        // Rows in the buffer lie row_pitch bytes apart, which may exceed the 16 bytes that four
        // floats need, so they are packed one at a time. If the map failed, p is null, the loop
        // does not run and the result stays all zeros.
        for (uint32_t y = 0; y < k_size && p; y++)
            memcpy(&out[size_t(y) * k_size * texel], static_cast<uint8_t*>(p) + size_t(y) * fp.footprint.row_pitch,
                   k_size * texel);
        rb->unmap(0, nullptr);
        return out;
    }
};

// Takes the tightly packed rows that read() returns with 4-byte texels. Texel (1, 2) starts at
// byte (2 * 4 + 1) * 4 = 36. Copying the bytes avoids reading a float through a pointer to
// uint8_t.
float float_at(const std::vector<uint8_t>& v, uint32_t x, uint32_t y)
{
    float f;
    memcpy(&f, &v[(size_t(y) * k_size + x) * 4], 4);
    return f;
}

TEST_F(GpuVkDepth32, DrawnAndClearedDepthReadsBackThroughCopiesAndAFloatView)
{
    ASSERT_TRUE(depth_pso && read_pso && up);
    // The typeless format allows two kinds of view on one resource: a depth-stencil view for
    // drawing and a float view for sampling. The starting state is the one the first barrier below
    // names as its before-state.
    gpu_resource* ds = texture(k_size, k_size, gpu_format_r32g8x24_typeless, 1, 1,
                               gpu_resource_flag_allow_depth_stencil, gpu_state_depth_write);
    gpu_resource* colour = texture(k_size, k_size, gpu_format_r8g8b8a8_unorm, 1, 1,
                                   gpu_resource_flag_allow_render_target, gpu_state_render_target);
    gpu_resource* snap = texture(k_size, k_size, gpu_format_r32_float, 1, 1, gpu_resource_flag_allow_render_target,
                                 gpu_state_render_target);
    ASSERT_TRUE(ds && colour && snap);
    gpu_descriptor_heap* dsvs = heap(gpu_descriptor_heap_type_dsv, 1, false);
    gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, 2, false);
    gpu_descriptor_heap* srvs = heap(gpu_descriptor_heap_type_cbv_srv_uav, 1, true);
    gpu_cpu_descriptor_handle dsv = dsvs->get_cpu_descriptor_handle_for_heap_start();
    gpu_cpu_descriptor_handle rtv0 = rtvs->get_cpu_descriptor_handle_for_heap_start();
    gpu_cpu_descriptor_handle rtv1 = {
        rtv0.ptr + device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv)};
    gpu_depth_stencil_view_desc dd;
    dd.format = gpu_format_d32_float_s8x24_uint;
    device->create_depth_stencil_view(ds, &dd, dsv);
    device->create_render_target_view(colour, nullptr, rtv0);
    device->create_render_target_view(snap, nullptr, rtv1);
    gpu_shader_resource_view_desc sd;
    // This view format exposes the 32-bit depth as the red channel and leaves the stencil bits
    // out, which fits the Texture2D<float> in the shader.
    sd.format = gpu_format_r32_float_x8x24_typeless;
    device->create_shader_resource_view(ds, &sd, srvs->get_cpu_descriptor_handle_for_heap_start());

    // Depth 1 and stencil 5 everywhere; the top half drawn at 0.5; the lower
    // left quarter cleared to 0.75.
    list->clear_depth_stencil_view(dsv, gpu_clear_flag_depth | gpu_clear_flag_stencil, 1.0f, 5, 0, nullptr);
    list->om_set_render_targets(1, &rtv0, false, &dsv);
    list->set_graphics_root_signature(rs);
    list->set_pipeline_state(depth_pso);
    // The scissor is {0, 0, 4, 2}, so only rows 0 and 1 receive the 0.5.
    triangle({0, 0, int32_t(k_size), int32_t(k_size / 2)});
    const gpu_rect quarter = {0, int32_t(k_size / 2), int32_t(k_size / 2), int32_t(k_size)};
    // The rectangle is {0, 2, 2, 4}: columns 0 and 1 of rows 2 and 3. Only the depth flag is
    // given, so the stencil argument of 0 must have no effect, and the check for 5 at each texel
    // would show it if it did.
    list->clear_depth_stencil_view(dsv, gpu_clear_flag_depth, 0.75f, 0, 1, &quarter);
    // Texel (0, 0) gives 0.5, (1, 3) gives 0.75 and (3, 3) keeps the first clear's 1.0. All three
    // are exact in binary floating point.
    auto expected = [](uint32_t x, uint32_t y) { return y < k_size / 2 ? 0.5f : x < k_size / 2 ? 0.75f : 1.0f; };

    // One barrier serves both reads: read() leaves the texture in copy-source state, so the
    // stencil plane can follow without another transition.
    barrier(list, ds, gpu_state_depth_write, gpu_state_copy_source);
    std::vector<uint8_t> depth = read(ds, 0, 4);
    std::vector<uint8_t> stencil = read(ds, 1, 1);
    for (uint32_t y = 0; y < k_size; y++)
        for (uint32_t x = 0; x < k_size; x++) {
            EXPECT_EQ(float_at(depth, x, y), expected(x, y)) << x << "," << y;
            EXPECT_EQ(stencil[y * k_size + x], 5) << x << "," << y;
        }

    // The depth plane as a float texture, each texel drawn into a float target.
    barrier(list, ds, gpu_state_copy_source, gpu_state_pixel_shader_resource);
    // No depth target is bound, because the texture is now a shader resource and read_pso was
    // built without a depth format.
    list->om_set_render_targets(1, &rtv1, false, nullptr);
    // The list was submitted inside read(), so the root signature, pipeline, heap and table are
    // all recorded anew.
    list->set_graphics_root_signature(rs);
    list->set_pipeline_state(read_pso);
    list->set_descriptor_heaps(1, &srvs);
    list->set_graphics_root_descriptor_table(0, srvs->get_gpu_descriptor_handle_for_heap_start());
    triangle({0, 0, int32_t(k_size), int32_t(k_size)});
    barrier(list, snap, gpu_state_render_target, gpu_state_copy_source);
    std::vector<uint8_t> seen = read(snap, 0, 4);
    for (uint32_t y = 0; y < k_size; y++)
        for (uint32_t x = 0; x < k_size; x++)
            EXPECT_EQ(float_at(seen, x, y), expected(x, y)) << x << "," << y;
    // Both textures go back to the states they were created in. The barriers are only recorded
    // here, hence the final run_list().
    barrier(list, ds, gpu_state_pixel_shader_resource, gpu_state_depth_write);
    barrier(list, snap, gpu_state_copy_source, gpu_state_render_target);
    run_list();
}

}  // namespace
