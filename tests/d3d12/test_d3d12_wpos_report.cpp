// RSX_WPOS_DBG in the record replay: a draw of a fragment program that the
// pipeline build found reading the window position is reported once for the
// back buffer and once offscreen, with its target box, guest surface,
// viewport, frame and texture unit 8.
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/rsx_shaders/rsx_fp_debug.h"
#include "tests/d3d12/d3d12_phases_fixture.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

constexpr uint32_t RT_A = 0x00100000;
constexpr uint32_t READS_WPOS = 0x101, OTHER = 0x201;

class D3d12WposReport : public D3d12PhasesTest {
protected:
    // The pipeline build's report of a program that reads the window position.
    static std::string build_reads_wpos(uint32_t fp)
    {
        char text[] = "float4 main(PSInput input) : SV_TARGET { return _rsx_wpos(input.position); }";
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   fp_debug_after_fixups(text, sizeof text, fp, rsx_fp_guest_bytes{nullptr, 0, 0}, 1);
               }).err;
    }
    // Display draws of fp, then one offscreen, in a 1280x720 surface.
    static void draws(uint32_t fp)
    {
        for (uint32_t rt : {0u, 0u, RT_A}) {
            draw_record& r = add(rt);
            r.fp_addr = fp;
            r.clip_width = 1280;
            r.clip_height = 720;
            r.viewport[2] = 1280;
            r.viewport[3] = 720;
            r.tex[8].offset = 0x4000;
            r.tex[8].width = 256;
            r.tex[8].height = 128;
            r.tex[8].enabled = rt == 0;
        }
    }
    static std::string wpos_lines(const std::string& err)
    {
        std::string out;
        for (size_t at = err.find("[WPOS] draw"); at != std::string::npos; at = err.find("[WPOS] draw", at + 1))
            out += err.substr(at, err.find('\n', at) + 1 - at);
        return out;
    }
};

TEST_F(D3d12WposReport, EachWindowPositionProgramIsReportedOnceOnTheBackBufferAndOnceOffscreen)
{
    EnvGuard env{{"RSX_WPOS_DBG", "1"}};
    EXPECT_EQ(build_reads_wpos(READS_WPOS), "[WPOS] fp=0x00000101 reads WPOS\n");
    draws(READS_WPOS);
    draws(OTHER);
    const std::string err = replay();
    EXPECT_EQ(errors(), "");
    char want[512];
    const unsigned long long frame = d3d12_rd().d3d.frame_count.load();
    std::snprintf(want, sizeof want,
                  "[WPOS] draw fp=0x00000101 rt=-1 target 1280x720 guest surf 1280x720 vp 0,0 1280x720 frame %llu "
                  "t8=0x00004000 256x128\n"
                  "[WPOS] draw fp=0x00000101 rt=%d target 64x64 guest surf 1280x720 vp 0,0 1280x720 frame %llu "
                  "t8=0x00000000 256x128\n",
                  frame, rt_index(RT_A), frame);
    EXPECT_EQ(wpos_lines(err), want);
}

TEST_F(D3d12WposReport, WithoutTheSwitchNoDrawIsReported)
{
    {
        EnvGuard env{{"RSX_WPOS_DBG", "1"}};
        build_reads_wpos(READS_WPOS);
    }
    ASSERT_EQ(rsx_fp_wpos_view().count, 1u);
    draws(READS_WPOS);
    EXPECT_EQ(wpos_lines(replay()), "");
}

} // namespace
