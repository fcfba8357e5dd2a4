// Translated vertex programs run on the Vulkan executor: one pixel per run of
// the program, with attribute 0 as the position and attribute 1 as the data; a
// pixel shader writes COLOR0 and TEXCOORD0..2 (o[1], o[7], o[8], o[9]) into
// four float targets that are read back. Each pixel is covered by a small
// triangle of three equal vertices rather than a point: the layer's Vulkan
// pipelines of point lists do not write PointSize, which Vulkan requires.
#include "tests/gpu/gpu_vk_fixture.h"
#include "tests/rsx_shaders/vp_translate_fixture.h"

#include <array>
#include <cmath>

namespace {

using float4 = std::array<float, 4>;

// The number of pixels in the tests' runs, and so the width of the render targets, which are one
// row high.
constexpr uint32_t k_points = 8;
constexpr uint32_t k_targets = 4;
// The stride of one vertex, 256 bytes. The input layout places ATTRn at byte 16 * n, so ATTR15
// ends exactly at the stride.
constexpr uint32_t k_vertex_bytes = 16 * 16;   // ATTR0..ATTR15, four floats each
// The 512 program constants followed by vp_posscale and vp_posoffset, in the order of the shader's
// cbuffer: 514 * 16 = 8224 bytes.
constexpr uint32_t k_cb_bytes = (512 + 2) * 16;
// Rounded up to a multiple of 256: 8224 becomes 8448. The vertices start at this offset in the
// same buffer.
constexpr uint32_t k_cb_slot = (k_cb_bytes + 255) / 256 * 256;

// With nointerpolation the pixel gets the values of one vertex unchanged, so the results carry no
// interpolation error. The semantics must match those of the translated shader's output structure.
const char* k_ps = R"(
struct ps_in {
    float4 pos:SV_Position; nointerpolation float4 col0:COLOR0; nointerpolation float4 t0:TEXCOORD0;
    nointerpolation float4 t1:TEXCOORD1; nointerpolation float4 t2:TEXCOORD2;
};
struct ps_out { float4 a:SV_Target0; float4 b:SV_Target1; float4 c:SV_Target2; float4 d:SV_Target3; };
ps_out main(ps_in i) { ps_out o; o.a = i.col0; o.b = i.t0; o.c = i.t1; o.d = i.t2; return o; }
)";

// What one pixel received: o[1], o[7], o[8], o[9].
struct point_out {
    // The order matches the targets 0 to 3, and run() relies on it when it copies the results
    // back.
    float4 col0, t0, t1, t2;
};

struct VpOnLavapipe : gpu_vk_fixture {
    std::vector<char> text = std::vector<char>(VP_TEST_TEXT_BYTES);
    // Starts as zeros in each test, because the test framework builds a new fixture object per
    // test. An entry no test sets therefore reads as (0,0,0,0).
    float consts[512][4] = {};

    void SetUp() override
    {
        // The reset lies outside the base fixture's lifetime at both ends: before its set-up here,
        // and after its tear-down below.
        runtime_reset_for_tests();
        gpu_vk_fixture::SetUp();
    }
    void TearDown() override
    {
        gpu_vk_fixture::TearDown();
        runtime_reset_for_tests();
    }

