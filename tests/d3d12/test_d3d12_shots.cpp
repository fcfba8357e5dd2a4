// Screenshots and rt_save.bmp on the trace executor: the flips of a burst,
// the times of timed shots and their pairs, and RTT_SAVERT's due rule, its
// not-found line and the pictures of RGBA8, RGBA16F and RGBA32F targets.
#include "runtime/d3d12/d3d12_shots.h"
#include "runtime/d3d12/d3d12_frame_probe.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_shaders/rsx_bmp.h"
#include "tests/d3d12/d3d12_replay_fixture.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Names only, without the path. A directory that was never created counts as empty, so a test can
// also use this where no shot is expected.
std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> v;
    if (!std::filesystem::exists(dir))
        return v;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(v.begin(), v.end());
    return v;
}

// A file that cannot be opened gives an empty vector, which the callers' size checks then catch.
std::vector<uint8_t> read_file(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own shot directory. Tests add their further variables, then call
// runtime_reset_for_tests and started, in that order, so the run begins with those settings.
class D3d12Shots : public D3d12ReplayTest {
protected:
    void SetUp() override
    {
        D3d12ReplayTest::SetUp();
        env_.set("RSX_SHOT", shots.path().c_str());
    }
    // The screenshot step of a presenting replay of one record; its standard output.
    static std::string shot_step(uint32_t records = 1)
    {
        // Runs the screenshot step alone, without replaying a frame. An empty string therefore
        // means that no shot was reported.
        return log_capture_run(LOG_CAPTURE_OUT, [&] { d3d12_screenshots(0, records); }).out;
    }
    TempDir shots;
};

} // namespace

TEST_F(D3d12Shots, ABurstShootsEachStepOfItsFlipsOnce)
{
    struct row {
        const char* flips;
        std::vector<uint32_t> at;   // flip counts shot
    };
    // The form is first:end:step with the end left out: 10:20:5 shoots 10 and 15 but not 20. With
    // a step given, a flip is shot once although two replays see it; without one, both replays
    // shoot, hence 3, 3, 4, 4, 5, 5. An equal first and end make an empty range.
    const row cases[] = {
        {"10:20:5", {10, 15}},
        {"3:6", {3, 3, 4, 4, 5, 5}},   // step 1: every presenting replay in the range
        {"4:4:1", {}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.flips);
        TempDir dir;
        EnvGuard env({{"RSX_SHOT", dir.path().c_str()}, {"RSX_SHOT_FLIPS", c.flips}});
        runtime_reset_for_tests();
        started(32, 16);
        std::vector<uint32_t> got;
        // Runs past the end of every range above, so a shot at flip 20 or later would show up in
        // the result.
        for (uint32_t flip = 0; flip <= 25; ++flip) {
            // Two presenting replays per flip.
            for (int k = 0; k < 2; ++k) {
                // The test advances the frame count itself, because shot_step replays nothing.
                d3d12_rd().d3d.frame_count.fetch_add(1);
                const std::string out = shot_step();
                unsigned f = 0;
                // The path is skipped by %*s and does not count as a conversion, so a result of 1
                // means the flip number was read. Empty output gives EOF and adds nothing.
                if (std::sscanf(out.c_str(), "[SHOTB] %*s flip=%u", &f) == 1)
                    got.push_back(f);
            }
            // Advances the flip count after both replays, which keeps it equal to the loop
            // variable.
            gcm_flip_marker_reached(0);
        }
        EXPECT_EQ(got, c.at);
        // Two shots of one flip must have different names, or 3:6 would leave fewer than six
        // files.
        EXPECT_EQ(files_in(dir.path()).size(), c.at.size());
        stop();
    }
}

TEST_F(D3d12Shots, NoShotWithoutAPresentOrWithAnEmptyBatch)
{
    env_.set("RSX_SHOT_FLIPS", "0:100");
    runtime_reset_for_tests();
    started(32, 16);
    EXPECT_EQ(shot_step(0), "");
    d3d12_gate_probe().present_this_frame = 0;
    EXPECT_EQ(shot_step(1), "");
    // The control case: the same flip does get a shot once the batch has a record and presents, so
    // the two silences above were not due to the flip range.
    d3d12_gate_probe().present_this_frame = 1;
    EXPECT_NE(shot_step(1), "");
}

