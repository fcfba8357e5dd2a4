// The sample's graphics and frames scenes as the alternative renderers would
// receive them: with RSX_LIVE_DRAW on, the command walker hands every decoded
// method to the live-draw hook; the test's hook feeds a register-file
// dispatcher whose recording sinks print each call, the surface, viewport and
// attribute records of each draw and the draw's vertices as the fetch planner
// reads them from mapped RSX memory. The text is compared with a golden file
// (TOVARIN_WRITE_GOLDEN=1 writes it instead).
//
// Then the same scenes through the live-draw renderer itself (the tests' start
// on the Vulkan executor, lavapipe in CI, in a window on the private X server):
// the installed hooks carry the methods, the display buffers and the frames
// scene's inset blit to it, it presents each flip, and the last picture it
// presented is compared with a golden frame.
#include "runtime/gcm/gcm_alt_renderers.h"
#include "runtime/gcm/gcm_mapped_span.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_clock.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"
#include "samples/sample_title.h"
#include "src/boot_stages.h"
#include "src/frame_clock.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/rgb_picture.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/live_draw_renderer.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/sample_frames_run.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/x_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs the sample's two scenes in a child and checks what reached the live-draw hooks, once as
// text and once as a picture. In the text test capture_method feeds each method to the dispatcher
// state in s_cap, whose sinks append lines through line() while describe_draw expands the draws.
// In the picture test counting_blit wraps the installed blit hook and keep_picture saves the
// result before stopping the renderer. Hooks and sinks have to be in place before the frame
// clock's thread starts. The parent judges the run by its exit code, its captured output and the
// file it leaves.
std::vector<uint8_t> sample_elf()
{
    // A file that can't be opened gives an empty vector, which both tests reject before they start
    // a child.
    std::ifstream f(std::string(TOVARIN_BIN_DIR) + "/game/USRDIR/EBOOT.elf", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path)
{
    // A missing file reads as an empty string, so an absent golden file shows up as a text
    // mismatch and not as an error of its own.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What the hook and the sinks record, on the frame clock's thread.
struct live_capture {
    // No lock guards this: the test's thread sets the state up before the clock thread starts and
    // touches it again only after the join.
    std::unique_ptr<rsx_dispatch_state> state = std::make_unique<rsx_dispatch_state>();
    std::string text;
    // Counts methods whether or not a sink prints something for them; zero at the end makes the
    // child return 12.
    uint32_t methods = 0;
};
live_capture s_cap;

// The attribute has the compiler check the arguments from the second on against the format. It
// sits on a separate declaration because GCC refuses it in this position on a definition.
void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char* fmt, ...)
{
    // A record longer than 511 characters is cut to fit; the newline is appended separately, so
    // the next record still starts on its own line.
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    s_cap.text += buf;
    s_cap.text += '\n';
}

// Adapts vtx_mapped_span to the fetch planner's reader signature. Location 1 is passed on as 1 and
// every other location as 0; the context pointer is unused, which is why the plan is given a null
// one.
const uint8_t* mapped_reader(void*, uint32_t location, uint32_t offset, uint32_t length)
{
    return vtx_mapped_span(location == 1 ? 1 : 0, offset, length);
}

// Prints the dispatcher's state as it stands when the sink runs, then the vertices. An indexed
// draw and a plain one differ only in how the item list is built; both go through the same layout
// and fetch plan afterwards.
void describe_draw(rsx_dispatch_state* s, const char* kind, uint32_t first, uint32_t count, bool indexed)
{
    line("%s first %u count %u (primitive %u)", kind, first, count, s->primitive);
    rsx_dsp_surface sf{};
    rsx_dsp_get_surface(s, &sf);
    line("  surface format %u depth %u type %u clip %u,%u %ux%u colour A loc%u:0x%08X pitch %u zeta loc%u:0x%08X "
         "pitch %u target %u aa %u",
         sf.color_format, sf.depth_format, sf.surface_type, sf.clip_x, sf.clip_y, sf.width, sf.height,
         sf.color_in_main[0], sf.color_offset[0], sf.color_pitch[0], sf.zeta_in_main, sf.zeta_offset, sf.zeta_pitch,
         sf.color_target, sf.aa_mode);
    rsx_dsp_viewport vp{};
    rsx_dsp_get_viewport(s, &vp);
    line("  viewport %u,%u %ux%u scale %08X %08X %08X %08X offset %08X %08X %08X %08X", vp.x, vp.y, vp.width,
         vp.height, vp.scale[0], vp.scale[1], vp.scale[2], vp.scale[3], vp.offset[0], vp.offset[1], vp.offset[2],
         vp.offset[3]);
    // Collects one bit for each attribute that has both a type and a size. With attributes 0 and 3
    // set, as in the graphics scene, the mask is 0x1 | 0x8 = 0x9, and the layout plan is built
    // from it.
    uint32_t mask = 0;
    for (uint32_t a = 0; a < 16; ++a) {
        rsx_dsp_vertex_attr at{};
        rsx_dsp_get_vertex_attr(s, a, &at);
        if (at.type == 0 || at.size == 0)
            continue;
        mask |= 1u << a;
        line("  attr %u type %u size %u stride %u frequency %u loc%u:0x%08X", a, at.type, at.size, at.stride,
             at.frequency, at.location, at.offset);
    }
    std::vector<rsx_vertex_item> items;
    if (indexed) {
        rsx_dsp_index_array ia{};
        rsx_dsp_get_index_array(s, &ia);
        const uint32_t width = ia.is32 ? 4 : 2;
        const int32_t base = static_cast<int32_t>(rsx_dsp_vertex_data_base_index(s));
        // The span starts at the draw's first index: first 6 with 16-bit indices adds 12 bytes to
        // the offset. The byte count is widened to 64 bits before the multiplication so that a
        // large count cannot wrap.
        const uint8_t* p = vtx_mapped_span(ia.location == 1, ia.offset + first * width, uint64_t{count} * width);
        line("  index array loc%u:0x%08X %u-bit%s", ia.location, ia.offset, 8 * width, p ? "" : " (not mapped)");
        // Guest indices are big-endian, so the bytes 01 02 become 0x0102 = 258. The base index
        // travels beside each index and is not added here, so the text shows the raw index. An
        // unmapped array leaves the list empty.
        for (uint32_t i = 0; p && i < count; ++i)
            items.push_back({width == 4 ? uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
                                              uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3]
                                        : uint32_t(p[2 * i]) << 8 | p[2 * i + 1],
                             base});
    } else {
        // A plain draw numbers its vertices itself: first 3 and count 3 give 3, 4 and 5, with a
        // base of 0.
        for (uint32_t i = 0; i < count; ++i)
            items.push_back({first + i, 0});
    }
    rsx_vertex_layout_plan layout{};
    rsx_vertex_layout_plan_init(&layout, mask);
    rsx_vertex_fetch_plan plan{};
    rsx_vertex_fetch_plan_init(&plan, s, &layout, mapped_reader, nullptr);
    rsx_vertex_fetch_plan_prepare(&plan, items.data(), static_cast<uint32_t>(items.size()));
    // Four floats for each slot of each vertex, whatever size the attribute has in guest memory.
    std::vector<float> out(items.size() * layout.count * 4);
    // On failure one line takes the place of the vertices, so the golden comparison shows the lost
    // fetch.
    if (!rsx_vertex_fetch_many(&plan, items.data(), static_cast<uint32_t>(items.size()), out.data())) {
        line("  vertices: attribute 0 not fetched");
        return;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        std::string v = "  v" + std::to_string(i) + " (index " + std::to_string(items[i].index) + "):";
        for (uint32_t sl = 0; sl < layout.count; ++sl) {
            // Values lie vertex by vertex, then slot by slot. With two slots, vertex 1's second
            // slot starts at (1 * 2 + 1) * 4 = 12.
            const float* f = &out[(i * layout.count + sl) * 4];
            char buf[96];
            // The order table turns the slot back into the attribute's number, so the label names
            // the attribute and not its place in the layout.
            std::snprintf(buf, sizeof buf, " a%u(%.6g %.6g %.6g %.6g)", layout.order[sl], f[0], f[1], f[2], f[3]);
            v += buf;
        }
        line("%s", v.c_str());
    }
}

