// The live-draw present, its timing ring, recording and shutdown, and movie
// frames, on the trace executor.
#include "runtime/host/host_child_pipe.h"
#include "runtime/rsx_alt/rsx_ld_blit.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "tests/kit/temp_dir.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

std::string csv_path()
{
    return "scratch/present_qpc_" + std::to_string(getpid()) + ".csv";
}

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
    // The merge map a draw of repeated vertices leaves behind.
    rsx_vertex_item items[2] = {{0, 7}, {0, 7}};
    uint32_t unique = 0;
    ASSERT_NE(rsx_vertex_remap_build(&ld_dc().remap, items, 2, &unique), 0);
    ASSERT_NE(ld_dc().remap.map, nullptr);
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
    EXPECT_EQ(ld_dc().remap.map, nullptr);
    EXPECT_EQ(ld_dc().remap.table, nullptr);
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


constexpr int64_t SECOND = 1000000000;   // host_clock ticks

TEST_F(LdPresentTrace, FramesPerSecondFromTheRecentPresents)
{
    struct row {
        const char* what;
        std::vector<int64_t> gaps;   // between consecutive presents
        double fps;
    };
    const auto repeat = [](std::vector<int64_t> v, int64_t gap, int n) {
        v.insert(v.end(), size_t(n), gap);
        return v;
    };
    const row rows[] = {
        {"one present", {}, 0.0},
        {"two presents", {SECOND / 50}, 50.0},
        {"steady 60 Hz", repeat({}, SECOND / 60, 600), 60.0},
        // 20 s at 1 Hz, then 40 intervals at 10 Hz: with 30 intervals taken,
        // 15 s are enough, so the walk ends before the interval that reaches
        // them (50 intervals over 14 s).
        {"slow then fast", repeat(repeat({}, SECOND, 20), SECOND / 10, 40), 50.0 / 14.0},
        // 40 s at 1 Hz: only the last 29 intervals are under 30 s.
        {"a long slow run", repeat({}, SECOND, 40), 1.0},
        {"no time passed", {0, 0}, 0.0},
    };
    for (const row& r : rows) {
        runtime_reset_for_tests();
        start(gpu_executor::trace);
        int64_t t = 5 * SECOND;
        ld_present_measure_record_at(1, t);
        for (size_t i = 0; i < r.gaps.size(); ++i)
            ld_present_measure_record_at(uint32_t(i + 2), t += r.gaps[i]);
        EXPECT_NEAR(rsx_live_draw_get_present_fps(), r.fps, 1e-4) << r.what;
    }
}

TEST_F(LdPresentTrace, TheCsvHoldsTheLast16384PresentsAndIsWrittenOncePerRun)
{
    // Guest frames from 30001, so none is the frame that writes the file early.
    for (uint32_t i = 1; i <= 20000; ++i)
        ld_present_measure_record_at(i + 30000, int64_t(i) * 1000);
    ld_present_sample p;
    EXPECT_FALSE(ld_present_sample_read(3616, &p)) << "overwritten";
    ASSERT_TRUE(ld_present_sample_read(3617, &p));
    EXPECT_EQ(p.guest_frame, 33617u);
    const std::string err = log_capture_run(LOG_CAPTURE_BOTH, [] { ld_present_measure_dump(); }).err;
    EXPECT_NE(err.find("[present-qpc] preserved 16384 successful presents at 1000000000 Hz in " + csv_path()),
              std::string::npos)
        << err;
    const std::string csv = read_file(csv_path());
    EXPECT_EQ(csv.rfind("# qpc_frequency=1000000000\npresent_id,guest_frame,qpc\n3617,33617,3617000\n", 0), 0u);
    EXPECT_EQ(count_of(csv, "\n"), 16384u + 2u);
    EXPECT_NE(csv.find("\n20000,50000,20000000\n"), std::string::npos);
    // Once per run: a second dump and the shutdown leave the file as it is.
    ld_present_measure_record_at(1, 1);
    ld_present_measure_dump();
    log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_shutdown(); });
    EXPECT_EQ(read_file(csv_path()), csv);
}