TEST_F(D3d12Shots, TimedShotsTakeTheTimesUpToTheFirstUnreadableOne)
{
    // Created before the reset and the start, so the run's elapsed time is measured on the fake
    // clock.
    FakeClock clock;
    env_.set("RSX_SHOT_SECS", "1,2,x,4");
    runtime_reset_for_tests();
    started(32, 16);
    EXPECT_EQ(shot_step(), "");
    // At 2.5 s the times 1 and 2 have both passed. They yield a single shot, named after the
    // first, and 2 gets no file of its own later.
    clock.advance_ms(2500);
    const std::string out = shot_step();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("[SHOT] " + shots.path() + "/shot_1.bmp 32x16 t=2.5s frame=", 0), 0u) << out;
    EXPECT_NE(out.find(" draws=1 depth="), std::string::npos) << out;
    // The clock now stands at 7.5 s, well past the 4 that follows the unreadable entry.
    clock.advance_ms(5000);
    EXPECT_EQ(shot_step(), "") << "4 was never read";
    EXPECT_EQ(files_in(shots.path()), std::vector<std::string>{"shot_1.bmp"});
    EXPECT_EQ(read_file(shots.path() + "/shot_1.bmp").size(), rsx_bmp_file_bytes(32, 16));
}

TEST_F(D3d12Shots, InPairModeEachTimedShotIsFollowedByTheNextPresentingReplays)
{
    FakeClock clock;
    env_.apply({{"RSX_SHOT_SECS", "1,3"}, {"RSX_SHOT_PAIR", ""}});
    runtime_reset_for_tests();
    started(32, 16);
    clock.advance_ms(1500);
    EXPECT_NE(shot_step().find("/shot_1.bmp 32x16"), std::string::npos);
    // The empty batch must not use up the pending second half of the pair; the next call with a
    // record still delivers it.
    EXPECT_EQ(shot_step(0), "") << "an empty batch takes no shot";
    EXPECT_EQ(shot_step().rfind("[SHOT] " + shots.path() + "/shot_1_next.bmp frame=", 0), 0u);
    EXPECT_EQ(shot_step(), "");
    // Brings the clock to 3.5 s, past the second time.
    clock.advance_ms(2000);
    EXPECT_NE(shot_step().find("/shot_3.bmp"), std::string::npos);
    EXPECT_NE(shot_step().find("/shot_3_next.bmp"), std::string::npos);
    EXPECT_EQ(shot_step(), "");
    EXPECT_EQ(files_in(shots.path()),
              (std::vector<std::string>{"shot_1.bmp", "shot_1_next.bmp", "shot_3.bmp", "shot_3_next.bmp"}));
}

namespace {

// The picture is written as rt_save.bmp in the current directory, so each test runs inside a
// temporary directory of its own.
class D3d12RtSave : public D3d12ReplayTest {
protected:
    void SetUp() override
    {
        D3d12ReplayTest::SetUp();
        was_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override
    {
        // Goes back before the temporary directory is destroyed with the fixture, because Windows
        // cannot remove a process's current directory.
        std::filesystem::current_path(was_);
        D3d12ReplayTest::TearDown();
    }
    // Both output streams of one replay of `records` legacy draws.
    std::string replay_both()
    {
        const log_capture_text r = log_capture_run(LOG_CAPTURE_BOTH, [] { render_frame(); });
        // Joins both streams so that the tests can search for a line without knowing which one
        // carries it. All of the standard output comes first, so positions say nothing about order
        // between the streams.
        return r.out + r.err;
    }
    // Finds the slot of the live target at this offset. Slots without a resource are passed over,
    // as their offset means nothing; -1 means there is no such target.
    static int target_at(uint32_t offset)
    {
        for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS; ++i)
            if (d3d12_rd().d3d.off_rt[i].resource && d3d12_rd().d3d.off_rt[i].offset == offset)
                return int(i);
        return -1;
    }
    TempDir dir;
    std::filesystem::path was_;
};

} // namespace

