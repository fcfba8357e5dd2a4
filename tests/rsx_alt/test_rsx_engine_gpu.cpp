// The draw engine's back end over the graphics layer, on the Vulkan executor
// (lavapipe in CI): clears, writes, draws and depth passes read back pixel by
// pixel through the table's own slots, with the validation layer watching.
#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_alt/rsx_engine_gpu.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every test compares all 64 pixels one by one. The inside() rule and the rectangles expected
// further down are worked out for 8 x 8, so another size means working them out again.
constexpr uint32_t W = 8, H = 8;

// Position from ATTR0 through the position scale and offset of VPConst, the
// colour from ATTR3; the pixel shader tints it with the first pixel constant.
const char VS[] = R"(struct VSInput { float4 a0:ATTR0; float4 a3:ATTR3; };
struct VSOutput { float4 pos:SV_Position; float4 col0:COLOR0; };
cbuffer VPConst : register(b0) { float4 vp_c[512]; float4 vp_posscale; float4 vp_posoffset; };
VSOutput main(VSInput input) {
    VSOutput o;
    o.pos = float4(input.a0.xyz * vp_posscale.xyz + vp_posoffset.xyz, 1.0);
    o.col0 = input.a3;
    return o;
}
)";
// The tint is the one float4 that draw() hands to pixel_constants as 16 bytes.
const char PS_TINT[] = R"(struct PSInput { float4 pos:SV_Position; float4 col0:COLOR0; };
cbuffer PSConstants : register(b1) { float4 tint; };
float4 main(PSInput i) : SV_Target { return i.col0 * tint; }
)";
// Unit 0's texel under the pixel, its red channel in every channel.
const char PS_LOAD[] = R"(struct PSInput { float4 pos:SV_Position; float4 col0:COLOR0; };
Texture2D    rsx_tex[16] : register(t0);
SamplerState rsx_samp[16] : register(s0);
float4 main(PSInput i) : SV_Target { return rsx_tex[0].Load(int3(int2(i.pos.xy), 0)).xxxx; }
)";

// 32 bytes: pos feeds ATTR0 and col feeds ATTR3, which is why the layout plan is made from the
// mask 0b1001. The pipeline takes its stride from the plan while the draw passes sizeof(vertex),
// so the two must agree. The shader reads only pos.xyz and sets w to 1 itself.
struct vertex {
    float pos[4];
    float col[4];
};

// Pixel (x, y) of the W x H target lies inside the triangle below when x + y
// <= 7; no pixel centre lies on its long edge.
const vertex TRIANGLE[3] = {
    {{-1.0f, 1.0f, 0.25f, 1}, {1, 0.5f, 0.25f, 1}},
    {{1.2f, 1.0f, 0.25f, 1}, {1, 0.5f, 0.25f, 1}},
    {{-1.0f, -1.2f, 0.25f, 1}, {1, 0.5f, 0.25f, 1}},
};
// The long edge is the line y = x - 0.2 in clip space. A pixel centre sits at ((x + 0.5) / 4 - 1,
// 1 - (y + 0.5) / 4), which puts it inside when x + y + 1 < 8.8. A sum of 7 gives 8 and is inside,
// a sum of 8 gives 9 and is outside.
bool inside(uint32_t x, uint32_t y)
{
    return x + y <= 7;
}
// A triangle that covers the whole target.
const vertex COVER[3] = {
    {{-1, 1, 0.5f, 1}, {1, 1, 1, 1}},
    {{3, 1, 0.5f, 1}, {1, 1, 1, 1}},
    {{-1, -3, 0.5f, 1}, {1, 1, 1, 1}},
};

// Each test gets a back end of its own and calls it only through the slots of the table, with
// be.ctx as the first argument. Handles are plain numbers, and 0 stands for a failed create or for
// no depth buffer.
class RsxEngineGpu : public RuntimeTest {
protected:
    eng_backend be{};
    rsx_vertex_layout_plan layout{};
    // Laid out as the shader's VPConst: 512 program constants of four floats, then the position
    // scale, then the offset. All start at zero, so SetUp has only the scale to fill in.
    std::vector<float> vc = std::vector<float>(ENG_VERTEX_CONSTANT_BYTES / 4);

