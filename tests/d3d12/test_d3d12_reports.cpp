// The replay's reports on the trace executor and the fake clock: each line
// from known sums, what it zeroes and its rate limit; MEMPEEK and VRAMSCAN
// over ranges at the end of the guest space; the info queue's modes; the
// compile counters handed over without losing what another thread adds.
#include "runtime/d3d12/d3d12_reports.h"
#include "runtime/d3d12/d3d12_counters.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/vtx_cache.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/rsx_shaders/rsx_shader_cache.h"
#include "runtime/vm/vm.h"
#include "tests/d3d12/d3d12_replay_fixture.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts the renderer through the replay fixture but calls the reports directly, each through a
// helper that returns what it wrote to the error stream. Most tests can therefore compare the
// whole line.
class D3d12Reports : public D3d12ReplayTest {
protected:
    void SetUp() override
    {
        D3d12ReplayTest::SetUp();
        // Removes switches that the environment running the tests may have set, since each of them
        // could add lines or change the ones compared.
        for (const char* v : {"PERF", "MEMPEEK", "VRAMSCAN", "VRAMSCAN_BASE", "FRAME_BUDGET", "RSX_DBG_TRACK",
                              "RSX_HITCH_MS", "RSX_PROF", "RSX_SPEED_CHECK", "RSX_TEX_HASH_LAZY", "RSX_VTX_CACHE"})
            env_.unset(v);
    }
    // Sets the switches and starts the renderer with them read afresh.
    void started_with(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        for (const auto& [name, value] : vars)
            env_.set(name, value);
        // Must stand between setting the variables and starting the renderer, or values read for
        // an earlier start in the same test would stay in force.
        runtime_reset_for_tests();
        started(32, 16);
    }
    static std::string after_replay()
    {
        return log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_report_after_replay(); }).err;
    }
    static std::string profile()
    {
        return log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_report_profile(); }).err;
    }
    static std::string hitch()
    {
        return log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_report_hitch(); }).err;
    }
    static void put32(uint64_t ea, uint32_t v)
    {
        // Guest memory is big-endian, so the bytes are swapped before they are stored. The copy
        // also permits any address, aligned or not.
        const uint32_t be = __builtin_bswap32(v);
        std::memcpy(vm_base + ea, &be, 4);
    }
    static void put_float(uint64_t ea, float f)
    {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        put32(ea, w);
    }
};

} // namespace

// 20 replays 10 ms apart: the line divides by the 19 intervals summed; the sums
// it printed start again, and a period whose summed time is 0 divides by 1 s.
TEST_F(D3d12Reports, PerfPrintsEveryTwentiethReplayFromKnownSumsAndZeroesThem)
{
    FakeClock clock;
    started_with({{"PERF", "1"}});
    std::string log;
    for (int i = 0; i < 20; ++i) {
        // The sums are added just before the twentieth report, the one that prints, so they fall
        // into the same period as the line.
        if (i == 19) {
            d3d12_perf_add_rf(0.05);
            d3d12_perf_add_prepass(0.019);
            d3d12_perf_add_srv(0.0095);
            d3d12_perf_add_pso(0.038);
            // 2600 vertices print as 3k: the count is rounded to thousands, not cut.
            d3d12_vtx_draw_timed(0.0019, 2600);
            // This call takes the time at which the work began, so 57 ms are produced by passing a
            // moment 0.057 s ago. The fake clock keeps the difference exact.
            d3d12_perf_tex_end(perf_now() - 0.057, 4, 4);
        }
        log += after_replay();
        // No advance after the last report. The next twenty then have no time between them at all,
        // which leads to the division by 1 s.
        if (i < 19)
            clock.advance_ms(10);
    }
    EXPECT_EQ(log, "[PERF] 105.26 fps | tex 0.06s (30%, 1 calls) | vtx 0.00s (1%, 3k verts) | render_frame 0.05s "
                   "(26%) | prepass 0.02s (10%) [srv 0.01s 5% | pso 0.04s 20% 0 calls 0 MISS 0KB hashed] | guest "
                   "0.14s (74%)\n");
    const d3d12_counters& c = d3d12_counters_view();
    EXPECT_EQ(c.perf.rf, 0.0);
    EXPECT_EQ(c.perf.tex, 0.0);
    EXPECT_EQ(c.perf.ntex, 0u);
    EXPECT_EQ(d3d12_vtx_counters().perf_nverts, 0u);

    // The next period: no time passes between its replays.
    log.clear();
    for (int i = 0; i < 20; ++i)
        log += after_replay();
    EXPECT_EQ(log, "[PERF] 20.00 fps | tex 0.00s (0%, 0 calls) | vtx 0.00s (0%, 0k verts) | render_frame 0.00s (0%) | "
                   "prepass 0.00s (0%) [srv 0.00s 0% | pso 0.00s 0% 0 calls 0 MISS 0KB hashed] | guest 1.00s (100%)\n");
}

