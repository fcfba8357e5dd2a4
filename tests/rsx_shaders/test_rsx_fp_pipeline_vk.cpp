// Whole fragment pipelines from vp_get_fp_pso run on the Vulkan executor over
// a full-screen quad of 4 x 4 pixels: the alpha test and the per-unit alpha
// kill that the fix-ups add act as the per-draw constant buffer says, and the
// target is read back.
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"

#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "runtime/vm/vm.h"
#include "tests/gpu/gpu_vk_fixture.h"
#include "tests/rsx_shaders/fp_vk_root.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <array>
#include <cmath>

namespace {

using float4 = std::array<float, 4>;

// Pixel centres fall on 0.125, 0.375, 0.625 and 0.875 in each direction. None of them equals the
// alpha reference 0.5, so the tests never depend on how a comparison treats equality.
constexpr uint32_t k_size = 4;
constexpr uint32_t k_pixels = k_size * k_size;
constexpr uint32_t k_program = 0x2000;   // local-memory offset of the program
// Clear colour of the target. The shaders under test write values between 0 and 1, so a pixel
// still holding -7 was discarded.
const float4 k_sentinel = {-7, -7, -7, -7};

// Texture coordinate 0 is the pixel centre ((x + 0.5) / 4, (y + 0.5) / 4, 0.5, 2).
const char* k_vs = R"(
struct vs_out {
    float4 pos:SV_Position; float4 col0:COLOR0; float4 col1:COLOR1; float4 fog:FOG;
    float4 tc0:TEXCOORD0; float4 tc1:TEXCOORD1; float4 tc2:TEXCOORD2; float4 tc3:TEXCOORD3; float4 tc4:TEXCOORD4;
    float4 tc5:TEXCOORD5; float4 tc6:TEXCOORD6; float4 tc7:TEXCOORD7;
};
vs_out main(float4 p : ATTR0) {
    vs_out o;
    o.pos = float4(p.xy, 0.5, 1.0);
    o.col0 = o.col1 = o.fog = o.tc1 = o.tc2 = o.tc3 = o.tc4 = o.tc5 = o.tc6 = o.tc7 = (float4)0;
    o.tc0 = float4(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5, 0.5, 2.0);
    return o;
}
)";

// Takes a pixel index in row order and uses only its column: index 6 is column 2, giving 2.5 / 4 =
// 0.625.
float tc0_x(uint32_t i)
{
    return (float(i % k_size) + 0.5f) / k_size;
}

// The per-draw constant buffer: rsx_texscale[4], rsx_alphatest, one constant row.
struct draw_constants {
    // draw() copies the whole struct byte for byte to the start of the constant buffer, so member
    // order is the layout: four rows of 16 bytes, then alphatest at byte 64 and constants at byte
    // 80.
    float4 texscale[4] = {};
    // Filled as {switch, reference, comparison code, 0}; the code travels as a float. All zero
    // leaves the test off.
    float4 alphatest = {};
    float4 constants[1] = {};
};

struct FpPipelineOnLavapipe : gpu_vk_fixture {
    // A member initialiser runs before SetUp, so both variables are set before the runtime reset
    // and the first pipeline request.
    EnvGuard env{{"RSX_SHADER_CACHE", "0"}, {"RSX_SHADER_PAR", "0"}};
    gpu_root_signature* rs = nullptr;