    void SetUp() override
    {
        RuntimeTest::SetUp();
        // The executor and the debug layer are chosen before rsx_engine_gpu_create, which makes
        // the device they apply to.
        gpu_set_executor(gpu_executor::vulkan);
        gpu_enable_debug_layer();
        eng_gpu_options o;
        if (!rsx_engine_gpu_create(&be, o)) {
            // On CI a missing device fails the test, so that the whole suite cannot drop out
            // unnoticed; elsewhere it is only skipped. Both macros return from SetUp, and the test
            // body then does not run.
            if (std::getenv("CI"))
                GTEST_FAIL() << "no Vulkan device in CI";
            GTEST_SKIP() << "no Vulkan device";
        }
        rsx_vertex_layout_plan_init(&layout, 0b1001);
        // Index 512 * 4 = 2048 is vp_posscale.x. The offset starts at 2052 and keeps its zeros, so
        // positions pass through unchanged.
        for (int i = 0; i < 3; ++i)
            vc[512 * 4 + i] = 1.0f;   // position scale (1, 1, 1), offset 0
    }

    void TearDown() override
    {
        // TearDown also runs after a skip or a failure in SetUp, when there may be no context to
        // shut down. The messages have to be collected first, because they are asked of the device
        // that the next two calls take away.
        if (be.ctx) {
            EXPECT_EQ(validation_errors(), "");
            be.shutdown(be.ctx);
            rsx_engine_gpu_destroy(&be);
        }
        RuntimeTest::TearDown();
    }

    // Joins the stored messages of error severity into one string, so that a failing comparison
    // prints them. Without a device or an info queue the result is empty as well, and the test
    // then passes on its pixels alone.
    std::string validation_errors()
    {
        gpu_info_queue* info = nullptr;
        gpu_device* d = rsx_engine_gpu_device(&be);
        if (!d || gpu_failed(d->query_info_queue(&info)) || !info)
            return "";
        std::string all;
        for (uint64_t i = 0; i < info->get_num_stored_messages(); i++) {
            // A message has no fixed size: the first call, without a buffer, only asks for the
            // number of bytes, and the second fills a buffer of that size.
            size_t n = 0;
            info->get_message(i, nullptr, &n);
            std::vector<unsigned char> buf(n);
            auto* m = reinterpret_cast<gpu_message*>(buf.data());
            // Severities count upwards from the gravest, so <= keeps errors and whatever ranks
            // above them and leaves warnings out.
            if (info->get_message(i, m, &n) == gpu_ok && m->severity <= gpu_message_severity_error)
                all += std::string(m->description) + "\n";
        }
        info->release();
        return all;
    }

    // Blending and the depth test stay off because the state starts zeroed; the depth function
    // matters only to a test that also sets depth_test.
    static eng_render_state plain_state()
    {
        eng_render_state s{};
        s.color_mask = 0xFFFFFFFF;
        s.depth_func = 0x0201;   // less
        s.front_face = 0x0900;
        return s;
    }

    // The format must be that of the target drawn into: 3 for the colour targets here, 11 for the
    // float target of the depth test.
    uint32_t pipeline(const char* ps, const eng_render_state& s, uint32_t format = 3)
    {
        return be.pipeline_create(be.ctx, VS, ps, &s, &layout, layout.out_stride, format, 1);
    }

    // Sets all the state a draw needs except textures and blend colour, which a test binds
    // beforehand and which stay in force. A depth handle of 0 draws without a depth buffer, and
    // the null index pointer with count 0 makes it a plain draw of three vertices.
    void draw(uint32_t target, uint32_t depth, uint32_t pipe, const vertex* v, const float tint[4])
    {
        be.set_targets(be.ctx, &target, 1, depth);
        be.bind_pipeline(be.ctx, pipe);
        be.vertex_constants(be.ctx, vc.data(), ENG_VERTEX_CONSTANT_BYTES);
        be.pixel_constants(be.ctx, tint, 16);
        be.set_viewport(be.ctx, 0, 0, W, H);
        be.set_scissor(be.ctx, 0, 0, W, H);
        be.draw(be.ctx, ENG_TOPOLOGY_TRIANGLES, v, 3, sizeof(vertex), nullptr, 0);
    }

