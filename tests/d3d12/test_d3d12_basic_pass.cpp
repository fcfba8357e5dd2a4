// The basic pass of legacy draws and the B8 atlas: on the trace executor the
// pipelines, topologies, transform and atlas binding it records; on the Vulkan
// executor (lavapipe) a legacy triangle recorded by the draw slot, drawn
// through it and read back.
#include "runtime/d3d12/d3d12_basic_pass.h"
#include "runtime/d3d12/d3d12_draw.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/gcm/rsx_state.h"
#include "tests/d3d12/d3d12_picture.h"
#include "tests/d3d12/d3d12_replay_fixture.h"
#include "tests/d3d12/vtx_test_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using D3d12BasicPass = D3d12ReplayTest;

uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Keeps the first argument of each call in recorded order, so that one comparison with an expected
// vector checks the values, their order and how many calls there were.
std::vector<uint64_t> args0(const std::vector<gpu_trace_call>& calls)
{
    std::vector<uint64_t> out;
    for (const gpu_trace_call& c : calls)
        out.push_back(c.arg[0]);
    return out;
}

TEST_F(D3d12BasicPass, EachTopologyTakesItsPipelineSetOnlyWhenItChanges)
{
    started();
    ASSERT_NE(d3d12_rd().d3d.pso_line, nullptr);
    ASSERT_NE(d3d12_rd().d3d.pso_point, nullptr);
    const uint64_t tri = gpu_trace_id(d3d12_rd().d3d.pso_triangle), line = gpu_trace_id(d3d12_rd().d3d.pso_line),
                   point = gpu_trace_id(d3d12_rd().d3d.pso_point);
    // The repeats and neighbours are chosen for the redundancy checks. 4, 4 and 5, 5 must set
    // nothing the second time, and 3 followed by 2 changes the topology but stays on the line
    // pipeline. Seven draws therefore give four pipeline sets and five topology sets.
    const uint32_t topologies[] = {4, 4, 3, 2, 1, 5, 5};
    uint32_t first = 0;
    for (uint32_t t : topologies) {
        // Each draw starts where the previous one ended. With 36-byte vertices draw 2 lies at byte
        // 216 and must be recorded with first vertex 6.
        add_legacy(t, 3, first);
        first += 3;
    }
    // With the clear in the batch the pass must still record exactly seven draws, so a clear
    // record taken for a draw would show up in the count below.
    add_clear();   // clears are the record replay's
    replay();
    EXPECT_EQ(args0(calls(gpu_trace_op::set_pipeline_state)), (std::vector<uint64_t>{tri, line, point, tri}));
    EXPECT_EQ(args0(calls(gpu_trace_op::ia_set_primitive_topology)), (std::vector<uint64_t>{4, 3, 2, 1, 5}));
    const auto draws = calls(gpu_trace_op::draw_instanced);
    ASSERT_EQ(draws.size(), 7u);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(draws[i].arg[0], 3u);
        EXPECT_EQ(draws[i].arg[1], 1u);
        EXPECT_EQ(draws[i].arg[2], 3u * i) << "first vertex = vb_offset / 36";
    }
    // The root signature and the vertex buffer belong to the pass, not to the draw: one call each
    // has to serve all seven draws. That works because every draw selects its vertices by first
    // vertex and not by rebinding the buffer.
    const auto rs = calls(gpu_trace_op::set_graphics_root_signature);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].arg[0], gpu_trace_id(d3d12_rd().d3d.basic_root_sig));
    const auto vb = calls(gpu_trace_op::ia_set_vertex_buffers);
    ASSERT_EQ(vb.size(), 1u);
    EXPECT_EQ(vb[0].res[0], gpu_trace_id(d3d12_rd().d3d.basic_vb));
    EXPECT_EQ(vb[0].arg[4], 36u);
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);

    // Without the line and point pipelines everything draws with the default one.
    d3d12_rd().d3d.pso_line->release();
    // The pointer is cleared together with the release, because a null pointer is how the pass
    // learns that the pipeline is missing. A stale one would be bound by the next replay.
    d3d12_rd().d3d.pso_line = nullptr;
    d3d12_rd().d3d.pso_point->release();
    d3d12_rd().d3d.pso_point = nullptr;
    gpu_trace_clear_calls(dev);
    // Topologies 3 and 1 would have chosen the line and point pipelines. All three draws now share
    // the default one, so it is set once and not three times.
    add_legacy(3);
    add_legacy(1);
    add_legacy(4);
    replay();
    EXPECT_EQ(args0(calls(gpu_trace_op::set_pipeline_state)), (std::vector<uint64_t>{tri}));
}

