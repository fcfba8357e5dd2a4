// The sample title's graphics scene reaches the window: in a child process the
// launcher's registration, the frame clock with the Direct3D 12 renderer on the
// Vulkan executor and an X window on the test's own Xvfb, the scene's
// translated function, then the frame clock's wakes, whose present gate shows
// what the scene left: the scene clears and draws into a surface that is no
// display buffer, so the window's picture, read back as another X client reads
// it, is the renderer's own clear colour over the whole back buffer (the aspect
// modes place draws, not the display's clear), compared with a golden image for
// each aspect mode at 1280x720 and in a 4:3 window.
// Then the frames scene through the title port: its last frame against a golden
// image within a small tolerance, and the calls its replay records on the trace
// executor, the same in two runs. Then the textures scene after the frames:
// its second frame against its golden image, also with the sample's texture
// pack. Last the launcher itself on the sample: its window, shot while the
// title runs, shows each golden frame.
// TOVARIN_WRITE_GOLDEN=1 writes the pictures as the golden files instead.
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/host/host_clock.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_process.h"
#include "samples/sample_title.h"
#include "src/boot_stages.h"
#include "src/frame_clock.h"
#include "src/title_port.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/rgb_picture.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/x_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int WAIT_MS = 5000;

std::vector<uint8_t> sample_elf()
{
    std::ifstream f(std::string(TOVARIN_BIN_DIR) + "/game/USRDIR/EBOOT.elf", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The window's picture as another X client sees it.
bool screenshot(Display* dpy, uint64_t window, rgb_picture* p)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, window, &a))
        return false;
    XImage* img = XGetImage(dpy, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img)
        return false;
    p->w = uint32_t(a.width);
    p->h = uint32_t(a.height);
    p->px.resize(size_t(p->w) * p->h * 3);
    for (uint32_t y = 0; y < p->h; ++y)
        for (uint32_t x = 0; x < p->w; ++x) {
            const unsigned long v = XGetPixel(img, int(x), int(y));
            uint8_t* o = &p->px[(size_t(y) * p->w + x) * 3];
            o[0] = uint8_t((v & img->red_mask) >> __builtin_ctzl(img->red_mask));
            o[1] = uint8_t((v & img->green_mask) >> __builtin_ctzl(img->green_mask));
            o[2] = uint8_t((v & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
        }
    XDestroyImage(img);
    return true;
}

bool save_raw(const std::string& path, const rgb_picture& p)
{
    std::ofstream f(path, std::ios::binary);
    f << p.w << " " << p.h << "\n";
    f.write(reinterpret_cast<const char*>(p.px.data()), std::streamsize(p.px.size()));
    return bool(f);
}

bool load_raw(const std::string& path, rgb_picture* p)
{
    std::ifstream f(path, std::ios::binary);
    if (!(f >> p->w >> p->h))
        return false;
    f.get();
    p->px.resize(size_t(p->w) * p->h * 3);
    f.read(reinterpret_cast<char*>(p->px.data()), std::streamsize(p->px.size()));
    return bool(f);
}

uint8_t unorm8(float v)
{
    return uint8_t(std::lround(v * 255.0f));
}

// The pixels of two pictures that differ by more than `tolerance` in a channel.
// The shot against the golden file `name` (TOVARIN_WRITE_GOLDEN=1 writes it
// instead); a shot that differs is kept beside the test's logs.
void compare_with_golden(const rgb_picture& shot, const std::string& name, int tolerance)
{
    const std::string golden = std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/" + name;
    if (const char* w = std::getenv("TOVARIN_WRITE_GOLDEN"); w && std::string(w) == "1") {
        ASSERT_TRUE(write_png(golden, shot));
        GTEST_SKIP() << "wrote " << golden;
    }
    rgb_picture want;
    ASSERT_TRUE(read_png(golden, &want)) << "cannot read " << golden;
    ASSERT_EQ(want.w, shot.w);
    ASSERT_EQ(want.h, shot.h);
    const size_t differ = pixels_beyond(want, shot, tolerance);
    const std::string kept = log_capture_temp_path("picture_got") + ".png";
    if (differ != 0 && write_png(kept, shot))
        ADD_FAILURE() << "the picture is in " << kept;
    EXPECT_EQ(differ, 0u) << differ << " pixels differ from " << golden;
}

// The picture a replay of the scene shows: the display's clear colour over
// the whole back buffer.
rgb_picture expected_picture(uint32_t w, uint32_t h)
{
    rgb_picture p;
    p.w = w;
    p.h = h;
    p.px.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < p.px.size(); i += 3) {
        p.px[i] = unorm8(d3d12_rd().d3d.display_clear[0]);
        p.px[i + 1] = unorm8(d3d12_rd().d3d.display_clear[1]);
        p.px[i + 2] = unorm8(d3d12_rd().d3d.display_clear[2]);
    }
    return p;
}