    // Waits for the back end to go idle before reading, so that the draws issued earlier are in
    // the pixels. The buffer starts as 0xDEADBEEF, which makes a pixel that target_read leaves
    // alone show up in the comparison. Rows are packed at w * 4 bytes.
    std::vector<uint32_t> read(uint32_t target, uint32_t x = 0, uint32_t y = 0, uint32_t w = W, uint32_t h = H)
    {
        std::vector<uint32_t> px(size_t(w) * h, 0xDEADBEEF);
        be.finish(be.ctx, ENG_FINISH_IDLE);
        be.target_read(be.ctx, target, x, y, w, h, px.data(), w * 4);
        return px;
    }
};

// Red is the lowest byte, so rgba(1, 2, 3, 4) is 0x04030201 and lies in memory in the order r, g,
// b, a on a little-endian host.
uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

TEST_F(RsxEngineGpu, ClearsAndWritesLandOnTheirPixels)
{
    // Red counts up and green counts down with the index, so no two pixels are alike and a swapped
    // row or a wrong pitch cannot pass.
    std::vector<uint32_t> initial(W * H);
    for (uint32_t i = 0; i < W * H; ++i)
        initial[i] = rgba(uint8_t(i), uint8_t(255 - i), 7, 255);
    const uint32_t t = be.target_create(be.ctx, 3, W, H, initial.data(), W * 4);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(read(t), initial);

    be.clear_color(be.ctx, t, 0, 0, 1, 1);
    be.clear_color_rect(be.ctx, t, 1, 0, 0, 1, 2, 1, 3, 2);        // x 2..4, y 1..2
    be.clear_color_rect(be.ctx, t, 0, 1, 0, 1, 6, 6, 100, 100);    // cut at the edges: x 6..7, y 6..7
    const uint32_t row[4] = {rgba(1, 2, 3, 4), rgba(5, 6, 7, 8), rgba(9, 10, 11, 12), rgba(13, 14, 15, 16)};
    be.target_write(be.ctx, t, 5, 4, 4, 1, row, sizeof row);       // cut after 3 pixels
    const std::vector<uint32_t> px = read(t);
    // The two rectangles and the written row do not overlap, so the order of these checks does not
    // matter. The row starts at x 5 and takes row[0] to row[2]; row[3] would land at x 8, outside
    // the target.
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            uint32_t want = rgba(0, 0, 255, 255);
            if (x >= 2 && x <= 4 && y >= 1 && y <= 2)
                want = rgba(255, 0, 0, 255);
            if (x >= 6 && y >= 6)
                want = rgba(0, 255, 0, 255);
            if (y == 4 && x >= 5)
                want = row[x - 5];
            EXPECT_EQ(px[y * W + x], want) << x << "," << y;
        }
    // A read of a box away from the origin.
    EXPECT_EQ(read(t, 5, 4, 3, 1), (std::vector<uint32_t>{row[0], row[1], row[2]}));
}

TEST_F(RsxEngineGpu, ATriangleCoversItsPixelsWithTheConstantsApplied)
{
    const uint32_t t = be.target_create(be.ctx, 3, W, H, nullptr, 0);
    ASSERT_NE(t, 0u);
    const uint32_t p = pipeline(PS_TINT, plain_state());
    ASSERT_NE(p, 0u);
    be.clear_color(be.ctx, t, 0, 0, 0, 1);
    // Half alpha shows that the tint was applied: 1 x 0.5 x 255 rounds to 128, while the
    // background keeps alpha 255. The vertex colour 0.5 gives 128 and 0.25 gives 64.
    const float tint[4] = {1, 1, 1, 0.5f};
    draw(t, 0, p, TRIANGLE, tint);
    const std::vector<uint32_t> px = read(t);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            EXPECT_EQ(px[y * W + x], inside(x, y) ? rgba(255, 128, 64, 128) : rgba(0, 0, 0, 255)) << x << "," << y;
}

