// The live-draw renderer's depth snapshot on the Vulkan executor: a zeta
// slot's depth, cleared in parts, drawn by the snapshot pipeline into the slot's
// float snapshot and read back texel by texel.
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Runs the renderer's depth snapshot pipeline on Vulkan and compares the result with known depths.
// Clears paint regions of a zeta slot, a draw copies the depth into the slot's float snapshot, and
// a texture copy moves that into a readback buffer. All of this is recorded on the renderer's own
// list, g.list, and runs when ld_flush submits it, so the buffer may be mapped only afterwards.
// Each texture is put back into the state it was found in, because the renderer goes on using it.
// W and H size the window, the display and the zeta alike.
constexpr uint32_t W = 8, H = 4;

void barrier(gpu_command_list* l, gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
{
    // Moves all subresources at once, so the depth and stencil planes of a zeta never end up in
    // different states.
    gpu_resource_barrier b;
    b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
    l->resource_barrier(1, &b);
}

TEST(LiveDrawDepthVk, TheSnapshotPipelineCopiesEveryDepthTexelIntoTheFloatSnapshot)
{
    // With DISPLAY unset the test cannot lean on an X server; the window made below is an
    // offscreen one.
    EnvGuard env({{"RSX_LIVE_DRAW", "1"}, {"RSX_NO_ZETA_TRACK", nullptr}, {"DISPLAY", nullptr}});
    gpu_set_executor(gpu_executor::vulkan);
    runtime_reset_for_tests();
    gpu_factory* probe = nullptr;
    // Creating a factory is the probe for a usable driver. On a developer's machine its absence
    // skips the test, but in CI it fails, since a skip there would hide that nothing was tested.
    if (gpu_failed(gpu_create_factory(&probe))) {
        if (std::getenv("CI"))
            GTEST_FAIL() << "no Vulkan driver in CI";
        GTEST_SKIP() << "no Vulkan driver";
    }
    probe->release();
    gpu_window_desc wd;
    wd.width = W;
    wd.height = H;
    wd.offscreen = true;
    gpu_window* window = gpu_window_create(wd);
    ASSERT_NE(window, nullptr);
    int started = -1;
    const log_capture_text t =
        log_capture_run(LOG_CAPTURE_BOTH, [&] { started = rsx_live_draw_init(window, W, H, nullptr, nullptr); });
    ASSERT_EQ(started, 0) << t.err << t.out;
    ld_state& g = ld_g();
    uint32_t slot = 0;
    log_capture_run(LOG_CAPTURE_ERR, [&] { slot = ld_zdepth_get(0, 0x1000, W, H); });
    ASSERT_EQ(slot, 1u);
    const ld_zeta& z = g.zetas[0];
    ASSERT_TRUE(z.depth && z.snapshot);

    // The slot starts cleared to 1; the left half becomes 0.25, the lower right quarter 0.625.
    gpu_command_list* l = g.list;
    const gpu_rect left{0, 0, int32_t(W / 2), int32_t(H)};
    const gpu_rect lower_right{int32_t(W / 2), int32_t(H / 2), int32_t(W), int32_t(H)};
    // Paints columns 0 to 3 over the full height, and the next clear paints columns 4 to 7 of rows
    // 2 and 3. The upper right quarter keeps the slot's first clear. The depths 0.25, 0.625 and 1
    // are exact in binary, so the comparison needs no tolerance.
    l->clear_depth_stencil_view(ld_dsv(g, LD_DSV_ZETA), gpu_clear_flag_depth, 0.25f, 0, 1, &left);
    l->clear_depth_stencil_view(ld_dsv(g, LD_DSV_ZETA), gpu_clear_flag_depth, 0.625f, 0, 1, &lower_right);
    // For example (2,3) gives 0.25, (5,1) gives 1 and (5,3) gives 0.625.
    auto expected = [](uint32_t x, uint32_t y) { return x < W / 2 ? 0.25f : y < H / 2 ? 1.0f : 0.625f; };

    // The snapshot pass: the depth view in a table, the snapshot as the target.
    barrier(l, z.depth, gpu_state_depth_write, gpu_state_pixel_shader_resource);
    gpu_cpu_descriptor_handle table = g.srv_heap->get_cpu_descriptor_handle_for_heap_start();
    // A draw reads its table from the shader-visible heap, so the slot's view is first copied from
    // the CPU-side heap to the start of that one.
    g.device->copy_descriptors_simple(1, table, ld_srv_cpu(g, LD_SRV_ZETA_DEPTH), gpu_descriptor_heap_type_cbv_srv_uav);
    const gpu_cpu_descriptor_handle rtv = ld_rtv(g, LD_RTV_SNAPSHOT);
    // No depth target is bound: the zeta is being read as a texture during this draw.
    l->om_set_render_targets(1, &rtv, false, nullptr);
    l->set_descriptor_heaps(1, &g.srv_heap);
    l->set_graphics_root_signature(g.depth_snapshot_root_signature);
    l->set_pipeline_state(g.depth_snapshot_pso);
    l->set_graphics_root_descriptor_table(0, g.srv_heap->get_gpu_descriptor_handle_for_heap_start());
    // Viewport and scissor match the snapshot's own size, so each target pixel stands for one
    // depth texel.
    const gpu_viewport vp{0, 0, float(z.snapshot_width), float(z.snapshot_height), 0, 1};
    const gpu_rect sc{0, 0, int32_t(z.snapshot_width), int32_t(z.snapshot_height)};
    l->rs_set_viewports(1, &vp);
    l->rs_set_scissor_rects(1, &sc);
    l->ia_set_primitive_topology(gpu_primitive_topology_trianglelist);
    // One triangle with no vertex buffer bound, so its corners must come from the vertex shader.
    l->draw_instanced(3, 1, 0, 0);
    barrier(l, z.depth, gpu_state_pixel_shader_resource, gpu_state_depth_write);

    // Read back.
    gpu_placed_subresource_footprint fp;
    uint64_t total = 0;
    // The footprint supplies the row pitch. A row holds 8 * 4 = 32 bytes of texels, but copy rows
    // are padded for alignment, so the rows in the buffer lie further apart.
    g.device->get_copyable_footprints(z.snapshot->get_desc(), 0, 1, 0, &fp, nullptr, nullptr, &total);
    gpu_resource_desc bd;
    bd.dimension = gpu_resource_dimension_buffer;
    bd.width = total;
    bd.layout = gpu_texture_layout_row_major;
    gpu_resource* rb = nullptr;
    ASSERT_EQ(g.device->create_committed_resource({gpu_heap_type_readback}, 0, bd, gpu_state_copy_dest, nullptr, &rb),
              gpu_ok);
    barrier(l, z.snapshot, gpu_state_render_target, gpu_state_copy_source);
    gpu_texture_copy_location dst{rb, gpu_texture_copy_type_placed_footprint, fp, 0};
    gpu_texture_copy_location src{z.snapshot, gpu_texture_copy_type_subresource_index, {}, 0};
    l->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
    barrier(l, z.snapshot, gpu_state_copy_source, gpu_state_render_target);
    ld_flush();
    // A failed submission stops the renderer, so this shows that the copy was really handed over
    // before the buffer is read.
    ASSERT_EQ(rsx_live_draw_started(), 1);
    void* p = nullptr;
    ASSERT_EQ(rb->map(0, nullptr, &p), gpu_ok);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            float v;
            // Texel (3,2) lies at 2 * row_pitch + 12 bytes.
            std::memcpy(&v, static_cast<const uint8_t*>(p) + y * fp.footprint.row_pitch + 4 * x, 4);
            EXPECT_EQ(v, expected(x, y)) << x << "," << y;
        }
    rb->unmap(0, nullptr);
    rb->release();
    // The renderer was given the window at start-up, so it is torn down before the window is
    // released.
    runtime_reset_for_tests();
    gpu_window_release(window);
}

}  // namespace
