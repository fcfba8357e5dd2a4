// The FIFO diagnostics: the dumps around get, the word-level switches and their
// method histogram, the flip-word and marker lines, and the flip watchdog.
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_fifo_diag.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_neighbour_hooks.h"
#include "runtime/gcm/gcm_semaphore.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/ppu/ppu_syscall.h"
#include "tests/kit/env_guard.h"
#include "runtime/ppu/diag/ps3_frame_trace.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/gcm_ring_builder.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t UNMAPPED = 0x00800000;
constexpr uint32_t CLEAR_COLOR = 0x1D90;

using GcmFifoDiagTest = GcmRingTest;

uint32_t count_of(const std::string& text, const char* what)
{
    uint32_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A jump to an unmapped target at the start of IO page 1 + 8 with page 0
// unmapped: the walker's trace is printed, and of the words around get only
// those of page 1 (the words below it are skipped, not read).
TEST_F(GcmFifoDiagTest, DumpPrintsTheTraceAndTheMappedWordsAroundGet)
{
    start_at(MIB);
    ring.method(CLEAR_COLOR, {0x77});
    ring.jump(UNMAPPED);
    cellGcm_syscall_iounmap(0, MIB);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { drain(); }).err;
    EXPECT_NE(err.find("[FIFOSTEP] io=00000000 w=20100000  type=1 method=0x0000 count=4\n"
                       "[FIFOSTEP] io=00100000 w=00041D90  type=0 method=0x1D90 count=1\n"
                       "[FIFOSTEP] io=00100008 w=20800000  type=1 method=0x0000 count=32\n"
                       "[FIFODUMP]  -2 io=00100000 w=00041D90\n"
                       "[FIFODUMP]  -1 io=00100004 w=00000077\n"
                       "[FIFODUMP]  +0 io=00100008 w=20800000   <-- bad word\n"
                       "[FIFODUMP]  +1 io=0010000C w=00000000\n"
                       "[FIFODUMP]  +2 io=00100010 w=00000000\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(count_of(err, "[FIFODUMP]"), 5u) << err;
    EXPECT_EQ(gcm_fifo_view_now().get, ring.put);
}

// Offsets whose window leaves the IO space or has no mapping at all end the
// dump without reading; only three dumps are printed in a process.
TEST_F(GcmFifoDiagTest, DumpsStayInsideTheIoSpaceAndStopAfterThree)
{
    ring.nops(4);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                gcm_fifo_dump_around(0, "low");
                                gcm_fifo_dump_around(0xFFFFFFFC, "high");
                                gcm_fifo_dump_around(8, "third");
                                gcm_fifo_dump_around(8, "fourth");
                            }).err;
    EXPECT_EQ(count_of(err, "[FIFODUMP]"), 3u + 0u + 5u) << err;
    EXPECT_NE(err.find("[FIFODUMP]  +0 io=00000000 w=00000000   <-- bad word\n"), std::string::npos) << err;
    EXPECT_EQ(count_of(err, "<-- bad word"), 2u) << err;
}

// Every word-level switch makes the walker take zero words one at a time (each
// one a step of its own in the trace) and decode runs word by word, with the
// same get and state as without it.
TEST_F(GcmFifoDiagTest, WordLevelSwitchesStepZeroWordsSinglyWithTheSameResult)
{
    struct word_case {
        const char* name;   // null: no switch
        const char* value;
        uint32_t steps;
    };
    const word_case cases[] = {
        {nullptr, nullptr, 4},         {"GCM_WORD_STATS", "5", 17},  {"GCM_SUBCH7", "1", 17},
        {"GCM_OBJDBG", "1", 17},       {"GCM_VAL_WATCH", "77", 17},  {"GCM_METHOD_HIST", "5", 17},
        {"RSX_LIVE_FEED_DBG", "1", 17}, {"GCM_SUBCH_GATE", "gate", 17},
    };
    for (const word_case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "no switch");
        fresh();
        EnvGuard env;
        if (c.name)
            env.set(c.name, c.value);
        gcm_fifo_diag_reset_for_tests();
        EXPECT_EQ(gcm_fifo_word_diag(), c.name != nullptr);
        ring.nops(10);
        ring.method(CLEAR_COLOR, {0x77});
        ring.method(CLEAR_COLOR, {0x78, 0x79});
        ring.nops(5);
        drain();
        gcm_fifo_trace_entry trace[64];
        EXPECT_EQ(gcm_fifo_trace(trace, 64), c.steps);
        EXPECT_EQ(gcm_fifo_view_now().get, ring.put);
        EXPECT_EQ(gcm_fifo_state()->clear_color, 0x78u);
    }
}

