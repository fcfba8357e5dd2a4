// Where a guest triangle lands in the window in each aspect mode (stretch, the
// 16:9 box of fit, the wider back buffer of expand with and without its HUD
// edges): the replay's viewport puts its corners at known window pixels, and
// the window-position transform of the per-draw constants maps those pixels
// back to the guest pixels the fragment program expects to read.
#include "runtime/d3d12/d3d12_draw_cb.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay_viewport.h"
#include "runtime/d3d12/d3d12_state.h"
#include "tests/d3d12/vtx_test_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace vtx_test;

constexpr uint32_t SLOT = 3;

struct placement_case {
    const char* name;
    const char* aspect;   // RSX_ASPECT; null: stretch
    const char* hud;      // RSX_ASPECT_HUD
    uint32_t window[2];
    uint32_t vp[4];       // the guest viewport, in a 1280x720 surface
    float lands[4];       // x, y, width, height of the triangle's box in the window
    bool guest_seen;      // the fragment sees guest pixels (not for full-width draws)
};

void PrintTo(const placement_case& c, std::ostream* os)
{
    *os << c.name;
}

// NDC corners of the triangle: bottom left, bottom right, top left.
constexpr float TRIANGLE[3][2] = {{-1, -1}, {1, -1}, {-1, 1}};

class D3d12Placement : public GuestMemoryTest, public ::testing::WithParamInterface<placement_case> {
protected:
    std::unique_ptr<rsx_state> st = make_state();
    std::vector<uint8_t> vs_cb = std::vector<uint8_t>(D3D12_VS_CB_BYTES);
    std::vector<uint8_t> ps_cb = std::vector<uint8_t>(D3D12_PS_CB_BYTES);
    EnvGuard env_;

    void SetUp() override
    {
        const placement_case& c = GetParam();
        for (const char* v : {"RSX_VP_SCALE", "RSX_WPOS_SCALE", "RSX_SHADOW_SCALE", "RSX_CAP", "RSX_VB_PACK"})
            env_.unset(v);
        env_.set("RSX_ASPECT", c.aspect);
        env_.set("RSX_ASPECT_HUD", c.hud);
        GuestMemoryTest::SetUp();
        d3d12_rd().d3d.state = st.get();
        d3d12_rd().d3d.vs_cb_map = vs_cb.data();
        d3d12_rd().d3d.ps_cb_map = ps_cb.data();
        d3d12_rd().d3d.width = c.window[0];
        d3d12_rd().d3d.height = c.window[1];
    }

    // A display draw of the case's guest viewport in a 1280x720 surface.
    draw_record record() const
    {
        const placement_case& c = GetParam();
        draw_record r{};
        r.vp = 1;
        std::copy(c.vp, c.vp + 4, r.viewport);
        r.clip_width = 1280;
        r.clip_height = 720;
        return r;
    }
    // The w lanes of texture scales 0-3: window position scale x, y and offset x, y.
    std::array<float, 4> window_transform(draw_record& r)
    {
        log_capture_run(LOG_CAPTURE_ERR, [&] { vp_record_cb(SLOT, -1, &r); });
        const uint8_t* ps = ps_cb.data() + (uint64_t(d3d12_rd().d3d.vb_parity) * 4096 + SLOT) * D3D12_PS_CB_SLOT_BYTES;
        std::array<float, 4> t;
        for (int u = 0; u < 4; ++u)
            std::memcpy(&t[u], ps + 16 * u + 12, 4);
        return t;
    }
};

TEST_P(D3d12Placement, TheTriangleLandsAtItsWindowPixelsAndTheFragmentSeesItsGuestPixels)
{
    const placement_case& c = GetParam();
    draw_record r = record();
    gpu_viewport v;
    gpu_rect sc;
    d3d12_draw_viewport(r, {true, c.window[0], c.window[1], -1}, &v, &sc);
    const std::array<float, 4> t = window_transform(r);
    for (const auto& ndc : TRIANGLE) {
        SCOPED_TRACE(std::to_string(ndc[0]) + "," + std::to_string(ndc[1]));
        // The rasteriser's mapping of the corner through the viewport.
        const float wx = v.top_left_x + (ndc[0] + 1) * 0.5f * v.width;
        const float wy = v.top_left_y + (1 - ndc[1]) * 0.5f * v.height;
        EXPECT_FLOAT_EQ(wx, c.lands[0] + (ndc[0] + 1) * 0.5f * c.lands[2]);
        EXPECT_FLOAT_EQ(wy, c.lands[1] + (1 - ndc[1]) * 0.5f * c.lands[3]);
        EXPECT_GE(wx, float(sc.left));
        EXPECT_LE(wx, float(sc.right));
        EXPECT_GE(wy, float(sc.top));
        EXPECT_LE(wy, float(sc.bottom));
        if (!c.guest_seen)
            continue;
        // The fragment program's window position: scaled when a scale is set.
        const float gx = t[0] != 0 ? wx * t[0] + t[2] : wx;
        const float gy = t[0] != 0 ? wy * t[1] + t[3] : wy;
        EXPECT_NEAR(gx, float(c.vp[0]) + (ndc[0] + 1) * 0.5f * float(c.vp[2]), 1e-3f);
        EXPECT_NEAR(gy, float(c.vp[1]) + (1 - ndc[1]) * 0.5f * float(c.vp[3]), 1e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AspectModes, D3d12Placement,
    ::testing::Values(
        placement_case{"stretch_960x720_whole", nullptr, nullptr, {960, 720}, {0, 0, 1280, 720}, {0, 0, 960, 720}, true},
        placement_case{"stretch_960x720_quarter", nullptr, nullptr, {960, 720}, {640, 360, 640, 360},
                       {480, 360, 480, 360}, true},
        placement_case{"fit_960x720_whole", "fit", nullptr, {960, 720}, {0, 0, 1280, 720}, {0, 90, 960, 540}, true},
        placement_case{"fit_960x720_quarter", "fit", nullptr, {960, 720}, {640, 360, 640, 360},
                       {480, 360, 480, 270}, true},
        placement_case{"fit_2560x1080_quarter", "fit", nullptr, {2560, 1080}, {640, 360, 640, 360},
                       {1280, 540, 960, 540}, true},
        placement_case{"expand_2560x1080_whole_is_full_width", "expand", nullptr, {2560, 1080}, {0, 0, 1280, 720},
                       {0, 0, 2560, 1080}, false},
        placement_case{"expand_2560x1080_centre", "expand", nullptr, {2560, 1080}, {320, 180, 640, 360},
                       {800, 270, 960, 540}, true},
        placement_case{"expand_2560x1080_hud_left_edge", "expand", "edges", {2560, 1080}, {0, 0, 320, 180},
                       {0, 0, 480, 270}, true},
        placement_case{"expand_2560x1080_hud_right_edge", "expand", "edges", {2560, 1080}, {960, 540, 320, 180},
                       {2080, 810, 480, 270}, true},
        placement_case{"expand_2560x1080_hud_centre_stays", "expand", "edges", {2560, 1080}, {480, 270, 320, 180},
                       {1040, 405, 480, 270}, true}),
    [](const ::testing::TestParamInfo<placement_case>& i) { return std::string(i.param.name); });

} // namespace