    // Translates the program, runs it for one pixel per entry of `data`
    // (attribute 1) and returns what each pixel received.
    std::vector<point_out> run(const vp_program& program, const std::vector<float4>& data)
    {
        // The early returns leave this empty, which the callers detect by comparing its size with
        // the number of pixels.
        std::vector<point_out> result;
        const std::vector<uint32_t> words = program.words();
        // Both sizes are in bytes, hence the factor 4 for the words. The result is the number of
        // instructions, or negative on failure, in which case the text must not be compiled.
        const int32_t n = rsx_vp_decompile(words.data(), uint32_t(words.size() * 4), text.data(), uint32_t(text.size()));
        EXPECT_EQ(n, int32_t(program.ins.size()));
        if (n < 0)
            return result;
        gpu_blob* vs = compile(text.data(), "vs_5_0");
        gpu_blob* ps = compile(k_ps, "ps_5_0");
        if (!vs || !ps)
            return result;

        // The program's one binding is the constant buffer at register b0, visible to the vertex
        // stage alone since the pixel shader reads no constants.
        gpu_root_parameter cbv;
        cbv.parameter_type = gpu_root_parameter_type_cbv;
        cbv.descriptor = {0, 0};
        cbv.shader_visibility = gpu_shader_visibility_vertex;
        gpu_root_signature_desc rd{1, &cbv, 0, nullptr, gpu_root_signature_flag_allow_input_assembler_input_layout};
        gpu_blob* blob = nullptr;
        EXPECT_EQ(gpu_serialize_root_signature(rd, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
        own(blob);
        gpu_root_signature* rs = nullptr;
        EXPECT_EQ(device->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &rs), gpu_ok);
        own(rs);

        static const char* const names[16] = {"ATTR", "ATTR", "ATTR", "ATTR", "ATTR", "ATTR", "ATTR", "ATTR",
                                              "ATTR", "ATTR", "ATTR", "ATTR", "ATTR", "ATTR", "ATTR", "ATTR"};
        gpu_input_element_desc elements[16];
        // The elements share one semantic name and differ by index, so ATTR3 is name ATTR with
        // index 3 at byte 48.
        for (uint32_t a = 0; a < 16; a++)
            elements[a] = {names[a], a, gpu_format_r32g32b32a32_float, 0, 16 * a,
                           gpu_input_classification_per_vertex_data, 0};
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = rs;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
        // Culling is off, so the order of the three corners does not matter.
        pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
        pd.input_layout = {elements, 16};
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = k_targets;
        for (uint32_t t = 0; t < k_targets; t++)
            pd.rtv_formats[t] = gpu_format_r32g32b32a32_float;
        gpu_pipeline_state* pso = nullptr;
        EXPECT_EQ(device->create_graphics_pipeline_state(pd, &pso), gpu_ok);
        if (!pso)
            return result;
        own(pso);

        // Constants (vp_posscale 1, vp_posoffset 0: the position passes unchanged), then the vertices.
        const uint32_t points = uint32_t(data.size());
        // One buffer holds the constants and, from k_cb_slot on, three vertices per pixel. Eight
        // pixels need 8448 + 8 * 3 * 256 = 14592 bytes.
        gpu_resource* up = buffer(gpu_heap_type_upload, k_cb_slot + uint64_t(points) * 3 * k_vertex_bytes,
                                  gpu_state_generic_read);
        uint8_t* u = nullptr;
        up->map(0, nullptr, reinterpret_cast<void**>(&u));
        // Takes the constants as they are now, so a test has to call constant() before run().
        memcpy(u, consts, sizeof consts);
        // The fourth component of each is not read by the shader: it scales xyz and passes w
        // through.
        const float scale[4] = {1, 1, 1, 0}, offset[4] = {0, 0, 0, 0};
        memcpy(u + 512 * 16, scale, 16);
        memcpy(u + 513 * 16, offset, 16);
        // Pixel i's triangle: its left edge from y -3 to 3 and its apex at the
        // right edge, so it covers the pixel's centre and no other.
        for (uint32_t i = 0; i < points; i++)
            for (uint32_t k = 0; k < 3; k++) {
                // Attributes 2 to 15 stay zero; the programs here read attributes 0 and 1.
                float v[16][4] = {};
                // Splits the range from -1 to 1 into equal columns. With 8 pixels, pixel 3 runs
                // from -0.25 to 0. At the centre of the column the triangle still reaches from y
                // -1.5 to 1.5, so it covers the middle of the row.
                const float left = 2.0f * float(i) / float(points) - 1.0f, right = left + 2.0f / float(points);
                const float position[3][4] = {{left, -3, 0.5f, 1}, {left, 3, 0.5f, 1}, {right, 0, 0.5f, 1}};
                memcpy(v[0], position[k], 16);
                // The three corners carry the same data, so it does not matter which one supplies
                // the flat outputs.
                memcpy(v[1], data[i].data(), 16);
                memcpy(u + k_cb_slot + (3 * i + k) * k_vertex_bytes, v, k_vertex_bytes);
            }
        up->unmap(0, nullptr);

        gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, k_targets, false);
        gpu_resource* rt[k_targets];
        gpu_cpu_descriptor_handle rtv[k_targets];
        // No expected result contains -7, so a pixel that was never drawn cannot pass for one
        // whose outputs kept their initial (0,0,0,1).
        const float sentinel[4] = {-7, -7, -7, -7};
        for (uint32_t t = 0; t < k_targets; t++) {
            rt[t] = texture(points, 1, gpu_format_r32g32b32a32_float, 1, 1, gpu_resource_flag_allow_render_target,
                            gpu_state_render_target);
            rtv[t] = {rtvs->get_cpu_descriptor_handle_for_heap_start().ptr +
                      t * device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv)};
            device->create_render_target_view(rt[t], nullptr, rtv[t]);
        }
        list->om_set_render_targets(k_targets, rtv, false, nullptr);
        for (uint32_t t = 0; t < k_targets; t++)
            list->clear_render_target_view(rtv[t], sentinel, 0, nullptr);
        gpu_viewport vp{0, 0, float(points), 1, 0, 1};
        gpu_rect sc{0, 0, int32_t(points), 1};
        list->rs_set_viewports(1, &vp);
        list->rs_set_scissor_rects(1, &sc);
        list->set_graphics_root_signature(rs);
        // Index 0 is the constant buffer declared in the root signature, which is therefore set
        // first. The constants sit at the start of the buffer, so its address needs no offset.
        list->set_graphics_root_constant_buffer_view(0, up->get_gpu_virtual_address());
        list->set_pipeline_state(pso);
        list->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
        gpu_vertex_buffer_view vbv{up->get_gpu_virtual_address() + k_cb_slot, 3 * points * k_vertex_bytes,
                                   k_vertex_bytes};
        list->ia_set_vertex_buffers(0, 1, &vbv);
        list->draw_instanced(3 * points, 1, 0, 0);