TEST_F(LdPresentTrace, ThePresentOfFrame2293WritesTheCsvAtOnce)
{
    env.set("RSX_SCHEDULE_DIAG", "1");
    runtime_reset_for_tests();
    start(gpu_executor::trace);
    ld_present_measure_record_at(2292, 10);
    EXPECT_NE(access(csv_path().c_str(), F_OK), 0);
    log_capture_run(LOG_CAPTURE_BOTH, [] { ld_present_measure_record_at(2293, 20); });
    const std::string csv = read_file(csv_path());
    EXPECT_NE(csv.find("present_thread_user_100ns,present_thread_id\n1,2292,10,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n2,2293,20,"), std::string::npos) << csv;
    EXPECT_EQ(count_of(csv, "\n"), 4u);
}

// A stand-in encoder first on PATH: keeps what it reads in the file named by
// its last argument, or with FAKE_ENCODER_QUIT reads that many bytes and ends.
struct LdRecordTrace : LdPresentTrace {
    TempDir bin;
    void SetUp() override
    {
        const std::string script = bin.path() + "/ffmpeg";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do out=$a; done\n"
                                 "if [ -n \"$FAKE_ENCODER_QUIT\" ]; then head -c \"$FAKE_ENCODER_QUIT\" > /dev/null; "
                                 "exit 0; fi\n"
                                 "cat > \"$out\"\n";
        chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        env.set("PATH", (bin.path() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    }
    void run_presents(int n)
    {
        runtime_reset_for_tests();
        start(gpu_executor::trace);
        filled_surface(0, 0x100000, 1280, 720, 0xFF336699);
        display_buffer(0, 0, 0x100000, 1280, 720);
        for (int i = 0; i < n; ++i)
            lines += log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_present(0); }).err;
    }
    std::string lines;
};

TEST_F(LdRecordTrace, EveryPresentSendsOneP6PictureToTheEncoder)
{
    const std::string file = cwd.dir.path() + "/it's a \"clip\" $(touch x).mp4";
    env.set("LD_RECORD", file.c_str());
    run_presents(3);
    EXPECT_NE(lines.find("[record] ffmpeg -> " + file), std::string::npos) << lines;
    EXPECT_TRUE(ld_record_active());
    EXPECT_EQ(ld_record_frames(), 3u);
    // The shutdown closes the pipe: the encoder sees the end and finishes.
    log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_shutdown(); });
    EXPECT_FALSE(ld_record_active());
    const std::string frames = read_file(file);
    EXPECT_EQ(count_of(frames, "P6\n1280 720\n255\n"), 3u);
    EXPECT_EQ(frames.size(), 3u * (16 + 1280u * 720u * 3u));
    // The surface's colour (R 0x99, G 0x66, B 0x33) in the first picture.
    EXPECT_EQ(frames.substr(16, 3), std::string("\x99\x66\x33"));
    EXPECT_NE(access("x", F_OK), 0) << "the file name reached a shell";
}

TEST_F(LdRecordTrace, AnEncoderThatEndsMidwayEndsTheRecordingNotTheRun)
{
    env.set("LD_RECORD", (cwd.dir.path() + "/out.mp4").c_str());
    env.set("FAKE_ENCODER_QUIT", "1000");
    run_presents(6);
    EXPECT_NE(lines.find("[record] encoder stopped reading; recording ended after"), std::string::npos) << lines;
    EXPECT_FALSE(ld_record_active());
    EXPECT_EQ(g().ctr.frames, 6u);
    EXPECT_EQ(ld_present_total(), 6u);
}

TEST_F(LdRecordTrace, AnEmptyValueStartsNothing)
{
    env.set("LD_RECORD", "");
    run_presents(2);
    EXPECT_EQ(lines.find("[record]"), std::string::npos) << lines;
    EXPECT_FALSE(ld_record_active());
}

// ---- Movie frames ------------------------------------------------------------------------

std::vector<uint8_t> movie_frame(uint32_t w, uint32_t h, uint8_t value)
{
    return std::vector<uint8_t>(size_t(w) * h * 4, value);
}