TEST_F(D3d12BasicPass, TheTransformIsTheFirstFourConstantsOrTheIdentity)
{
    started();
    auto state = std::make_unique<rsx_state>();
    struct row {
        const char* what;
        bool with_state;
        float c0x, c3w;
        uint32_t want0;
    };
    // An all-zero matrix would collapse every vertex to one point, so it counts as not set and
    // gives the identity, just like a missing state. In the last row the first constant must come
    // through unchanged as 2.0.
    for (const row& r : {row{"no state", false, 0, 0, bits(1.0f)}, row{"all zero", true, 0, 0, bits(1.0f)},
                         row{"set", true, 2.0f, 1.0f, bits(2.0f)}}) {
        SCOPED_TRACE(r.what);
        state->constants[0][0] = r.c0x;
        state->constants[3][3] = r.c3w;
        d3d12_rd().d3d.state = r.with_state ? state.get() : nullptr;
        gpu_trace_clear_calls(dev);
        add_vp();   // translated-program draws only: constants set, nothing drawn
        replay();
        // The matrix goes to root parameter 0 as 16 values in a single call. arg[3] and arg[4] are
        // its first two values; the second is 0 in all three rows.
        const auto k = calls(gpu_trace_op::set_graphics_root_32bit_constants);
        ASSERT_EQ(k.size(), 1u);
        EXPECT_EQ(k[0].arg[0], 0u);
        EXPECT_EQ(k[0].arg[1], 16u);
        EXPECT_EQ(k[0].arg[3], r.want0);
        EXPECT_EQ(k[0].arg[4], 0u);
        EXPECT_EQ(count(gpu_trace_op::draw_instanced), 0u);
    }
    // The renderer holds only a raw pointer, and the state it points to is destroyed when the test
    // returns.
    d3d12_rd().d3d.state = nullptr;
}

TEST_F(D3d12BasicPass, TheAtlasIsUploadedOnceBoundAndTexturedDrawsUseIt)
{
    started();
    // Recorded before any upload: drawn untextured in that frame.
    add_legacy().textured = 1;
    std::string out = replay();
    // The draw asks for the texture, but no atlas is ready, so it falls back to the default
    // pipeline and no descriptor heap is bound.
    EXPECT_EQ(args0(calls(gpu_trace_op::set_pipeline_state)),
              (std::vector<uint64_t>{gpu_trace_id(d3d12_rd().d3d.pso_triangle)}));
    EXPECT_EQ(count(gpu_trace_op::set_descriptor_heaps), 0u);

    // A 20 x 3 B8 texture in guest memory, rows 20 bytes apart.
    constexpr uint32_t addr = 0x10000000;
    // The factor 7 is odd, so the 60 bytes all differ, and none of them is 0. A swapped row, a
    // wrong pitch or a texel that was not written is therefore noticed.
    for (uint32_t i = 0; i < 60; ++i)
        vm_base[addr + i] = uint8_t(7 * i + 1);
    d3d12_rd().d3d.atlas_bound = 1;
    d3d12_rd().d3d.atlas_reupload = 1;
    d3d12_rd().d3d.atlas_w = 20;
    d3d12_rd().d3d.atlas_h = 3;
    d3d12_rd().d3d.atlas_addr = addr;
    gpu_trace_clear_calls(dev);
    // One textured and one untextured draw in the same frame: the pass must switch from the
    // textured pipeline back to the default one, in record order.
    add_legacy().textured = 1;
    add_legacy();
    out = replay();
    EXPECT_NE(out.find("[D3D12] atlas uploaded (20x3 R8) -> textured\n"), std::string::npos) << out;
    ASSERT_EQ(d3d12_rd().d3d.atlas_ready, 1u);
    EXPECT_EQ(d3d12_rd().d3d.atlas_reupload, 0u);
    const auto made = calls(gpu_trace_op::create_committed_resource);
    // The upload makes the texture itself, created ready to receive the copy, and then a
    // CPU-written buffer to copy from. D3D12 wants texture rows in such a buffer aligned to 256
    // bytes, so the 20-byte rows are padded and three of them take 768 bytes.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].arg[0], uint64_t(gpu_heap_type_default));
    EXPECT_EQ(made[0].arg[1], uint64_t(gpu_state_copy_dest));
    EXPECT_EQ(made[1].arg[0], uint64_t(gpu_heap_type_upload));
    EXPECT_EQ(made[1].arg[2], 256u * 3) << "rows of 256 bytes";
    const auto views = calls(gpu_trace_op::create_shader_resource_view);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].arg[1], 0u) << "descriptor 0";
    EXPECT_EQ(views[0].arg[2], uint64_t(gpu_format_r8_unorm));
    EXPECT_EQ(
        args0(calls(gpu_trace_op::set_pipeline_state)),
        (std::vector<uint64_t>{gpu_trace_id(d3d12_rd().d3d.pso_textured), gpu_trace_id(d3d12_rd().d3d.pso_triangle)}));
    // Only the textured draw needs the table, so it is set once, on root parameter 1.
    const auto table = calls(gpu_trace_op::set_graphics_root_descriptor_table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].arg[0], 1u);
    EXPECT_EQ(table[0].arg[2], 0u);
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
    uint64_t row_bytes = 0;
    uint32_t rows = 0;
    const uint8_t* texels = gpu_trace_subresource_data(d3d12_rd().d3d.atlas_tex, 0, &row_bytes, &rows);
    ASSERT_NE(texels, nullptr);
    ASSERT_EQ(rows, 3u);
    // The texture's rows are row_bytes apart while the guest's are 20 apart. Texel (5, 2) is guest
    // byte 45, whose value is 7 * 45 + 1 = 316, stored as 60.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            ASSERT_EQ(texels[y * row_bytes + x], uint8_t(7 * (20 * y + x) + 1)) << x << "," << y;

    // Bound and uploaded: the next frame does not upload again; a new binding does.
    gpu_trace_clear_calls(dev);
    replay();
    EXPECT_EQ(count(gpu_trace_op::create_committed_resource), 0u);
    // The replay before this one created nothing, so both resources counted below come from this
    // request: the texture and its upload buffer are made anew.
    d3d12_rd().d3d.atlas_reupload = 1;
    replay();
    EXPECT_EQ(count(gpu_trace_op::create_committed_resource), 2u);
}

