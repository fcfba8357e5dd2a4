// Translated fragment programs run on the Vulkan executor over a full-screen
// quad of 4 x 4 pixels: texture coordinate 0 is the pixel centre
// ((x + 0.5) / 4, (y + 0.5) / 4, 0.5, 2), colour 0 a fixed colour, and up to
// two float targets are read back and checked against values computed here.
#include "tests/gpu/gpu_vk_fixture.h"
#include "tests/rsx_shaders/fp_vk_root.h"
#include "tests/rsx_shaders/fp_translate_fixture.h"

#include <array>
#include <cmath>

namespace {

using float4 = std::array<float, 4>;

// Shared by the test texture and the render targets, so pixel (x, y) samples the centre of texel
// (x, y) and an unscaled fetch can be checked against texel_of with no filtering in play.
constexpr uint32_t k_size = 4;
constexpr uint32_t k_pixels = k_size * k_size;
// Has to equal the literal written to o.col0 in k_vs; a change to one without the other breaks the
// expected values of the MAD test.
const float4 k_col0 = {0.25f, 0.5f, 0.75f, 1.0f};
// Clear value of the targets. A killed pixel keeps it, and it lies outside the values the kill
// test writes, so an untouched pixel can't pass for a drawn one.
const float4 k_sentinel = {-7, -7, -7, -7};

// The y of tc0 is flipped because clip space points up while pixel rows count down: p.y = 1 gives
// 0 at the top row. Position w is 1, so tc0 interpolates linearly over the quad, and tc0.w is 2 so
// that a projective fetch really changes the coordinates.
const char* k_vs = R"(
struct vs_out {
    float4 pos:SV_Position; float4 col0:COLOR0; float4 col1:COLOR1; float4 fog:FOG;
    float4 tc0:TEXCOORD0; float4 tc1:TEXCOORD1; float4 tc2:TEXCOORD2; float4 tc3:TEXCOORD3; float4 tc4:TEXCOORD4;
    float4 tc5:TEXCOORD5; float4 tc6:TEXCOORD6; float4 tc7:TEXCOORD7; float4 tc8:TEXCOORD8; float4 tc9:TEXCOORD9;
};
vs_out main(float4 p : ATTR0) {
    vs_out o;
    o.pos = float4(p.xy, 0.5, 1.0);
    o.col0 = float4(0.25, 0.5, 0.75, 1.0);
    o.col1 = o.fog = o.tc1 = o.tc2 = o.tc3 = o.tc4 = o.tc5 = o.tc6 = o.tc7 = o.tc8 = o.tc9 = (float4)0;
    o.tc0 = float4(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5, 0.5, 2.0);
    return o;
}
)";

// Takes a pixel index in row order, the order in which run() returns pixels. Index 6 is x = 2, y =
// 1 and gives (0.625, 0.375, 0.5, 2), matching what k_vs interpolates there.
float4 tc0_of(uint32_t i)
{
    return {(float(i % k_size) + 0.5f) / k_size, (float(i / k_size) + 0.5f) / k_size, 0.5f, 2.0f};
}

// The texel of the 4 x 4 test texture at (x, y), bytes R, G, B, A.
std::array<uint8_t, 4> texel_of(uint32_t x, uint32_t y)
{
    // Red and blue vary only with x, green and alpha only with y, so swapped axes or channels show
    // up. All results fit a byte for coordinates 0 to 3: (3, 3) gives 190, 215, 105, 188. The low
    // values 10 and 5 also reach the linear part of the sRGB curve.
    return {uint8_t(x * 60 + 10), uint8_t(y * 70 + 5), uint8_t(255 - x * 50), uint8_t(128 + y * 20)};
}

struct run_options {
    fp_options fp;
    // Copied to the start of the upload buffer, with the quad 4096 bytes in, so at most 256 rows
    // of 16 bytes fit. Rows the program needs beyond those given are filled with zeros.
    std::vector<float4> cbuffer;   // PSConstants rows (buffered programs)
    bool texture = false;          // bind the test texture to every unit
    // The tests rely on target 0 showing r0, target 1 showing r2 and target 2 showing r3.
    uint32_t targets = 1;
};

// Base of all the tests here: run() translates a program, compiles it, draws it once and reads the
// targets back. The runtime reset brackets the device's lifetime, before the base set-up and again
// after its tear-down, so runtime state does not carry over from one test to the next.
struct FpOnLavapipe : gpu_vk_fixture {
    std::vector<char> text = std::vector<char>(RSX_FP_TEXT_BYTES);