        gpu_placed_subresource_footprint fp[k_targets];
        uint64_t total = 0, at = 0;
        for (uint32_t t = 0; t < k_targets; t++) {
            device->get_copyable_footprints(rt[t]->get_desc(), 0, 1, at, &fp[t], nullptr, nullptr, &total);
            // Each target starts at a multiple of 512 in the readback buffer. A row of 8 pixels
            // takes 128 bytes, so the targets lie at 0, 512, 1024 and 1536, and the final value,
            // 2048, is the buffer's size.
            at = (at + total + 511) / 512 * 512;
        }
        gpu_resource* rb = buffer(gpu_heap_type_readback, at, gpu_state_copy_dest);
        for (uint32_t t = 0; t < k_targets; t++) {
            // The target has been drawn to, so it must change state before it can be the source of
            // a copy.
            barrier(list, rt[t], gpu_state_render_target, gpu_state_copy_source);
            gpu_texture_copy_location dst{rb, gpu_texture_copy_type_placed_footprint, fp[t], 0};
            gpu_texture_copy_location src{rt[t], gpu_texture_copy_type_subresource_index, {}, 0};
            list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        }
        // The commands were merely recorded up to here; the readback buffer holds the results once
        // they have run.
        run_list();
        uint8_t* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, reinterpret_cast<void**>(&p)), gpu_ok);
        result.resize(points);
        for (uint32_t i = 0; i < points && p; i++) {
            float4* outs[k_targets] = {&result[i].col0, &result[i].t0, &result[i].t1, &result[i].t2};
            // The offset already includes the target's place in the buffer. With one row the row
            // pitch plays no part, and pixel i is 16 * i bytes in.
            for (uint32_t t = 0; t < k_targets; t++)
                memcpy(outs[t]->data(), p + fp[t].offset + 16 * i, 16);
        }
        rb->unmap(0, nullptr);
        return result;
    }

    void constant(uint32_t index, float4 v) { memcpy(consts[index], v.data(), 16); }
};

// The tolerance is relative above 1 and absolute below: 1e-5 for an expected 0.25, 1e-3 for an
// expected 100.
void expect_near(const float4& got, const float4& want, const char* what, uint32_t point)
{
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(got[c], want[c], 1e-5f * std::max(1.0f, std::fabs(want[c])))
            << what << " of pixel " << point << ", component " << "xyzw"[c];
}