// Each row gives an address in hexadecimal and a count of words. A count of 0 or below reads
// nothing and leaves the range at its starting values of 1e+30 and -1e+30, and address 0 prints no
// line.
TEST_F(D3d12Reports, MempeekReadsTheWordsOfItsRangeThatLieInTheGuestSpace)
{
    struct row {
        const char* value;
        const char* line;
    };
    const row cases[] = {
        {"100000:4", "[MEMPEEK] 0x00100000 n=4 nonzero=3 range[-2.5..1]\n"},
        {"100000:0", "[MEMPEEK] 0x00100000 n=0 nonzero=0 range[1e+30..-1e+30]\n"},
        {"100000:-3", "[MEMPEEK] 0x00100000 n=0 nonzero=0 range[1e+30..-1e+30]\n"},
        // A range that runs past the space is cut at its end.
        {"FFFFFFF8:1000", "[MEMPEEK] 0xFFFFFFF8 n=2 nonzero=2 range[0.5..3]\n"},
        {"FFFFFFFE:2", "[MEMPEEK] 0xFFFFFFFE n=0 nonzero=0 range[1e+30..-1e+30]\n"},
        {"0:4", ""},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.value);
        started_with({{"MEMPEEK", c.value}});
        put_float(0x100000, 1.0f);
        put_float(0x100004, -2.5f);
        put32(0x100008, 0);
        // Counted as non-zero but kept out of the range: three of the four words are non-zero, yet
        // the maximum printed is 1.
        put_float(0x10000C, 1e31f);
        // The last two words of the 4 GB space. From 0xFFFFFFF8 a count of 1000 is cut to these 2,
        // and from 0xFFFFFFFE not even one whole word fits.
        put_float(0xFFFFFFF8, 3.0f);
        put_float(0xFFFFFFFC, 0.5f);
        EXPECT_EQ(after_replay(), c.line);
        stop();
    }
}

TEST_F(D3d12Reports, MempeekPrintsForTheFirstSixReplaysOnly)
{
    started_with({{"MEMPEEK", "100000:1"}});
    std::string log;
    // Two calls more than the limit, with the range unchanged throughout: the line depends on the
    // number of replays, not on whether the memory changed.
    for (int i = 0; i < 8; ++i)
        log += after_replay();
    EXPECT_EQ(lines(log, "[MEMPEEK] "), 6u);
}

TEST_F(D3d12Reports, VramscanNamesTheChangedBlocksFromItsSecondScanOnSixReportsAtMost)
{
    started_with({{"VRAMSCAN", "1"}, {"VRAMSCAN_BASE", "0x1000000"}});
    EXPECT_EQ(after_replay(), "") << "the first scan has nothing to compare with";
    EXPECT_EQ(after_replay(), "") << "nothing changed";
    // Byte 61 of block 1 is sampled, byte 1 of block 2 is not.
    vm_base[0x1000000 + 0x10000 + 61] ^= 0x5A;
    vm_base[0x1000000 + 0x20000 + 1] ^= 0x5A;
    // The last of the 512 blocks, 0x10000 bytes each, changed at its first byte. It shows that the
    // scan reaches the end of its range.
    vm_base[0x1000000 + 0x1FF0000] ^= 0x5A;
    EXPECT_EQ(after_replay(), "[VRAMSCAN] base=0x01000000 2/512 blocks changed: +0x10000 +0x1FF0000\n");
    std::string log;
    for (int i = 0; i < 8; ++i) {
        // Flipping the bits anew before each scan makes block 0 differ from the scan just before
        // it, so every round has something to report.
        vm_base[0x1000000] ^= 0xFF;
        log += after_replay();
    }
    // One report was printed above, which leaves 5 of the 6 for these eight scans.
    EXPECT_EQ(lines(log, "[VRAMSCAN] "), 5u) << log;
}