    void SetUp() override
    {
        runtime_reset_for_tests();
        gpu_vk_fixture::SetUp();
    }
    void TearDown() override
    {
        gpu_vk_fixture::TearDown();
        runtime_reset_for_tests();
    }

    gpu_root_signature* root_signature() { return fp_vk_root_signature(*this); }

    // The 4 x 4 test texture, uploaded through `up` at byte `at`.
    gpu_resource* test_texture(gpu_resource* up, uint64_t at)
    {
        gpu_resource* t = texture(k_size, k_size, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_copy_dest);
        gpu_placed_subresource_footprint fp;
        // Passing `at` as the base offset makes fp.offset absolute within `up`, so the same
        // footprint serves both the CPU writes below and the GPU copy.
        device->get_copyable_footprints(t->get_desc(), 0, 1, at, &fp, nullptr, nullptr, nullptr);
        uint8_t* u = nullptr;
        up->map(0, nullptr, reinterpret_cast<void**>(&u));
        for (uint32_t y = 0; y < k_size; y++)
            for (uint32_t x = 0; x < k_size; x++)
                memcpy(u + fp.offset + uint64_t(y) * fp.footprint.row_pitch + 4 * x, texel_of(x, y).data(), 4);
        up->unmap(0, nullptr);
        gpu_texture_copy_location dst{t, gpu_texture_copy_type_subresource_index, {}, 0};
        gpu_texture_copy_location src{up, gpu_texture_copy_type_placed_footprint, fp, 0};
        list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        // Only records the transition; the copy and the draw that samples the texture run later
        // from the same list, so `up` must keep these bytes until run_list().
        barrier(list, t, gpu_state_copy_dest, gpu_state_pixel_shader_resource);
        return t;
    }

