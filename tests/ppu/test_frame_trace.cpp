// The frame trace: set-up from PS3_FTRACE, the recording window, capacity,
// merged sleeps and the dump file, on a fake clock.
#include "runtime/ppu/diag/ps3_frame_trace.h"

#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kSec = 1000000000ull;
constexpr uint64_t kUs = 1000ull;

class FrameTrace : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        path_ = dir_.path() + "/trace.txt";
    }

    // Sets the trace up on the fake clock; what it wrote to standard error.
    std::string start(const std::string& value)
    {
        env_.set("PS3_FTRACE", value.c_str());
        return log_capture_run(LOG_CAPTURE_ERR, [this] { recording_ = ps3_ft_init(); }).err;
    }
    std::string dump()
    {
        return log_capture_run(LOG_CAPTURE_ERR, [] { ps3_ft_dump(); }).err;
    }
    std::vector<std::string> file_lines() const { return kit_lines_of(log_capture_read_file(path_)); }

    FakeClock clock_{100 * kSec};
    TempDir dir_;
    EnvGuard env_{{"PS3_FTRACE_MIN_US", nullptr}, {"PS3_FTRACE_MERGE_US", nullptr}, {"PS3_FTRACE_CAP", "4096"}};
    std::string path_;
    bool recording_ = false;
};

TEST_F(FrameTrace, SetUpParsesTheVariableAndRejectsMalformedOnes)
{
    struct row {
        const char* value;
        bool records;
        const char* message;
    };
    const row rows[] = {
        {"abc", false, "[ftrace] PS3_FTRACE=<start s>:<seconds>:<path>, got 'abc'\n"},
        {"5:0:trace.txt", false, "[ftrace] PS3_FTRACE=<start s>:<seconds>:<path>, got '5:0:trace.txt'\n"},
        {"5:2", false, "[ftrace] PS3_FTRACE=<start s>:<seconds>:<path>, got '5:2'\n"},
        {"", false, ""},
        {"5:2:/nowhere/t.txt", true, "[ftrace] recording 2.0 s from t=5.0 s into /nowhere/t.txt\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        ps3_ft_reset_for_tests();   // each row is set up anew
        EXPECT_EQ(start(r.value), r.message);
        EXPECT_EQ(recording_, r.records);
        EXPECT_EQ(ps3_ft_recording(), r.records);
        // Set-up happens once: a second call answers from the state.
        EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(ps3_ft_init(), r.records); }).err, "");
    }
    ps3_ft_reset_for_tests();   // undecided again, then decided without the variable
    env_.unset("PS3_FTRACE");
    EXPECT_FALSE(ps3_ft_recording());
    EXPECT_EQ(g_ps3_ft.state.load(), PS3_FT_OFF);
}

TEST_F(FrameTrace, RecordsOnlyInsideTheWindowAndTheFirstLateSpanWritesTheFile)
{
    start("5:2:" + path_);
    ASSERT_TRUE(recording_);
    const uint64_t t0 = clock_.now_ns();
    EXPECT_EQ(ps3_ft_now(), t0);

    ps3_ft_span(1, 0xA, 0xB, t0 + 4 * kSec, t0 + 4 * kSec + 999 * kUs * 1000);   // ends before the window
    EXPECT_EQ(ps3_ft_span(1, 0x8D, 0x1234, t0 + 4 * kSec, t0 + 5 * kSec + 10 * kUs), t0 + 5 * kSec + 10 * kUs);
    ps3_ft_span(15, 0xE6F2C1E7, 0x10200, t0 + 6 * kSec, t0 + 6 * kSec + 30 * kUs);
    EXPECT_EQ(log_capture_read_file(path_), "");

    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        ps3_ft_span(1, 1, 1, t0 + 7 * kSec + 1, t0 + 7 * kSec + 2);   // begins after the window
    }).err;
    EXPECT_EQ(err, "[ftrace] wrote 2 spans (0 dropped) to " + path_ + "\n");
    std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "# ps3_ftrace start_us=5000000.000 end_us=7000000.000 spans=2 dropped=0");
    EXPECT_EQ(lines[1], "1 0 8d 1234 4000000.000 5000010.000");
    EXPECT_EQ(lines[2], "15 0 e6f2c1e7 10200 6000000.000 6000030.000");

    // The window is over: nothing records and a second dump does nothing.
    EXPECT_FALSE(ps3_ft_recording());
    ps3_ft_span(1, 2, 2, t0 + 6 * kSec, t0 + 6 * kSec + kUs);
    EXPECT_EQ(dump(), "");
    EXPECT_EQ(file_lines().size(), 3u);
}

