// The end of the replay on the trace executor: the guest frame buffer, the
// scan-out picture of an empty batch, the composition of an offscreen target,
// the Present with its failure lines and the window title.
#include "runtime/d3d12/d3d12_compose_probe.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/gcm/gcm_display.h"
#include "tests/d3d12/d3d12_picture.h"
#include "tests/d3d12/d3d12_replay_fixture.h"
#include "tests/kit/fake_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The tests drive whole replays and judge them from two sides: the picture that reached the
// window, read back pixel by pixel, and the calls the trace device recorded on the way.
// read_picture must run after a replay and before `at`, because it fills the `pic` that `at`
// reads. Copy counts are taken from the trace, which some tests clear first so that earlier
// replays do not add to them.
class D3d12Compose : public D3d12ReplayTest {
protected:
    void read_picture()
    {
        // The picture is looked up by window handle and is empty if nothing was presented.
        pic = presented(d3d12_rd().d3d.hwnd);
        ASSERT_FALSE(pic.px.empty()) << "nothing was presented";
    }
    rgba at(uint32_t x, uint32_t y) const { return pic.at(x, y); }
    rgba clear_colour() const
    {
        // The float colour is rounded to the nearest 8-bit step, so 0.5 becomes 128 and not 127.
        auto u = [](float v) { return static_cast<uint8_t>(std::lround(v * 255.0f)); };
        return {u(d3d12_rd().d3d.display_clear[0]), u(d3d12_rd().d3d.display_clear[1]),
                u(d3d12_rd().d3d.display_clear[2]), 255};
    }
    size_t copies_from(gpu_resource* src) const
    {
        size_t n = 0;
        // res[1] is the source of the copy. Resources are compared by trace id, and each match
        // adds 1.
        for (const gpu_trace_call& c : calls(gpu_trace_op::copy_texture_region))
            n += c.res[1] == gpu_trace_id(src);
        return n;
    }
    picture pic;
};

constexpr uint32_t LOCAL = 0xC0000000u;

TEST_F(D3d12Compose, GuestFrameBufferIsCopiedIntoEveryBackBuffer)
{
    // The four values are offset, width, height and pitch; 5120 is 1280 pixels of 4 bytes, so the
    // rows have no padding.
    EnvGuard env({{"GCM_GUEST_FB", "0x100000,1280,720,5120"}});
    started(1280, 720);
    // B, G, R, A in guest memory.
    for (uint32_t y = 0; y < 720; ++y)
        for (uint32_t x = 0; x < 1280; ++x) {
            uint8_t* p = vm_base + LOCAL + 0x100000 + y * 5120 + 4 * x;
            // Only the low byte of the column is kept, so column 300 holds 44. The expected values
            // below are cut the same way.
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 0x40;
            // An alpha of 0x11 that must not reach the screen: the picture is expected to be
            // opaque.
            p[3] = 0x11;
        }
    add_legacy();
    const std::string out = replay();
    EXPECT_NE(out.find("[GUESTFB] presenting guest 0x00100000 1280x720 pitch 5120 -> backbuffer\n"), std::string::npos)
        << out;
    bool made = false;
    for (const gpu_trace_call& c : calls(gpu_trace_op::create_committed_resource))
        made = made || (c.arg[0] == gpu_heap_type_upload && c.arg[2] == 5120u * 720);
    EXPECT_TRUE(made) << "an upload buffer of 5120-byte rows";
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
    read_picture();
    for (const auto& [x, y] : {std::pair{0u, 0u}, {1279u, 719u}, {300u, 200u}})
        EXPECT_EQ(at(x, y), (rgba{0x40, uint8_t(y), uint8_t(x), 255})) << x << "," << y;
    // The next replay, into the other back buffer, copies it again.
    gpu_trace_clear_calls(dev);
    // The trace was cleared just before, so this single copy belongs to the second replay.
    replay();
    EXPECT_EQ(count(gpu_trace_op::copy_texture_region), 1u);
}