    // Translates and draws the program; per target the 16 pixels in row order.
    std::vector<std::vector<float4>> run(const fp_program& program, const run_options& o)
    {
        std::vector<std::vector<float4>> result;
        const std::vector<uint8_t> bytes = program.bytes();
        uint32_t nconst = 0;
        const uint32_t n = rsx_fp_decompile_internal(bytes.data(), uint32_t(bytes.size()), o.fp.control, o.fp.cube,
                                                     o.fp.volume, o.fp.buffered, o.fp.shadow, o.fp.gamma, o.fp.expand,
                                                     text.data(), uint32_t(text.size()), &nconst);
        // The translator's return value is compared with the number of instructions added, which
        // catches a program that ended early or ran past its end. A wrong count is recorded but
        // the draw still goes on, unless the value is the failure code.
        EXPECT_EQ(n, uint32_t(program.ins.size()));
        if (n == RSX_FP_TRANSLATE_FAILED)
            return result;
        gpu_blob* vs = compile(k_vs, "vs_5_0");
        gpu_blob* ps = compile(text.data(), "ps_5_0");
        gpu_root_signature* rs = root_signature();
        if (!vs || !ps || !rs)
            return result;

        gpu_input_element_desc element{"ATTR", 0, gpu_format_r32g32b32a32_float, 0, 0,
                                       gpu_input_classification_per_vertex_data, 0};
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = rs;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
        // With culling off, the winding of the quad's two triangles doesn't matter.
        pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
        pd.input_layout = {&element, 1};
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = o.targets;
        for (uint32_t t = 0; t < o.targets; t++)
            pd.rtv_formats[t] = gpu_format_r32g32b32a32_float;
        gpu_pipeline_state* pso = nullptr;
        // The translated shader text is attached to the failure message, since a pipeline error is
        // hard to place without it.
        EXPECT_EQ(device->create_graphics_pipeline_state(pd, &pso), gpu_ok) << text.data();
        if (!pso)
            return result;
        own(pso);

        // Upload: constants at 0, the quad at 4096, the texture at 8192.
        gpu_resource* up = buffer(gpu_heap_type_upload, 16384, gpu_state_generic_read);
        uint8_t* u = nullptr;
        up->map(0, nullptr, reinterpret_cast<void**>(&u));
        std::vector<float4> rows = o.cbuffer;
        // At least one row exists even when the program reports no constants, so the root constant
        // buffer view points at initialised memory. With nconst = 0 and no rows given, this yields
        // a single zero row.
        rows.resize(std::max<size_t>(rows.size(), nconst + 1));
        memcpy(u, rows.data(), rows.size() * 16);
        // Two triangles covering clip space. The vertex shader uses only x and y and sets its own
        // depth and w.
        const float quad[6][4] = {{-1, -1, 0, 1}, {-1, 1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}, {1, 1, 0, 1}, {1, -1, 0, 1}};
        memcpy(u + 4096, quad, sizeof quad);
        up->unmap(0, nullptr);

        gpu_descriptor_heap* srvs = heap(gpu_descriptor_heap_type_cbv_srv_uav, 16, true);
        if (o.texture) {
            gpu_resource* tex = test_texture(up, 8192);
            gpu_shader_resource_view_desc sd;
            sd.format = gpu_format_r8g8b8a8_unorm;
            const uint32_t step = device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
            // Filling all 16 descriptors with the same view lets a program name whichever unit it
            // likes and still read the test texture.
            for (uint32_t k = 0; k < 16; k++)
                device->create_shader_resource_view(
                    tex, &sd, {srvs->get_cpu_descriptor_handle_for_heap_start().ptr + uint64_t(k) * step});
        }

        gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, o.targets, false);
        std::vector<gpu_resource*> rt(o.targets);
        std::vector<gpu_cpu_descriptor_handle> rtv(o.targets);
        for (uint32_t t = 0; t < o.targets; t++) {
            rt[t] = texture(k_size, k_size, gpu_format_r32g32b32a32_float, 1, 1, gpu_resource_flag_allow_render_target,
                            gpu_state_render_target);
            rtv[t] = {rtvs->get_cpu_descriptor_handle_for_heap_start().ptr +
                      t * device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv)};
            device->create_render_target_view(rt[t], nullptr, rtv[t]);
        }
        list->om_set_render_targets(o.targets, rtv.data(), false, nullptr);
        for (uint32_t t = 0; t < o.targets; t++)
            list->clear_render_target_view(rtv[t], k_sentinel.data(), 0, nullptr);
        // The viewport matches the target exactly, which is what puts pixel centres at (x + 0.5) /
        // 4 as tc0_of assumes.
        gpu_viewport vp{0, 0, float(k_size), float(k_size), 0, 1};
        gpu_rect sc{0, 0, int32_t(k_size), int32_t(k_size)};
        list->rs_set_viewports(1, &vp);
        list->rs_set_scissor_rects(1, &sc);
        list->set_graphics_root_signature(rs);
        list->set_descriptor_heaps(1, &srvs);
        // Root parameter 0 is the constant buffer, at the start of the upload buffer, and
        // parameter 1 the texture table; the signature from fp_vk_root_signature has to keep that
        // order.
        list->set_graphics_root_constant_buffer_view(0, up->get_gpu_virtual_address());
        list->set_graphics_root_descriptor_table(1, srvs->get_gpu_descriptor_handle_for_heap_start());
        list->set_pipeline_state(pso);
        list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
        gpu_vertex_buffer_view vbv{up->get_gpu_virtual_address() + 4096, sizeof quad, 16};
        list->ia_set_vertex_buffers(0, 1, &vbv);
        list->draw_instanced(6, 1, 0, 0);

        std::vector<gpu_placed_subresource_footprint> fp(o.targets);
        uint64_t total = 0, at = 0;
        for (uint32_t t = 0; t < o.targets; t++) {
            device->get_copyable_footprints(rt[t]->get_desc(), 0, 1, at, &fp[t], nullptr, nullptr, &total);
            // Rounds the end of this target's data up to a multiple of 512, where the next
            // footprint starts: an end at 700 becomes 1024. After the last target, `at` is the
            // size needed for the readback buffer.
            at = (at + total + 511) / 512 * 512;
        }
        gpu_resource* rb = buffer(gpu_heap_type_readback, at, gpu_state_copy_dest);
        for (uint32_t t = 0; t < o.targets; t++) {
            barrier(list, rt[t], gpu_state_render_target, gpu_state_copy_source);
            gpu_texture_copy_location dst{rb, gpu_texture_copy_type_placed_footprint, fp[t], 0};
            gpu_texture_copy_location src{rt[t], gpu_texture_copy_type_subresource_index, {}, 0};
            list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        }
        // Everything above was only recorded. The readback buffer may be mapped only after this,
        // once the draw and the copies have run.
        run_list();
        uint8_t* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, reinterpret_cast<void**>(&p)), gpu_ok);
        result.assign(o.targets, std::vector<float4>(k_pixels));
        // If mapping failed, p stays null and the loop is skipped; the result then has the right
        // shape but holds zeros, with the failure already recorded.
        for (uint32_t t = 0; t < o.targets && p; t++)
            for (uint32_t i = 0; i < k_pixels; i++)
                memcpy(result[t][i].data(),
                       p + fp[t].offset + uint64_t(i / k_size) * fp[t].footprint.row_pitch + 16 * (i % k_size), 16);
        rb->unmap(0, nullptr);
        return result;
    }
};