TEST_F(D3d12RtSave, AnOffsetThatIsNoTargetIsReportedAtEveryReplayOnceDue)
{
    env_.apply({{"RTT_SAVERT", "0x500000"}, {"RTT_SAVERT_SKIP", "2"}});
    runtime_reset_for_tests();
    started(32, 16);
    d3d12_rd().d3d.frame_count.store(62);   // due once past 2 + 60
    // The replay at count 62 is not yet due and leaves the count at 63, the frame named in the
    // line expected below.
    std::string e = replay_both();
    EXPECT_EQ(d3d12_occurrences(e, "[RTT_SAVERT]"), 0u) << e;
    e = replay_both() + replay_both();
    EXPECT_EQ(d3d12_occurrences(e, "[RTT_SAVERT] due: want=0x500000 found_rt=-1 frame=63\n"), 1u) << e;
    EXPECT_EQ(d3d12_occurrences(e, "[RTT_SAVERT] rt=-1 res=(nil)\n"), 2u) << e;
    EXPECT_FALSE(std::filesystem::exists("rt_save.bmp"));
}

TEST_F(D3d12RtSave, TheTargetIsSavedOnceInEachFormatsPicture)
{
    struct row {
        const char* name;
        uint32_t surface_format;
        gpu_format dxgi;
        std::vector<uint8_t> texel;   // the top-left texel as stored
        const char* alpha;            // RTT_SAVEA
        uint8_t b, g, r;
    };
    // Copies the 16-bit values bytewise, giving the texel as it lies in memory.
    auto halves = [](std::vector<uint16_t> h) {
        std::vector<uint8_t> b(h.size() * 2);
        std::memcpy(b.data(), h.data(), b.size());
        return b;
    };
    auto floats = [](std::vector<float> f) {
        std::vector<uint8_t> b(f.size() * 4);
        std::memcpy(b.data(), f.data(), b.size());
        return b;
    };
    // The picture stores blue, green, red. Float channels are shown by magnitude, clamped to 1 and
    // scaled by 255 with the fraction cut off: 0.5 gives 127, 0.25 gives 63, 2.0 gives 255 and
    // -0.5 gives 127. The halves are 1.0, 0.5, -1.0 and 0.25. With RTT_SAVEA set, alpha 25 takes
    // the place of red 200.
    const row cases[] = {
        {"RGBA8", 5, gpu_format_r8g8b8a8_unorm, {200, 100, 50, 25}, nullptr, 50, 100, 200},
        {"RGBA8 alpha for red", 5, gpu_format_r8g8b8a8_unorm, {200, 100, 50, 25}, "", 50, 100, 25},
        {"RGBA16F", 11, gpu_format_r16g16b16a16_float, halves({0x3C00, 0x3800, 0xBC00, 0x3400}), nullptr, 255, 127, 255},
        {"RGBA32F", 12, gpu_format_r32g32b32a32_float, floats({0.25f, 2.0f, -0.5f, 1.0f}), nullptr, 127, 255, 63},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's picture, so the file read below can only come from this one.
        std::filesystem::remove("rt_save.bmp");
        // The offset is read as hexadecimal with or without 0x: 300000 here names the target at
        // 0x300000.
        EnvGuard env({{"RTT_SAVERT", "300000"}, {"RTT_SAVEA", c.alpha}});
        runtime_reset_for_tests();
        started(32, 16);
        // A replay makes the target; the test then fills its first texel.
        draw_record& r = add_vp(0x300000);
        r.surface_format = c.surface_format;
        r.rt_width = 8;
        r.rt_height = 4;
        replay_both();
        const int t = target_at(0x300000);
        ASSERT_GE(t, 0);
        // The texel bytes written below fit only this format, so a mismatch has to stop the test
        // first.
        ASSERT_EQ(d3d12_rd().d3d.off_rt[t].format, uint32_t(c.dxgi));
        uint64_t row_bytes = 0;
        uint32_t rows = 0;
        uint8_t* px = gpu_trace_subresource_data(d3d12_rd().d3d.off_rt[t].resource, 0, &row_bytes, &rows);
        ASSERT_NE(px, nullptr);
        std::memcpy(px, c.texel.data(), c.texel.size());
        // No skip is set, so 61 is the first frame count past 60 and the next replay is due.
        d3d12_rd().d3d.frame_count.store(61);
        const std::string e = replay_both() + replay_both();
        // D3D12 wants copy rows aligned to 256 bytes. Eight texels take 32, 64 or 128 bytes in
        // these formats, so the pitch is 256 each time.
        EXPECT_NE(e.find("[RTT_SAVERT] copy queued: rt=" + std::to_string(t) + " 8x4 pitch=256\n"), std::string::npos)
            << e;
        EXPECT_NE(e.find("[D3D12] wrote rt_save.bmp (8x4 dxgi=" + std::to_string(int(c.dxgi)) + ")\n"),
                  std::string::npos)
            << e;
        EXPECT_EQ(d3d12_occurrences(e, "copy queued"), 1u) << "once per run";
        const std::vector<uint8_t> bmp = read_file("rt_save.bmp");
        ASSERT_EQ(bmp.size(), rsx_bmp_file_bytes(8, 4));
        // The top-left texel is the file's last row's first pixel.
        const size_t at = 54 + size_t(rsx_bmp_row_bytes(8)) * 3;
        // The offset passes the 54 header bytes and three of the four rows, since a BMP stores its
        // bottom row first.
        EXPECT_EQ(bmp[at + 0], c.b);
        EXPECT_EQ(bmp[at + 1], c.g);
        EXPECT_EQ(bmp[at + 2], c.r);
        stop();
    }
}