    void SetUp() override
    {
        // pipeline() writes the program through vm_base, so guest memory must exist before any
        // test body runs.
        ASSERT_TRUE(kit_guest_memory_ensure());
        runtime_reset_for_tests();
        gpu_vk_fixture::SetUp();
        // Without a device nothing more is set up. The test bodies and TearDown repeat this check
        // for the same reason.
        if (!device)
            return;
        rs = root_signature();
        gpu_blob* vs = nullptr;
        gpu_blob* errors = nullptr;
        ASSERT_EQ(gpu_compile(k_vs, strlen(k_vs), "vs", nullptr, nullptr, "main", "vs_5_0", 0, 0, &vs, &errors),
                  gpu_ok);
        // A successful compile can still return a message blob, for example with warnings, so it
        // is released independently of the result.
        if (errors)
            errors->release();
        // The pipeline needs a vertex stage, so the quad shader is put in place of the default
        // one. The blob is handed over here and not released by the fixture.
        rsx_vp_default_probe().vp_vs = vs;
        rsx_vp_default_probe().vp_gen = 1;
        // Comes last because the context carries the device and the root signature, which must
        // both exist before a pipeline is requested.
        rsx_gpu_set_context({device, rs, nullptr, nullptr});
    }
    void TearDown() override
    {
        // The GPU must be done with the pipelines before the reset below drops them.
        if (device)
            wait_idle();
        runtime_reset_for_tests();   // the pipelines go before the device
        // Clears the stored device and root signature pointers before the base fixture tears the
        // device down.
        rsx_gpu_set_context({});
        gpu_vk_fixture::TearDown();
    }

    gpu_root_signature* root_signature() { return fp_vk_root_signature(*this); }

    // Places the program in guest memory, then asks the runtime for the pipeline as a draw would.
    // The bytes must be written first, since the call receives only the offset 0x2000 with its low
    // bit set, not the program itself.
    gpu_pipeline_state* pipeline(const fp_program& p)
    {
        const std::vector<uint8_t> b = p.bytes();
        memcpy(vm_base + 0xC0000000u + k_program, b.data(), b.size());
        // The colour format has to match the render target that draw() creates.
        return vp_get_fp_pso(-1, k_program | 1, 0, 1, gpu_format_r32g32b32a32_float, 0x40, 0xF, 0, 0, 0, nullptr,
                             0, 0);
    }

    // Draws with the pipeline and constants (the 4 x 4 texture of alpha_of on
    // every unit); the 16 pixels in row order.
    std::vector<float4> draw(gpu_pipeline_state* pso, const draw_constants& k, uint8_t (*alpha_of)(uint32_t x))
    {
        // Upload: constants at 0, the quad at 4096, the texture at 8192.
        gpu_resource* up = buffer(gpu_heap_type_upload, 16384, gpu_state_generic_read);
        uint8_t* u = nullptr;
        up->map(0, nullptr, reinterpret_cast<void**>(&u));
        memcpy(u, &k, sizeof k);
        // Two triangles with the same winding that share a diagonal, so each pixel is covered
        // exactly once.
        const float quad[6][4] = {{-1, -1, 0, 1}, {-1, 1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}, {1, 1, 0, 1}, {1, -1, 0, 1}};
        memcpy(u + 4096, quad, sizeof quad);
        gpu_resource* tex = texture(k_size, k_size, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_copy_dest);
        gpu_placed_subresource_footprint tf;
        // Passing 8192 as the base offset makes tf.offset a position inside the upload buffer,
        // past the constants and the quad.
        device->get_copyable_footprints(tex->get_desc(), 0, 1, 8192, &tf, nullptr, nullptr, nullptr);
        for (uint32_t y = 0; y < k_size; y++)
            for (uint32_t x = 0; x < k_size; x++) {
                // Colour is the same everywhere and alpha depends on the column alone, so a wrong
                // pixel points to alpha handling or to a shifted column.
                const uint8_t t[4] = {200, 100, 50, alpha_of(x)};
                // Rows are placed by row_pitch, which can be larger than the 16 bytes of four
                // texels because of copy alignment.
                memcpy(u + tf.offset + uint64_t(y) * tf.footprint.row_pitch + 4 * x, t, 4);
            }
        up->unmap(0, nullptr);
        gpu_texture_copy_location tdst{tex, gpu_texture_copy_type_subresource_index, {}, 0};
        gpu_texture_copy_location tsrc{up, gpu_texture_copy_type_placed_footprint, tf, 0};
        list->copy_texture_region(&tdst, 0, 0, 0, &tsrc, nullptr);
        barrier(list, tex, gpu_state_copy_dest, gpu_state_pixel_shader_resource);

        gpu_descriptor_heap* srvs = heap(gpu_descriptor_heap_type_cbv_srv_uav, 16, true);
        gpu_shader_resource_view_desc sd;
        sd.format = gpu_format_r8g8b8a8_unorm;
        const uint32_t step = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
        // Every descriptor in the table views the same texture, so the unit a program samples does
        // not change the texels it gets.
        for (uint32_t i = 0; i < 16; i++)
            device->create_shader_resource_view(tex, &sd,
                                                {srvs->get_cpu_descriptor_handle_for_heap_start().ptr + uint64_t(i) * step});
        gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, 1, false);
        gpu_descriptor_heap* dsvs = heap(gpu_descriptor_heap_type_dsv, 1, false);
        gpu_resource* rt = texture(k_size, k_size, gpu_format_r32g32b32a32_float, 1, 1,
                                   gpu_resource_flag_allow_render_target, gpu_state_render_target);
        const gpu_cpu_descriptor_handle rtv = rtvs->get_cpu_descriptor_handle_for_heap_start();
        device->create_render_target_view(rt, nullptr, rtv);
        gpu_resource* ds = texture(k_size, k_size, gpu_format_r24g8_typeless, 1, 1,
                                   gpu_resource_flag_allow_depth_stencil, gpu_state_depth_write);
        gpu_depth_stencil_view_desc dd;
        // The resource is typeless, so the view has to name the concrete depth format.
        dd.format = gpu_format_d24_unorm_s8_uint;
        const gpu_cpu_descriptor_handle dsv = dsvs->get_cpu_descriptor_handle_for_heap_start();
        device->create_depth_stencil_view(ds, &dd, dsv);