// The tolerance is absolute up to magnitude 1 and relative above it: 1e-5 for 0.25, but 7e-5 for
// the sentinel's -7.
void expect_near(const float4& got, const float4& want, const char* what, uint32_t pixel)
{
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(got[c], want[c], 1e-5f * std::max(1.0f, std::fabs(want[c])))
            << what << " at pixel " << pixel << ", component " << "xyzw"[c];
}

TEST_F(FpOnLavapipe, MadWithLiteralAndBufferedConstants)
{
    if (!device)
        return;
    const float4 k = {2, -1, 0.5f, 3};
    // r1 = col0, then r0 = tc0 * k + r1.
    fp_program p;
    p.add(fp_ins(RSX_FP_MOV).dst(1).src(0, fp_input()).input(1));
    // No destination is named, so the result goes to r0, which target 0 shows. Pixel 0 has tc0 =
    // (0.125, 0.125, 0.5, 2), so the literal constant gives (0.5, 0.375, 1, 7).
    p.add(fp_ins(RSX_FP_MAD).src(0, fp_input()).input(4).src(1, fp_const()).src(2, fp_temp(1)).constant(k[0], k[1],
                                                                                                     k[2], k[3]));
    auto check = [](const std::vector<std::vector<float4>>& out, const float4& kk, const char* what) {
        ASSERT_EQ(out.size(), 1u);
        for (uint32_t i = 0; i < k_pixels; i++) {
            const float4 t = tc0_of(i);
            float4 want;
            for (int c = 0; c < 4; c++)
                want[c] = t[c] * kk[c] + k_col0[c];
            expect_near(out[0][i], want, what, i);
        }
    };
    check(run(p, {}), k, "literal MAD");
    // Buffered: the constant comes from the buffer, not from the program.
    run_options o;
    o.fp.buffered = true;
    // Differs from k in all four components, so a translator that still used the literal embedded
    // in the program would fail. Pixel 0 should now give (-0.125, 0.53125, 2.75, 0).
    const float4 kb = {-3, 0.25f, 4, -0.5f};
    o.cbuffer = {kb};
    check(run(p, o), kb, "buffered MAD");
}

TEST_F(FpOnLavapipe, TexOfASmallTextureIntoTwoTargetsPlainAndBx2Expanded)
{
    if (!device)
        return;
    fp_program p;
    p.add(fp_ins(RSX_FP_TEX).dst(0).tex(3).src(0, fp_input()).input(4));
    p.add(fp_ins(RSX_FP_TXP).dst(2).tex(5).bx2().src(0, fp_input()).input(4));   // tc0 / 2 with w 2
    run_options o;
    o.texture = true;
    o.targets = 2;
    const auto out = run(p, o);
    ASSERT_EQ(out.size(), 2u);
    for (uint32_t i = 0; i < k_pixels; i++) {
        const std::array<uint8_t, 4> t = texel_of(i % k_size, i / k_size);
        float4 plain, expanded;
        // Dividing by w = 2 lands inside a texel, not on its centre. Column 3 goes from 0.875 to
        // 0.4375, which is 1.75 texels and so texel 1, the same as 3 / 2. This match requires
        // point sampling; linear filtering would blend neighbours.
        const uint32_t x = (i % k_size) / 2, y = (i / k_size) / 2;   // TXP halves the coordinates
        const std::array<uint8_t, 4> h = texel_of(x, y);
        for (int c = 0; c < 4; c++) {
            plain[c] = float(t[size_t(c)]) / 255.0f;
            // The bx2 modifier maps 0..1 to -1..1, so byte 10 becomes about -0.922.
            expanded[c] = float(h[size_t(c)]) / 255.0f * 2.0f - 1.0f;
        }
        expect_near(out[0][i], plain, "TEX", i);
        expect_near(out[1][i], expanded, "TXP with bx2", i);
    }
}