TEST_F(LdPresentTrace, AMovieFrameLeavesTheUploadsRecordedBeforeItAlone)
{
    // A texture upload recorded but not yet flushed still reads the front of
    // the upload buffer: the movie frame goes behind it.
    std::memset(g().upload_map, 0xAB, 4096);
    g().upload_used = 4096;
    const std::vector<uint8_t> px = movie_frame(1600, 100, 0x11);   // wider than the display
    clear_calls();
    log_capture_run(LOG_CAPTURE_BOTH, [&] { rsx_live_draw_present_rgba(px.data(), 1600, 100); });
    EXPECT_EQ(std::vector<uint8_t>(g().upload_map, g().upload_map + 4096), std::vector<uint8_t>(4096, 0xAB));
    EXPECT_EQ(count_calls("present"), 1u);
    EXPECT_EQ(ld_present_total(), 1u);
    EXPECT_EQ(g().ctr.frames, 0u) << "a movie frame does not move the frame counter";
    // Cropped to the display: the copy's source starts behind the uploads.
    bool found = false;
    for (const std::string& c : calls())
        if (c.rfind("copy_texture_region", 0) == 0)
            found = c.find("@4096") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_EQ(trace_errors(), "");
}

TEST_F(LdPresentTrace, AMovieFrameThatDoesNotFitBehindTheUploadsFlushesFirst)
{
    g().upload_used = uint32_t(LD_UPLOAD_BYTES - 1024);
    const std::vector<uint8_t> px = movie_frame(1280, 720, 0x22);
    clear_calls();
    log_capture_run(LOG_CAPTURE_BOTH, [&] { rsx_live_draw_present_rgba(px.data(), 1280, 720); });
    EXPECT_EQ(count_calls("present"), 1u);
    EXPECT_EQ(g().upload_map[0], 0x22);
    EXPECT_EQ(trace_errors(), "");
}

struct LdCompositorTrace : LdPresentTrace {
    void SetUp() override
    {
        env.set("RSX_MOVIE_COMPOSITE_UI", "1");
        start(gpu_executor::trace);
    }
};

TEST_F(LdCompositorTrace, ArmingCapturingAndBlendingOverAMovieFrame)
{
    // The current target: the colour registers' surface at offset 0, with a
    // line of light text in the lower middle.
    const int32_t slot = ld_current_surface();
    ASSERT_GE(slot, 0);
    std::string err = log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_set_movie_mode(1); }).err;
    EXPECT_NE(err.find("[movie-ui] compositor armed (1280x720, 1 guest surfaces)"), std::string::npos) << err;
    EXPECT_EQ(g().surfaces[slot].content, LD_CONTENT_COMPOSITOR_CLEAR);
    // Text after arming: 20 white pixels on row 500.
    const gpu_rect text{100, 500, 120, 501};
    const float white[4] = {1, 1, 1, 1};
    g().list->clear_render_target_view(ld_rtv(g(), LD_RTV_SURFACE + uint32_t(slot)), white, 1, &text);
    err = log_capture_run(LOG_CAPTURE_BOTH, [] { ld_movie_capture_overlay(); }).err;
    EXPECT_NE(err.find("[movie-ui] overlay=1 glyphs=20/"), std::string::npos) << err;
    EXPECT_EQ(g().overlay_valid, 1u);
    EXPECT_EQ(g().ctr.frames, 1u);

    const std::vector<uint8_t> px = movie_frame(1280, 720, 0x40);
    log_capture_run(LOG_CAPTURE_BOTH, [&] { rsx_live_draw_present_rgba(px.data(), 1280, 720); });
    const uint8_t* up = g().overlay_upload_map;
    const uint32_t pitch = g().overlay_pitch;
    EXPECT_EQ(up[500 * pitch + 110 * 4], 255) << "the text over the movie";
    EXPECT_EQ(up[500 * pitch + 110 * 4 + 3], 255);
    EXPECT_EQ(up[499 * pitch + 110 * 4], (0x40 * 64 + 127) / 255) << "the halo";
    EXPECT_EQ(up[400 * pitch + 110 * 4], 0x40) << "the movie elsewhere";

    err = log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_set_movie_mode(0); }).err;
    EXPECT_NE(err.find("[movie-ui] compositor disarmed after 1 guest overlays"), std::string::npos) << err;
    EXPECT_FALSE(ld_movie_mode());
    EXPECT_EQ(trace_errors(), "");
}

