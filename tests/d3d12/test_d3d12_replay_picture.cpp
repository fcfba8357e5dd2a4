// A batch replayed on the Vulkan executor (lavapipe): a clear and a draw of a
// translated vertex program into an offscreen target, then a draw to the
// display, through the replay's phases in render_frame's order; the target
// and the back buffer are read back and each triangle covers what it should.
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "tests/d3d12/d3d12_fixture.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/vp_asm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// RT_A must not be 0, since a target offset of 0 stands for the display. The two sizes differ, so
// a viewport or clip rectangle taken from the wrong draw would move the triangles off the probed
// pixels.
constexpr uint32_t SIZE = 256, RT_SIZE = 64, RT_A = 0x00100000;

// The position is in clip space, from -1 to 1 with y pointing up. draw() adds z = 0, w = 1 and an
// alpha of 1.
struct vertex {
    float x, y, r, g, b;
};

class D3d12ReplayPicture : public d3d12_trace_test {
protected:
    // The trace executor lists calls, but this test compares pixels, so the draws have to be
    // really carried out.
    gpu_executor executor() const override { return gpu_executor::vulkan; }

    // A readback of an R8G8B8A8 texture in the copy-source state, recorded into the list.
    struct readback {
        // Owned by the test, which releases it after the pixels have been compared.
        gpu_resource* buffer = nullptr;
        gpu_placed_subresource_footprint fp{};
        uint32_t w = 0, h = 0;
    };
    readback copy_out(gpu_resource* tex, uint32_t w, uint32_t h)
    {
        readback rb;
        rb.w = w;
        rb.h = h;
        const gpu_resource_desc td = tex->get_desc();
        uint64_t total = 0;
        // Yields the placement with its row pitch and the size in bytes. Rows may be padded, so
        // the buffer is sized from this total and not from w x h x 4.
        d3d12_rd().d3d.device->get_copyable_footprints(td, 0, 1, 0, &rb.fp, nullptr, nullptr, &total);
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_buffer;
        d.width = total;
        d.layout = gpu_texture_layout_row_major;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
        // function that returns a readback.
        EXPECT_EQ(d3d12_rd().d3d.device->create_committed_resource({gpu_heap_type_readback}, gpu_heap_flag_none, d,
                                                          gpu_state_copy_dest, nullptr, &rb.buffer),
                  gpu_ok);
        gpu_texture_copy_location dst{rb.buffer, gpu_texture_copy_type_placed_footprint, rb.fp, 0};
        gpu_texture_copy_location src{tex, gpu_texture_copy_type_subresource_index, {}, 0};
        // Only records the copy. The buffer holds the picture once the list has been closed,
        // executed and waited for, so pixel() must not be called before then.
        d3d12_rd().d3d.cmd_list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        return rb;
    }
    static uint32_t pixel(const readback& rb, uint32_t x, uint32_t y)
    {
        void* p = nullptr;
        // The value returned on failure equals none of the three colours the test expects, so a
        // failed map shows up as a wrong pixel and can't pass by chance.
        if (gpu_failed(rb.buffer->map(0, nullptr, &p)) || !p)
            return 0xDEADBEEF;
        uint32_t v = 0;
        // Steps by the footprint's row pitch. With a pitch of 256, pixel (4, 60) starts at byte 60
        // x 256 + 4 x 4 = 15376.
        std::memcpy(&v, static_cast<uint8_t*>(p) + size_t(y) * rb.fp.footprint.row_pitch + size_t(x) * 4, 4);
        rb.buffer->unmap(0, nullptr);
        return v;   // R in the low byte
    }

    static void barrier(gpu_resource* r, gpu_resource_states before, gpu_resource_states after)
    {
        // For a resource whose current state the caller knows. "before" must be the state it is
        // really in. The offscreen target has its state tracked in its slot and goes through
        // d3d12_transition instead.
        gpu_resource_barrier b;
        b.transition = {r, gpu_resource_barrier_all_subresources, before, after};
        d3d12_rd().d3d.cmd_list->resource_barrier(1, &b);
    }

