// The live-draw present, its timing ring, recording and shutdown, and movie
// frames, on the trace executor.
#include "runtime/host/host_child_pipe.h"
#include "runtime/rsx_alt/rsx_ld_blit.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "tests/kit/temp_dir.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// Runs the test in a folder of its own: the timing CSV goes to scratch/ there.
struct in_temp_dir {
    TempDir dir;
    std::string before;
    in_temp_dir()
    {
        char buf[4096];
        before = getcwd(buf, sizeof buf) ? buf : "";
        EXPECT_EQ(chdir(dir.path().c_str()), 0);
    }
    ~in_temp_dir()
    {
        const int r = before.empty() ? 0 : chdir(before.c_str());
        EXPECT_EQ(r, 0);
    }
};

struct LdPresentTrace : ld_renderer_fixture {
    in_temp_dir cwd;
    void SetUp() override { start(gpu_executor::trace); }

    void display_buffer(uint32_t id, uint32_t location, uint32_t offset, uint32_t w, uint32_t h,
                        uint32_t source = 0)
    {
        ld_display_buffer& db = g().display_buffers[id];
        db = {location, offset, w * 4, w, h, w && h ? 1u : 0u, source};
    }
    uint32_t count_calls(const char* prefix)
    {
        uint32_t n = 0;
        for (const std::string& c : calls())
            n += c.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(LdPresentTrace, ScanoutSlotByMemoryThenByTheNotedResolve)
{
    const int32_t a = filled_surface(0, 0x100000, 1280, 720, 0xFF0000FF);
    const int32_t b = filled_surface(0, 0x500000, 1280, 720, 0xFF00FF00);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    struct row {
        uint32_t buffer, offset, w, source;
        int32_t slot;
    } rows[] = {
        {0, 0x500000, 1280, 0, 1},   // memory match
        {3, 0x900000, 1280, 2, 1},   // no surface there: the resolve named slot 1
        {3, 0x900000, 1280, 3, -1},  // a resolve past the table
        {3, 0x900000, 1280, 0, -1},
        {4, 0x100000, 0, 0, -1},     // not valid
        {9, 0x100000, 1280, 0, -1},  // not a display buffer
    };
    for (const row& r : rows) {
        if (r.buffer < LD_DISPLAY_BUFFERS)
            display_buffer(r.buffer, 0, r.offset, r.w, 720, r.source);
        EXPECT_EQ(ld_present_scanout_slot(g(), r.buffer), r.slot) << r.buffer << " 0x" << std::hex << r.offset;
    }
}

TEST_F(LdPresentTrace, AMatchingSurfaceIsCopiedAnyOtherDrawnScaled)
{
    EXPECT_EQ(ld_present_route_for(1280, 720, gpu_format_r8g8b8a8_unorm, 1280, 720), ld_present_route::copy);
    EXPECT_EQ(ld_present_route_for(640, 360, gpu_format_r8g8b8a8_unorm, 1280, 720), ld_present_route::scaled);
    EXPECT_EQ(ld_present_route_for(1280, 720, gpu_format_r16g16b16a16_float, 1280, 720), ld_present_route::scaled);

    // The copy: the back buffer takes the surface's pixels whole.
    const int32_t a = filled_surface(0, 0x100000, 1280, 720, 0xFF336699);
    display_buffer(0, 0, 0x100000, 1280, 720);
    clear_calls();
    std::string err;
    err = log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_present(0); }).err;
    EXPECT_EQ(count_calls("copy_resource"), 1u);
    EXPECT_EQ(count_calls("present"), 1u);
    EXPECT_EQ(g().ctr.frames, 1u);
    EXPECT_EQ(g().ctr.last_present_target, a);
    EXPECT_EQ(ld_present_total(), 1u);
    EXPECT_NE(err.find("[live-draw] frame 1 packets[seen=0"), std::string::npos) << err;