        list->om_set_render_targets(1, &rtv, false, &dsv);
        list->clear_render_target_view(rtv, k_sentinel.data(), 0, nullptr);
        gpu_viewport vp{0, 0, float(k_size), float(k_size), 0, 1};
        gpu_rect sc{0, 0, int32_t(k_size), int32_t(k_size)};
        list->rs_set_viewports(1, &vp);
        list->rs_set_scissor_rects(1, &sc);
        // The root signature comes before the root arguments, and the descriptor heap before the
        // table that points into it. Slot 0 is the constant buffer at offset 0 of the upload
        // buffer, slot 1 the texture table.
        list->set_graphics_root_signature(rs);
        list->set_descriptor_heaps(1, &srvs);
        list->set_graphics_root_constant_buffer_view(0, up->get_gpu_virtual_address());
        list->set_graphics_root_descriptor_table(1, srvs->get_gpu_descriptor_handle_for_heap_start());
        list->set_pipeline_state(pso);
        list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
        // 96 bytes at a stride of 16 give the six vertices of the draw.
        gpu_vertex_buffer_view vbv{up->get_gpu_virtual_address() + 4096, sizeof quad, 16};
        list->ia_set_vertex_buffers(0, 1, &vbv);
        list->draw_instanced(6, 1, 0, 0);

        gpu_placed_subresource_footprint fp;
        uint64_t total = 0;
        // total sizes the readback buffer, including any row padding.
        device->get_copyable_footprints(rt->get_desc(), 0, 1, 0, &fp, nullptr, nullptr, &total);
        gpu_resource* rb = buffer(gpu_heap_type_readback, total, gpu_state_copy_dest);
        barrier(list, rt, gpu_state_render_target, gpu_state_copy_source);
        gpu_texture_copy_location dst{rb, gpu_texture_copy_type_placed_footprint, fp, 0};
        gpu_texture_copy_location src{rt, gpu_texture_copy_type_subresource_index, {}, 0};
        list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        // Everything above was only recorded. It executes here, so the readback buffer may be
        // mapped only afterwards.
        run_list();
        std::vector<float4> out(k_pixels);
        uint8_t* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, reinterpret_cast<void**>(&p)), gpu_ok);
        // A failed map is reported without ending the function, so the null check skips the copy
        // and leaves zeros. Index 6 reads row 1, column 2: one row_pitch plus 32 bytes past
        // fp.offset.
        for (uint32_t i = 0; i < k_pixels && p; i++)
            memcpy(out[i].data(), p + fp.offset + uint64_t(i / k_size) * fp.footprint.row_pitch + 16 * (i % k_size), 16);
        rb->unmap(0, nullptr);
        return out;
    }
};