// Builds the sink table from lambdas that capture nothing, so they reach the recorded text through
// s_cap. Sinks not assigned here keep their zero value.
rsx_dispatch_sinks recording_sinks()
{
    rsx_dispatch_sinks k{};
    k.clear = [](void*, rsx_dispatch_state* s, uint32_t mask) {
        line("clear 0x%X colour 0x%08X z/stencil 0x%08X", mask, rsx_dsp_clear_color(s), rsx_dsp_clear_zstencil(s));
    };
    k.begin = [](void*, rsx_dispatch_state*, uint32_t p) { line("begin %u", p); };
    k.end = [](void*, rsx_dispatch_state*) { line("end"); };
    k.draw_arrays = [](void*, rsx_dispatch_state* s, uint32_t first, uint32_t count) {
        describe_draw(s, "draw arrays", first, count, false);
    };
    k.draw_index = [](void*, rsx_dispatch_state* s, uint32_t first, uint32_t count) {
        describe_draw(s, "draw index", first, count, true);
    };
    // Only the length is recorded; the inline vertex data itself does not reach the golden text.
    k.inline_array = [](void*, rsx_dispatch_state*, const uint8_t*, uint32_t bytes) {
        line("inline array %u bytes", bytes);
    };
    k.flip = [](void*, rsx_dispatch_state*, uint32_t data) { line("flip 0x%X", data); };
    k.immediate_vertex = [](void*, rsx_dispatch_state* s) {
        float d[4];
        // Only attribute 0 is recorded for an immediate vertex, read from the dispatcher's current
        // default values.
        rsx_dsp_vertex_default(s, 0, d);
        line("immediate vertex (%.6g %.6g %.6g %.6g)", d[0], d[1], d[2], d[3]);
    };
    return k;
}