TEST_F(D3d12Reports, VramscanListsAtMostFourHundredCharactersOfBlocks)
{
    started_with({{"VRAMSCAN", "1"}, {"VRAMSCAN_BASE", "0x1000000"}});
    after_replay();
    for (uint32_t b = 0; b < 512; ++b)
        vm_base[0x1000000 + uint64_t(b) * 0x10000] ^= 1;
    const std::string line = after_replay();
    const std::string head = "[VRAMSCAN] base=0x01000000 512/512 blocks changed:";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    // Subtracts the heading and the newline, leaving the length of the block list.
    const size_t list = line.size() - head.size() - 1;
    EXPECT_GT(list, 399u);
    // An entry such as " +0x1FF0000" has at most 11 characters. An entry can still be added at a
    // length of 399, so the list ends at 410 at most. The count in the heading is not cut and
    // stays 512.
    EXPECT_LT(list, 399u + 12);
}

// A base near the end of the space scans only the blocks inside it.
TEST_F(D3d12Reports, VramscanReadsNoBlockPastTheGuestSpace)
{
    // The base lies 0x20000 bytes before the end of the 4 GB space, which leaves room for two
    // blocks. The line still gives 512 as the total, the size of a full scan.
    started_with({{"VRAMSCAN", "1"}, {"VRAMSCAN_BASE", "0xFFFE0000"}});
    after_replay();
    vm_base[0xFFFE0000] ^= 1;
    vm_base[0xFFFF0000] ^= 1;
    EXPECT_EQ(after_replay(), "[VRAMSCAN] base=0xFFFE0000 2/512 blocks changed: +0x0 +0x10000\n");
}

TEST_F(D3d12Reports, FrameBudgetPrintsBatchesWithTriangleListsAndAlwaysClearsTheCounts)
{
    started_with({{"FRAME_BUDGET", "1"}});
    EXPECT_EQ(after_replay(), "") << "no triangle-list array draw";
    // Two requests of 300 and 60 make the 360 vertices in 2 draws. The dropped draw is counted
    // apart and does not lower either number.
    d3d12_vtx_draw_requested(300);
    d3d12_vtx_draw_requested(60);
    d3d12_vtx_draw_dropped();
    // The capacity is worked out from half of the vertex buffer at 256 bytes a vertex, so the test
    // follows a change of the buffer's size.
    EXPECT_EQ(after_replay(),
              "[BUDGET] frame: requested 360 verts / 2 draws, buffer holds " +
                  std::to_string(d3d12_rd().batch.vp_half / 256) + " verts, 1 draws truncated\n");
    EXPECT_EQ(d3d12_vtx_counters().req_draws, 0u);
    std::string log;
    for (int i = 0; i < 45; ++i) {
        d3d12_vtx_draw_requested(3);
        log += after_replay();
    }
    // The report above used one of the forty lines, so 39 of these 45 batches print.
    EXPECT_EQ(lines(log, "[BUDGET] "), 39u) << "forty lines in the run";

    stop();
    started_with({{"FRAME_BUDGET", "0"}});
    d3d12_vtx_draw_requested(3);
    // With the switch off there is no line, but the counts must still go back to 0, or they would
    // grow from frame to frame.
    EXPECT_EQ(after_replay(), "");
    EXPECT_EQ(d3d12_vtx_counters().req_verts, 0u);
}