    // A half-size surface and a half-float one: no whole-resource copy (the
    // copy of another size or format is invalid), a draw into the back buffer.
    for (gpu_format f : {gpu_format_r8g8b8a8_unorm, gpu_format_r16g16b16a16_float}) {
        const uint32_t offset = f == gpu_format_r8g8b8a8_unorm ? 0x600000 : 0xA00000;
        const uint32_t w = f == gpu_format_r8g8b8a8_unorm ? 640 : 1280;
        const int32_t s = filled_surface(0, offset, w, f == gpu_format_r8g8b8a8_unorm ? 360 : 720, 0xFF0000FF, f);
        ASSERT_GE(s, 0);
        display_buffer(1, 0, offset, w, 360);
        clear_calls();
        log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_present(1); });
        EXPECT_EQ(count_calls("copy_resource"), 0u) << f;
        EXPECT_EQ(count_calls("draw_instanced"), 1u) << f;
        EXPECT_EQ(count_calls("present"), 1u) << f;
        EXPECT_EQ(trace_errors(), "") << f;
    }
    EXPECT_EQ(g().ctr.frames, 3u);
}

TEST_F(LdPresentTrace, WithoutAScanoutTheFlipFallsBackToTheCurrentTargetOrIsSkipped)
{
    // Buffer 9 is no display buffer: the current colour target (made at its
    // registers' address) is shown, with the line for the first 32 flips.
    std::string err;
    for (int i = 0; i < 40; ++i)
        err += log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_present(9); }).err;
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("flip 9 has no registered/rendered scanout; falling back to current surface 0",
                                       at)) != std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 32u);
    EXPECT_EQ(g().ctr.frames, 40u);

    // A current target that can't be had (a clip 9000 wide): skipped, nothing
    // counted, the fallback line printing the slot as -1 once the limit is reset.
    runtime_reset_for_tests();
    start(gpu_executor::trace);
    rsx_dispatch_method(&g().dispatch, 0x0200, 9000u << 16);
    err = log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_present(9); }).err;
    EXPECT_NE(err.find("falling back to current surface 4294967295"), std::string::npos) << err;
    EXPECT_NE(err.find("[live-draw] frame present skipped: no color surface"), std::string::npos) << err;
    EXPECT_EQ(g().ctr.frames, 0u);
    EXPECT_EQ(ld_present_total(), 0u);
}

TEST_F(LdPresentTrace, ShutdownReleasesEverythingAndASecondStartBeginsClean)
{
    filled_surface(0, 0x100000, 1280, 720, 0xFF336699);
    display_buffer(0, 0, 0x100000, 1280, 720);
    log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_present(0); });
    ASSERT_EQ(ld_present_total(), 1u);
    log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_shutdown(); });
    EXPECT_EQ(rsx_live_draw_started(), 0);
    const ld_state& s = g();
    EXPECT_EQ(s.device, nullptr);
    EXPECT_EQ(s.queue, nullptr);
    EXPECT_EQ(s.list, nullptr);
    EXPECT_EQ(s.allocator, nullptr);
    EXPECT_EQ(s.fence, nullptr);
    EXPECT_EQ(s.rtv_heap, nullptr);
    EXPECT_EQ(s.srv_heap, nullptr);
    EXPECT_EQ(s.upload_buffer, nullptr);
    EXPECT_EQ(s.vertex_ring.buffer, nullptr);
    EXPECT_EQ(s.back_buffers[0], nullptr);
    EXPECT_EQ(s.swap_chain, nullptr);
    EXPECT_EQ(s.surface_count, 0u);
    EXPECT_EQ(ld_present_total(), 0u);
    EXPECT_EQ(ld_dc().vertices_capacity, 0u);
    // A shutdown of a stopped renderer does nothing.
    rsx_live_draw_shutdown();

    int r = -1;
    log_capture_run(LOG_CAPTURE_BOTH, [&] { r = rsx_live_draw_init(nullptr, 1280, 720, ld_fake_guest::read, &guest); });
    ASSERT_EQ(r, 0);
    EXPECT_EQ(rsx_live_draw_started(), 1);
    EXPECT_EQ(g().surface_count, 0u);
    EXPECT_EQ(g().ctr.frames, 0u);
    filled_surface(0, 0x100000, 1280, 720, 0xFF336699);
    display_buffer(0, 0, 0x100000, 1280, 720);
    log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_present(0); });
    EXPECT_EQ(g().ctr.frames, 1u);
    EXPECT_EQ(ld_present_total(), 1u);
}

}  // namespace