// The hook's entry point: dispatching into s_cap.state is what makes the recording sinks write
// their lines.
void capture_method(uint32_t method_and_subchannel, uint32_t data)
{
    ++s_cap.methods;
    rsx_dispatch_method(s_cap.state.get(), method_and_subchannel, data);
}

// Zero reports a successful start, so the frame clock runs without opening a window.
int headless_init(int, int, const char*)
{
    return 0;
}
void headless_present()
{
}
// Zero reports that the window is still open, so the loop is not asked to end.
int headless_pump()
{
    return 0;
}

TEST(SampleLiveDraw, TheFramesScenesMethodsThroughTheDispatcherMatchTheGoldenText)
{
    const std::vector<uint8_t> elf = sample_elf();
    ASSERT_FALSE(elf.empty());
    // Set before the child starts, because the walker offers methods to the hook only with this
    // on.
    EnvGuard env({{"RSX_LIVE_DRAW", "1"}});
    const std::string out_path = log_capture_temp_path("sample_live_draw");
    const log_capture_child child = log_capture_run_child([&] {
        // Each failing step has its own exit code: 10 for guest memory, 11 for an unexpected entry
        // point, 12 for a run in which the hook saw no method.
        if (!kit_guest_memory_ensure())
            return 10;
        if (ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf") != kSampleEntryOpd)
            return 11;
        boot_register_handlers();
        const rsx_dispatch_sinks sinks = recording_sinks();
        // The sinks must be attached before the first method arrives, since capture_method
        // dispatches straight into this state.
        rsx_dispatch_init(s_cap.state.get(), &sinks);
        g_gcm_alt_hooks.live_draw_method = capture_method;   // before the frame clock's thread starts
        // Static, so the clock thread's lambda can use it without a capture.
        static frame_clock_loop loop{};
        frame_clock_begin(&loop, frame_clock_config{}, {headless_init, headless_present, headless_pump});
        static std::atomic<bool> stop{false};
        std::thread clock([] {
            while (!stop.load())
                frame_clock_wake(&loop);
        });
        // The graphics scene has to run first: the frames scene's commands follow it in the same
        // ring, and its vertices lie after the graphics block.
        ppu_guest_call_ct(kSampleGraphicsScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        ppu_guest_call_ct(kSampleFramesPrepare, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        // Stopped only after both scenes have returned, so the clock keeps turning while they run.
        // The join comes before the wakes below, so two threads never drive the loop or write the
        // text at once.
        stop.store(true);
        clock.join();
        for (int i = 0; i < 4; ++i)   // what the ring still holds
            frame_clock_wake(&loop);
        // The temporary stream closes at the end of the statement, so the whole text is in the
        // file before the child returns.
        std::ofstream(out_path, std::ios::binary) << s_cap.text;
        std::printf("[live-draw test] %u methods\n", s_cap.methods);
        return s_cap.methods > 0 ? 0 : 12;
    }, false, 60000);
    ASSERT_TRUE(child.exited) << child.text.err;
    ASSERT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    const std::string text = read_text(out_path);
    std::remove(out_path.c_str());
    const std::string golden = std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_live_draw.txt";
    // Only the exact value 1 rewrites the golden file; any other value compares as usual. The skip
    // keeps a writing run from counting as a passed comparison.
    if (const char* w = std::getenv("TOVARIN_WRITE_GOLDEN"); w && std::string(w) == "1") {
        std::ofstream(golden, std::ios::binary) << text;
        GTEST_SKIP() << "wrote " << golden;
    }
    EXPECT_EQ(text, read_text(golden));
}

// ---- Through the live-draw renderer ----------------------------------------------------

// The blits the command processor offered through the installed hook, and
// those the renderer copied on the GPU (answer 1).
struct live_run {
    uint32_t blits = 0, blits_copied = 0;
    // Null until the test stores the installed hook here; counting_blit calls it without a check.
    int (*installed_blit)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
};
live_run s_live;

// Stands in front of the installed hook and returns its answer unchanged, so the command processor
// behaves as it would without the counter. An answer other than 1 counts as offered but not as
// copied.
int counting_blit(uint32_t sl, uint32_t so, uint32_t sp, uint32_t dl, uint32_t d_off, uint32_t dp, uint32_t w,
                  uint32_t h)
{
    const int r = s_live.installed_blit(sl, so, sp, dl, d_off, dp, w, h);
    ++s_live.blits;
    s_live.blits_copied += r == 1;
    return r;
}

// The end of the run on the frame clock's thread: keeps the last presented
// picture at `out_path` and stops the renderer.
bool keep_picture(const std::string& out_path)
{
    rgb_picture p;
    // The file is written only if the renderer had a picture to give. The picture is fetched
    // before the stop below, which runs on failure too.
    const bool ok = live_draw_renderer_picture(&p.px, &p.w, &p.h) && write_png(out_path, p);
    std::printf("[live-draw test] %s; %u blits offered, %u copied on the GPU\n", ok ? "picture kept" : "no picture",
                s_live.blits, s_live.blits_copied);
    live_draw_renderer_stop();
    return ok;
}

// The "[live-draw] frame N ..." statistics lines of the run, in order.
std::vector<std::string> statistics_lines(const std::string& err)
{
    std::vector<std::string> out;
    for (size_t at = err.find("[live-draw] frame "); at != std::string::npos;
         at = err.find("[live-draw] frame ", at + 1)) {
        // A match in the middle of a line is not a statistics line and is passed over.
        if (at != 0 && err[at - 1] != '\n')
            continue;
        // If the last line has no newline, find gives npos and substr takes the rest of the text.
        out.push_back(err.substr(at, err.find('\n', at) - at));
    }
    return out;
}

TEST(SampleLiveDrawPicture, TheLastFrameMatchesTheMainRenderersGoldenFrame)
{
    KIT_REQUIRE_X_DISPLAY();
    const std::vector<uint8_t> elf = sample_elf();
    ASSERT_FALSE(elf.empty());
    EnvGuard env({{"RSX_LIVE_DRAW", nullptr}, {"RSX_D3D_DEBUG", "1"}, {"RSX_D3D12_WARP", nullptr},
                  {"RSX_SHADER_CACHE_DIR", nullptr}, {"RSX_NO_SHADER_DISK_CACHE", "1"}});
    const std::string shot = log_capture_temp_path("sample_live_draw") + ".png";
    // Held by the parent, so the folder outlasts the child that works in it.
    const TempDir scratch;   // the renderer writes its timing file under scratch/ of the working folder
    const log_capture_child child = log_capture_run_child([&] {
        if (chdir(scratch.path().c_str()) != 0)
            return 9;
        if (!kit_guest_memory_ensure())
            return 10;
        if (ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf") != kSampleEntryOpd)
            return 11;
        gpu_set_executor(gpu_executor::vulkan);
        boot_register_handlers();
        // The hook must already be installed at this point, and it is saved before being replaced;
        // otherwise counting_blit would have nothing to call.
        s_live.installed_blit = g_gcm_alt_hooks.live_draw_blit;
        g_gcm_alt_hooks.live_draw_blit = counting_blit;   // before the frame clock's thread starts
        return kit_sample_frames_through(live_draw_renderer(), [&] { return keep_picture(shot); });
    }, false, 60000);
    ASSERT_TRUE(child.exited) << child.text.err;
    // Exit code 12 skips the test only on a machine outside CI. In CI it goes on to the assertion
    // below and fails, so a missing device cannot pass unnoticed.
    if (child.exit_code == 12 && !std::getenv("CI"))
        GTEST_SKIP() << "no Vulkan device\n" << child.text.err;
    ASSERT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    const std::string& out = child.text.out;
    const std::string& err = child.text.err;
    EXPECT_NE(out.find("[sample] frames: 6 ring flips (the last returned 0) and 1 direct flip (0); 7 of 7 frames "
                       "presented, flip status 0\n"),
              std::string::npos)
        << out;
    // Each of the seven frames blits its inset once, and all seven must have been taken by the
    // renderer's GPU copy.
    EXPECT_NE(out.find("[live-draw test] picture kept; 7 blits offered, 7 copied on the GPU\n"), std::string::npos)
        << out << err;
    EXPECT_EQ(err.find("severity=error"), std::string::npos) << "the validation layer reported errors\n" << err;
    EXPECT_EQ(err.find("severity=corruption"), std::string::npos) << err;
    // The pitch is 1280 pixels of 4 bytes, 5120.
    EXPECT_NE(err.find("[live-draw] display buffer 0 = loc0:0x00100000 pitch=5120 1280x720\n"), std::string::npos)
        << err;
    // One present for each of the seven flips, each followed by its statistics
    // line; every group the sinks collected was drawn.
    const std::vector<std::string> stats = statistics_lines(err);
    // An assertion and not an expectation, because stats.back() below needs at least one line.
    ASSERT_EQ(stats.size(), size_t(kSampleFramesCount)) << err;
    for (size_t i = 0; i < stats.size(); ++i) {
        // A result of 0 means the line starts with this text; the space after the number keeps
        // frame 1 from matching frame 10.
        EXPECT_EQ(stats[i].find("[live-draw] frame " + std::to_string(i + 1) + " "), 0u) << stats[i];
        EXPECT_NE(stats[i].find(" balance[p=ok g=ok] "), std::string::npos) << stats[i];
    }
    // The counts add up over the whole run. Groups: 1 triangle from the graphics scene and 4 draws
    // in each of 7 frames give 29. Clears: 1 from the graphics scene and 3 in each frame give 22.
    // The drop counters must all stay at zero.
    EXPECT_EQ(stats.back(),
              "[live-draw] frame 7 packets[seen=29 queued=29 movie=0 qfull=0] groups[seen=29 exec=29 empty=0 "
              "drop{fetch=0 degen=0 prim=0 alloc=0 pso=0 ring=0 surface=0}] clears[guest=22 badsurf=0 implicitZ=0] "
              "textures[cached=0/1024 full=0 decodefail=0 depthSRV=0 rejectZ=0] vtex[cached=0 enabled=0 binds=0 "
              "uploads=0 refresh=0 unsupported=0 missingTXL=0] divider=0 balance[p=ok g=ok] binds[white=0 real=0 "
              "surf=0] (cumulative)");

    // The register-file engine's test compares with this same picture, so replacing it changes
    // what both tests expect.
    const std::string golden = std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_frames_1280x720.png";
    expect_shot_matches_golden(shot, golden, 2);   // drivers may round a little differently
}

} // namespace