TEST_F(D3d12Reports, TrackPublishesTheMeanAndPrintsItsLines)
{
    started_with({{"RSX_DBG_TRACK", "1"}});
    d3d12_vertex_path& v = d3d12_rd().vtx;
    // Four draws with position sums of 1.0 and -0.5 give the mean (0.25, -0.125). The sums and the
    // count start again after the report, while the mean stays for later use.
    v.lock_n = 4;
    v.lock_sx = 1.0;
    v.lock_sy = -0.5;
    EXPECT_EQ(after_replay(), "[RSX_DBG_TRACK] frame 1: 4 duck draws, ndc=(0.250,-0.125)\n");
    EXPECT_EQ(v.lock_n, 0u);
    EXPECT_EQ(v.lock_sx, 0.0);
    EXPECT_EQ(v.lock_valid, 1);
    EXPECT_FLOAT_EQ(v.lock_x, 0.25f);
    EXPECT_FLOAT_EQ(v.lock_y, -0.125f);
    std::string log;
    // Frames 2 to 40 have no tracked draws. The line for that case comes at multiples of 20, so 39
    // reports print two.
    for (int i = 2; i <= 40; ++i)
        log += after_replay();
    EXPECT_EQ(log, "[RSX_DBG_TRACK] frame 20: NO duck draws\n[RSX_DBG_TRACK] frame 40: NO duck draws\n");

    // Off, the mean is still published.
    stop();
    started_with({{"RSX_DBG_TRACK", "0"}});
    v.lock_n = 2;
    v.lock_sx = 0.5;
    v.lock_sy = 0.5;
    // Cleared by hand, so that the 1 expected below has to come from this report and not from the
    // first half of the test.
    v.lock_valid = 0;
    EXPECT_EQ(after_replay(), "");
    EXPECT_EQ(v.lock_valid, 1);
    EXPECT_FLOAT_EQ(v.lock_x, 0.25f);
}

// The threshold itself counts as a hitch: 100 ms prints and 99 ms does not. A value of 0 or below
// turns the report off, and an empty one gives the default of 100 ms.
TEST_F(D3d12Reports, HitchPrintsAGapAtLeastItsThresholdBetweenPresents)
{
    struct row {
        const char* ms;   // RSX_HITCH_MS, null: unset
        uint64_t gap_ms;
        bool line;
    };
    const row cases[] = {
        {nullptr, 500, false},   // off unless set
        {"0", 500, false},
        {"-5", 500, false},
        {"", 120, true},         // set without a number: 100 ms
        {"", 80, false},
        {"100", 100, true},
        {"100", 99, false},
        {"250", 120, false},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(std::string(c.ms ? c.ms : "unset") + " / " + std::to_string(c.gap_ms));
        // A new clock for each row, created before the renderer starts, so no time from the
        // previous row enters the gap.
        FakeClock clock;
        if (c.ms)
            env_.set("RSX_HITCH_MS", c.ms);
        else
            env_.unset("RSX_HITCH_MS");
        // No variables are passed because the row has set or unset its own just above. The call is
        // still needed for the reset and the start.
        started_with({});
        EXPECT_EQ(hitch(), "") << "the first present has no predecessor";
        clock.advance_ms(c.gap_ms);
        const std::string log = hitch();
        EXPECT_EQ(lines(log, "[hitch] frame 2 "), c.line ? 1u : 0u) << log;
        stop();
    }
}

TEST_F(D3d12Reports, HitchSplitsTheGapIntoCompilesAndTheRest)
{
    FakeClock clock;
    started_with({{"RSX_HITCH_MS", "100"}});
    // Sets the starting point. The compiles counted after it belong to the gap that the next call
    // reports.
    hitch();
    clock.advance_ms(150);
    // Compiles of 40 and 10 ms make 50 ms in 2 compiles. Taken from the gap of 150 ms, this leaves
    // 100 ms for "other".
    rsx_sbc_count_hitch(0.040);
    rsx_sbc_count_hitch(0.010);
    EXPECT_EQ(hitch(), "[hitch] frame 2 150.0 ms: shader compile 50.0 ms (2), PSO 0.0 ms (0), HD texture load 0.0 ms "
                       "(0), other 100.0 ms\n");
    clock.advance_ms(150);
    EXPECT_EQ(hitch(), "[hitch] frame 3 150.0 ms: shader compile 0.0 ms (0), PSO 0.0 ms (0), HD texture load 0.0 ms "
                       "(0), other 150.0 ms\n")
        << "the compiles are counted since the last present";
}