// The frame clock's thread: wake-ups until the scene is done, then more
// wake-ups, whose present gate replays and presents, until the window shows the
// picture (or the time is up), then the screenshot.
struct picture_run {
    frame_clock_loop loop{};
    std::atomic<int> phase{0};   // 0 scene running, 1 frame wanted, 2 shot taken, 3 failed
    std::atomic<bool> stop{false};
    std::string shot_path;
    bool matches = false;
};
picture_run s_run;

// Presents until the run stops; the child joins it before it exits, so that no
// frame is recorded while the process's destructors (the graphics driver's and
// its layers' among them) run.
void frame_thread()
{
    while (!s_run.stop.load()) {
        frame_clock_wake(&s_run.loop);
        if (s_run.phase.load() != 1)
            continue;
        Display* dpy = XOpenDisplay(nullptr);
        rgb_picture shot;
        const rgb_picture want = expected_picture(d3d12_rd().d3d.width, d3d12_rd().d3d.height);
        const uint64_t end = host_clock_ms() + WAIT_MS;
        bool ok = false;
        // The swap chain hands the picture to the X server; wait until it is there.
        while (dpy && !ok && host_clock_ms() < end) {
            frame_clock_wake(&s_run.loop);
            ok = screenshot(dpy, gpu_window_x11_window(d3d12_rd().d3d.hwnd), &shot) && shot.px == want.px;
        }
        s_run.matches = ok;
        if (dpy)
            XCloseDisplay(dpy);
        s_run.phase.store(save_raw(s_run.shot_path, shot) ? 2 : 3);
        while (!s_run.stop.load())
            frame_clock_wake(&s_run.loop);
    }
}

struct picture_case {
    uint32_t width, height;
    const char* aspect;   // RSX_ASPECT; null: unset
    const char* golden;
};

void PrintTo(const picture_case& c, std::ostream* os)
{
    *os << c.width << "x" << c.height << " " << (c.aspect ? c.aspect : "stretch");
}

class SamplePicture : public ::testing::TestWithParam<picture_case> {};