// The word traces: the first 16 subchannel-7 words, data words equal to the
// watched value, and object-handle changes (standard output), each from the
// word-by-word path.
TEST_F(GcmFifoDiagTest, WordTracesNameTheWordsTheirSwitchesWatch)
{
    struct trace_case {
        const char* name;
        const char* value;
        const char* err;
        const char* out;
    };
    const trace_case cases[] = {
        {"GCM_SUBCH7", "1",
         "[subch7] method=0x0100 data=0x00000005\n[subch7] method=0x0104 data=0x00000006\n"
         "[subch7] method=0x0104 data=0x0000DEAD\n",
         ""},
        {"GCM_VAL_WATCH", "DEAD",
         "[valwatch] subch=0 method=0x1D90 = 0x0000DEAD get=0x0\n"
         "[valwatch] subch=7 method=0x0104 = 0x0000DEAD get=0x2C\n",
         ""},
        {"GCM_OBJDBG", "1", "",
         "[GCM-OBJ] subch=3 SET_OBJECT handle=0x31337000\n[GCM-OBJ] subch=3 SET_OBJECT handle=0x31337001\n"},
    };
    for (const trace_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        EnvGuard env{{c.name, c.value}};
        gcm_fifo_diag_reset_for_tests();
        ring.method(CLEAR_COLOR, {0xDEAD});
        ring.method(0, {0x31337000}, 3);
        ring.method(0, {0x31337000}, 3);
        ring.method(0, {0x31337001}, 3);
        ring.method(0x100, {5, 6}, 7);
        ring.method(0x104, {0xDEAD}, 7);
        const log_capture_text text = log_capture_run(LOG_CAPTURE_BOTH, [&] { drain(); });
        EXPECT_EQ(text.err, c.err);
        EXPECT_EQ(text.out, c.out);
    }
}

// The drain-level switches on a known ring: a clear, a jump over eight words,
// a SET_REFERENCE and a subchannel-1 method drained, then 2 s later one more
// clear; each switch's lines in order.
TEST_F(GcmFifoDiagTest, DrainLevelSwitchesPrintTheirLinesOfAKnownRing)
{
    TempDir gate_dir;
    const std::string gate = gate_dir.path() + "/gate";
    std::fclose(std::fopen(gate.c_str(), "w"));
    struct drain_case {
        const char* name;
        const char* value;
        std::vector<const char*> lines;
    };
    const drain_case cases[] = {
        {"GCM_DRAINDBG", "1",
         {"[DRAIN] getoff=00000000 put=00000038 ref=", "[DRAINEND] caught-up: 00000000 -> 00000038 (56 bytes), put=00000038\n",
          "[DRAIN] getoff=00000038 put=00000040 ", "[DRAINEND] caught-up: 00000038 -> 00000040 (8 bytes), put=00000040\n"}},
        {"GCM_FIFO_SNAP", "1",
         {"[SNAP] get=00000000 put=00000038\n[SNAP]  get+0   io=00000000 w=00041D90   put+0   io=00000038 w=00000000\n"
          "[SNAP]  get+4   io=00000004 w=00000077   put+4   io=0000003C w=00000000\n"
          "[SNAP]  get+8   io=00000008 w=20000028   put+8   io=00000040 w=00000000\n"}},
        {"GCM_RECDBG", "1", {"[JMP] 00000008 -> 00000028 (put=00000038)\n"}},
        {"GCM_SCANREF", "1",
         {"[SCANREF] io=00000028 w=00040050 count=1 arg=00001234\n[SCANREF] 1 SET_REFERENCE in 0..00001A00\n"}},
        {"GCM_RATE", "1", {"[RATE] drains/sec=1\n"}},
        {"GCM_WORD_STATS", "1",
         {"[words] nop=0 hdr=4 jump=1 call=0 ret=0 get=0x00000038 put=0x00000040 jumps: 20000028@00000008\n"}},
        {"GCM_SUBCH_GATE", gate.c_str(), {"[subch] 1 0x0184 = 0x00000005\n"}},
    };
    for (const drain_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        FakeClock clock;
        EnvGuard env{{c.name, c.value}, {"GCM_DRAINDBG_EVERY", "1"}};
        gcm_fifo_diag_reset_for_tests();
        ring.method(CLEAR_COLOR, {0x77});
        ring.jump(0x28);
        ring.seek(0x28);
        ring.method(0x50, {0x1234});
        ring.method(0x184, {5}, 1);
        if (std::string(c.name) == "GCM_SCANREF")
            ring.seek(0x1A00);
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                    drain();
                                    clock.advance_ms(2000);
                                    ring.method(CLEAR_COLOR, {1});
                                    drain();
                                }).err;
        size_t at = 0;
        for (const char* line : c.lines) {
            at = err.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << err;
        }
    }
}

