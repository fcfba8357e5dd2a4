// The copies on the Vulkan executor (lavapipe), read back: the display-depth
// copies and a depth slot's RGBA8 and R32F copies hold the bytes of the guest's
// D24S8 pixels and the depth itself, with the display copies' lookups scaled
// from the guest surface to the back buffer; and a frame drawn without a
// colour clear starts from the picture its display surface showed last.
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_disp_depth.h"
#include "runtime/d3d12/d3d12_ds_convert.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "tests/d3d12/d3d12_fixture.h"
#include "tests/d3d12/d3d12_picture.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/vp_asm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t W = 1280, H = 720;
constexpr uint32_t ZETA_BYTES = 0x00300000, ZETA_FLOAT = 0x00400000;

class D3d12CopiesPicture : public d3d12_trace_test {
protected:
    gpu_executor executor() const override { return gpu_executor::vulkan; }

    // Starts the renderer on lavapipe; false (with the test skipped) without a Vulkan driver.
    bool started()
    {
        env_.set("RSX_VB_PACK", "0");
        env_.set("RSX_SHADER_CACHE", "0");
        env_.set("RSX_SHADER_PAR", "0");
        const int r = start(W, H);
        if (r != 0 && err.find("CreateDXGIFactory1 failed") != std::string::npos) {
            if (std::getenv("CI"))
                ADD_FAILURE() << "no Vulkan driver in CI\n" << err;
            return false;
        }
        EXPECT_EQ(r, 0) << err;
        return r == 0;
    }
    // The list open on this frame's back buffer, in the render-target state.
    static uint32_t open_list()
    {
        d3d12_renderer& rd = d3d12_rd();
        const uint32_t fi = rd.d3d.swap_chain->get_current_back_buffer_index() & 1;
        rd.d3d.frame_index = fi;
        EXPECT_EQ(rd.d3d.allocators[fi]->reset(), gpu_ok);
        EXPECT_EQ(rd.d3d.cmd_list->reset(rd.d3d.allocators[fi], nullptr), gpu_ok);
        barrier(rd.d3d.back_buffers[fi], gpu_state_present, gpu_state_render_target);
        return fi;
    }
    static void barrier(gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
    {
        gpu_resource_barrier b;
        b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
        d3d12_rd().d3d.cmd_list->resource_barrier(1, &b);
    }

    // A readback of a texture in the copy-source state, recorded into the list.
    struct readback {
        gpu_resource* buffer = nullptr;
        gpu_placed_subresource_footprint fp{};
    };
    static readback copy_out(gpu_resource* tex)
    {
        readback rb;
        uint64_t total = 0;
        d3d12_rd().d3d.device->get_copyable_footprints(tex->get_desc(), 0, 1, 0, &rb.fp, nullptr, nullptr, &total);
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_buffer;
        d.width = total;
        d.layout = gpu_texture_layout_row_major;
        EXPECT_EQ(d3d12_rd().d3d.device->create_committed_resource({gpu_heap_type_readback}, gpu_heap_flag_none, d,
                                                                  gpu_state_copy_dest, nullptr, &rb.buffer),
                  gpu_ok);
        gpu_texture_copy_location dst{rb.buffer, gpu_texture_copy_type_placed_footprint, rb.fp, 0};
        gpu_texture_copy_location src{tex, gpu_texture_copy_type_subresource_index, {}, 0};
        d3d12_rd().d3d.cmd_list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        return rb;
    }
    static uint32_t word(const readback& rb, uint32_t x, uint32_t y)
    {
        void* p = nullptr;
        if (gpu_failed(rb.buffer->map(0, nullptr, &p)) || !p)
            return 0xDEADBEEF;
        uint32_t v = 0;
        std::memcpy(&v, static_cast<uint8_t*>(p) + size_t(y) * rb.fp.footprint.row_pitch + size_t(x) * 4, 4);
        rb.buffer->unmap(0, nullptr);
        return v;
    }
    static float real(const readback& rb, uint32_t x, uint32_t y)
    {
        const uint32_t v = word(rb, x, y);
        float f = 0;
        std::memcpy(&f, &v, 4);
        return f;
    }
    static void run_list()
    {
        gpu_command_list* cl = d3d12_rd().d3d.cmd_list;
        ASSERT_EQ(cl->close(), gpu_ok);
        d3d12_rd().d3d.queue->execute_command_lists(1, &cl);
        ASSERT_TRUE(wait_for_gpu());
    }
    static draw_record& add()
    {
        const uint32_t i = d3d12_rd().d3d.record_count++;
        draw_record& r = d3d12_rd().d3d.records[i];
        r = draw_record{};
        r.dbg_slot = -1;
        r.cb_slot = i;
        r.color_mask = 0xF;
        r.vs_index = uint32_t(-1);
        r.pack_mask = 0xFFFF;
        std::fill(std::begin(r.tex_rt), std::end(r.tex_rt), -1);
        std::fill(std::begin(r.tex_ds_slot), std::end(r.tex_ds_slot), -1);
        return r;
    }
};

// The bytes of D24S8 pixels as A8R8G8B8 (R in the low byte of the word read
// back): depth bits 15-8, 7-0, the stencil, depth bits 23-16.
constexpr uint32_t bytes_of(uint32_t depth24, uint32_t stencil)
{
    return ((depth24 >> 8) & 0xFF) | (depth24 & 0xFF) << 8 | stencil << 16 | (depth24 >> 16) << 24;
}

TEST_F(D3d12CopiesPicture, DepthCopiesHoldTheGuestsBytesAndTheDepth)
{
    if (!started())
        GTEST_SKIP() << "no Vulkan driver";
    d3d12_renderer& rd = d3d12_rd();
    open_list();

    // Two depth slots sampled through an RGBA8 and an R32F copy, and a display
    // draw on a 640 x 360 guest surface with a depth surface.
    for (const uint32_t zeta : {ZETA_BYTES, ZETA_FLOAT}) {
        draw_record& pass = add();
        pass.vp = 1;
        pass.rt_offset = zeta + 0x10000;
        pass.rt_width = pass.rt_height = 64;
        pass.depth_only = 1;
        pass.zeta_offset = zeta;
        pass.has_zeta = 1;
        draw_record& sampler = add();
        sampler.vp = 1;
        sampler.rt_offset = 0x00100000;
        sampler.rt_width = sampler.rt_height = 64;
        sampler.tex[0].enabled = 1;
        sampler.tex[0].offset = zeta;
        sampler.tex[0].format = zeta == ZETA_FLOAT ? 0x90 : 0x85;
    }
    draw_record& display = add();
    display.vp = 1;
    display.has_zeta = 1;
    display.zeta_offset = 0x00500000;
    display.clip_width = 640;
    display.clip_height = 360;
    // The targets pass makes the slots and their copies; the prepass's binding
    // remembers the display draw's surface.
    log_capture_run(LOG_CAPTURE_ERR, [] {
        d3d12_targets_pass();
        d3d12_prepass();
    });

    // Depth 0.25 with stencil 0x11 left of x = 640 and 0.5 with stencil 0x2A
    // right of it in the main depth buffer; 0.5 and 0x2A in both slots.
    gpu_cpu_descriptor_handle main_dsv = rd.d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start();
    const gpu_rect left{0, 0, 640, int32_t(H)}, right{640, 0, int32_t(W), int32_t(H)};
    const gpu_clear_flags both = gpu_clear_flag_depth | gpu_clear_flag_stencil;
    rd.d3d.cmd_list->clear_depth_stencil_view(main_dsv, both, 0.25f, 0x11, 1, &left);
    rd.d3d.cmd_list->clear_depth_stencil_view(main_dsv, both, 0.5f, 0x2A, 1, &right);
    int32_t slot[2] = {-1, -1}, copy[2] = {-1, -1};
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t zeta = k ? ZETA_FLOAT : ZETA_BYTES;
        for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
            if (rd.d3d.ds_slot[s].resource && rd.d3d.ds_slot[s].zeta == zeta)
                slot[k] = int32_t(s);
        for (uint32_t t = 0; t < D3D12_OFFSCREEN_RTVS; ++t)
            if (rd.d3d.off_rt[t].resource && rd.d3d.off_rt[t].offset == zeta)
                copy[k] = int32_t(t);
        ASSERT_GE(slot[k], 0);
        ASSERT_GE(copy[k], 0);
        gpu_cpu_descriptor_handle dsv = rd.d3d.ds_dsv_heap->get_cpu_descriptor_handle_for_heap_start();
        dsv.ptr += size_t(slot[k]) * rd.d3d.device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_dsv);
        rd.d3d.cmd_list->clear_depth_stencil_view(dsv, both, 0.5f, 0x2A, 0, nullptr);
        d3d12_ds_convert(uint32_t(slot[k]), uint32_t(copy[k]));
    }
    EXPECT_EQ(rd.d3d.off_rt[copy[0]].format, uint32_t(gpu_format_r8g8b8a8_unorm));
    EXPECT_EQ(rd.d3d.off_rt[copy[1]].format, uint32_t(gpu_format_r32_float));

    d3d12_dispz_view v8{}, vf{};
    ASSERT_TRUE(d3d12_dispz_copy_get(0x85, 640, 360, &v8));
    ASSERT_TRUE(d3d12_dispz_copy_get(0x90, 640, 360, &vf));
    d3d12_marks_main_depth_changed();
    EXPECT_EQ(d3d12_dispz_refresh(0x1 | 0x10000), 2u);

    std::vector<readback> rbs;
    for (gpu_resource* r : {v8.resource, vf.resource}) {
        barrier(r, gpu_state_pixel_shader_resource, gpu_state_copy_source);
        rbs.push_back(copy_out(r));
    }
    for (uint32_t k = 0; k < 2; ++k) {
        d3d12_off_rt& t = rd.d3d.off_rt[copy[k]];
        d3d12_transition(t.resource, &t.state, gpu_state_copy_source);
        rbs.push_back(copy_out(t.resource));
    }
    barrier(rd.d3d.back_buffers[rd.d3d.frame_index], gpu_state_render_target, gpu_state_present);
    run_list();
    EXPECT_EQ(rd.d3d.device->get_device_removed_reason(), gpu_ok);

    const uint32_t half = bytes_of(0x800000, 0x2A), quarter = bytes_of(0x400000, 0x11);
    EXPECT_EQ(half, 0x802A0000u);
    // The display copies read the depth at twice their coordinates (a 640 x
    // 360 guest surface on a 1280 x 720 back buffer): x = 100 reads 200, x =
    // 400 reads 800, past the bands' edge at 640.
    EXPECT_EQ(word(rbs[0], 100, 50), quarter);
    EXPECT_EQ(word(rbs[0], 400, 50), half);
    EXPECT_EQ(word(rbs[0], 639, 359), half);
    EXPECT_NEAR(real(rbs[1], 100, 50), 0.25f, 1e-6f);
    EXPECT_NEAR(real(rbs[1], 400, 50), 0.5f, 1e-6f);
    // The slots' copies, texel for texel.
    EXPECT_EQ(word(rbs[2], 0, 0), half);
    EXPECT_EQ(word(rbs[2], 63, 63), half);
    EXPECT_NEAR(real(rbs[3], 10, 10), 0.5f, 1e-6f);
    for (readback& rb : rbs)
        rb.buffer->release();
}