TEST_F(FrameTrace, SpansBeyondTheCapacityAreCountedAsDropped)
{
    env_.set("PS3_FTRACE_CAP", "10");
    start("0:10:" + path_);
    const uint64_t t0 = clock_.now_ns();
    for (uint32_t i = 0; i < 15; ++i)
        ps3_ft_span(1, i, 0, t0 + i * kUs, t0 + i * kUs + 50 * kUs);
    EXPECT_EQ(dump(), "[ftrace] wrote 10 spans (5 dropped) to " + path_ + "\n");
    std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "# ps3_ftrace start_us=0.000 end_us=10000000.000 spans=10 dropped=5");
    EXPECT_EQ(lines[10], "1 0 9 0 9.000 59.000");
}

TEST_F(FrameTrace, ThreadSpansShorterThanTheMinimumAreDropped)
{
    env_.set("PS3_FTRACE_MIN_US", "25");
    start("0:10:" + path_);
    const uint64_t t0 = clock_.now_ns();
    ps3_ft_span_thread(1, 0x8D, 0x40, 3, t0, t0 + 24 * kUs);
    ps3_ft_span_thread(1, 0x8E, 0x44, 3, t0, t0 + 25 * kUs);
    ps3_ft_span(1, 0x8F, 0x48, t0, t0 + 1);   // the plain recorder does not filter
    dump();
    std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "1 3 8e 44 0.000 25.000");
    EXPECT_EQ(lines[2], "1 0 8f 48 0.000 0.001");
}

TEST_F(FrameTrace, SleepsFromOneSiteMergeIntoOneRun)
{
    start("0:10:" + path_);
    const uint64_t t0 = clock_.now_ns();
    // Ten sleeps of thread 4 from one site, 100 us apart, then one from another site.
    for (uint32_t i = 0; i < 10; ++i)
        ps3_ft_merge_sleep(4, 0x1100, t0 + i * 100 * kUs, t0 + i * 100 * kUs + 10 * kUs);
    ps3_ft_merge_sleep(4, 0x2200, t0 + 2000 * kUs, t0 + 2010 * kUs);
    // The same site after more than the merge gap opens a new run.
    ps3_ft_merge_sleep(4, 0x2200, t0 + 2311 * kUs, t0 + 2320 * kUs);
    ps3_ft_merge_sleep(300, 0x3300, t0, t0 + kUs);   // beyond the merge records: nothing
    ps3_ft_name_thread(1, "main");
    ps3_ft_name_thread(4, "a thread name longer than twenty-seven characters");
    dump();
    std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "# ps3_ftrace start_us=0.000 end_us=10000000.000 spans=3 dropped=0");
    EXPECT_EQ(lines[1], "T 1 main");
    EXPECT_EQ(lines[2], "T 4 a thread name longer than t");
    EXPECT_EQ(lines[3], "2 4 a 1100 0.000 910.000");
    EXPECT_EQ(lines[4], "2 4 1 2200 2000.000 2010.000");
    // The run still open at the dump is appended by the dump.
    EXPECT_EQ(lines[5], "2 4 1 2200 2311.000 2320.000");
}

TEST_F(FrameTrace, AnUnwritablePathLosesTheTraceWithOneLine)
{
    start("0:10:" + dir_.path() + "/missing/trace.txt");
    ps3_ft_span(1, 1, 1, clock_.now_ns(), clock_.now_ns() + kUs);
    EXPECT_EQ(dump(), "[ftrace] cannot write " + dir_.path() + "/missing/trace.txt\n");
}

TEST_F(FrameTrace, ExitBeforeTheWindowEndsStillWritesTheFile)
{
    env_.set("PS3_FTRACE", ("0:100:" + path_).c_str());
    log_capture_child child = log_capture_run_child([] {
        ps3_ft_reset_for_tests();   // in the child the trace decides again
        ps3_env_reset_for_tests();
        if (!ps3_ft_init())
            return 9;
        uint64_t t = ps3_ft_now();
        ps3_ft_span(1, 0x29, 0, t, t + 5000);
        return 0;   // exit() runs the dump registered at set-up
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_NE(child.text.err.find("[ftrace] wrote 1 spans (0 dropped) to " + path_), std::string::npos);
    std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("1 0 29 0 ", 0), 0u);
}

} // namespace