    // A draw of one triangle: 256-byte vertices, position in attribute 0, colour in attribute 3.
    static draw_record& draw(uint32_t rt_offset, uint32_t size, const vertex (&tri)[3])
    {
        // The index fixes where all of the record's data lies: its constant slot and its three
        // vertices. Record 2 has its vertices at byte 3 x 256 x 2 = 1536, so records do not
        // overlap.
        const uint32_t i = d3d12_rd().d3d.record_count++;
        draw_record& r = d3d12_rd().d3d.records[i];
        r = draw_record{};
        r.vp = 1;
        r.rt_offset = rt_offset;
        r.rt_width = rt_offset ? size : 0;
        r.rt_height = rt_offset ? size : 0;
        r.color_mask = 0xF;
        r.dbg_slot = -1;
        r.cb_slot = i;
        r.vertex_count = 3;
        r.vb_offset = 3 * 256 * i;
        r.vs_index = uint32_t(-1);
        r.pack_mask = 0xFFFF;
        r.viewport[2] = r.viewport[3] = size;
        r.clip_width = r.clip_height = size;
        std::fill(std::begin(r.tex_rt), std::end(r.tex_rt), -1);
        std::fill(std::begin(r.tex_ds_slot), std::end(r.tex_ds_slot), -1);
        // The vertex buffer has two halves, and the low bit of vb_parity selects the one in use.
        // The constants below are placed by the same bit; data written to the other half would not
        // be what this replay reads.
        const uint64_t half_bytes = d3d12_batch_view().vp_half;
        uint8_t* half = d3d12_rd().d3d.vp_vb_map + uint64_t(d3d12_rd().d3d.vb_parity & 1) * half_bytes + r.vb_offset;
        for (uint32_t v = 0; v < 3; ++v) {
            const float pos[4] = {tri[v].x, tri[v].y, 0.0f, 1.0f};
            const float col[4] = {tri[v].r, tri[v].g, tri[v].b, 1.0f};
            std::memcpy(half + 256 * v, pos, sizeof pos);
            // An attribute takes 16 bytes, so attribute 3 starts at byte 48. The program in the
            // test passes on attributes 0 and 3, and the others are left unwritten.
            std::memcpy(half + 256 * v + 48, col, sizeof col);
        }
        // Position scale 1 and offset 0 after the 512 constants.
        uint8_t* cb = d3d12_rd().d3d.vs_cb_map +
                      (uint64_t(d3d12_rd().d3d.vb_parity & 1) * D3D12_MAX_RECORDS + i) * D3D12_VS_CB_SLOT_BYTES;
        const float scale_offset[8] = {1, 1, 1, 1, 0, 0, 0, 0};
        std::memcpy(cb + 512 * 16, scale_offset, sizeof scale_offset);
        return r;
    }
};