// RSX_PROF=1 on the fake clock: the first call starts the period, a report
// every 2 s with the cache lines but no fine line; per frame from the
// presented frames, or totals without any.
TEST_F(D3d12Reports, ProfileReportsEveryTwoSecondsFromKnownBuckets)
{
    FakeClock clock;
    started_with({{"RSX_PROF", "1"}});
    ASSERT_EQ(d3d12_prof_level(), 1);
    EXPECT_EQ(profile(), "");
    clock.advance_ms(1500);
    d3d12_prof_add(PROF_GPUWAIT, 0.004);
    d3d12_prof_add(PROF_BODY, 0.010);
    d3d12_prof_add(PROF_TAIL, 0.002);
    d3d12_prof_add(PROF_RECORD, 0.006);
    d3d12_prof_replay_counted(30);
    d3d12_prof_replay_counted(10);
    d3d12_prof_frame_presented();
    d3d12_prof_frame_presented();
    // One recorded draw over two frames prints as 0, since the number is shown without decimals.
    d3d12_prof_draw_recorded();
    EXPECT_EQ(profile(), "") << "1.5 s is not yet a period";
    // Completes exactly 2.0 s with the 1500 ms above, so the limit itself ends the period.
    clock.advance_ms(500);
    const std::string log = profile();
    const std::string prof = "[RSX_PROF] 2.0s 2 frames (1.00 fps) 2 rf, 20 draws/frame rendered, 0 recorded | "
                             "ms/frame: rf 8.0 [gpuwait 2.0 body 5.0 tail 1.0] submit 0.0 present 0.0 nextwait 0.0 | "
                             "record 3.0 clear 0.0 flipcb 0.0 bpresent 0.0 | drain 0.0 (0 passes, 0.0/frame; stop "
                             "caught-up 0 flip 0 park 0 sema 0 report 0 other 0) lockwait 0.0 idle 0.0 | shaders: ";
    // Compares the beginning of the line, up to the shader figures. The sampler count further on
    // is taken from the renderer's own state.
    ASSERT_EQ(log.rfind(prof, 0), 0u) << log;
    EXPECT_NE(log.find("| samplers " + std::to_string(d3d12_rd().d3d.sampler_count) + " | full 0\n"), std::string::npos);
    EXPECT_EQ(lines(log, "\n[RSX_CACHE] flip "), 1u) << log;
    EXPECT_EQ(lines(log, "\n[RSX_CACHE3] ix batches 0 (replayed 0) /frame: "), 1u) << log;
    EXPECT_EQ(lines(log, "[RSX_PROF2]"), 0u);
    EXPECT_EQ(lines(log, "[RSX_CACHE2]"), 0u) << "no cached-path calls";
    EXPECT_EQ(lines(log, "[RSX_SPEED_CHECK]"), 0u);
    EXPECT_EQ(log.back(), '\n');

    // Zeroed: a period without a presented frame gives totals.
    clock.advance_ms(2000);
    // With no frame to divide by, the 3 ms must appear undivided as 3.0.
    d3d12_prof_add(PROF_SUBMIT, 0.003);
    const std::string next = profile();
    EXPECT_EQ(next.rfind("[RSX_PROF] 2.0s 0 frames (0.00 fps) 0 rf, 0 draws/frame rendered, 0 recorded | ms/frame: "
                         "rf 0.0 [gpuwait 0.0 body 0.0 tail 0.0] submit 3.0 present",
                         0),
              0u)
        << next;
}