// The constant blend colour the engine sets reaches the blend: the source
// times the constant, the destination times one minus it.
TEST_F(RsxEngineGpu, ConstantColourBlendsTakeTheColourTheEngineSets)
{
    const uint32_t t = be.target_create(be.ctx, 3, W, H, nullptr, 0);
    eng_render_state s = plain_state();
    s.blend = 1;
    s.blend_src_rgb = s.blend_src_alpha = 0x8001;   // constant colour
    s.blend_dst_rgb = s.blend_dst_alpha = 0x8004;   // one minus constant alpha
    const uint32_t p = pipeline(PS_TINT, s);
    ASSERT_NE(p, 0u);
    be.clear_color(be.ctx, t, 0, 0, 1, 1);
    be.set_blend_color(be.ctx, 0.5f, 1.0f, 0.0f, 0.75f);
    const float tint[4] = {1, 1, 1, 1};
    draw(t, 0, p, COVER, tint);
    const std::vector<uint32_t> px = read(t);
    // r 1 x 0.5, g 1 x 1, b 0 + 1 x (1 - 0), a 1 x 0.75 + 1 x (1 - 0.75)
    for (uint32_t i = 0; i < W * H; ++i)
        EXPECT_EQ(px[i], rgba(128, 255, 255, 255)) << i;
}

// Depth written by a draw comes back through depth_read and through a
// snapshot texture that a later draw samples into a float target.
TEST_F(RsxEngineGpu, DepthReadsAndSnapshotsHoldWhatTheDrawWrote)
{
    const uint32_t t = be.target_create(be.ctx, 3, W, H, nullptr, 0);
    const uint32_t z = be.depth_create(be.ctx, W, H);
    ASSERT_NE(z, 0u);
    eng_render_state s = plain_state();
    s.depth_test = s.depth_write = 1;
    const uint32_t p = pipeline(PS_TINT, s);
    ASSERT_NE(p, 0u);
    be.clear_depth(be.ctx, z, ENG_CLEAR_DEPTH | ENG_CLEAR_STENCIL, 1.0f, 0);
    // Pixel (0, 0) is set to 0.125, nearer than the triangle's 0.25, so the test "less" rejects
    // the triangle there and passes it against the 1.0 elsewhere.
    be.clear_depth_rect(be.ctx, z, ENG_CLEAR_DEPTH, 0.125f, 0, 0, 0, 1, 1);   // in front of the triangle
    const float tint[4] = {1, 1, 1, 1};
    draw(t, z, p, TRIANGLE, tint);

    // Starts at -1, which is none of the expected depths, so an unwritten value is noticed.
    std::vector<float> d(W * H, -1.0f);
    be.finish(be.ctx, ENG_FINISH_IDLE);
    ASSERT_EQ(be.depth_read(be.ctx, z, 0, 0, W, H, d.data(), W * 4), 0);
    const auto want = [](uint32_t x, uint32_t y) { return x == 0 && y == 0 ? 0.125f : inside(x, y) ? 0.25f : 1.0f; };
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            EXPECT_NEAR(d[y * W + x], want(x, y), 1e-6) << x << "," << y;
    const std::vector<uint32_t> colour = read(t);
    // The target got neither initial pixels nor a clear, and the rejected pixel must still be
    // zero.
    EXPECT_EQ(colour[0], 0u) << "the pixel in front kept the target's start";
    EXPECT_EQ(colour[1], rgba(255, 128, 64, 255));

    const uint32_t snap = be.depth_snapshot(be.ctx, z, W, H);
    ASSERT_NE(snap, 0u);
    const uint32_t f = be.target_create(be.ctx, 11, W, H, nullptr, 0);
    // Built for format 11 to match the target f; each of its pixels is one 32-bit float, hence the
    // pitch of W * 4 in the read below.
    const uint32_t q = pipeline(PS_LOAD, plain_state(), 11);
    ASSERT_NE(f, 0u);
    ASSERT_NE(q, 0u);
    // Only unit 0 holds a texture. The last argument of bind_textures is a bit mask of units, so 1
    // means unit 0.
    uint32_t units[ENG_TEXTURE_UNITS] = {snap};
    eng_sampler samplers[ENG_TEXTURE_UNITS] = {};
    be.bind_textures(be.ctx, units, samplers, 1);
    draw(f, 0, q, COVER, tint);
    // A later depth change does not reach the snapshot.
    be.clear_depth(be.ctx, z, ENG_CLEAR_DEPTH, 0.0f, 0);
    std::vector<float> sampled(W * H, -1.0f);
    be.finish(be.ctx, ENG_FINISH_IDLE);
    be.target_read(be.ctx, f, 0, 0, W, H, sampled.data(), W * 4);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            EXPECT_NEAR(sampled[y * W + x], want(x, y), 1e-6) << x << "," << y;
    be.texture_release(be.ctx, snap);
}