TEST_F(D3d12ReplayPicture, AnOffscreenDrawThenADisplayDrawCoverTheirTriangles)
{
    // Set before start(). Packing has to be off because draw() writes whole 256-byte vertices with
    // a fixed stride.
    env_.set("RSX_VB_PACK", "0");
    env_.set("RSX_SHADER_CACHE", "0");
    env_.set("RSX_SHADER_PAR", "0");
    const int started = start(SIZE, SIZE);
    // Only this one message counts as a missing driver. Any other failure to start falls through
    // to the assertion, and in CI even a missing driver fails, so the test can't drop out
    // unnoticed there.
    if (started != 0 && err.find("CreateDXGIFactory1 failed") != std::string::npos) {
        if (std::getenv("CI"))
            GTEST_FAIL() << "no Vulkan driver in CI\n" << err;
        GTEST_SKIP() << "no Vulkan driver";
    }
    ASSERT_EQ(started, 0) << err;

    // The default pipelines from a program that passes position and colour on.
    vp_program prog;
    // Input 0 goes to output 0 and input 3 to output 1, the same two attributes that draw() fills.
    // Changing one side means changing the other.
    prog.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    prog.add(vp_ins().vec(VP_MOV, "xyzw").out(1).src(0, vp_in()).input(3));
    auto st = std::make_unique<rsx_state>();
    std::memset(st.get(), 0, sizeof(rsx_state));
    const std::vector<uint32_t> words = prog.words();
    std::memcpy(st->program, words.data(), words.size() * 4);
    st->program_size = uint32_t(words.size() * 4);
    const std::string out = log_capture_run(LOG_CAPTURE_OUT | LOG_CAPTURE_ERR, [&] { compile_vp(st.get()); }).out;
    ASSERT_NE(rsx_vp_default_view().vp_pso_colour, nullptr) << out;

    // render_frame's set-up: the list open on this back buffer, bound and cleared.
    const uint32_t fi = d3d12_rd().d3d.swap_chain->get_current_back_buffer_index() & 1;
    d3d12_rd().d3d.frame_index = fi;
    // The allocator is reset first and the list then opened on it. No earlier work of the GPU may
    // still be using the allocator at this point.
    ASSERT_EQ(d3d12_rd().d3d.allocators[fi]->reset(), gpu_ok);
    ASSERT_EQ(d3d12_rd().d3d.cmd_list->reset(d3d12_rd().d3d.allocators[fi], nullptr), gpu_ok);
    d3d12_replay_views views;
    views.back_rtv = d3d12_rd().d3d.rtv_heap->get_cpu_descriptor_handle_for_heap_start();
    // Render-target views lie one after another in the heap, so the view of back buffer fi is fi
    // steps of rtv_inc behind the start. It has to belong to the same buffer as the barrier below.
    views.back_rtv.ptr += size_t(d3d12_rd().d3d.rtv_inc) * fi;
    views.main_dsv = d3d12_rd().d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start();
    gpu_resource* back = d3d12_rd().d3d.back_buffers[fi];
    barrier(back, gpu_state_present, gpu_state_render_target);
    d3d12_rd().d3d.cmd_list->om_set_render_targets(1, &views.back_rtv, false, &views.main_dsv);
    // Opaque black. An untouched pixel then reads back as 0xFF000000, which is also what the
    // offscreen target's own clear produces.
    const float black[4] = {0, 0, 0, 1};
    d3d12_rd().d3d.cmd_list->clear_render_target_view(views.back_rtv, black, 0, nullptr);

    // A clear of the target, a red triangle below its diagonal, a green one in the display's centre.
    draw_record& clear = draw(RT_A, RT_SIZE, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}});
    clear.is_clear = 1;
    clear.clear_mask = 0xF0;
    clear.clear_color[3] = 1.0f;
    draw(RT_A, RT_SIZE, {{-1, -1, 1, 0, 0}, {1, -1, 1, 0, 0}, {-1, 1, 1, 0, 0}});
    draw(0, SIZE, {{-0.5f, -0.5f, 0, 1, 0}, {0.5f, -0.5f, 0, 1, 0}, {0, 0.5f, 0, 1, 0}});
    // The order matters: the targets pass provides the offscreen target, the prepass prepares the
    // draws, and record_replay then writes the commands that use both.
    const std::string phases = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                   d3d12_targets_pass();
                                   d3d12_prepass();
                                   d3d12_record_replay(views);
                               }).err;

    // The replay picks the slot itself, so the target is found by its offset. Ending at
    // D3D12_OFFSCREEN_RTVS means that no slot holds it, and the assertion stops the test before
    // the array is read past its end.
    uint32_t rt = 0;
    while (rt < D3D12_OFFSCREEN_RTVS && d3d12_rd().d3d.off_rt[rt].offset != RT_A)
        rt++;
    ASSERT_LT(rt, D3D12_OFFSCREEN_RTVS) << phases;
    d3d12_transition(d3d12_rd().d3d.off_rt[rt].resource, &d3d12_rd().d3d.off_rt[rt].state, gpu_state_copy_source);
    barrier(back, gpu_state_render_target, gpu_state_copy_source);
    const readback target = copy_out(d3d12_rd().d3d.off_rt[rt].resource, RT_SIZE, RT_SIZE);
    const readback display = copy_out(back, SIZE, SIZE);
    // Returns the back buffer to the state it had before the set-up, after its copy has been
    // recorded.
    barrier(back, gpu_state_copy_source, gpu_state_present);
    ASSERT_EQ(d3d12_rd().d3d.cmd_list->close(), gpu_ok);
    gpu_command_list* lists[] = {d3d12_rd().d3d.cmd_list};
    d3d12_rd().d3d.queue->execute_command_lists(1, lists);
    // The read below maps the buffers on the CPU, so the copies must have finished on the GPU by
    // now.
    ASSERT_TRUE(wait_for_gpu());
    d3d12_batch_after_replay();

    const uint32_t red = 0xFF0000FF, green = 0xFF00FF00, none = 0xFF000000;
    struct probe {
        const readback& rb;
        uint32_t x, y, want;
    };
    // Image rows count downwards and clip space upwards. Target pixel (4, 60) is about (-0.86,
    // -0.89), deep in the red corner; in a flipped picture it would lie just outside. The green
    // triangle spans columns 64 to 192 and rows 64 to 192, so row 230 is below its base, and (70,
    // 80) is inside that box but left of the slanted edge.
    for (const probe& p : {probe{target, 4, 60, red}, probe{target, 20, 40, red}, probe{target, 60, 4, none},
                           probe{target, 40, 20, none}, probe{display, 128, 150, green},
                           probe{display, 128, 100, green}, probe{display, 20, 20, none},
                           probe{display, 70, 80, none}, probe{display, 128, 230, none}})
        EXPECT_EQ(pixel(p.rb, p.x, p.y), p.want) << (&p.rb == &target ? "target" : "display") << " at " << p.x
                                                  << "," << p.y;
    target.buffer->release();
    display.buffer->release();
    EXPECT_EQ(d3d12_rd().d3d.device->get_device_removed_reason(), gpu_ok);
}

} // namespace