// cc0 = tc0 - (0.5, 0.5, 0, 0) without a destination.
fp_ins cc_from_tc0()
{
    // Pixel centres lie at 0.125, 0.375, 0.625 and 0.875, so x and y of cc0 are -0.375, -0.125,
    // 0.125 or 0.375. None is zero, which keeps LT and GT exact opposites and splits the target
    // into clean halves.
    return fp_ins(RSX_FP_ADD).no_dest().update_cc(0).src(0, fp_input()).input(4).src(1, fp_const()).constant(-0.5f,
                                                                                                             -0.5f, 0, 0);
}

TEST_F(FpOnLavapipe, KillAndAConditionalWriteFollowTheConditionRegister)
{
    if (!device)
        return;
    const float4 a = {1, 0, 0, 1}, b = {0, 1, 0, 0.5f};
    fp_program p;
    p.add(cc_from_tc0());
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(a[0], a[1], a[2], a[3]));
    // Overwrites r0 only where cc0.x is negative. The MOVs don't ask for a condition update, so
    // cc0 still holds the ADD's result here and at the KIL.
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(b[0], b[1], b[2], b[3]).cond(RSX_FP_EXEC_LT, "xxxx"));
    p.add(fp_ins(RSX_FP_KIL).cond(RSX_FP_EXEC_GT, "yyyy"));
    const auto out = run(p, {});
    ASSERT_EQ(out.size(), 1u);
    for (uint32_t i = 0; i < k_pixels; i++) {
        const float4 t = tc0_of(i);
        // The kill is tested first because it discards the pixel's earlier writes as well. Pixel 0
        // expects b, pixel 2 expects a, and pixel 8, with y = 0.625, keeps the sentinel.
        const float4 want = t[1] > 0.5f ? k_sentinel : t[0] < 0.5f ? b : a;
        expect_near(out[0][i], want, "kill below, b left of the middle", i);
    }
}

TEST_F(FpOnLavapipe, IfElseAndALoopRunAsTheirConditionsSay)
{
    if (!device)
        return;
    const float4 a = {0.125f, 0.25f, 0.5f, 1}, b = {4, 3, 2, 1}, step = {0.25f, 1, -1, 0.5f};
    fp_program p;
    p.add(cc_from_tc0());                                                                           // 0 (+16)
    // Offsets are in bytes from the start of the program: 80 is the else branch and 112 the first
    // instruction after it. An instruction takes 16 bytes and an inline constant 16 more, so
    // adding or removing one means recomputing these and the loop's end.
    p.add(fp_ins().flow(RSX_FP_FLOW_IF).cond(RSX_FP_EXEC_LT, "yyyy").if_offsets(80, 112));          // 32
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(a[0], a[1], a[2], a[3]));                  // 48 (+16)
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(b[0], b[1], b[2], b[3]));                  // 80 (+16): else
    // Counts from 1 in steps of 1 and stops before 4, hence three runs; the body ends at byte 160,
    // where the NOP stands.
    p.add(fp_ins().flow(RSX_FP_FLOW_LOOP).loop(1, 4, 1, 160));                                      // 112: 3 runs
    p.add(fp_ins(RSX_FP_ADD).dst(2).src(0, fp_temp(2)).src(1, fp_const()).constant(step[0], step[1], step[2],
                                                                                   step[3]));        // 128 (+16)
    p.add(fp_ins(RSX_FP_NOP));                                                                      // 160: end
    run_options o;
    o.targets = 2;
    const auto out = run(p, o);
    ASSERT_EQ(out.size(), 2u);
    // Nothing writes r2 before the loop, so this expects it to start at zero: three additions give
    // (0.75, 3, -3, 1.5).
    const float4 looped = {3 * step[0], 3 * step[1], 3 * step[2], 3 * step[3]};
    for (uint32_t i = 0; i < k_pixels; i++) {
        expect_near(out[0][i], tc0_of(i)[1] < 0.5f ? a : b, "if/else on cc0.y", i);
        expect_near(out[1][i], looped, "three runs of the loop", i);
    }
}