TEST_F(D3d12Compose, GuestFrameBufferNeedsFourValuesAndASize)
{
    // A zero width, a missing pitch and text without a number. In all three cases the switch must
    // act as if it were unset, without even its log line.
    for (const char* v : {"0x100000,0,720,5120", "0x100000,1280,720", "junk"}) {
        SCOPED_TRACE(v);
        EnvGuard env({{"GCM_GUEST_FB", v}});
        started();
        const std::string out = replay();
        EXPECT_EQ(out.find("[GUESTFB]"), std::string::npos) << out;
        EXPECT_EQ(count(gpu_trace_op::copy_texture_region), 0u);
        stop();
    }
}

// The faults: a guest frame buffer larger than the back buffer was copied past
// its edges, and rows past the end of the guest space were read.
TEST_F(D3d12Compose, GuestFrameBufferIsCutToTheBackBufferAndToTheGuestSpace)
{
    {
        // The source is twice the back buffer in both directions. It is cropped, not scaled, so
        // the last visible pixel is source pixel (319, 179).
        EnvGuard env({{"GCM_GUEST_FB", "0x100000,640,360,2560"}});
        started(320, 180);
        for (uint32_t y = 0; y < 360; ++y)
            for (uint32_t x = 0; x < 640; ++x)
                std::memset(vm_base + LOCAL + 0x100000 + y * 2560 + 4 * x, int(x ^ y), 4);
        replay();
        EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
        read_picture();
        // 319 ^ 179 is 0x18C, which is 0x8C in a byte. All four bytes of a pixel are equal, so
        // channel order plays no part here.
        EXPECT_EQ(at(319, 179), (rgba{uint8_t(319 ^ 179), uint8_t(319 ^ 179), uint8_t(319 ^ 179), 255}));
        stop();
    }
    // Row 0 ends 32 bytes below 4 GiB; row 1 would start past it, where the
    // reservation's slack holds bytes that are no guest memory.
    EnvGuard env({{"GCM_GUEST_FB", "0x3FFFFF00,8,2,4096"}});
    started(320, 180);
    std::memset(vm_base + 0xFFFFFF00u, 0x33, 32);
    // Marks the bytes that an unchecked read of row 1 would pick up; the 0x77 must not appear in
    // the picture.
    std::memset(vm_base + VM_GUEST_SPACE + 0xF00, 0x77, 32);
    replay();
    read_picture();
    EXPECT_EQ(at(7, 0), (rgba{0x33, 0x33, 0x33, 255}));
    EXPECT_EQ(at(7, 1), (rgba{0, 0, 0, 255})) << "nothing read past the guest space";
    // Both marks are wiped, so they do not stay behind in the guest memory.
    std::memset(vm_base + VM_GUEST_SPACE + 0xF00, 0, 32);
    std::memset(vm_base + 0xFFFFFF00u, 0, 32);
}

TEST_F(D3d12Compose, AnEmptyBatchShowsTheScannedOutDisplayBuffer)
{
    struct row {
        const char* vp_scale;
        bool scaled;
    };
    for (const row& r : {row{nullptr, true}, row{"0", false}}) {
        SCOPED_TRACE(r.vp_scale ? r.vp_scale : "default");
        EnvGuard env({{"RSX_VP_SCALE", r.vp_scale}});
        started(1920, 1080);
        // The arguments after the buffer number are offset, pitch, width and height. The buffer is
        // smaller than the window, so scaled and unscaled output differ.
        ASSERT_EQ(cellGcmSetDisplayBuffer(0, 0x200000, 5120, 1280, 720), 0);
        // A, R, G, B in guest memory: red the column, green the row.
        for (uint32_t y = 0; y < 720; ++y)
            for (uint32_t x = 0; x < 1280; ++x) {
                uint8_t* p = vm_base + LOCAL + 0x200000 + y * 5120 + 4 * x;
                // Here alpha comes first, unlike the byte order of the GCM_GUEST_FB picture above.
                // A mix-up of the two would show 0x99 in a colour channel.
                p[0] = 0x99;
                p[1] = uint8_t(x);
                p[2] = uint8_t(y);
                p[3] = 0x22;
            }
        // No record was added, and this is what makes the replay fall back to the display buffer.
        replay();
        EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
        read_picture();
        // Integer division drops the fraction: column 1000 reads source column 666 and row 500
        // reads source row 333.
        if (r.scaled) {
            // Nearest-neighbour: destination x reads source x * 1280 / 1920.
            for (const auto& [x, y] : {std::pair{0u, 0u}, {1919u, 1079u}, {3u, 5u}, {1000u, 500u}})
                EXPECT_EQ(at(x, y), (rgba{uint8_t(x * 1280 / 1920), uint8_t(y * 720 / 1080), 0x22, 255}))
                    << x << "," << y;
        } else {
            // Unscaled, the picture sits in the top left corner, and pixels beyond 1280x720 keep
            // the clear colour.
            EXPECT_EQ(at(1279, 719), (rgba{uint8_t(1279), uint8_t(719), 0x22, 255}));
            EXPECT_EQ(at(10, 20), (rgba{10, 20, 0x22, 255}));
            EXPECT_EQ(at(1280, 100), clear_colour());
            EXPECT_EQ(at(100, 720), clear_colour());
        }
        // A batch that drew something shows what it drew instead.
        gpu_trace_clear_calls(dev);
        add_legacy();
        replay();
        EXPECT_EQ(count(gpu_trace_op::copy_texture_region), 0u);
        stop();
    }
}