TEST_P(SamplePicture, AfterTheScenesOffscreenWorkTheGateShowsTheRenderersClearColour)
{
    KIT_REQUIRE_X_DISPLAY();
    const picture_case c = GetParam();
    std::vector<uint8_t> elf = sample_elf();
    ASSERT_FALSE(elf.empty());
    EnvGuard env({{"RSX_ASPECT", c.aspect}, {"RT_WINDOW_THREAD", nullptr}, {"RSX_D3D12_WARP", nullptr}});
    const std::string shot_path = log_capture_temp_path("sample_picture");
    log_capture_child child = log_capture_run_child([&] {
        if (!kit_guest_memory_ensure())
            return 10;
        if (ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf") != kSampleEntryOpd)
            return 11;
        boot_register_handlers();
        s_run.shot_path = shot_path;
        frame_clock_config cfg;
        cfg.width = int(c.width);
        cfg.height = int(c.height);
        frame_clock_begin(&s_run.loop, cfg,
                          {rsx_d3d12_backend_init, rsx_d3d12_backend_present, rsx_d3d12_backend_pump_messages});
        if (!s_run.loop.started)
            return 12;
        std::thread presenter(frame_thread);
        ppu_guest_call_ct(kSampleGraphicsScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        s_run.phase.store(1);
        const uint64_t end = host_clock_ms() + 2 * WAIT_MS;
        while (s_run.phase.load() == 1 && host_clock_ms() < end)
            host_sleep_ms(5);
        s_run.stop.store(true);
        presenter.join();
        if (s_run.phase.load() != 2)
            return 13;
        // Whether the display colour is the scene's clear colour: its clear is
        // of its own surface, so it must not be.
        const bool scene_colour =
            d3d12_rd().d3d.display_clear[0] == 0x20 / 255.0f && d3d12_rd().d3d.display_clear[2] == 0x40 / 255.0f;
        std::printf("[picture] matches=%d scene-colour=%d clear-op=%d\n", s_run.matches ? 1 : 0, scene_colour ? 1 : 0,
                    d3d12_rd().table.clear ? 1 : 0);
        return s_run.matches ? 0 : 14;
    }, false, 60000);
    ASSERT_TRUE(child.exited) << child.text.err;
    if (child.text.err.find("CreateDXGIFactory1 failed") != std::string::npos && !std::getenv("CI"))
        GTEST_SKIP() << "no Vulkan driver";
    ASSERT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    EXPECT_NE(child.text.err.find("[rsx] D3D12 backend init OK -- window open\n"), std::string::npos)
        << child.text.err;
    EXPECT_NE(child.text.out.find("[sample] graphics: get 0x12C, put 0x12C, label 20 holds 0x00C0FFEE\n"),
              std::string::npos)
        << child.text.out;
    rgb_picture shot;
    ASSERT_TRUE(load_raw(shot_path, &shot));
    ASSERT_EQ(shot.w, c.width);
    ASSERT_EQ(shot.h, c.height);
    EXPECT_NE(child.text.out.find("clear-op=1"), std::string::npos) << child.text.out;
    EXPECT_NE(child.text.out.find("scene-colour=0"), std::string::npos) << child.text.out;
    compare_with_golden(shot, c.golden, 0);
}

// The display's clear fills the window in every aspect mode.
const picture_case CASES[] = {
    {1280, 720, nullptr, "sample_scene_1280x720.png"},
    {1280, 720, "fit", "sample_scene_1280x720.png"},
    {1280, 720, "expand", "sample_scene_1280x720.png"},
    {960, 720, nullptr, "sample_scene_960x720_stretch.png"},
    {960, 720, "fit", "sample_scene_960x720_stretch.png"},
    {960, 720, "expand", "sample_scene_960x720_stretch.png"},
};

std::string case_name(const ::testing::TestParamInfo<picture_case>& i)
{
    return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) + "_" +
           (i.param.aspect ? i.param.aspect : "stretch");
}

INSTANTIATE_TEST_SUITE_P(AspectModes, SamplePicture, ::testing::ValuesIn(CASES), case_name);

// ---- The frames' picture: the graphics scene, then the frames prologue and
// scene with the title port's present, seven frames of a clear, the inset drawn
// offscreen, the depth-tested pair and the blended triangle. After the last
// flip the window holds frame 7, which the golden image pins down; the same
// frame on the trace executor records the same calls in every run, up to the
// back buffer and parity half that alternate with every replay.

struct frames_run {
    frame_clock_loop loop{};
    std::atomic<int> phase{0};   // 0 scenes running, 1 shot wanted, 2 shot taken, 3 failed
    std::atomic<bool> stop{false};
    std::string out_path;        // the screenshot, or the trace of the last present
    bool trace = false;
    std::string last_calls;      // trace: the calls of the last present
};
frames_run s_frames;

// One traced call as a line, without what alternates from replay to replay:
// the back buffer's index and the parity half of the constants and vertices.
// Pipelines are named by their first use in the frame (pipelines), not by
// their creation: the workers create them in whatever order they finish.
std::string frame_call_line(gpu_device* dev, const gpu_trace_call& c, std::vector<uint64_t>& pipelines)
{
    char line[512];
    const uint64_t vs_half = uint64_t(D3D12_VS_CB_SLOT_BYTES) * D3D12_MAX_RECORDS;
    const uint64_t ps_half = uint64_t(D3D12_PS_CB_SLOT_BYTES) * D3D12_MAX_RECORDS;
    if (c.op == gpu_trace_op::set_pipeline_state && c.arg[0]) {
        auto at = std::find(pipelines.begin(), pipelines.end(), c.arg[0]);
        if (at == pipelines.end())
            at = pipelines.insert(at, c.arg[0]);
        std::snprintf(line, sizeof line, "%s pipeline %zu of the frame", gpu_trace_op_name(c.op),
                      size_t(at - pipelines.begin()));
    } else if (c.op == gpu_trace_op::set_graphics_root_constant_buffer_view)
        std::snprintf(line, sizeof line, "%s param %llu at %llu", gpu_trace_op_name(c.op),
                      static_cast<unsigned long long>(c.arg[0]),
                      static_cast<unsigned long long>(c.arg[1] % (c.arg[0] == 0 ? vs_half : ps_half)));
    else if (c.op == gpu_trace_op::ia_set_vertex_buffers)
        std::snprintf(line, sizeof line, "%s %llu views at %llu", gpu_trace_op_name(c.op),
                      static_cast<unsigned long long>(c.arg[1]),
                      static_cast<unsigned long long>(c.arg[2] % d3d12_rd().batch.vp_half));
    else
        gpu_trace_describe(dev, c, line, sizeof line);
    std::string text = line;
    for (const char* bb : {"back buffer 0", "back buffer 1"})
        for (size_t at = text.find(bb); at != std::string::npos; at = text.find(bb))
            text.replace(at, std::strlen(bb), "back buffer");
    return text + "\n";
}

// Trace: every present's calls from the list's recording to Present (the
// frame's allocator and the fence values follow the replay count); the last
// replay's are kept.
void traced_present()
{
    gpu_device* dev = d3d12_rd().d3d.device;
    gpu_trace_clear_calls(dev);
    title_port_present();
    std::string text;
    std::vector<uint64_t> pipelines;
    for (uint32_t i = 0, n = gpu_trace_call_count(dev); i < n; ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        if (c.op != gpu_trace_op::queue_signal && c.op != gpu_trace_op::allocator_reset &&
            c.op != gpu_trace_op::list_reset)
            text += frame_call_line(dev, c, pipelines);
    }
    if (!text.empty())
        s_frames.last_calls = text;   // a present that replays nothing records nothing
}

// The window's picture once two shots 20 ms apart agree.
bool steady_screenshot(rgb_picture* shot)
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    rgb_picture last;
    bool steady = false;
    for (const uint64_t end = host_clock_ms() + WAIT_MS; !steady && host_clock_ms() < end;) {
        host_sleep_ms(20);
        if (!screenshot(dpy, gpu_window_x11_window(d3d12_rd().d3d.hwnd), shot))
            continue;
        steady = !last.px.empty() && shot->px == last.px;
        last = *shot;
    }
    XCloseDisplay(dpy);
    return steady;
}