TEST_F(FpOnLavapipe, PackAndUnpackHelpersRoundTrip)
{
    if (!device)
        return;
    const float4 k1 = {0.2f, 0.4f, 0.6f, 0.8f}, k2 = {-0.5f, 0.25f, 1, -1}, k3 = {0.5f, -2, 0, 0};
    fp_program p;
    p.add(fp_ins(RSX_FP_PK4UB).dst(1).src(0, fp_const()).constant(k1[0], k1[1], k1[2], k1[3]));
    p.add(fp_ins(RSX_FP_UP4UB).dst(0).src(0, fp_temp(1)));
    p.add(fp_ins(RSX_FP_PK4B).dst(3).src(0, fp_const()).constant(k2[0], k2[1], k2[2], k2[3]));
    p.add(fp_ins(RSX_FP_UP4B).dst(2).mask("xyzw").src(0, fp_temp(3)));
    p.add(fp_ins(RSX_FP_PK2H).dst(5).src(0, fp_const()).constant(k3[0], k3[1], k3[2], k3[3]));
    // r3 first holds the packed signed bytes, so this write has to come after the UP4B that reads
    // them; moved earlier, it would destroy its input.
    p.add(fp_ins(RSX_FP_UP2H).dst(3).src(0, fp_temp(5)));   // the third target (r3)
    run_options o;
    o.targets = 3;
    const auto out = run(p, o);
    ASSERT_EQ(out.size(), 3u);
    float4 ub, b;
    for (int c = 0; c < 4; c++) {
        ub[c] = std::round(k1[c] * 255.0f) / 255.0f;
        // std::round takes halves away from zero, so -0.5 * 127 = -63.5 is expected to come back
        // as -64 / 127, about -0.504, and not as -0.5.
        b[c] = std::round(k2[c] * 127.0f) / 127.0f;
    }
    for (uint32_t i = 0; i < k_pixels; i++) {
        expect_near(out[0][i], ub, "UP4UB of PK4UB", i);
        expect_near(out[1][i], b, "UP4B of PK4B", i);
        // UP2H repeats the pair as xyxy. Both 0.5 and -2 are exact as half floats, so no rounding
        // is modelled.
        expect_near(out[2][i], {k3[0], k3[1], k3[0], k3[1]}, "UP2H of PK2H", i);
    }
}

TEST_F(FpOnLavapipe, FetchesAreGammaDecodedAndSignExpanded)
{
    if (!device)
        return;
    // Indexed by texture unit, with one bit per component. Unit 0 gets only gamma and unit 1 only
    // expansion, so the two fetches test them apart.
    uint8_t gamma[16] = {}, expand[16] = {};
    gamma[0] = 0x7;    // r, g, b from sRGB
    expand[1] = 0xF;   // all four from 8-bit signed
    fp_program p;
    p.add(fp_ins(RSX_FP_TEX).dst(0).tex(0).src(0, fp_input()).input(4));
    p.add(fp_ins(RSX_FP_TEX).dst(2).tex(1).src(0, fp_input()).input(4));
    run_options o;
    o.texture = true;
    o.targets = 2;
    o.fp.gamma = gamma;
    o.fp.expand = expand;
    const auto out = run(p, o);
    ASSERT_EQ(out.size(), 2u);
    for (uint32_t i = 0; i < k_pixels; i++) {
        const std::array<uint8_t, 4> t = texel_of(i % k_size, i / k_size);
        float4 linear, expanded;
        for (int c = 0; c < 4; c++) {
            const float v = float(t[size_t(c)]) / 255.0f;
            // Both branches are exercised: red 10 gives v = 0.039 and takes the linear part, while
            // the brighter bytes take the power curve. Alpha is left undecoded, as bit 3 of
            // gamma[0] is clear.
            const float decoded = v > 0.04045f ? std::pow((v + 0.055f) / 1.055f, 2.4f) : v / 12.92f;
            linear[c] = c < 3 ? decoded : v;
            // Recovers the byte, then centres it on 128: 128 gives 0, 188 gives 60 / 127 and 10
            // gives -118 / 127. This differs from bx2, which would turn 128 into about 0.004.
            expanded[c] = (std::floor(v * 255.0f + 0.5f) - 128.0f) / 127.0f;
        }
        for (int c = 0; c < 4; c++) {
            // Looser than the expansion check because the power function may round differently on
            // the shader side and in std::pow.
            EXPECT_NEAR(out[0][i][c], linear[c], 2e-5f) << "gamma, pixel " << i << " component " << c;
            EXPECT_NEAR(out[1][i][c], expanded[c], 1e-5f) << "expand, pixel " << i << " component " << c;
        }
    }
}

} // namespace
