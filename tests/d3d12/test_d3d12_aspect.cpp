/*
 * Checks how the renderer places a 16:9 picture in a window of another shape, and how far it moves
 * a draw sideways in expand mode. Two parameter tables drive the tests: one expects a mode, a
 * rectangle and a factor for a window size, the other expects a shift for a single draw record.
 * Each test sets the environment and the renderer's width and height before its first aspect call,
 * because the results depend on both. No device is started; the functions read only that state and
 * the record passed in.
 */
#include "runtime/d3d12/d3d12_aspect.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "tests/d3d12/d3d12_frame_fixture.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct rect_case {
    const char* aspect;   // RSX_ASPECT, null: unset
    uint32_t width, height;
    // 0 when unset or unrecognised, 1 for fit, 2 for expand. The match is exact: "Fit" and "expand
    // " with a trailing space both give 0.
    int mode;
    // The picture's rectangle in window pixels. Mode 0 fills the window; the others centre a 16:9
    // box.
    float x, y, w, h;
    // Window aspect over 16:9 in expand mode, and 1 in the other modes or when the window is not
    // wide enough.
    float k;
    const char* message;   // what the first reading prints
};

// Fit on 2560 x 1080: 1080 * 16 / 9 = 1920 wide, leaving bars of (2560 - 1920) / 2 = 320. On 1280
// x 1024 the width limits instead: 1280 * 9 / 16 = 720 high, with y = (1024 - 720) / 2 = 152. A 0
// x 0 window must give an empty rectangle.
const rect_case RECTS[] = {
    {nullptr, 2560, 1080, 0, 0, 0, 2560, 1080, 1.0f, ""},
    {"Fit", 2560, 1080, 0, 0, 0, 2560, 1080, 1.0f, ""},
    {"expand ", 2560, 1080, 0, 0, 0, 2560, 1080, 1.0f, ""},
    {"fit", 1920, 1080, 1, 0, 0, 1920, 1080, 1.0f, "[aspect] RSX_ASPECT=fit\n"},
    {"fit", 2560, 1080, 1, 320, 0, 1920, 1080, 1.0f, "[aspect] RSX_ASPECT=fit\n"},
    {"fit", 1280, 1024, 1, 0, 152, 1280, 720, 1.0f, "[aspect] RSX_ASPECT=fit\n"},
    {"fit", 0, 0, 1, 0, 0, 0, 0, 1.0f, "[aspect] RSX_ASPECT=fit\n"},
    {"expand", 1920, 1080, 2, 0, 0, 1920, 1080, 1.0f, "[aspect] RSX_ASPECT=expand\n"},
    {"expand", 2560, 1080, 2, 320, 0, 1920, 1080, 1.3333334f, "[aspect] RSX_ASPECT=expand\n"},
    // 1922 / 1080 / (16/9) = 1.0010, below the 1.002 threshold: boxed, not expanded.
    {"expand", 1922, 1080, 2, 1, 0, 1920, 1080, 1.0f, "[aspect] RSX_ASPECT=expand\n"},
    {"expand", 1280, 1024, 2, 0, 152, 1280, 720, 1.0f, "[aspect] RSX_ASPECT=expand\n"},
};

class AspectRect : public RuntimeTest, public ::testing::WithParamInterface<rect_case> {};

TEST_P(AspectRect, PlacesThePictureAndNamesTheModeOnce)
{
    const rect_case& c = GetParam();
    EnvGuard env{{"RSX_ASPECT", c.aspect}};
    d3d12_rd().d3d.width = c.width;
    d3d12_rd().d3d.height = c.height;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                EXPECT_EQ(aspect_mode(), c.mode);
                                // The second reading must return the same mode and print nothing,
                                // or the captured text would hold the message twice.
                                EXPECT_EQ(aspect_mode(), c.mode);
                            }).err;
    EXPECT_EQ(err, c.message);
    // Starts from -1, which no row expects, so an output left unwritten fails.
    float x = -1, y = -1, w = -1, h = -1;
    display_rect(&x, &y, &w, &h);
    EXPECT_NEAR(x, c.x, 1e-3f);
    EXPECT_NEAR(y, c.y, 1e-3f);
    EXPECT_NEAR(w, c.w, 1e-3f);
    EXPECT_NEAR(h, c.h, 1e-3f);
    EXPECT_FLOAT_EQ(aspect_expand_k(), c.k);
}

INSTANTIATE_TEST_SUITE_P(Modes, AspectRect, ::testing::ValuesIn(RECTS));