TEST_F(LdCompositorTrace, TheCaptureReadsOnlyTheOverlapOfAnRgba8Surface)
{
    log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_set_movie_mode(1); });
    // A target larger than the display (surface clip 1920 x 1080): only the
    // 1280 x 720 the display covers is read back, without an invalid copy.
    rsx_dispatch_method(&g().dispatch, 0x0200, 1920u << 16);
    rsx_dispatch_method(&g().dispatch, 0x0204, 1080u << 16);
    const int32_t big = ld_current_surface();
    ASSERT_GE(big, 0);
    ASSERT_EQ(g().surfaces[big].width, 1920u);
    g().overlay_valid = 1;
    log_capture_run(LOG_CAPTURE_BOTH, [] { ld_movie_capture_overlay(); });
    EXPECT_EQ(trace_errors(), "");
    EXPECT_EQ(g().overlay_count, 1u);
    EXPECT_EQ(g().overlay_valid, 0u) << "nothing light in it";

    // A half-float target is skipped: no read-back at all.
    rsx_dispatch_method(&g().dispatch, 0x0208, 11);   // colour format 11
    clear_calls();
    g().overlay_valid = 1;
    log_capture_run(LOG_CAPTURE_BOTH, [] { ld_movie_capture_overlay(); });
    EXPECT_EQ(count_calls("copy_texture_region"), 0u);
    EXPECT_EQ(g().overlay_valid, 0u);
    EXPECT_EQ(g().overlay_count, 1u);
    EXPECT_EQ(trace_errors(), "");
    log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_set_movie_mode(0); });
}

// ---- Threads -----------------------------------------------------------------------------

TEST_F(LdPresentTrace, TheFpsQueryNeverReadsARecordBeingWritten)
{
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const double fps = rsx_live_draw_get_present_fps();
            EXPECT_TRUE(fps == 0.0 || (fps > 59.0 && fps < 61.0)) << fps;
        }
    });
    // Past the ring's size, so the reader also meets records being overwritten.
    for (uint32_t i = 1; i <= 20000; ++i)
        ld_present_measure_record_at(i, int64_t(i) * (SECOND / 60));
    done.store(true);
    reader.join();
}

// A host thread switches movie mode and presents movie frames while the
// method thread sends methods (clears of the current target) and blits; the
// exclusion keeps them off the command list at the same time, in plain mode
// (methods tracked during the movie) and with the compositor.
struct LdMovieThreads : LdPresentTrace, ::testing::WithParamInterface<bool> {
    void SetUp() override
    {
        env.set("RSX_MOVIE_TRACK", "1");
        if (GetParam())
            env.set("RSX_MOVIE_COMPOSITE_UI", "1");
        start(gpu_executor::trace);
    }
};

TEST_P(LdMovieThreads, MovieFramesWhileMethodsAndBlitsFlow)
{
    ASSERT_GE(filled_surface(0, 0x100000, 256, 64, 0xFF00FF00), 0);
    // A small current target keeps the clears cheap.
    rsx_dispatch_method(&g().dispatch, 0x0200, 64u << 16);
    rsx_dispatch_method(&g().dispatch, 0x0204, 64u << 16);
    const std::vector<uint8_t> px = movie_frame(64, 36, 0x30);
    std::atomic<bool> stop{false};
    int sent = 0;
    // One capture for both threads' lines.
    log_capture_run(LOG_CAPTURE_BOTH, [&] {
        std::thread host([&] {
            for (int round = 0; round < 3; ++round) {
                rsx_live_draw_set_movie_mode(1);
                for (int i = 0; i < 2; ++i)
                    rsx_live_draw_present_rgba(px.data(), 64, 36);
                rsx_live_draw_set_movie_mode(0);
            }
            stop.store(true);
        });
        while (!stop.load() || sent < 100) {
            rsx_live_draw_method(0x1D94, 0xF0);
            EXPECT_EQ(rsx_live_draw_blit(0, 0x100000, 1024, 0, 0x200000, 1024, 64, 16), 1);
            ++sent;
        }
        host.join();
    });
    EXPECT_EQ(ld_present_total(), 6u);
    EXPECT_FALSE(ld_movie_mode());
    EXPECT_EQ(rsx_live_draw_started(), 1);
    EXPECT_EQ(trace_errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, LdMovieThreads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Compositor" : "Plain"; });

}  // namespace
