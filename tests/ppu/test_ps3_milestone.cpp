// The milestone log: key lines in first-occurrence order, count sections with
// buckets, the table limit, and the final dump at exit.
#include "runtime/ppu/diag/ps3_milestone.h"

#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> split_lines(const std::string& text)
{
    // Blank lines inside the text are kept as empty strings, so callers must check for them before
    // they look at the first character. A final newline adds no extra entry.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of the last "# counts" section.
std::vector<std::string> last_counts(const std::string& text)
{
    std::vector<std::string> lines = split_lines(text), section;
    for (const std::string& line : lines) {
        // Every header discards what was gathered before, so earlier checkpoints drop out and only
        // the section after the last header remains. "# end" fits neither branch and is skipped.
        if (line == "# counts")
            section.clear();
        else if (line.rfind("count\t", 0) == 0)
            section.push_back(line);
    }
    return section;
}

class Ps3Milestone : public RuntimeTest {
protected:
    void SetUp() override
    {
        // Each test gets its own path, set before the base class SetUp and before the first log
        // call, since the log decides once whether and where it writes.
        path = log_capture_temp_path("ms-log");
        env.set("PS3_MILESTONE_OUT", path.c_str());
        RuntimeTest::SetUp();
    }
    void TearDown() override
    {
        RuntimeTest::TearDown();   // closes the log before it goes
        std::remove(path.c_str());
    }
    // Reads the file afresh on each call, so a test sees only what the log has written out so far.
    std::string log() const { return log_capture_read_file(path); }

    EnvGuard env;
    std::string path;
};

TEST_F(Ps3Milestone, FileListsKeysInFirstOccurrenceOrderWithCheckpointsAndFinalCounts)
{
    ps3_ms("a");
    ps3_ms("b");
    ps3_ms("a");
    // A value line takes no sequence number and gets no count: the next key, sys:7, is number 3,
    // and "frames" is missing from the final section.
    ps3_ms_kv("frames", -42);
    ps3_msf("sys:%u", 7u);
    // 150 occurrences still write one key line; the repeats show only in the final count, in
    // bucket 100-999.
    for (int i = 0; i < 150; ++i)
        ps3_ms("hot");
    ps3_ms("");        // ignored
    ps3_ms(nullptr);   // ignored
    ps3_ms_dump();
    ps3_ms_dump();     // only the first dump writes

    // The first new key also writes the first checkpoint; later ones come
    // at most every 2 seconds.
    EXPECT_EQ(log(),
              "# corvane milestone log v1\n"
              "1\ta\n"
              "# counts\n"
              "count\ta\t1\n"
              "2\tb\n"
              "kv\tframes\t-42\n"
              "3\tsys:7\n"
              "4\thot\n"
              "# counts\n"
              "count\ta\t2-9\n"
              "count\tb\t1\n"
              "count\tsys:7\t1\n"
              "count\thot\t100-999\n"
              "# end\n");
    EXPECT_TRUE(ms_enabled()) << "the log stays on after the dump; it only stops writing";
}

TEST_F(Ps3Milestone, CountsFallIntoTheirBuckets)
{
    // Covers both edges of the buckets, for example 9 and 10 or 999 and 1000, so a limit that is
    // off by one moves a key into the wrong bucket.
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        {1, "1"},         {2, "2-9"},       {9, "2-9"},         {10, "10-99"},
        {99, "10-99"},    {100, "100-999"}, {999, "100-999"},   {1000, "1k-9k"},
        {9999, "1k-9k"},  {10000, "10k-99k"}, {99999, "10k-99k"}, {100000, "100k+"},
    };
    // Key k<i> occurs as often as case i asks, 222218 calls in all. Keys are listed in order of
    // first occurrence, so line i of the section belongs to case i.
    for (size_t i = 0; i < cases.size(); ++i)
        for (uint32_t n = 0; n < cases[i].first; ++n)
            ps3_msf("k%zu", i);
    ps3_ms_dump();

    // A slow run may write further checkpoints in between, so only the last section is compared.
    std::vector<std::string> counts = last_counts(log());
    ASSERT_EQ(counts.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(counts[i], "count\tk" + std::to_string(i) + "\t" + cases[i].second) << cases[i].first;
}

TEST_F(Ps3Milestone, FullTableDropsNewKeysWithOneMessageAndKeepsCountingKnownOnes)
{
    log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [] {
        // 2050 keys are two more than the table holds: key:2048 and key:2049 are dropped, and the
        // exact comparison below allows one message for both.
        for (int i = 0; i < 2050; ++i)
            ps3_msf("key:%d", i);
        for (int n = 0; n < 10; ++n)
            ps3_ms("key:0");
        ps3_ms("key:2048");   // the dropped key, again
    });
    EXPECT_EQ(text.err,
              "[milestone] table full at 2048 keys -- dropping this key and later ones; raise MS_CAP\n");
    ps3_ms_dump();

    std::string file = log();
    EXPECT_NE(file.find("\n2048\tkey:2047\n"), std::string::npos);
    EXPECT_EQ(file.find("key:2048"), std::string::npos);
    EXPECT_EQ(file.find("key:2049"), std::string::npos);
    std::vector<std::string> counts = last_counts(file);
    ASSERT_EQ(counts.size(), 2048u);
    // One occurrence from the first loop and ten made after the table was full give 11, so the
    // bucket is 10-99. Had counting stopped with the full table, it would read 1.
    EXPECT_EQ(counts.front(), "count\tkey:0\t10-99");
    EXPECT_EQ(counts.back(), "count\tkey:2047\t1");
}