TEST_F(D3d12Compose, WithoutACurrentDisplayBufferTheBackBufferStaysAsPrepared)
{
    started(320, 180);
    replay();
    EXPECT_EQ(count(gpu_trace_op::copy_texture_region), 0u);
    read_picture();
    EXPECT_EQ(at(160, 90), clear_colour());
}

TEST_F(D3d12Compose, CompositionTakesTheAskedTargetOnceAndOnlyAnRgba8One)
{
    started(320, 180);
    // Two offscreen targets made by a replay's targets pass: RGBA8 and four halves.
    add_vp(0x00300000).surface_format = 5;
    draw_record& f16 = add_vp(0x00400000);
    f16.surface_format = 11;
    // This replay creates the two targets; the requests further down can only name targets that
    // exist.
    replay();
    int rgba8 = -1, half = -1;
    // The slot is chosen by the renderer, so the test looks for it by offset instead of assuming
    // an index.
    for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS; ++i) {
        if (d3d12_rd().d3d.off_rt[i].resource && d3d12_rd().d3d.off_rt[i].offset == 0x00300000)
            rgba8 = int(i);
        if (d3d12_rd().d3d.off_rt[i].resource && d3d12_rd().d3d.off_rt[i].offset == 0x00400000)
            half = int(i);
    }
    ASSERT_GE(rgba8, 0);
    ASSERT_GE(half, 0);
    ASSERT_EQ(d3d12_rd().d3d.off_rt[half].format, uint32_t(gpu_format_r16g16b16a16_float));
    gpu_resource* target = d3d12_rd().d3d.off_rt[rgba8].resource;

    struct row {
        const char* what;
        uint32_t request;
        int32_t last_slot;
        size_t copies;
        const char* line;
    };
    // A request of 0 asks for nothing, 2 means the target drawn last, and other values are
    // offsets. A last slot of -1 stands for no drawn target. The three rows with four halves
    // belong together: the refusal is printed twice and then falls silent, so their order matters.
    const row rows[] = {
        {"nothing asked", 0, -1, 0, nullptr},
        {"by offset", 0x00300000, -1, 1, "[COMPOSITE] RT 0x00300000 64x64 -> backbuffer\n"},
        {"the target drawn last", 2, rgba8, 1, "[COMPOSITE] RT 0x00300000 64x64 -> backbuffer\n"},
        {"no such target", 0x00999000, -1, 0, nullptr},
        {"four halves", 0x00400000, -1, 0, "[COMPOSITE] RT 0x00400000 is dxgi=10, not R8G8B8A8 -- needs a draw\n"},
        {"four halves again", 0x00400000, -1, 0, "[COMPOSITE] RT 0x00400000 is dxgi=10, not R8G8B8A8 -- needs a draw\n"},
        {"four halves a third time", 0x00400000, -1, 0, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        gpu_trace_clear_calls(dev);
        rsx_d3d12_composite_from_offscreen(r.request);
        // The last drawn target is set by hand for every row, so a row does not depend on what the
        // one before left.
        d3d12_marks_offscreen_drawn(r.last_slot, r.last_slot >= 0 ? 0x00300000 : 0);
        const std::string out = replay();
        EXPECT_EQ(copies_from(target), r.copies);
        // The request must be back at 0 even when it was refused or matched no target; otherwise
        // it would act again in the next replay.
        EXPECT_EQ(d3d12_gate_view().composite_src, 0u) << "one replay consumes the request";
        if (r.line) {
            EXPECT_NE(out.find(r.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("[COMPOSITE]"), std::string::npos) << out;
        }
        EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
    }
}

TEST_F(D3d12Compose, PresentFollowsVsyncAndTearing)
{
    struct row {
        const char* vsync;
        uint32_t tearing;
        uint64_t interval, flags;
    };
    // The tearing flag 0x200 may appear in the last row alone. DXGI accepts it only together with
    // a sync interval of 0, so it needs both vsync off and tearing support.
    for (const row& r : {row{nullptr, 0, 1, 0}, row{nullptr, 1, 1, 0}, row{"0", 0, 0, 0}, row{"0", 1, 0, 0x200}}) {
        SCOPED_TRACE(std::string(r.vsync ? r.vsync : "unset") + " tearing " + std::to_string(r.tearing));
        EnvGuard env({{"D3D12_VSYNC", r.vsync}});
        started();
        // Overwritten after the start, so the result does not depend on what the start found.
        d3d12_rd().d3d.tearing = r.tearing;
        replay();
        const auto p = calls(gpu_trace_op::present);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].arg[0], r.interval);
        EXPECT_EQ(p[0].arg[1], r.flags);
        stop();
    }
}