// Repeats the steps of draw() without set_scissor, since the helper would set the very state this
// test leaves out. Every pixel must come out white.
TEST_F(RsxEngineGpu, ADrawBeforeAnyScissorIsSetIsNotCutAway)
{
    const uint32_t t = be.target_create(be.ctx, 3, W, H, nullptr, 0);
    const uint32_t p = pipeline(PS_TINT, plain_state());
    ASSERT_NE(p, 0u);
    const float tint[4] = {1, 1, 1, 1};
    be.set_targets(be.ctx, &t, 1, 0);
    be.bind_pipeline(be.ctx, p);
    be.vertex_constants(be.ctx, vc.data(), ENG_VERTEX_CONSTANT_BYTES);
    be.pixel_constants(be.ctx, tint, 16);
    be.set_viewport(be.ctx, 0, 0, W, H);
    be.draw(be.ctx, ENG_TOPOLOGY_TRIANGLES, COVER, 3, sizeof(vertex), nullptr, 0);
    EXPECT_EQ(read(t), std::vector<uint32_t>(W * H, rgba(255, 255, 255, 255)));
}

TEST_F(RsxEngineGpu, HandlesOfOtherKindsOrReleasedOnesAreRefused)
{
    const uint32_t t = be.target_create(be.ctx, 3, W, H, nullptr, 0);
    const uint32_t z = be.depth_create(be.ctx, W, H);
    EXPECT_EQ(be.depth_snapshot(be.ctx, t, W, H), 0u) << "a colour target is no depth buffer";
    EXPECT_EQ(be.target_copy(be.ctx, z), 0u) << "a depth buffer is no colour target";
    // A width of zero is refused with handle 0.
    EXPECT_EQ(be.target_create(be.ctx, 3, 0, H, nullptr, 0), 0u);
    const uint32_t copy = be.target_copy(be.ctx, t);
    ASSERT_NE(copy, 0u);
    const uint32_t view = be.texture_view(be.ctx, copy, 0xAAE4, 0x85);
    ASSERT_NE(view, 0u);
    EXPECT_EQ(be.texture_view(be.ctx, copy, 0xAAE4, 0x85), view) << "one view per remap";
    be.texture_release(be.ctx, copy);
    be.target_release(be.ctx, t);
    // The fill value must survive the read, which proves that a released handle leaves the
    // caller's buffer untouched.
    std::vector<uint32_t> px(W * H, 0x12345678);
    be.target_read(be.ctx, t, 0, 0, W, H, px.data(), W * 4);
    EXPECT_EQ(px[0], 0x12345678u) << "a released target reads nothing";
    EXPECT_EQ(be.texture_view(be.ctx, view, 0xAAE4, 0x85), 0u);
}

} // namespace