// Each program starts with this, as run() picks the pixel through the position. Without it o[0]
// would stay (0,0,0,1) at all three corners, the triangle would have no area and the pixel would
// keep the clear value. It is instruction 0 when branch targets are counted.
vp_ins mov_position()
{
    return vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0);
}

// The same rule as in the translated shader: a zero factor wins even over infinity, where a plain
// product would be NaN.
float vp_mul1(float a, float b)
{
    return (a == 0.0f || b == 0.0f) ? 0.0f : a * b;
}

TEST_F(VpOnLavapipe, MadDp4RcpAndTheZeroProductRule)
{
    // Without a device the test ends here and counts as passed.
    if (!device)
        return;
    constant(0, {2, 3, 0.5f, -1});
    constant(1, {1, -2, 4, 0.25f});
    // The infinity meets the third data component, which is 0 for each pixel, so MUL exercises the
    // zero rule there.
    constant(2, {2, -1, INFINITY, 0.5f});
    vp_program p;
    p.add(mov_position());
    // Attribute 1 is both factor and addend, so the result is v * c + v. Pixel 1 has v = (2, 4, 0,
    // -1), which gives (6, 16, 0, 0); its DP4 below is 2 - 8 + 0 - 0.25 = -6.25.
    p.add(vp_ins().vec(VP_MAD, "xyzw").out(7).src(0, vp_in()).src(1, vp_const()).src(2, vp_in()).input(1).constant(0));
    p.add(vp_ins().vec(VP_DP4, "xyzw").out(8).src(0, vp_in()).src(1, vp_const()).input(1).constant(1));
    // Reads y, which is 2 * (i + 1) and so never zero.
    p.add(vp_ins().sca(VP_RCP, "xyzw").out(9, false).src(2, vp_in("yyyy")).input(1));
    p.add(vp_ins().vec(VP_MUL, "xyzw").out(1).src(0, vp_in()).src(1, vp_const()).input(1).constant(2));
    std::vector<float4> data;
    for (uint32_t i = 0; i < k_points; i++)
        data.push_back({float(i) + 1, 2.0f * (float(i) + 1), 0, -float(i)});
    const std::vector<point_out> out = run(p, data);
    ASSERT_EQ(out.size(), k_points);
    for (uint32_t i = 0; i < k_points; i++) {
        const float4& v = data[i];
        float4 mad, mul;
        float dp4 = 0;
        for (int c = 0; c < 4; c++) {
            mad[c] = vp_mul1(v[c], consts[0][c]) + v[c];
            mul[c] = vp_mul1(v[c], consts[2][c]);
            dp4 += vp_mul1(v[c], consts[1][c]);
        }
        expect_near(out[i].t0, mad, "MAD", i);
        expect_near(out[i].t1, {dp4, dp4, dp4, dp4}, "DP4", i);
        const float rcp = 1.0f / v[1];
        expect_near(out[i].t2, {rcp, rcp, rcp, rcp}, "RCP", i);
        expect_near(out[i].col0, mul, "MUL (0 times infinity is 0)", i);
    }
}