TEST_F(D3d12Compose, FailedPresentsGoToTheExitTraceEightTimesAndTheReplaysGoOn)
{
    started();
    gpu_trace_remove_device(dev, gpu_dxgi_error_device_hung);
    std::string out;
    for (int i = 0; i < 10; ++i)
        out += log_capture_run(LOG_CAPTURE_ERR, [] { render_frame(); }).err;
    EXPECT_EQ(lines(out, "Present failed hr="), 8u) << out;
    // 0x887A0005 is the device-removed result of the Present itself; 0x887A0006 is the separate
    // reason, device hung, that was planted above.
    EXPECT_NE(out.find("Present failed hr=0x887A0005 device removed reason=0x887A0006 (failure 1)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("(failure 8)"), std::string::npos);
    EXPECT_EQ(out.find("(failure 9)"), std::string::npos);
    // All ten failures are counted although eight are printed, and the frame count goes on in
    // step.
    EXPECT_EQ(d3d12_compose_probe_view().present_fails, 10);
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 10u);
}

TEST_F(D3d12Compose, TheWindowTitleShowsTheRateOfReplaysOnceASecond)
{
    // Must stand before the start, so that the rate is measured on the fake clock from the first
    // replay.
    FakeClock clock;
    started(320, 180, "corvane");
    replay();
    clock.advance_ms(400);
    replay();
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_replay("flip", 0); });   // replays that do not present count too
    // Just 400 ms have passed, so no title is due yet.
    EXPECT_EQ(d3d12_compose_probe_view().titles, 0u);
    clock.advance_ms(600);
    for (int i = 0; i < 7; ++i)
        add_legacy();
    replay();
    ASSERT_EQ(d3d12_compose_probe_view().titles, 1u);
    // Four replays, at 0, 400, 400 and 1000 ms, fall into one second and give 4.00. The 7 draws
    // are those of the last batch, not a sum over the second.
    EXPECT_STREQ(d3d12_compose_probe_view().title, "corvane | FPS: 4.00 | draws: 7 | 320x180");
    replay();
    EXPECT_EQ(d3d12_compose_probe_view().titles, 1u) << "the next line a second later";
    clock.advance_ms(1000);
    replay();
    // One replay right after the title and one a second later give 2.00; the last batch was empty,
    // hence 0 draws.
    EXPECT_STREQ(d3d12_compose_probe_view().title, "corvane | FPS: 2.00 | draws: 0 | 320x180");
}

} // namespace