TEST_F(D3d12Reports, ProfileTwoAddsTheFineLinesAndTheCachedPathLine)
{
    FakeClock clock;
    started_with({{"RSX_PROF", "2"}, {"RSX_SPEED_CHECK", "1"}});
    // This call opens the period. The counters are filled after it and one frame is presented, so
    // the values per frame equal the sums and can be read directly from the line.
    profile();
    d3d12_rp_add(RP_VTX, 0.002);
    d3d12_rp_add(RP_LOOP, 0.001);
    d3d12_srv_view_made();
    d3d12_srv_view_made();
    d3d12_vertex_counters& v = d3d12_rd().vtx.counters;
    v.rp_conv = 4;
    v.rp_tsc[0] = 3000000;    // 3 ms at 1,000 MHz
    v.rp_tsc[1] = 1000000;
    v.vc_tsc[0] = 2000000;
    // Entry 2 is a number of calls, not a time: the line shows entry 0 as 2.00 ms and this one as
    // 6 packed calls.
    v.vc_tsc[2] = 6;
    v.vcache_stat[VCS_HIT] = 8;
    v.vcache_stat[VCS_CHECKED] = 5;
    // Held in bytes and printed in megabytes: 3 << 20 appears as "resident 3 MB".
    v.vcache_stat[VCS_RESIDENT] = 3 << 20;
    v.ck_n[0] = 7;
    // Entry 4 belongs to "strip" in the line and entry 0 to "vtx". One mismatch without any check
    // shows that the two arrays are printed independently, as 0/1.
    v.ck_bad[4] = 1;
    d3d12_prof_frame_presented();
    clock.advance_ms(2000);
    const std::string log = profile();
    EXPECT_NE(log.find("[RSX_PROF2] ms/frame: record: vtx 2.00 (4 conv/frame) vs 0.00 cb 0.00 [fpk 0.00 cbcpy 0.00] "
                       "batch 0.00 rest 0.00 | rf: pre 0.00 [srv 0.00 (2 writes/frame) pso 0.00 tex 0.00] loop 1.00 "
                       "[pso 0.00]\n[RSX_PROF2] vertex fetch 3.00 ms/frame, heap write 1.00 ms/frame (tsc 1000 MHz)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[RSX_CACHE] flip 0 tex-lazy 1 vtx cache off: hit 8 store 0 uncached 0 /frame"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("hash 0.00 ms 0.00 MB /frame, resident 3 MB, checked 5 mismatched 0 | tex check"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[RSX_CACHE2] vtx cached path: packed 6 calls 2.00 ms, unpacked 0 calls 0.00 ms /frame\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[RSX_SPEED_CHECK] checked/mismatched (cumulative): vtx 7/0 vs 0/0 tex 0/0 pso 0/0 strip 0/1\n"),
              std::string::npos)
        << log;
    // What the report zeroed, and what it keeps as totals.
    EXPECT_EQ(v.rp_conv, 0u);
    EXPECT_EQ(v.rp_tsc[0], 0u);
    EXPECT_EQ(v.vc_tsc[2], 0u);
    EXPECT_EQ(v.vcache_stat[VCS_HIT], 0u);
    EXPECT_EQ(v.vcache_stat[VCS_CHECKED], 5u);
    EXPECT_EQ(v.vcache_stat[VCS_RESIDENT], uint64_t(3) << 20);
    EXPECT_EQ(v.ck_n[0], 7u);
    EXPECT_EQ(d3d12_counters_view().rp[RP_VTX], 0.0);
    EXPECT_EQ(d3d12_counters_view().rp_srvw, 0u);
    EXPECT_EQ(d3d12_counters_view().srv_views_made, 2u) << "the windows' own count stays";
}

// Replays of a batch under RSX_PROF book their phases and the index replay's.
TEST_F(D3d12Reports, AReplayBooksItsPhasesUnderProfiling)
{
    started_with({{"RSX_PROF", "1"}});
    add_clear();
    replay();
    const d3d12_counters& c = d3d12_counters_view();
    EXPECT_EQ(c.prof_rf, 1u);
    EXPECT_EQ(c.prof_rdraws, 1u);
    // Tested as a sum because a single phase on the trace executor may be too short for the clock
    // to measure.
    EXPECT_GT(c.prof[PROF_BODY] + c.prof[PROF_TAIL] + c.prof[PROF_SUBMIT] + c.prof[PROF_PRESENT] +
                  c.prof[PROF_NEXTWAIT],
              0.0);
}

// The info queue: mode 1 prints every message up to 80 lines in the run and
// clears the queue from then on; mode 2 prints corruption and errors and a
// tally at frames that are multiples of 1800.
TEST_F(D3d12Reports, InfoQueueModes)
{
    struct row {
        const char* mode;
        size_t first, second;   // message lines of the two reports
        size_t tallies;
    };
    const row cases[] = {{"1", 50, 30, 0}, {"2", 50, 30, 1}, {"yes", 50, 30, 0}};
    for (const row& c : cases) {
        SCOPED_TRACE(c.mode);
        started_with({{"D3D12_IQ", c.mode}});
        gpu_command_list* cl = d3d12_rd().d3d.cmd_list;
        // Makes sure that the list is closed, so every later close is an error. Whatever this call
        // itself reports is discarded by the next line.
        cl->close();
        gpu_trace_clear_errors(dev);
        auto errors = [cl](int n) {
            for (int i = 0; i < n; ++i)
                cl->close();   // each: "already closed"
        };
        // Two rounds of 50 errors against a limit of 80 lines in the run: the first prints all 50,
        // the second the remaining 30. A value that is not a number, such as "yes", behaves like
        // mode 1.
        errors(50);
        std::string log = log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_report_info_queue(); }).err;
        EXPECT_EQ(lines(log, "[D3D12-IQ][sev=1 id=0] close: command list"), c.first) << log;
        // No replay has run, so the frame is 0, which is a multiple of 1800. Mode 2 therefore
        // prints its tally in the first report.
        EXPECT_EQ(lines(log, "[D3D12-IQ] frame 0: corruption 0 error 50 warning 0 info 0\n"), c.tallies) << log;
        EXPECT_EQ(gpu_trace_error_count(dev), 0u) << "the queue is cleared";
        errors(50);
        log = log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_report_info_queue(); }).err;
        EXPECT_EQ(lines(log, "[D3D12-IQ][sev="), c.second) << "80 lines in the run";
        // The queue is emptied even when the line limit has kept some of its messages from being
        // printed.
        EXPECT_EQ(gpu_trace_error_count(dev), 0u);
        stop();
    }
}