TEST_F(Ps3Milestone, ConcurrentCountersLoseNoOccurrenceAndWriteEachKeyOnce)
{
    // 4 x 250 = 1000 lands exactly on a bucket edge: one lost increment shows.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) {
                ps3_ms("shared");
                // 250 is 31 times 8 plus 2, so each thread hits k0 and k1 32 times and the other
                // six 31 times; over four threads that is 128 or 124.
                ps3_msf("k%d", i % 8);
            }
        });
    for (std::thread& t : threads)
        t.join();
    ps3_ms_dump();

    std::string file = log();
    int key_lines = 0;
    // Key lines begin with their sequence number, which has no leading zero; headers, value lines
    // and count lines begin with '#' or a letter. The nine are "shared" and k0 to k7.
    for (const std::string& line : split_lines(file))
        key_lines += !line.empty() && line[0] >= '1' && line[0] <= '9';
    EXPECT_EQ(key_lines, 9);
    std::vector<std::string> counts = last_counts(file);
    ASSERT_EQ(counts.size(), 9u);
    // The threads race for the first occurrence, so the order of the keys is not fixed and each
    // line is recognised by its name instead of its index.
    for (const std::string& c : counts) {
        if (c.rfind("count\tshared\t", 0) == 0) {
            EXPECT_EQ(c, "count\tshared\t1k-9k");
        } else {
            EXPECT_EQ(c.substr(c.rfind('\t') + 1), "100-999") << c;   // 124 or 128 each
        }
    }
}

TEST_F(Ps3Milestone, LogStaysOffWhenUnsetOrWhenTheFileCannotBeOpened)
{
    env.unset("PS3_MILESTONE_OUT");
    ps3_ms_reset_for_tests();   // the log decides again
    EXPECT_FALSE(ms_enabled());
    ps3_ms("x");

    env.set("PS3_MILESTONE_OUT", "/nonexistent-dir/ms.log");
    ps3_ms_reset_for_tests();   // the log decides again
    // Four calls in a row need the log, but the message may appear once only: the failed opening
    // is remembered and not tried again.
    log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [] {
        EXPECT_FALSE(ms_enabled());
        ps3_ms("x");
        ps3_ms_kv("y", 1);
        EXPECT_FALSE(ms_enabled());
    });
    EXPECT_EQ(text.err, "[milestone] cannot open /nonexistent-dir/ms.log -- log disabled\n");
}

TEST_F(Ps3Milestone, NormalExitWritesTheFinalCountsAndEnd)
{
    log_capture_child child = log_capture_run_child([this] {
        host_setenv("PS3_MILESTONE_OUT", path.c_str());
        ps3_env_reset_for_tests();
        // The decision inherited from the parent must go, so that the child opens the log for
        // itself.
        ps3_ms_reset_for_tests();   // in the child the log decides again
        // The child never calls ps3_ms_dump. The first "boot" writes the checkpoint with count 1,
        // the second is only counted, and the 2-9 in the final section comes from the dump at
        // exit.
        ps3_ms("boot");
        ps3_ms("boot");
        return 0;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(log(),
              "# corvane milestone log v1\n"
              "1\tboot\n"
              "# counts\n"
              "count\tboot\t1\n"
              "# counts\n"
              "count\tboot\t2-9\n"
              "# end\n");
}

} // namespace