// GCM_METHOD_HIST=2: counts per subchannel and method, printed in descending
// order at the first drain 2 s after the counting began, then counted afresh.
TEST_F(GcmFifoDiagTest, MethodHistogramLineEveryPeriod)
{
    FakeClock clock;
    EnvGuard env{{"GCM_METHOD_HIST", "2"}};
    gcm_fifo_diag_reset_for_tests();
    ring.method(CLEAR_COLOR, {1});
    ring.method_ni(0x1A00, {1, 2, 3});
    ring.method(0x0180, {4, 5}, 3);
    drain();
    clock.advance_ms(1999);
    const std::string early = log_capture_run(LOG_CAPTURE_ERR, [&] { drain(); }).err;
    EXPECT_EQ(early.find("[mhist]"), std::string::npos) << early;
    clock.advance_ms(1);
    const std::string due = log_capture_run(LOG_CAPTURE_ERR, [&] { drain(); }).err;
    EXPECT_EQ(due, "[mhist] 0:1A00=3 0:1D90=1 3:0180=1 3:0184=1\n");
    clock.advance_ms(2000);
    const std::string empty = log_capture_run(LOG_CAPTURE_ERR, [&] { drain(); }).err;
    EXPECT_EQ(empty.find("[mhist]"), std::string::npos) << empty;
}

// The lines of a switch's family, in order.
std::vector<std::string> lines_of(const std::string& text, const char* prefix)
{
    std::vector<std::string> out;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        out.push_back(text.substr(at, text.find('\n', at) + 1 - at));
    return out;
}

// GCM_FLIPCOUNT: the count of flip words decoded at the first 8 and at every
// 200th, markers counted with the plain words.
TEST_F(GcmFifoDiagTest, FlipCountLinesAtTheFirstEightAndEveryTwoHundredth)
{
    EnvGuard env{{"GCM_FLIPCOUNT", "1"}};
    gcm_fifo_diag_reset_for_tests();
    for (uint32_t i = 0; i < 400; ++i)
        ring.flip_word(i & 1);
    ring.flip_marker(0);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                for (int i = 0; i < 1000 && gcm_fifo_view_now().get != ring.put; ++i)
                                    drain();
                            }).err;
    ASSERT_EQ(gcm_fifo_view_now().get, ring.put);
    std::vector<std::string> expected;
    for (uint32_t n : {1, 2, 3, 4, 5, 6, 7, 8, 200, 400})
        expected.push_back("[flipword] " + std::to_string(n) + " FIFO flip words decoded\n");
    EXPECT_EQ(lines_of(err, "[flipword]"), expected) << err;
}