// One slot read as a depth texture and as its bytes in one batch: each read
// has its own copy, each converted once, and each holds what its format reads.
TEST_F(D3d12CopiesPicture, OneSlotReadBothWaysHasACopyForEachRead)
{
    if (!started())
        GTEST_SKIP() << "no Vulkan driver";
    d3d12_renderer& rd = d3d12_rd();
    open_list();
    draw_record& pass = add();
    pass.vp = 1;
    pass.rt_offset = ZETA_BYTES + 0x10000;
    pass.rt_width = pass.rt_height = 64;
    pass.depth_only = 1;
    pass.zeta_offset = ZETA_BYTES;
    pass.has_zeta = 1;
    for (const uint32_t format : {0x90u, 0x85u}) {
        draw_record& sampler = add();
        sampler.vp = 1;
        sampler.rt_offset = 0x00100000;
        sampler.rt_width = sampler.rt_height = 64;
        sampler.tex[0].enabled = 1;
        sampler.tex[0].offset = ZETA_BYTES;
        sampler.tex[0].format = format;
    }
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_targets_pass(); });
    uint32_t slot = D3D12_DS_SLOTS;
    for (uint32_t s = 0; s < D3D12_DS_SLOTS; ++s)
        if (rd.d3d.ds_slot[s].resource && rd.d3d.ds_slot[s].zeta == ZETA_BYTES)
            slot = s;
    ASSERT_LT(slot, D3D12_DS_SLOTS);
    const int32_t copy[2] = {d3d12_ds_copy_of(slot, 0x90), d3d12_ds_copy_of(slot, 0x85)};
    ASSERT_GE(copy[0], 0);
    ASSERT_GE(copy[1], 0);
    ASSERT_NE(copy[0], copy[1]);

    gpu_cpu_descriptor_handle dsv = rd.d3d.ds_dsv_heap->get_cpu_descriptor_handle_for_heap_start();
    dsv.ptr += size_t(slot) * rd.d3d.device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_dsv);
    rd.d3d.cmd_list->clear_depth_stencil_view(dsv, gpu_clear_flag_depth | gpu_clear_flag_stencil, 0.5f, 0x2A, 0,
                                             nullptr);
    std::vector<readback> rbs;
    for (const int32_t t : copy) {
        EXPECT_TRUE(d3d12_ds_convert_due(slot, t));
        d3d12_ds_convert(slot, uint32_t(t));
        EXPECT_FALSE(d3d12_ds_convert_due(slot, t));
    }
    for (const int32_t t : copy) {
        d3d12_off_rt& e = rd.d3d.off_rt[t];
        d3d12_transition(e.resource, &e.state, gpu_state_copy_source);
        rbs.push_back(copy_out(e.resource));
    }
    barrier(rd.d3d.back_buffers[rd.d3d.frame_index], gpu_state_render_target, gpu_state_present);
    run_list();
    EXPECT_EQ(rd.d3d.device->get_device_removed_reason(), gpu_ok);
    EXPECT_NEAR(real(rbs[0], 0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(real(rbs[0], 63, 63), 0.5f, 1e-6f);
    EXPECT_EQ(word(rbs[1], 0, 0), bytes_of(0x800000, 0x2A));
    EXPECT_EQ(word(rbs[1], 63, 63), bytes_of(0x800000, 0x2A));
    for (readback& rb : rbs)
        rb.buffer->release();
}

struct vertex {
    float x, y, r, g, b;
};

// A translated-program draw of one triangle to the display: 256-byte
// vertices, position in attribute 0, colour in attribute 3.
void triangle(draw_record& r, const vertex (&tri)[3])
{
    const uint32_t i = r.cb_slot;
    r.vp = 1;
    r.vertex_count = 3;
    r.vb_offset = 3 * 256 * i;
    r.viewport[2] = W;
    r.viewport[3] = H;
    r.clip_width = W;
    r.clip_height = H;
    uint8_t* half = d3d12_rd().d3d.vp_vb_map + uint64_t(d3d12_rd().d3d.vb_parity & 1) * d3d12_batch_view().vp_half +
                    r.vb_offset;
    for (uint32_t v = 0; v < 3; ++v) {
        const float pos[4] = {tri[v].x, tri[v].y, 0.0f, 1.0f};
        const float col[4] = {tri[v].r, tri[v].g, tri[v].b, 1.0f};
        std::memcpy(half + 256 * v, pos, sizeof pos);
        std::memcpy(half + 256 * v + 48, col, sizeof col);
    }
    uint8_t* cb = d3d12_rd().d3d.vs_cb_map +
                  (uint64_t(d3d12_rd().d3d.vb_parity & 1) * D3D12_MAX_RECORDS + i) * D3D12_VS_CB_SLOT_BYTES;
    const float scale_offset[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    std::memcpy(cb + 512 * 16, scale_offset, sizeof scale_offset);
}

TEST_F(D3d12CopiesPicture, AFrameWithoutAColourClearStartsFromItsSurfacesLastPicture)
{
    if (!started())
        GTEST_SKIP() << "no Vulkan driver";
    vp_program prog;
    prog.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    prog.add(vp_ins().vec(VP_MOV, "xyzw").out(1).src(0, vp_in()).input(3));
    auto st = std::make_unique<rsx_state>();
    std::memset(st.get(), 0, sizeof(rsx_state));
    const std::vector<uint32_t> words = prog.words();
    std::memcpy(st->program, words.data(), words.size() * 4);
    st->program_size = uint32_t(words.size() * 4);
    log_capture_run(LOG_CAPTURE_OUT | LOG_CAPTURE_ERR, [&] { compile_vp(st.get()); });
    ASSERT_NE(rsx_vp_default_view().vp_pso_colour, nullptr);
    const float grey[4] = {0.25f, 0.25f, 0.25f, 1.0f};
    std::copy(grey, grey + 4, d3d12_rd().d3d.display_clear);

    // Frame 1 on surface 0x100: a green triangle on the left.
    triangle(add(), {{-1, -1, 0, 1, 0}, {-0.2f, -1, 0, 1, 0}, {-1, 1, 0, 1, 0}});
    d3d12_rd().d3d.records[0].surface_offset = 0x100;
    log_capture_run(LOG_CAPTURE_ERR, [] { render_frame(); });
    // Frame 2 on the same surface, no colour clear: a red triangle on the right.
    triangle(add(), {{1, -1, 1, 0, 0}, {1, 1, 1, 0, 0}, {0.2f, 1, 1, 0, 0}});
    d3d12_rd().d3d.records[0].surface_offset = 0x100;
    const std::string second = log_capture_run(LOG_CAPTURE_ERR, [] { render_frame(); }).err;
    EXPECT_NE(second.find("display 0x00000100 kept across a frame with no colour clear"), std::string::npos) << second;

    const picture p = presented(d3d12_rd().d3d.hwnd);
    ASSERT_EQ(p.w, W);
    const rgba green{0, 255, 0, 255}, red{255, 0, 0, 255}, clear{64, 64, 64, 255};
    EXPECT_EQ(p.at(100, 600), green) << "frame 1's triangle, kept";
    EXPECT_EQ(p.at(1180, 100), red);
    EXPECT_EQ(p.at(640, 360), clear);

    // A third frame on another surface starts from the clear colour.
    triangle(add(), {{1, -1, 1, 0, 0}, {1, 1, 1, 0, 0}, {0.2f, 1, 1, 0, 0}});
    d3d12_rd().d3d.records[0].surface_offset = 0x200;
    log_capture_run(LOG_CAPTURE_ERR, [] { render_frame(); });
    const picture q = presented(d3d12_rd().d3d.hwnd);
    EXPECT_EQ(q.at(100, 600), clear);
    EXPECT_EQ(q.at(1180, 100), red);
    EXPECT_EQ(d3d12_rd().d3d.device->get_device_removed_reason(), gpu_ok);
}

} // namespace