TEST_F(VpOnLavapipe, ConditionalStoresFollowTheConditionRegister)
{
    if (!device)
        return;
    // The data are whole numbers, so no component equals 1.5 and no comparison depends on
    // rounding.
    constant(0, {1.5f, 1.5f, 1.5f, 1.5f});
    constant(1, {10, 20, 30, 40});
    vp_program p;
    p.add(mov_position());
    // cc0 = v[1] - c[0]
    p.add(vp_ins().vec(VP_ADD, "xyzw").update_cc(0).src(0, vp_in()).src(2, vp_const().neg()).input(1).constant(0));
    // o[7].c = c[1].c where cc0.c < 0; o[8] = c[1] where cc0.x >= 0
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(7).src(0, vp_const()).constant(1).cond(VP_LT, "xyzw", 0));
    // The swizzle xxxx lets x decide for all four components. Pixel 2 has data (2, 1, 1, 2) and
    // cc0 = (0.5, -0.5, -0.5, 0.5): this store writes all of (10, 20, 30, 40), while the one
    // before writes y and z and leaves (0, 20, 30, 1).
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(8).src(0, vp_const()).constant(1).cond(VP_GE, "xxxx", 0));
    std::vector<float4> data;
    for (uint32_t i = 0; i < k_points; i++)
        data.push_back({float(i), 3.0f - float(i), float(i) - 1.0f, float(i % 3)});
    const std::vector<point_out> out = run(p, data);
    ASSERT_EQ(out.size(), k_points);
    // The value the outputs get at the start of main, and so what a skipped store leaves behind.
    const float4 untouched = {0, 0, 0, 1};
    for (uint32_t i = 0; i < k_points; i++) {
        float4 lt, ge;
        for (int c = 0; c < 4; c++) {
            lt[c] = data[i][c] - 1.5f < 0 ? consts[1][c] : untouched[c];
            ge[c] = data[i][0] - 1.5f >= 0 ? consts[1][c] : untouched[c];
        }
        expect_near(out[i].t0, lt, "store where cc < 0", i);
        expect_near(out[i].t1, ge, "store where cc.x >= 0", i);
    }
}

TEST_F(VpOnLavapipe, ABackwardBranchLoopsUntilItsConditionFails)
{
    if (!device)
        return;
    constant(0, {0, 0, 0, 0});
    constant(1, {1, 1, 1, 1});
    vp_program p;
    p.add(mov_position());
    p.add(vp_ins().vec(VP_MOV, "xyzw").temp(0).src(0, vp_const()).constant(0));                  // r0 = 0
    p.add(vp_ins().vec(VP_ADD, "xyzw").temp(0).src(0, vp_temp(0)).src(2, vp_const()).constant(1));   // r0 += 1
    // Leaves r0 - count in cc0 for the branch that follows. With count 5 it reaches 0 on the fifth
    // pass, LT fails, and r0 stays 5.
    p.add(vp_ins().vec(VP_ADD, "xyzw").update_cc(0).src(0, vp_temp(0)).src(2, vp_in().neg()).input(1));
    // Target 2 is the addition. A jump to 1 would clear r0 on each pass, and the counts above 1
    // would never be reached.
    p.add(vp_ins().sca(VP_BRA, "").target(2).cond(VP_LT, "xyzw", 0));                        // while r0 < count
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(7).src(0, vp_temp(0)));
    std::vector<float4> data;
    for (uint32_t i = 0; i < k_points; i++) {
        const float count = float(i * 5);   // 0 still runs the body once
        data.push_back({count, count, count, count});
    }
    const std::vector<point_out> out = run(p, data);
    ASSERT_EQ(out.size(), k_points);
    for (uint32_t i = 0; i < k_points; i++) {
        // The test comes after the body, so a count of 0 still gives 1.
        const float want = std::max(1.0f, float(i * 5));
        expect_near(out[i].t0, {want, want, want, want}, "loop count", i);
    }
}

TEST_F(VpOnLavapipe, NestedCallsReturnThroughTheCallStack)
{
    if (!device)
        return;
    constant(0, {2, 4, 8, 16});
    constant(1, {0.5f, 0.25f, 1, -1});
    vp_program p;
    p.add(mov_position());                                                                     // 0
    // Control runs 0, 1, 4, 5, 7, 8, 6, 2, 3. Each return goes to the instruction after the latest
    // call, and r1 carries the value between the routines.
    p.add(vp_ins().sca(VP_CAL, "").target(4));                                                 // 1
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(7).src(0, vp_temp(1)));                             // 2
    // With no call open, this return ends the program; otherwise control would run on into the
    // routine at 4.
    p.add(vp_ins().sca(VP_RET, ""));                                                           // 3: back at the top: the end
    p.add(vp_ins().vec(VP_MUL, "xyzw").temp(1).src(0, vp_in()).src(1, vp_const()).input(1).constant(0));   // 4
    p.add(vp_ins().sca(VP_CAL, "").target(7));                                                 // 5
    p.add(vp_ins().sca(VP_RET, ""));                                                           // 6
    p.add(vp_ins().vec(VP_ADD, "xyzw").temp(1).src(0, vp_temp(1)).src(2, vp_const()).constant(1));   // 7
    p.add(vp_ins().sca(VP_RET, ""));                                                           // 8
    std::vector<float4> data;
    for (uint32_t i = 0; i < k_points; i++)
        data.push_back({float(i), -float(i), 1, 0.5f * float(i)});
    const std::vector<point_out> out = run(p, data);
    ASSERT_EQ(out.size(), k_points);
    for (uint32_t i = 0; i < k_points; i++) {
        float4 want;
        // Pixel 2 has data (2, -2, 1, 1), which becomes (4, -8, 8, 16) in the outer routine and
        // (4.5, -7.75, 9, 15) in the inner one.
        for (int c = 0; c < 4; c++)
            want[c] = vp_mul1(data[i][c], consts[0][c]) + consts[1][c];
        expect_near(out[i].t0, want, "v[1] * c[0] + c[1] through two calls", i);
    }
}