// GCM_MARKER_DBG: every flip marker the walker reaches, with its offset and
// word, the flips queued and reached after it, and put; plain flip words and
// the markers of a drain without the switch print nothing.
TEST_F(GcmFifoDiagTest, MarkerDrainLineAtEveryMarkerReached)
{
    struct marker_case {
        const char* value;
        std::vector<std::string> lines;
    };
    const marker_case cases[] = {
        {"1",
         {"[marker] drain io=0x8 w=0xFEAD0102 fq=1 fr=1 put=0x14\n",
          "[marker] drain io=0x10 w=0xFEAD0105 fq=1 fr=1 put=0x14\n"}},
        {nullptr, {}},
    };
    for (const marker_case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        fresh();
        EnvGuard env;
        env.set("GCM_MARKER_DBG", c.value);
        gcm_fifo_diag_reset_for_tests();
        gcm_flip_note_marker(0x8, 0);  // the marker writer's count: one queued
        ring.method(CLEAR_COLOR, {1});
        ring.flip_marker(2);
        ring.flip_word(3);
        ring.flip_marker(5);
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                    for (int i = 0; i < 8 && gcm_fifo_view_now().get != ring.put; ++i)
                                        drain();
                                }).err;
        ASSERT_EQ(gcm_fifo_view_now().get, ring.put);
        EXPECT_EQ(lines_of(err, "[marker]"), c.lines) << err;
    }
}

// The spans the frame trace holds, as {kind, a, b, begin, end}.
std::vector<std::vector<uint64_t>> ft_spans()
{
    std::vector<std::vector<uint64_t>> out;
    const uint32_t n = std::min(g_ps3_ft.next.load(), g_ps3_ft.capacity);
    for (uint32_t i = 0; i < n; ++i) {
        const ps3_ft_rec& r = g_ps3_ft.spans[i];
        out.push_back({r.kind, r.a, r.b, r.begin, r.end});
    }
    return out;
}

// While the frame trace records: every drain (kind 7), each flip word (kind 8
// with its buffer) and a blocked acquire from its first blocked drain to the
// drain that passes it (kind 5 with offset and value; the drains meanwhile
// carry a = 1).
TEST_F(GcmFifoDiagTest, FrameTraceSpansOfDrainsFlipsAndBlockedAcquires)
{
    FakeClock clock;
    EnvGuard env{{"PS3_FTRACE", ("0:100:" + log_capture_temp_path("ftrace")).c_str()},
                 {"PS3_FTRACE_MIN_US", "0"},
                 {"GCM_SEMA_ACQUIRE", "1"}};
    ASSERT_TRUE(ps3_ft_init());
    const uint64_t t0 = clock.now_ns();
    ring.flip_marker(3);
    drain();
    ring.method(0x64, {0x40});
    ring.method(0x68, {5});
    clock.advance_ms(1);
    drain();
    clock.advance_ms(1);
    drain();
    poke_be32(ppu_hle_inject_base + 0x40, 5);
    clock.advance_ms(1);
    drain();
    const uint64_t ms = 1000000;
    const std::vector<std::vector<uint64_t>> expected = {
        {8, 3, 0, t0, t0},
        {7, 0, 0, t0, t0},
        {7, 1, 0, t0 + ms, t0 + ms},
        {7, 1, 0, t0 + 2 * ms, t0 + 2 * ms},
        {5, 0x40, 5, t0 + ms, t0 + 3 * ms},
        {7, 0, 0, t0 + 3 * ms, t0 + 3 * ms},
    };
    EXPECT_EQ(ft_spans(), expected);
}