TEST_F(D3d12BasicPass, AnAtlasOutsideGuestMemoryStaysUnreadyAndIsTriedAgain)
{
    started();
    d3d12_rd().d3d.atlas_bound = 1;
    d3d12_rd().d3d.atlas_reupload = 1;
    d3d12_rd().d3d.atlas_w = 64;
    d3d12_rd().d3d.atlas_h = 64;
    // Only 256 bytes remain below the 4 GiB limit, and 64 x 64 texels need 4096. In 32 bits the
    // end would wrap round to 0xF00 and look valid, so the range has to be checked in wider
    // arithmetic.
    d3d12_rd().d3d.atlas_addr = 0xFFFFFF00;   // 4 KiB from here run past the 4 GiB
    add_legacy().textured = 1;
    const std::string out = replay();
    EXPECT_EQ(out.find("atlas uploaded"), std::string::npos);
    // A refused upload leaves neither a ready flag nor half-made resources behind, and the draw
    // falls back to the untextured pipeline.
    EXPECT_EQ(d3d12_rd().d3d.atlas_ready, 0u);
    EXPECT_EQ(d3d12_rd().d3d.atlas_tex, nullptr);
    EXPECT_EQ(d3d12_rd().d3d.atlas_upload, nullptr);
    EXPECT_EQ(args0(calls(gpu_trace_op::set_pipeline_state)),
              (std::vector<uint64_t>{gpu_trace_id(d3d12_rd().d3d.pso_triangle)}));
    // Moved into guest memory, the next frame uploads it.
    d3d12_rd().d3d.atlas_addr = 0x10000000;
    // Nothing sets atlas_reupload again here, so this upload shows that the request outlived the
    // failed attempt.
    replay();
    EXPECT_EQ(d3d12_rd().d3d.atlas_ready, 1u);
}

TEST_F(D3d12BasicPass, DebugLinesOfTheFirstThreePasses)
{
    EnvGuard env({{"D3D12_IQ", "1"}});
    started();
    std::string out;
    // Four passes run, but only the first three may print. draw_count=1 in each of them also shows
    // that no record is carried over from one replay to the next.
    for (int i = 0; i < 4; ++i) {
        // Three vertices from vertex 2 on: the log has to show byte offset 2 * 36 = 72 and turn it
        // back into start vertex 2.
        add_legacy(4, 3, 2);
        out += replay();
    }
    EXPECT_EQ(lines(out, "[D3D12-DBG] have_mvp=0 draw_count=1 vb_offset=0\n"), 3u) << out;
    EXPECT_EQ(lines(out, "[D3D12-DBG] mvp rows: [1.00 0.00 0.00 0.00][0.00 1.00 0.00 0.00]"), 3u);
    EXPECT_EQ(lines(out, "[D3D12-DBG]  hostvert[2] pos="), 3u);
    EXPECT_EQ(lines(out, "[D3D12-DBG]  draw[0] is_vp=0 is_clear=0 topo=4 cnt=3 vbofs=72 startv=2 rt=0\n"), 3u);
}