TEST_F(VpOnLavapipe, RelativeConstantsFollowTheAddressRegister)
{
    if (!device)
        return;
    // Fills constants 10 to 17, each with values that identify it.
    for (uint32_t k = 0; k < k_points; k++)
        constant(10 + k, {float(k), float(k) * 10, -float(k), 100});
    vp_program p;
    p.add(mov_position());
    p.add(vp_ins().vec(VP_ARL, "x").addr(1).src(0, vp_in()).input(1));   // a1.x = floor(v[1].x)
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(7).src(0, vp_const()).constant(10).relative(1, 0));
    // Index 521 + a1.x wraps to 9 + a1.x through the mask of 511.
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(8).src(0, vp_const()).constant(521).relative(1, 0));
    std::vector<float4> data;
    // Counts down, so the constant a pixel reads does not follow its own number: pixel 0 has 7.75
    // and reads vp_c[17]. The fraction tells floor from rounding, which would give 8.
    for (uint32_t i = 0; i < k_points; i++)
        data.push_back({float(k_points - 1 - i) + 0.75f, 0, 0, 0});
    const std::vector<point_out> out = run(p, data);
    ASSERT_EQ(out.size(), k_points);
    for (uint32_t i = 0; i < k_points; i++) {
        const uint32_t k = k_points - 1 - i;
        expect_near(out[i].t0, {float(k), float(k) * 10, -float(k), 100}, "vp_c[10 + a1.x]", i);
        // For k = 7 this is 528 & 511 = 16. For k = 0 it is 9, which the test never sets, so zeros
        // are expected.
        const uint32_t wrapped = (521 + k) & 511;
        expect_near(out[i].t1, {consts[wrapped][0], consts[wrapped][1], consts[wrapped][2], consts[wrapped][3]},
                    "vp_c[(521 + a1.x) & 511]", i);
    }
}

TEST_F(VpOnLavapipe, ABranchToItselfEndsAfterTheIterationLimit)
{
    if (!device)
        return;
    constant(0, {5, 6, 7, 8});
    vp_program p;
    p.add(mov_position());
    // The addition and the branch share one instruction, number 1, and the branch targets that
    // same instruction. It carries no condition, so nothing in the program ends the loop.
    p.add(vp_ins().vec(VP_ADD, "x").temp(0).src(0, vp_temp(0)).src(2, vp_const("xxxx")).constant(0)
              .sca(VP_BRA, "").target(1));                                   // r0.x += 5, forever
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(7).src(0, vp_const()).constant(0));   // never reached
    // Would show the sum if control left the loop and went on: 16,383 passes of 5 make 81915 in x.
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(8).src(0, vp_temp(0)));
    const std::vector<point_out> out = run(p, std::vector<float4>(k_points, float4{0, 0, 0, 0}));
    ASSERT_EQ(out.size(), k_points);
    for (uint32_t i = 0; i < k_points; i++) {
        // One iteration runs the first block, the other 16,383 the loop's.
        expect_near(out[i].t0, {0, 0, 0, 1}, "the output after the loop", i);
        // The limit ends the whole program instead of just the loop, so this output is untouched
        // as well. The position was written in the first block, which is why the pixel is drawn at
        // all.
        expect_near(out[i].t1, {0, 0, 0, 1}, "the output after the loop", i);
    }
}

}  // namespace