// The profile report hands over the compile counters while another thread
// answers compiles from memory: every hit is counted once, in some period.
TEST_F(D3d12Reports, TheCompileCountersLoseNoHitToTheirHandOver)
{
    env_.set("RSX_SHADER_CACHE", "0");
    runtime_reset_for_tests();
    const char text[] = "float4 main() : SV_Target { return 0; }";
    // The length leaves out the terminating zero. The thread below passes the same text, length
    // and target, which is what makes its calls find this entry.
    const rsx_sbc_key key = rsx_sbc_key_of(text, sizeof text - 1, "ps_5_0");
    gpu_blob* blob = nullptr;
    // The blob's contents do not matter, as no shader is created from it. It only has to exist so
    // that a lookup can return it.
    ASSERT_TRUE(gpu_succeeded(gpu_create_blob(64, &blob)));
    ASSERT_TRUE(rsx_sbc_append(key, blob));
    blob->release();
    // Discards what has been counted so far, so the total below starts at 0.
    rsx_sbc_take_prof();
    constexpr uint32_t k_hits = 200000;
    std::atomic<bool> done{false};
    std::thread compiler([&] {
        for (uint32_t i = 0; i < k_hits; ++i) {
            gpu_blob* out = nullptr;
            if (gpu_succeeded(rsx_compile_cached_ex(text, sizeof text - 1, "t", "ps_5_0", &out, 0)) && out)
                out->release();
        }
        done = true;
    });
    uint64_t taken = 0;
    // Takes the counters again and again while they are being raised. If reading and zeroing were
    // two separate steps, a hit arriving between them would be lost and the total would fall
    // short.
    while (!done)
        taken += rsx_sbc_take_prof().nmemhit;
    compiler.join();
    // Collects the hits made after the loop's last take. It must come after the join, when no
    // further hit can arrive.
    taken += rsx_sbc_take_prof().nmemhit;
    // Equality works in both directions: a lost hit makes the sum too small, one handed over twice
    // makes it too large, and a call not answered from memory would be missing as well.
    EXPECT_EQ(taken, k_hits);
}