// ---- On the Vulkan executor.

class D3d12BasicPassVulkan : public D3d12ReplayTest {
protected:
    // The trace executor only records calls. Reading pixels back needs one that really rasterises.
    gpu_executor executor() const override { return gpu_executor::vulkan; }
};

TEST_F(D3d12BasicPassVulkan, ALegacyTriangleRecordedByTheDrawSlotReachesTheBackBuffer)
{
    const int r = start(256, 144);
    // Without a driver a developer's machine skips the test, but CI fails it, so that the only
    // check of real pixels cannot drop out unnoticed.
    if (r != 0 && err.find("CreateDXGIFactory1 failed") != std::string::npos) {
        if (std::getenv("CI"))
            GTEST_FAIL() << "no Vulkan driver in CI\n" << err;
        GTEST_SKIP() << "no Vulkan driver";
    }
    ASSERT_EQ(r, 0) << err;
    ASSERT_EQ(d3d12_rd().d3d.pipeline_ready, 1u);
    // A blue clear colour keeps untouched pixels distinct from the red triangle.
    d3d12_rd().d3d.display_clear[0] = 0.0f;
    d3d12_rd().d3d.display_clear[1] = 0.0f;
    d3d12_rd().d3d.display_clear[2] = 1.0f;
    // A triangle list recorded through the draw slot without a transform
    // program: the upper-left half (top left, top right, bottom left), red.
    auto st = vtx_test::make_state();
    const float pos[3][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}};
    for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t c = 0; c < 3; ++c) {
            // Positions take 12 bytes per vertex and colours 16, in separate arrays 0x100 bytes
            // apart. The three positions use 36 bytes, so the arrays do not overlap. Alpha is
            // written by the loop that follows.
            vtx_test::put_bef(vtx_test::LOCAL + 0x100000 + 12 * v + 4 * c, pos[v][c]);
            vtx_test::put_bef(vtx_test::LOCAL + 0x100100 + 16 * v + 4 * c, c == 0 ? 1.0f : 0.0f);
        }
    for (uint32_t v = 0; v < 3; ++v)
        vtx_test::put_bef(vtx_test::LOCAL + 0x100100 + 16 * v + 12, 1.0f);
    // Component counts and strides must match the arrays written above: attribute 0 has three
    // floats every 12 bytes, attribute 3 has four every 16 bytes.
    vtx_test::set_attr(st.get(), 0, 2, 3, 12, 0x100000);
    vtx_test::set_attr(st.get(), 3, 2, 4, 16, 0x100100);
    d3d12_rd().d3d.state = st.get();
    d3d12_draw_arrays(&d3d12_rd(), 5, 0, 3);
    ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
    ASSERT_EQ(d3d12_rd().d3d.records[0].vp, 0u) << "a legacy draw";
    replay();
    // st is destroyed at the end of the test, so the renderer must not keep pointing to it.
    d3d12_rd().d3d.state = nullptr;
    const picture p = presented(d3d12_rd().d3d.hwnd);
    ASSERT_FALSE(p.px.empty());
    const rgba red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
    // The diagonal runs from the top right to the bottom left corner, so a pixel is covered when
    // x/256 + y/144 is below 1. (200, 20) gives about 0.92 and is red; (60, 130) gives about 1.14
    // and stays blue. The points near the diagonal would expose a flipped or mirrored picture.
    EXPECT_EQ(p.at(10, 10), red) << "inside";
    EXPECT_EQ(p.at(200, 20), red) << "inside, near the top edge";
    EXPECT_EQ(p.at(p.w - 10, p.h - 10), blue) << "outside: the clear colour";
    EXPECT_EQ(p.at(60, 130), blue) << "outside, below the diagonal";
    // The picture alone does not show whether the device was lost on the way, so its state is
    // checked as well.
    EXPECT_EQ(d3d12_rd().d3d.device->get_device_removed_reason(), gpu_ok);
}

} // namespace