// Polls (in real time) until the fake clock has passed `ms` past its start.
void wait_fake_ms(const FakeClock& clock, uint64_t start_ns, uint64_t ms)
{
    for (int i = 0; i < 5000 && clock.now_ns() - start_ns < ms * 1000000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// HANG_WD=5 under the fake clock (the watchdog's sleeps move it on): armed at
// the first flip marker, dumps at 5, 10 and 15 s and then silence, and the
// resume line once a flip arrives. In a child: the thread outlives the test.
TEST_F(GcmFifoDiagTest, FlipWatchdogReportsThreeStallsAndTheResume)
{
    const log_capture_child child = log_capture_run_child([&] {
        // The watchdog thread sleeps on the clock until the child ends: it is
        // never destroyed.
        FakeClock& clock = *new FakeClock;
        EnvGuard env{{"HANG_WD", "5"}};
        g_gcm_neighbour_hooks.spurs_wd_dump = [] { std::fprintf(stderr, "[WATCHDOG] jobs\n"); };
        const uint64_t start = clock.now_ns();
        ring.flip_marker(0);
        drain();
        wait_fake_ms(clock, start, 40000);
        ring.flip_marker(1);
        drain();
        const uint64_t resumed = clock.now_ns();
        wait_fake_ms(clock, resumed, 1000);
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.text.err;
    const std::string& err = child.text.err;
    EXPECT_EQ(count_of(err, "[WATCHDOG] flip watchdog armed: 5s\n"), 1u) << err;
    const size_t dumps = err.find("[WATCHDOG] no guest flip for 5000ms (flips=1), dump 1\n[WATCHDOG] jobs\n"
                                  "[WATCHDOG] no guest flip for 10000ms (flips=1), dump 2\n[WATCHDOG] jobs\n"
                                  "[WATCHDOG] no guest flip for 15000ms (flips=1), dump 3\n[WATCHDOG] jobs\n"
                                  "[WATCHDOG] flips resumed after ");
    EXPECT_NE(dumps, std::string::npos) << err;
    EXPECT_EQ(count_of(err, "dump 4"), 0u) << err;
    EXPECT_NE(err.find("ms (flips=2)\n", dumps), std::string::npos) << err;
}

// A ring parked on a self-jump after its first flip marker: the watchdog's dump
// names every guest thread with the kernel wait it is blocked in.
TEST_F(GcmFifoDiagTest, FlipWatchdogReportsTheGuestThreadsOfARingParkedOnASelfJump)
{
    const log_capture_child child = log_capture_run_child([&] {
        FakeClock& clock = *new FakeClock;
        EnvGuard env{{"HANG_WD", "2"}};
        static ppu_context waiter{};
        waiter.tid = 3;
        waiter.lr = 0x00012344;
        waiter.gpr[1] = 0x0FE00F00;
        waiter.gpr[3] = 0x5;
        ppu_resv_register(&waiter);
        g_sc_inflight_num[3].store(92 + 1);
        g_sc_inflight_a3[3].store(0x5);
        g_sc_inflight_t0[3].store(host_clock_coarse_ms());
        const uint64_t start = clock.now_ns();
        ring.flip_marker(0);
        const uint32_t park = ring.put;
        ring.jump(park);
        ring.seek(0x100);
        drain();   // stops at the flip marker
        drain();
        if (gcm_fifo_view_now().last_stop != gcm_fifo_stop::parked)
            return 2;
        wait_fake_ms(clock, start, 2600);
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 0) << child.text.err;
    const std::string& err = child.text.err;
    const size_t dump = err.find("[WATCHDOG] no guest flip for 2000ms (flips=1), dump 1\n"
                                 "[WATCHDOG]   guest-tid 3   lr=0x00012344 r3=0x00000005 r4=0x00000000 sp=0x0FE00F00 "
                                 "IN sc 92 semaphore_wait(0x5, 0x0) for 2");
    EXPECT_NE(dump, std::string::npos) << err;
}

// Without HANG_WD, with 0 or with a non-number no watchdog starts; no switch is
// on by default and a drain with a flip marker prints nothing.
TEST_F(GcmFifoDiagTest, EverySwitchIsOffByDefault)
{
    for (const char* value : {static_cast<const char*>(nullptr), "0", "abc", "-3"}) {
        SCOPED_TRACE(value ? value : "unset");
        const log_capture_child child = log_capture_run_child([&] {
            EnvGuard env;
            if (value)
                env.set("HANG_WD", value);
            gcm_fifo_diag_reset_for_tests();
            if (gcm_fifo_word_diag())
                return 2;
            ring.method(CLEAR_COLOR, {1});
            ring.flip_marker(0);
            drain();
            return 0;
        });
        EXPECT_TRUE(child.exited);
        EXPECT_EQ(child.exit_code, 0);
        EXPECT_EQ(child.text.err, "");
    }
}

} // namespace