TEST_F(D3d12RtSave, AfterAFailedGpuWaitTheCopyIsNotReadAndWaitsForTheNextReplay)
{
    env_.set("RTT_SAVERT", "300000");
    runtime_reset_for_tests();
    started(32, 16);
    draw_record& r = add_vp(0x300000);
    r.rt_width = 8;
    r.rt_height = 4;
    // This replay creates the target; its frame count is still too low for a save.
    replay_both();
    ASSERT_GE(target_at(0x300000), 0);
    // The copy recorded on a list of the test's own, then a GPU that does not finish.
    d3d12_state& d = d3d12_rd().d3d;
    d.frame_count.store(61);
    // The allocator is reset before the list that records into it, and the copy has to be recorded
    // before the list is closed.
    ASSERT_TRUE(gpu_succeeded(d.allocators[0]->reset()));
    ASSERT_TRUE(gpu_succeeded(d.cmd_list->reset(d.allocators[0], nullptr)));
    log_capture_run(LOG_CAPTURE_BOTH, [] { d3d12_rtt_savert_copy(); });
    ASSERT_TRUE(gpu_succeeded(d.cmd_list->close()));
    gpu_command_list* lists[] = {d.cmd_list};
    d.queue->execute_command_lists(1, lists);
    // A short wait step lets the wait on the held fence give up quickly.
    d3d12_fence_wait_step_ms(1);
    gpu_trace_hold_fence(d.fence, true);
    std::string e;
    e = log_capture_run(LOG_CAPTURE_BOTH, [] { d3d12_rtt_savert_write(true); }, true).out;
    // The fence is released and the normal step restored before anything else runs, so the second
    // write and later tests see a GPU that finishes.
    gpu_trace_hold_fence(d.fence, false);
    d3d12_fence_wait_step_ms(D3D12_FENCE_WAIT_STEP_MS);
    EXPECT_EQ(e.find("wrote rt_save.bmp"), std::string::npos) << e;
    EXPECT_FALSE(std::filesystem::exists("rt_save.bmp"));
    // No new copy is recorded in between, so this picture comes from the copy queued above: a
    // failed wait must leave it pending rather than discard it.
    e = log_capture_run(LOG_CAPTURE_BOTH, [] { d3d12_rtt_savert_write(false); }, true).out;
    // 28 is the DXGI number of R8G8B8A8_UNORM, the format this record's target gets without a
    // surface_format being set.
    EXPECT_NE(e.find("[D3D12] wrote rt_save.bmp (8x4 dxgi=28)\n"), std::string::npos) << e;
    EXPECT_TRUE(std::filesystem::exists("rt_save.bmp"));
}