// Presents until the run stops, as frame_thread above does.
void frames_thread()
{
    while (s_frames.phase.load() != 1 && !s_frames.stop.load())
        frame_clock_wake(&s_frames.loop);
    if (s_frames.stop.load())
        return;
    bool ok = false;
    if (s_frames.trace) {
        std::ofstream f(s_frames.out_path, std::ios::binary);
        f << s_frames.last_calls;
        ok = bool(f) && !s_frames.last_calls.empty();
    } else {
        rgb_picture shot;
        ok = steady_screenshot(&shot) && save_raw(s_frames.out_path, shot);
    }
    s_frames.phase.store(ok ? 2 : 3);
    while (!s_frames.stop.load())
        frame_clock_wake(&s_frames.loop);
}

// In a child: the sample's scenes up to the end of its frames (and with
// `textures` on to the end of its textures scene, then `depth_parts` parts of
// the depth scene; with `fonts` on, the text-and-pictures scene after the
// frames) with the renderer at 1280x720 on `executor`; then what frames_thread
// writes.
log_capture_child run_frames(bool trace, const std::string& out_path, bool textures = false, int depth_parts = 0,
                             bool fonts = false)
{
    std::vector<uint8_t> elf = sample_elf();
    return log_capture_run_child([&] {
        if (elf.empty() || !kit_guest_memory_ensure())
            return 10;
        if (ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf") != kSampleEntryOpd)
            return 11;
        gpu_set_executor(trace ? gpu_executor::trace : gpu_executor::vulkan);
        boot_register_handlers();
        s_frames.out_path = out_path;
        s_frames.trace = trace;
        frame_clock_config cfg;
        frame_clock_begin(&s_frames.loop, cfg,
                          {rsx_d3d12_backend_init, trace ? traced_present : title_port_present,
                           rsx_d3d12_backend_pump_messages});
        if (!s_frames.loop.started)
            return 12;
        std::thread presenter(frames_thread);
        ppu_guest_call_ct(kSampleGraphicsScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        ppu_guest_call_ct(kSampleFramesPrepare, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        if (fonts) {
            // The scene reads its picture from the game folder the build writes.
            static const std::string game = std::string(TOVARIN_BIN_DIR) + "/game";
            ppu_vfs_root = game.c_str();
            ppu_guest_call_ct(kSampleFontsScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        }
        if (textures) {
            // In the finish function's order: the resolution scene's flips, then the textures scene, which
            // reads its file from the game folder the build writes, as the launcher's folder.
            static const std::string game = std::string(TOVARIN_BIN_DIR) + "/game";
            ppu_vfs_root = game.c_str();
            ppu_guest_call_ct(kSampleRescScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
            ppu_guest_call_ct(kSampleTexScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
            if (depth_parts >= 1)
                ppu_guest_call_ct(kSampleDepthScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
            if (depth_parts >= 2)
                ppu_guest_call_ct(kSampleDepthKeptScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        }
        s_frames.phase.store(1);
        const uint64_t end = host_clock_ms() + 2 * WAIT_MS;
        while (s_frames.phase.load() == 1 && host_clock_ms() < end)
            host_sleep_ms(5);
        s_frames.stop.store(true);
        presenter.join();
        return s_frames.phase.load() == 2 ? 0 : 13;
    }, false, 60000);
}

void expect_frames_ran(const log_capture_child& child)
{
    ASSERT_TRUE(child.exited) << child.text.err;
    ASSERT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    EXPECT_NE(child.text.out.find("[sample] frames: 6 ring flips (the last returned 0) and 1 direct flip (0); 7 of 7 "
                                  "frames presented, flip status 0\n"),
              std::string::npos)
        << child.text.out;
}

TEST(SampleFramesPicture, TheLastFrameMatchesTheGoldenImage)
{
    KIT_REQUIRE_X_DISPLAY();
    EnvGuard env({{"RSX_ASPECT", nullptr}, {"RT_WINDOW_THREAD", nullptr}, {"RSX_D3D12_WARP", nullptr}});
    const std::string shot_path = log_capture_temp_path("sample_frames_picture");
    const log_capture_child child = run_frames(false, shot_path);
    if (child.text.err.find("CreateDXGIFactory1 failed") != std::string::npos && !std::getenv("CI"))
        GTEST_SKIP() << "no Vulkan driver";
    expect_frames_ran(child);
    EXPECT_NE(child.text.err.find("[COMPOSITE] RT 0x01000000 256x256 -> backbuffer\n"), std::string::npos)
        << child.text.err;
    rgb_picture shot;
    ASSERT_TRUE(load_raw(shot_path, &shot));
    ASSERT_EQ(shot.w, 1280u);
    ASSERT_EQ(shot.h, 720u);
    compare_with_golden(shot, "sample_frames_1280x720.png", 2);   // drivers may round a little differently
}

// ---- The textures scene after the frames: its second frame, one quad per
// texture feature on the display and the inset composed at the top left.
TEST(SampleTexturesPicture, TheSecondFrameMatchesTheGoldenImage)
{
    KIT_REQUIRE_X_DISPLAY();
    EnvGuard env({{"RSX_ASPECT", nullptr}, {"RT_WINDOW_THREAD", nullptr}, {"RSX_D3D12_WARP", nullptr}});
    const std::string shot_path = log_capture_temp_path("sample_textures_picture");
    const log_capture_child child = run_frames(false, shot_path, true);
    if (child.text.err.find("CreateDXGIFactory1 failed") != std::string::npos && !std::getenv("CI"))
        GTEST_SKIP() << "no Vulkan driver";
    expect_frames_ran(child);
    EXPECT_NE(child.text.out.find("[sample] textures: cellFsOpen 0, 36992 bytes read into RSX local memory at "
                                  "0x2000000; 2 of 2 releases seen, 2 of 2 frames presented\n"),
              std::string::npos)
        << child.text.out;
    rgb_picture shot;
    ASSERT_TRUE(load_raw(shot_path, &shot));
    ASSERT_EQ(shot.w, 1280u);
    ASSERT_EQ(shot.h, 720u);
    compare_with_golden(shot, "sample_textures_1280x720.png", 2);   // drivers may round a little differently
}

// ---- The same frame with the sample's texture pack, loaded on the frame
// thread: the checker shows its 2x image and the DXT1 quad its DDS; the
// strip's wrong-aspect image is refused, so the strip is the guest's.
const std::string& sample_pack_dir()
{
    static const std::string dir = std::string(TOVARIN_BIN_DIR) + "/sample_pack";
    return dir;
}

TEST(SampleTexturesPicture, WithTheSamplePackTheSecondFrameShowsBothReplacements)
{
    KIT_REQUIRE_X_DISPLAY();
    EnvGuard env({{"RSX_ASPECT", nullptr}, {"RT_WINDOW_THREAD", nullptr}, {"RSX_D3D12_WARP", nullptr},
                  {"TEX_REPLACE", sample_pack_dir().c_str()}, {"TEX_REPLACE_ASYNC", "0"}, {"TEX_DUMP", nullptr}});
    const std::string shot_path = log_capture_temp_path("sample_textures_pack_picture");
    const log_capture_child child = run_frames(false, shot_path, true);
    if (child.text.err.find("CreateDXGIFactory1 failed") != std::string::npos && !std::getenv("CI"))
        GTEST_SKIP() << "no Vulkan driver";
    expect_frames_ran(child);
    EXPECT_NE(child.text.err.find("[texrep] indexed 3, replaced 2 ("), std::string::npos) << child.text.err;
    rgb_picture shot;
    ASSERT_TRUE(load_raw(shot_path, &shot));
    ASSERT_EQ(shot.w, 1280u);
    ASSERT_EQ(shot.h, 720u);
    compare_with_golden(shot, "sample_textures_pack_1280x720.png", 2);   // drivers may round a little differently
}

// ---- The depth scene after the textures: its second frame (the depth
// surface sampled as a depth texture and as its bytes, the display's own
// depth, the display mirrored, the small viewport and the quad of its size),
// and the frame drawn without a colour clear, which adds one triangle to the
// kept picture.
struct depth_shot {
    log_capture_child child;
    rgb_picture shot;
};

depth_shot run_depth(int parts, const char* subvp_rtt)
{
    EnvGuard env({{"RSX_ASPECT", nullptr}, {"RT_WINDOW_THREAD", nullptr}, {"RSX_D3D12_WARP", nullptr},
                  {"SUBVP_RTT", subvp_rtt}, {"TEX_REPLACE", nullptr}, {"TEX_DUMP", nullptr}});
    const std::string shot_path = log_capture_temp_path("sample_depth_picture");
    depth_shot d{run_frames(false, shot_path, true, parts), {}};
    if (d.child.exit_code == 0)
        load_raw(shot_path, &d.shot);
    return d;
}

// False (the test skipped) without a Vulkan driver outside CI.
bool depth_ran(const depth_shot& d)
{
    return d.child.text.err.find("CreateDXGIFactory1 failed") == std::string::npos || std::getenv("CI");
}

void expect_depth_ran(const depth_shot& d, int parts)
{
    expect_frames_ran(d.child);
    EXPECT_NE(d.child.text.out.find("[sample] depth: cellFsOpen 0, 4096 bytes read into RSX local memory at "
                                    "0x2100000; 2 of 2 releases seen, 2 of 2 frames presented\n"),
              std::string::npos)
        << d.child.text.out;
    if (parts >= 2) {
        EXPECT_NE(d.child.text.out.find("[sample] depth: a frame without a colour clear: 1 of 1 releases seen, 1 of 1 "
                                        "frames presented\n"),
                  std::string::npos)
            << d.child.text.out;
    }
    ASSERT_EQ(d.shot.w, 1280u);
    ASSERT_EQ(d.shot.h, 720u);
}

TEST(SampleDepthPicture, TheSecondFrameMatchesTheGoldenImage)
{
    KIT_REQUIRE_X_DISPLAY();
    const depth_shot d = run_depth(1, nullptr);
    if (!depth_ran(d))
        GTEST_SKIP() << "no Vulkan driver";
    ASSERT_NO_FATAL_FAILURE(expect_depth_ran(d, 1));
    compare_with_golden(d.shot, "sample_depth_1280x720.png", 2);   // drivers may round a little differently
}

TEST(SampleDepthPicture, AFrameWithoutAColourClearAddsItsTriangleToTheKeptPicture)
{
    KIT_REQUIRE_X_DISPLAY();
    const depth_shot d = run_depth(2, nullptr);
    if (!depth_ran(d))
        GTEST_SKIP() << "no Vulkan driver";
    ASSERT_NO_FATAL_FAILURE(expect_depth_ran(d, 2));
    EXPECT_NE(d.child.text.err.find("[D3D12] display 0x00100000 kept across a frame with no colour clear\n"),
              std::string::npos)
        << d.child.text.err;
    compare_with_golden(d.shot, "sample_depth_kept_1280x720.png", 2);
}

// The pixels of a w x h rectangle of a picture.
std::vector<uint8_t> rect_of(const rgb_picture& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> out;
    for (uint32_t row = y; row < y + h; ++row)
        out.insert(out.end(), p.px.begin() + (size_t(row) * p.w + x) * 3, p.px.begin() + (size_t(row) * p.w + x + w) * 3);
    return out;
}

// With SUBVP_RTT=1 the quad whose texture memory the title never wrote shows
// the renderer's capture of the small viewport, pixel for pixel; without it
// the quad samples that memory: transparent black.
TEST(SampleDepthPicture, WithSubViewportCapturesTheBlankTextureShowsTheSmallViewport)
{
    KIT_REQUIRE_X_DISPLAY();
    const depth_shot d = run_depth(1, "1");
    if (!depth_ran(d))
        GTEST_SKIP() << "no Vulkan driver";
    ASSERT_NO_FATAL_FAILURE(expect_depth_ran(d, 1));
    const std::vector<uint8_t> small = rect_of(d.shot, kSampleDepthSubX, kSampleDepthSubY, kSampleDepthSubW,
                                               kSampleDepthSubH);
    const std::vector<uint8_t> quad = rect_of(d.shot, kSampleDepthCaptureX, kSampleDepthCaptureY, kSampleDepthSubW,
                                              kSampleDepthSubH);
    EXPECT_EQ(quad, small);
    const depth_shot off = run_depth(1, nullptr);
    ASSERT_NO_FATAL_FAILURE(expect_depth_ran(off, 1));
    EXPECT_EQ(rect_of(off.shot, kSampleDepthCaptureX, kSampleDepthCaptureY, kSampleDepthSubW, kSampleDepthSubH),
              std::vector<uint8_t>(size_t(3) * kSampleDepthSubW * kSampleDepthSubH, 0));
    EXPECT_EQ(rect_of(off.shot, kSampleDepthSubX, kSampleDepthSubY, kSampleDepthSubW, kSampleDepthSubH), small);
}

// ---- The text-and-pictures scene after the frames: "Tovarin" as cellFont
// drew it and the title's PNG as cellPngDec decoded it, both as textures of
// eight times their size on the display. Each of the picture's texels fills
// an 8 x 8 square of its quad with the picture's colour.
TEST(SampleFontsPicture, TheTextAndThePictureMatchTheGoldenImage)
{
    KIT_REQUIRE_X_DISPLAY();
    const std::string flash = std::string(TOVARIN_BIN_DIR) + "/dev_flash";
    EnvGuard env({{"RSX_ASPECT", nullptr}, {"RT_WINDOW_THREAD", nullptr}, {"RSX_D3D12_WARP", nullptr},
                  {"TEX_REPLACE", nullptr}, {"TEX_DUMP", nullptr}, {"PS3_DEV_FLASH", flash.c_str()}});
    const std::string shot_path = log_capture_temp_path("sample_fonts_picture");
    const log_capture_child child = run_frames(false, shot_path, false, 0, true);
    if (child.text.err.find("CreateDXGIFactory1 failed") != std::string::npos && !std::getenv("CI"))
        GTEST_SKIP() << "no Vulkan driver";
    expect_frames_ran(child);
    EXPECT_NE(child.text.out.find("[sample] fonts: \"Tovarin\" at 16 pixels: 7 of 7 glyphs drawn"), std::string::npos)
        << child.text.out;
    EXPECT_NE(child.text.out.find("[sample] pictures: the text and the picture as textures on the display: 1 of 1 "
                                  "releases seen, 1 of 1 frames presented\n"),
              std::string::npos)
        << child.text.out;
    rgb_picture shot;
    ASSERT_TRUE(load_raw(shot_path, &shot));
    ASSERT_EQ(shot.w, 1280u);
    ASSERT_EQ(shot.h, 720u);
    const std::vector<uint8_t> rgba = sample_fonts_picture_rgba();
    size_t off = 0;
    for (uint32_t y = 0; y < kSampleFontsPictureSide; ++y)
        for (uint32_t x = 0; x < kSampleFontsPictureSide; ++x) {
            const uint8_t* want = &rgba[4 * (y * kSampleFontsPictureSide + x)];
            const uint32_t sx = kSampleFontsPictureX + kSampleFontsZoom * x + kSampleFontsZoom / 2;
            const uint32_t sy = kSampleFontsPictureY + kSampleFontsZoom * y + kSampleFontsZoom / 2;
            const uint8_t* got = &shot.px[(size_t(sy) * shot.w + sx) * 3];
            for (int c = 0; c < 3; ++c)
                off += std::abs(int(got[c]) - int(want[c])) > 2;
        }
    EXPECT_EQ(off, 0u) << "channels of the picture's texels off on the display";
    compare_with_golden(shot, "sample_fonts_1280x720.png", 2);   // drivers may round a little differently
}

std::string read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(SampleFramesPicture, TheLastFrameRecordsTheSameCallsInEveryRun)
{
    EnvGuard env({{"RSX_ASPECT", nullptr}, {"RT_WINDOW_THREAD", nullptr}, {"RSX_D3D12_WARP", nullptr}});
    std::string runs[2];
    for (std::string& calls : runs) {
        const std::string path = log_capture_temp_path("sample_frames_trace");
        const log_capture_child child = run_frames(true, path);
        expect_frames_ran(child);
        calls = read_text(path);
    }
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);
    // What the frame means: four draws, the blend factor for the blended one,
    // the inset's copy into the back buffer, one Present.
    EXPECT_EQ(count_of(runs[0], "draw_instanced"), kSampleFramesTriangles) << runs[0];
    EXPECT_EQ(count_of(runs[0], "om_set_blend_factor"), 1u) << runs[0];
    EXPECT_EQ(count_of(runs[0], "copy_texture_region"), 1u) << runs[0];
    EXPECT_EQ(count_of(runs[0], "present 'back buffer'"), 1u) << runs[0];
}

// The children of a window (none when the query fails).
std::vector<Window> x_children(Display* dpy, Window w)
{
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &n) && kids) {
        out.assign(kids, kids + n);
        XFree(kids);
    }
    return out;
}

// The launcher's window, found by the start of its name among the top-level
// windows and their children; 0 while there is none.
uint64_t find_window(Display* dpy, const std::string& name_start)
{
    std::vector<Window> todo = x_children(dpy, DefaultRootWindow(dpy));
    const size_t top = todo.size();
    for (size_t i = 0; i < todo.size(); ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, todo[i], &name) && name) {
            const bool match = std::strncmp(name, name_start.c_str(), name_start.size()) == 0;
            XFree(name);
            if (match)
                return todo[i];
        }
        if (i < top) {
            const std::vector<Window> sub = x_children(dpy, todo[i]);
            todo.insert(todo.end(), sub.begin(), sub.end());
        }
    }
    return 0;
}

// A window that goes away between two requests makes a request fail; the run
// only looks again.
int ignore_x_error(Display*, XErrorEvent*)
{
    return 0;
}

// The launcher run on a copy of the game folder as the README says (with
// `env` set); its window, shot while the title runs, shows the golden image
// `golden` at some moment before the title exits.
void expect_launchers_window_shows(const std::string& golden,
                                   const std::vector<std::pair<std::string, std::string>>& env = {})
{
    TempDir tmp;
    const std::string build = tmp.path() + "/build";
    std::filesystem::create_directories(build + "/game");
    std::filesystem::copy(std::string(TOVARIN_BIN_DIR) + "/game", build + "/game",
                          std::filesystem::copy_options::recursive);
    rgb_picture want;
    ASSERT_TRUE(read_png(std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/" + golden, &want));
    const std::string title = "sample " + golden + " " + std::to_string(host_clock_ns());
    subprocess_options opt;
    opt.timeout_ms = 60000;
    for (const char* v : {"PS3_VFS_ROOT", "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_TITLE",
                          "RSX_ASPECT", "RT_WINDOW_THREAD", "RSX_D3D12_WARP"})
        opt.unset_env.push_back(v);
    opt.set_env = env;
    std::atomic<bool> done{false};
    subprocess_result r;
    std::thread run([&] {
        r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", build, "--title", title,
                            "--exit-after", "60"},
                           opt);
        done.store(true);
    });
    // Every frame of a scene draws the same picture, so a shot of the window
    // after the scene's first present shows it until the next scene draws (the
    // kept frame of the depth scene until the title exits).
    XSetErrorHandler(ignore_x_error);
    Display* dpy = XOpenDisplay(nullptr);
    bool matched = false;
    size_t best = SIZE_MAX;
    while (dpy && !matched && !done.load()) {
        rgb_picture shot;
        if (const uint64_t w = find_window(dpy, title); w && screenshot(dpy, w, &shot) && shot.w == want.w &&
                                                        shot.h == want.h) {
            best = std::min(best, pixels_beyond(want, shot, 2));
            matched = best == 0;
        }
        if (!matched)
            host_sleep_ms(5);
    }
    if (dpy)
        XCloseDisplay(dpy);
    run.join();
    EXPECT_EQ(r.exit_code, kSampleExitCode) << r.err;
    if (r.err.find("CreateDXGIFactory1 failed") != std::string::npos && !std::getenv("CI"))
        GTEST_SKIP() << "no Vulkan driver";
    EXPECT_TRUE(matched) << "the closest shot of the window had " << best << " pixels off the golden frame";
}

TEST(SampleFramesPicture, TheLaunchersWindowShowsTheGoldenFrame)
{
    KIT_REQUIRE_X_DISPLAY();
    expect_launchers_window_shows("sample_frames_1280x720.png");
}

// The textures scene's second frame stays on the window while the depth
// scene holds it.
TEST(SampleTexturesPicture, TheLaunchersWindowShowsTheGoldenFrame)
{
    KIT_REQUIRE_X_DISPLAY();
    expect_launchers_window_shows("sample_textures_1280x720.png");
}

// The depth scene's frames on the launcher's window: the second depth frame
// while the title holds it, the kept frame until the title exits.
TEST(SampleDepthPicture, TheLaunchersWindowShowsTheGoldenFrames)
{
    KIT_REQUIRE_X_DISPLAY();
    expect_launchers_window_shows("sample_depth_1280x720.png");
    expect_launchers_window_shows("sample_depth_kept_1280x720.png");
}

// And the launcher run with the pack as the README runs it.
TEST(SampleTexturesPicture, WithTheSamplePackTheLaunchersWindowShowsTheReplacedFrame)
{
    KIT_REQUIRE_X_DISPLAY();
    expect_launchers_window_shows("sample_textures_pack_1280x720.png",
                                  {{"TEX_REPLACE", sample_pack_dir()}, {"TEX_REPLACE_ASYNC", "0"}});
}

} // namespace