uint8_t opaque(uint32_t)
{
    return 255;
}

// The output (tc0.x, tc0.y, 0.5, tc0.x) against the reference 0.5 with each
// comparison code: the alpha test discards where the comparison fails.
TEST_F(FpPipelineOnLavapipe, TheAlphaTestDiscardsAsTheConstantBufferSays)
{
    if (!device)
        return;
    fp_program p;
    // The swizzle puts tc0.x into alpha as well, so alpha rises from left to right and each
    // comparison gives a column pattern.
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_input("xyzx")).input(4));
    gpu_pipeline_state* pso = pipeline(p);
    ASSERT_NE(pso, nullptr);
    // Confirms that the generated shader contains the switchable test, so the unfiltered rows
    // below cannot pass merely because it is absent.
    ASSERT_NE(std::string(fp_pso_text()).find("rsx_alphatest.x != 0.0"), std::string::npos);
    struct row {
        float on;
        uint32_t code;
        bool (*pass)(float a);
    };
    // With reference 0.5, code 1 keeps columns 0 and 1, and code 4 keeps columns 2 and 3. The
    // first row also uses code 1 but expects all pixels, which proves that the switch overrides
    // the code.
    const row rows[] = {
        {0, 1, [](float) { return true; }},          // off
        {1, 1, [](float a) { return a < 0.5f; }},    // a < r
        {1, 4, [](float a) { return a > 0.5f; }},    // a > r
        {1, 7, [](float) { return true; }},          // always
        {1, 0, [](float) { return false; }},         // never
    };
    // One pipeline serves all rows; only the constants change between draws.
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        draw_constants k;
        k.alphatest = {r.on, 0.5f, float(r.code), 0};
        const std::vector<float4> out = draw(pso, k, opaque);
        for (uint32_t i = 0; i < k_pixels; i++) {
            const float x = tc0_x(i), y = (float(i / k_size) + 0.5f) / k_size;
            const float4 want = r.pass(x) ? float4{x, y, 0.5f, x} : k_sentinel;
            for (int c = 0; c < 4; c++)
                EXPECT_NEAR(out[i][c], want[c], 1e-5f) << "pixel " << i << " component " << c;
        }
    }
}

// A texture whose alpha is 0 in the left half: with unit 0's alpha kill on
// those fragments are discarded, with it off they are drawn; unit 1's switch
// does not act on unit 0's samples.
TEST_F(FpPipelineOnLavapipe, AlphaKillDiscardsTransparentSamplesOfItsUnit)
{
    if (!device)
        return;
    fp_program p;
    p.add(fp_ins(RSX_FP_TEX).tex(0).src(0, fp_input()).input(4));
    gpu_pipeline_state* pso = pipeline(p);
    ASSERT_NE(pso, nullptr);
    ASSERT_NE(std::string(fp_pso_text()).find("_rsx_akill(0u, "), std::string::npos);
    auto left_clear = [](uint32_t x) -> uint8_t { return x < 2 ? 0 : 255; };
    // Unit 4 lies outside texscale, so that pass leaves every row zero and serves as the case with
    // no kill at all.
    for (uint32_t unit : {0u, 1u, 4u}) {
        SCOPED_TRACE(unit);
        draw_constants k;
        if (unit < 4)
            k.texscale[unit] = {1, 1, 1, 0};
        const std::vector<float4> out = draw(pso, k, left_clear);
        for (uint32_t i = 0; i < k_pixels; i++) {
            const bool clear = i % k_size < 2;
            // Only the unit 0 pass loses the left half. In the others those pixels are drawn with
            // alpha 0, which also shows that the alpha test stays off.
            const float4 want = clear && unit == 0 ? k_sentinel
                                                   : float4{200 / 255.0f, 100 / 255.0f, 50 / 255.0f, clear ? 0.0f : 1.0f};
            for (int c = 0; c < 4; c++)
                EXPECT_NEAR(out[i][c], want[c], 1e-5f) << "pixel " << i << " component " << c;
        }
    }
}

} // namespace