struct shift_case {
    const char* name;
    const char* hud;   // RSX_ASPECT_HUD
    uint32_t width;    // back buffer width (height 1080)
    uint32_t rt_offset, depth_only;
    // Viewport x, width and height. Their centre picks the side: 0 + 200 / 2 = 100 of a 1280 clip
    // is left, 1100 + 100 = 1200 is right, 540 + 100 = 640 is the middle.
    uint32_t vx, vw, vh;
    uint32_t clip_w, clip_h;
    // Window pixels, negative to the left. Most zero rows reuse the left-edge draw with one input
    // changed, so that input alone must cancel the -320.
    float shift;
};

// Expand mode on 2560 x 1080: k = 4/3, a shift of (2560 - 1920) / 2 = 320.
const shift_case SHIFTS[] = {
    {"left third moves left", "edges", 2560, 0, 0, 0, 200, 100, 1280, 720, -320},
    {"right third moves right", "edges", 2560, 0, 0, 1100, 200, 100, 1280, 720, 320},
    {"middle stays", "edges", 2560, 0, 0, 540, 200, 100, 1280, 720, 0},
    {"full width from x 0 stays", "edges", 2560, 0, 0, 0, 2000, 720, 1280, 720, 0},
    {"full width from x 8 is a HUD draw", "edges", 2560, 0, 0, 8, 2000, 720, 1280, 720, 320},
    {"no viewport height", "edges", 2560, 0, 0, 0, 200, 0, 1280, 720, 0},
    {"no viewport width", "edges", 2560, 0, 0, 0, 0, 100, 1280, 720, 0},
    {"offscreen target", "edges", 2560, 0x100000, 0, 0, 200, 100, 1280, 720, 0},
    {"depth only", "edges", 2560, 0, 1, 0, 200, 100, 1280, 720, 0},
    {"HUD inside the box", "inside", 2560, 0, 0, 0, 200, 100, 1280, 720, 0},
    {"HUD switch is exact", "Edges", 2560, 0, 0, 0, 200, 100, 1280, 720, 0},
    {"below the threshold", "edges", 1922, 0, 0, 0, 200, 100, 1280, 720, 0},
    {"clip width too small", "edges", 2560, 0, 0, 0, 4, 100, 15, 720, 0},
    {"clip width too large", "edges", 2560, 0, 0, 0, 200, 100, 4097, 720, 0},
    // An odd clip height skips the full-width test, so a full-width draw is
    // placed by its centre like a HUD draw.
    {"odd clip height skips the full-width test", "edges", 2560, 0, 0, 0, 2000, 720, 1280, 8, 320},
};

class AspectShift : public RuntimeTest, public ::testing::WithParamInterface<shift_case> {};

TEST_P(AspectShift, MovesOnlyDisplayDrawsAnchoredToAnEdge)
{
    const shift_case& c = GetParam();
    EnvGuard env{{"RSX_ASPECT", "expand"}, {"RSX_ASPECT_HUD", c.hud}};
    d3d12_rd().d3d.width = c.width;
    d3d12_rd().d3d.height = 1080;
    draw_record r{};
    r.rt_offset = c.rt_offset;
    r.depth_only = c.depth_only;
    r.viewport[0] = c.vx;
    r.viewport[2] = c.vw;
    r.viewport[3] = c.vh;
    r.clip_width = c.clip_w;
    r.clip_height = c.clip_h;
    // The capture keeps the mode message out of the test output.
    log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_NEAR(expand_inset_shift(&r), c.shift, 1e-3f) << c.name; });
}

INSTANTIATE_TEST_SUITE_P(ExpandOn2560x1080, AspectShift, ::testing::ValuesIn(SHIFTS),
                         [](const ::testing::TestParamInfo<shift_case>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs unique names, so two descriptions must differ in more than
                             // punctuation.
                             return d3d12_case_name(info.param.name);
                         });

using AspectTest = RuntimeTest;

// The record matches the first row of SHIFTS, which expand mode moves by -320.
TEST_F(AspectTest, NoShiftOutsideExpandModeOrWithoutARecord)
{
    EnvGuard env{{"RSX_ASPECT", "fit"}, {"RSX_ASPECT_HUD", "edges"}};
    d3d12_rd().d3d.width = 2560;
    d3d12_rd().d3d.height = 1080;
    draw_record r{};
    r.viewport[2] = 200;
    r.viewport[3] = 100;
    r.clip_width = 1280;
    r.clip_height = 720;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(expand_inset_shift(&r), 0.0f);
        EXPECT_EQ(expand_inset_shift(nullptr), 0.0f);
        EXPECT_EQ(aspect_expand_k(), 1.0f);
    });
}

} // namespace
