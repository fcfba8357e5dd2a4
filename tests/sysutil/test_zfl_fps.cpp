// The frame-rate patch on the supported build's guest words: the boot table and
// its lines, the guard's divisor and phase writes, the skipped call sites, the
// frozen pad records, the pacer on the fake clock (first frame, 60 Hz, the
// slow-host hysteresis, a pause, fixed cadence, the 10 s line, the frame log),
// the vblank period, and two threads driving one pacer.
#include "src/patches/zfl_fps_internal.h"
#include "src/patches/zfl_patches.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo_kick.h"
#include "runtime/gcm/gcm_neighbour_hooks.h"
#include "runtime/ppu/ppu_recomp.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSeqObj = 0x00E00000, kRateObj = 0x00E01000;

class ZflFps : public GuestMemoryTest {
protected:
    // The supported build's words as the stock title leaves them, on a course at 30 Hz.
    static void lay_out_title(uint32_t divisor = 2, uint8_t mode = 0)
    {
        poke_be32(kZflKWord, 0);
        poke_be32(kZflKIntWord, 0);
        poke_be32(kZflFractionWord, 0);
        poke_be32(kZflDivisorWord, divisor);
        vm_base[kZflModeByte] = mode;
        poke_be32(kZflPhaseWord, 0);
        poke_be32(kZflSequencePtr, kSeqObj);
        poke_be32(kSeqObj + 12, kZflCourseSequence);
        poke_be32(kZflRateObjectPtr, kRateObj);
        poke_be32(kRateObj + 0x260, 30);
        poke_be32(kZflFlipWord, 0);
    }
    static std::string boot()
    {
        return log_capture_run(LOG_CAPTURE_ERR, [] { zfl_fps_boot(); }).err;
    }
    // One frame of the title: its flip word moves and port 0 is read.
    static void frame()
    {
        poke_be32(kZflFlipWord, peek_be32(kZflFlipWord) + 1);
        log_capture_run(LOG_CAPTURE_ERR, [] { zfl_fps_poll(0); });
    }
    static float f32(uint32_t ea) { return std::bit_cast<float>(peek_be32(ea)); }
    static int32_t phase() { return static_cast<int32_t>(peek_be32(kZflPhaseWord)); }
};

TEST_F(ZflFps, BootTable)
{
    const struct {
        const char* fps;
        const char* pace;
        bool log;
        uint32_t k_word, k_int;   // the K words afterwards (0: untouched)
        const char* line;         // the line printed, "" for none
        bool log_opened;
    } cases[] = {
        {nullptr, nullptr, false, 0, 0, "", false},
        {"30", nullptr, false, 0, 0, "", false},
        {"30", nullptr, true, 0, 0, "[fps] ZFL_FPS=30: stock route, frame log only\n", true},
        {"60", nullptr, false, 0x41400000, 12,
         "[fps] ZFL_FPS=60: logic 30 Hz, frames interpolated (host clock, K=12), course only\n", false},
        {"75", nullptr, true, 0, 0, "[fps] ZFL_FPS=75 ignored (use 60, 90 or 120)\n", false},
        {"75", nullptr, false, 0, 0, "[fps] ZFL_FPS=75 ignored (use 60, 90 or 120)\n", false},
        {"90", nullptr, false, 0x41400000, 12,
         "[fps] ZFL_FPS=90: logic 30 Hz, frames interpolated (host clock, K=12), course only\n", false},
        {"120", nullptr, false, 0x41400000, 12,
         "[fps] ZFL_FPS=120: logic 30 Hz, frames interpolated (host clock, K=12), course only\n", false},
        {"120", "frames", false, 0x40800000, 4,
         "[fps] ZFL_FPS=120: logic 30 Hz, frames interpolated (fixed cadence, K=4), course only\n", false},
        {"90", "frames", true, 0x40400000, 3,
         "[fps] ZFL_FPS=90: logic 30 Hz, frames interpolated (fixed cadence, K=3), course only\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fps ? c.fps : "unset") + " " + (c.pace ? c.pace : "") + (c.log ? " log" : ""));
        SetUp();
        TempDir dir;
        const std::string log = dir.path() + "/frames.csv";
        EnvGuard env{{"ZFL_FPS", c.fps}, {"ZFL_FPS_PACE", c.pace}, {"ZFL_FPS_LOG", c.log ? log.c_str() : nullptr}};
        lay_out_title();
        EXPECT_EQ(boot(), c.line);
        EXPECT_EQ(peek_be32(kZflKWord), c.k_word);
        EXPECT_EQ(peek_be32(kZflKIntWord), c.k_int);
        EXPECT_EQ(peek_be32(kZflFractionWord), c.k_word);
        EXPECT_EQ(std::ifstream(log).good(), c.log_opened);
        TearDown();
    }
}

// A build whose words are not the supported layout is left untouched.
TEST_F(ZflFps, ALayoutMismatchLeavesEveryWord)
{
    EnvGuard env{{"ZFL_FPS", "60"}};
    lay_out_title(3);
    EXPECT_EQ(boot(), "[fps] guest words at 0x00D9C1F0 are not this build's layout; ZFL_FPS off\n");
    EXPECT_EQ(peek_be32(kZflKWord), 0u);
    EXPECT_EQ(peek_be32(kZflDivisorWord), 3u);
    frame();
    EXPECT_EQ(g_zfl_fps.load(), 0);
    EXPECT_EQ(peek_be32(kZflDivisorWord), 3u);
}

// The guard: mode byte 0 writes K and gives the stock divisor back; a non-zero
// mode multiplies and divides.
TEST_F(ZflFps, GuardSwitchesTheDivisor)
{
    const struct {
        uint8_t mode;
        uint32_t on, off;
    } cases[] = {{0, 12, 2}, {1, 24, 2}};
    for (const auto& c : cases) {
        SetUp();
        EnvGuard env{{"ZFL_FPS", "60"}, {"ZFL_FPS_DEBUG", "1"}};
        lay_out_title(2, c.mode);
        boot();
        poke_be32(kZflPhaseWord, 5);
        const std::string on = log_capture_run(LOG_CAPTURE_ERR, [] { zfl_fps_set_guard(true); }).err;
        EXPECT_EQ(peek_be32(kZflDivisorWord), c.on);
        EXPECT_EQ(phase(), 0);
        EXPECT_EQ(g_zfl_fps.load(), 1);
        EXPECT_NE(on.find("[fps] [0x18A414C] obj 0x0 vtable 0x0 +0xC -> 0x0\n"), std::string::npos) << on;
        EXPECT_NE(on.find("[fps] seq=0x49 fps=30: interpolation on\n"), std::string::npos) << on;
        poke_be32(kZflPhaseWord, 5);
        const std::string off = log_capture_run(LOG_CAPTURE_ERR, [] { zfl_fps_set_guard(false); }).err;
        EXPECT_EQ(peek_be32(kZflDivisorWord), c.off);
        EXPECT_EQ(phase(), c.mode ? 0 : 5) << "the phase is zeroed only with a non-zero mode";
        EXPECT_EQ(off, "[fps] seq=0x49 fps=30: interpolation off\n");
        EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [] { zfl_fps_set_guard(false); }).err, "") << "no change";
        TearDown();
    }
}

// The debug dump follows a chain of objects and prints 0 for a zero table.
TEST_F(ZflFps, DebugObjectsFollowTheirChains)
{
    EnvGuard env{{"ZFL_FPS", "60"}, {"ZFL_FPS_DEBUG", "1"}};
    lay_out_title();
    boot();
    poke_be32(0x018A414C, 0x00E02000);   // object
    poke_be32(0x00E02000, 0x00E03000);   // its method table
    poke_be32(0x00E03000 + 12, 0x00E04000);   // a descriptor
    poke_be32(0x00E04000, 0x00123450);   // its code
    poke_be32(0x018A4154, 0x00E05000);   // an object whose table is zero
    const std::string out = log_capture_run(LOG_CAPTURE_ERR, [] { zfl_fps_set_guard(true); }).err;
    EXPECT_NE(out.find("[fps] [0x18A414C] obj 0xE02000 vtable 0xE03000 +0xC -> 0x123450\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[fps] [0x18A4154] obj 0xE05000 vtable 0x0 +0xC -> 0x0\n"), std::string::npos) << out;
}

TEST_F(ZflFps, SkippedCallSitesAndTheR4OfTheFirst)
{
    for (const char* ui : {static_cast<const char*>(nullptr), "frames"}) {
        SetUp();
        FakeClock clock;
        EnvGuard env{{"ZFL_FPS", "60"}, {"ZFL_FPS_PACE", "frames"}, {"ZFL_FPS_UI", ui}};
        lay_out_title();
        boot();
        uint64_t r4 = 0x77;
        EXPECT_EQ(zfl_fps_skip_icall(0x0001AFF0, &r4), 0) << "interpolation still off";
        frame();   // guard on: D = 2 (fixed cadence, K = 2); phase 0 -> S = 1, an in-between frame
        ASSERT_TRUE(zfl_fps_counts_now().on);
        ASSERT_TRUE(zfl_fps_counts_now().hold);
        const bool skip = ui == nullptr;
        for (uint32_t site : {0x0001AFF0u, 0x0001B078u, 0x0001B0A4u})
            EXPECT_EQ(zfl_fps_skip_icall(site, &r4), skip ? 1 : 0) << std::hex << site;
        EXPECT_EQ(zfl_fps_skip_icall(0x0001B0A8, &r4), 0);
        EXPECT_EQ(r4, 0x77u) << "only the pacer's site changes r4";
        EXPECT_EQ(zfl_fps_skip_icall(0x009D58BC, &r4), 0) << "the call is made";
        EXPECT_EQ(r4, skip ? 0u : 0x77u);
        // A logic frame skips nothing.
        poke_be32(kZflPhaseWord, 1);   // the title advanced its counter: S = (1 + 1) mod 2 = 0
        frame();
        EXPECT_FALSE(zfl_fps_counts_now().hold);
        r4 = 0x77;
        for (uint32_t site : {0x0001AFF0u, 0x0001B078u, 0x0001B0A4u, 0x009D58BCu})
            EXPECT_EQ(zfl_fps_skip_icall(site, &r4), 0);
        EXPECT_EQ(r4, 0x77u);
        TearDown();
    }
}

// On in-between frames every port's record is the last logic frame's again.
TEST_F(ZflFps, PadRecordsFreezeOnInBetweenFrames)
{
    FakeClock clock;
    EnvGuard env{{"ZFL_FPS", "60"}, {"ZFL_FPS_PACE", "frames"}};
    lay_out_title();
    boot();
    const uint32_t records[] = {0x00E10000, 0x00E10100, 0x00E10200};
    const uint32_t ports[] = {0, 3, 7};
    auto write_records = [&](uint8_t fill) {
        for (uint32_t r : records)
            std::memset(vm_base + r, fill, 132);
    };
    frame();   // the guard switches on: an in-between frame
    poke_be32(kZflPhaseWord, 1);
    frame();   // a logic frame (S = 0): the records are saved
    ASSERT_FALSE(zfl_fps_counts_now().hold);
    write_records(0x11);
    for (int i = 0; i < 3; ++i)
        zfl_fps_pad_filter(ports[i], records[i]);
    poke_be32(kZflPhaseWord, 0);
    frame();   // an in-between frame
    ASSERT_TRUE(zfl_fps_counts_now().hold);
    write_records(0x22);
    for (int i = 0; i < 3; ++i)
        zfl_fps_pad_filter(ports[i], records[i]);
    for (uint32_t r : records)
        for (uint32_t i = 0; i < 132; ++i)
            ASSERT_EQ(vm_base[r + i], 0x11) << std::hex << r << " +" << std::dec << i;
    zfl_fps_pad_filter(8, records[0]);   // port 8 and address 0 are ignored
    zfl_fps_pad_filter(1, 0);
    // A record past the end of guest memory is ignored too.
    zfl_fps_pad_filter(2, 0xFFFFFFC0u);
}

// The first frame after the guard, then 60 Hz with D = 12: S alternates 0 and 6, M = 2.
TEST_F(ZflFps, HostClockPacerAtSixtyHertz)
{
    FakeClock clock;
    EnvGuard env{{"ZFL_FPS", "60"}};
    lay_out_title();
    boot();
    frame();
    EXPECT_EQ(peek_be32(kZflDivisorWord), 12u);
    EXPECT_EQ(phase(), 11) << "S = 0: the phase word is D - 1";
    EXPECT_EQ(f32(kZflFractionWord), 12.0f) << "x = 1: M = D";
    for (int i = 0; i < 10; ++i) {
        clock.advance_us(16700);
        frame();
        const int32_t s = (phase() + 1) % 12;
        EXPECT_EQ(s, i % 2 == 0 ? 6 : 0) << i;
        EXPECT_EQ(f32(kZflFractionWord), 2.0f) << i;
    }
    const zfl_fps_counts c = zfl_fps_counts_now();
    EXPECT_EQ(c.frames, 11u);
    EXPECT_EQ(c.steps, 6u);
    EXPECT_EQ(c.between, 5u);
    EXPECT_EQ(zfl_fps_logic_flips(), cellGcm_flip_request_count() - 5);
}

// 90 and 120 Hz step through three and four sub-steps of twelve.
TEST_F(ZflFps, HostClockPacerAtNinetyAndOneTwentyHertz)
{
    const struct {
        const char* fps;
        uint64_t interval_us;
        std::vector<int32_t> subs;
    } cases[] = {
        {"90", 11112, {4, 8, 0, 4, 8, 0}},
        {"120", 8334, {3, 6, 9, 0, 3, 6, 9, 0}},
    };
    for (const auto& c : cases) {
        SetUp();
        FakeClock clock;
        EnvGuard env{{"ZFL_FPS", c.fps}};
        lay_out_title();
        boot();
        frame();
        std::vector<int32_t> seen;
        for (size_t i = 0; i < c.subs.size(); ++i) {
            clock.advance_us(c.interval_us);
            frame();
            seen.push_back((phase() + 1) % 12);
        }
        EXPECT_EQ(seen, c.subs) << c.fps;
        TearDown();
    }
}

// The slow-host rule comes only above 35 ms of smoothed interval and goes only
// below 31 ms; while it holds the phase advances by K sub-steps a frame, so with
// D = 12 every frame is a logic frame.
TEST_F(ZflFps, SlowHostHysteresis)
{
    FakeClock clock;
    EnvGuard env{{"ZFL_FPS", "60"}};
    lay_out_title();
    boot();
    frame();
    auto run = [&](uint64_t ms, int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance_ms(ms);
            frame();
        }
    };
    run(30, 8);
    EXPECT_FALSE(zfl_fps_counts_now().slow);
    run(35, 20);
    EXPECT_FALSE(zfl_fps_counts_now().slow) << "35 ms is not above 35";
    run(36, 20);
    EXPECT_TRUE(zfl_fps_counts_now().slow);
    const uint64_t steps = zfl_fps_counts_now().steps;
    run(32, 20);
    EXPECT_TRUE(zfl_fps_counts_now().slow) << "32 ms keeps it";
    EXPECT_EQ(zfl_fps_counts_now().steps, steps + 20) << "every slow frame a logic frame";
    run(30, 1);
    EXPECT_TRUE(zfl_fps_counts_now().slow) << "not before the smoothed interval is below 31";
    run(30, 20);
    EXPECT_FALSE(zfl_fps_counts_now().slow);
}

// A pause of 150 ms restarts the step at the current time: one logic frame,
// not one for every step the pause spanned.
TEST_F(ZflFps, APauseRestartsTheStep)
{
    FakeClock clock;
    EnvGuard env{{"ZFL_FPS", "60"}};
    lay_out_title();
    boot();
    frame();
    clock.advance_us(16700);
    frame();
    const uint64_t steps = zfl_fps_counts_now().steps;
    clock.advance_ms(150);
    frame();
    EXPECT_EQ((phase() + 1) % 12, 0) << "a new step";
    EXPECT_EQ(zfl_fps_counts_now().steps, steps + 1);
}

TEST_F(ZflFps, FixedCadenceFollowsThePhaseWordAndSurvivesItsTop)
{
    EnvGuard env{{"ZFL_FPS", "120"}, {"ZFL_FPS_PACE", "frames"}};
    lay_out_title();
    boot();
    frame();
    ASSERT_EQ(peek_be32(kZflDivisorWord), 4u);
    const struct {
        uint32_t phase;
        bool hold;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {0x7FFFFFFF, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        poke_be32(kZflPhaseWord, c.phase);
        frame();
        EXPECT_EQ(zfl_fps_counts_now().hold, c.hold) << std::hex << c.phase;
        EXPECT_EQ(peek_be32(kZflPhaseWord), c.phase) << "fixed cadence never writes the phase";
    }
}

// Leaving the course switches interpolation off; the sequence object or the
// frame rate decides.
TEST_F(ZflFps, GuardFollowsTheSequenceAndTheFrameRate)
{
    FakeClock clock;
    EnvGuard env{{"ZFL_FPS", "60"}};
    lay_out_title();
    boot();
    frame();
    EXPECT_EQ(g_zfl_fps.load(), 1);
    poke_be32(kSeqObj + 12, 0x20);
    frame();
    EXPECT_EQ(g_zfl_fps.load(), 0);
    EXPECT_EQ(peek_be32(kZflDivisorWord), 2u);
    poke_be32(kSeqObj + 12, kZflCourseSequence);
    poke_be32(kRateObj + 0x260, 60);
    frame();
    EXPECT_EQ(g_zfl_fps.load(), 0);
    poke_be32(kZflRateObjectPtr, 0xF0000000u);   // not a valid pointer
    poke_be32(kRateObj + 0x260, 30);
    frame();
    EXPECT_EQ(g_zfl_fps.load(), 0);
    poke_be32(kZflRateObjectPtr, kRateObj);
    frame();
    EXPECT_EQ(g_zfl_fps.load(), 1);
}

TEST_F(ZflFps, StatisticsLineEveryTenSeconds)
{
    FakeClock clock;
    EnvGuard env{{"ZFL_FPS", "60"}, {"ZFL_FPS_PACE", "frames"}};
    lay_out_title();
    boot();
    std::string err;
    for (int i = 0; i < 601; ++i) {
        clock.advance_us(16667);
        poke_be32(kZflPhaseWord, peek_be32(kZflPhaseWord) + 1);
        poke_be32(kZflFlipWord, peek_be32(kZflFlipWord) + 1);
        err += log_capture_run(LOG_CAPTURE_ERR, [] { zfl_fps_poll(0); }).err;
    }
    const std::string line = "[fps] 60.0 frames/s, 30.00 logic steps/s, renderer clock 0.000 s/s (D=2)\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find("frames/s"), err.rfind("frames/s")) << "once in ten seconds";
}

// ZFL_FPS=30 with a log: every frame a line with S = -1, D = 0, M = 0; at 60 the
// columns follow the pacer.
TEST_F(ZflFps, FrameLog)
{
    FakeClock clock;
    TempDir dir;
    const std::string path = dir.path() + "/frames.csv";
    {
        EnvGuard env{{"ZFL_FPS", "30"}, {"ZFL_FPS_LOG", path.c_str()}};
        lay_out_title();
        boot();
        for (int i = 0; i < 3; ++i) {
            clock.advance_us(33333);
            frame();
        }
        TearDown();   // the reset closes the log
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    for (std::string l; std::getline(text, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u) << text.str();
    EXPECT_EQ(lines[0], "ms,flip,logic_flips,S,D,M,seq,rclock,rfps,slow,phase");
    for (int i = 1; i <= 3; ++i) {
        const std::string& l = lines[i];
        const size_t comma = l.find(',');
        EXPECT_EQ(l.substr(comma), ",0,0,-1,0,0.0000,73,0.0000,30,0,0.0000") << l;
    }
    SetUp();
    {
        EnvGuard env{{"ZFL_FPS", "60"}, {"ZFL_FPS_PACE", "frames"}, {"ZFL_FPS_LOG", path.c_str()}};
        lay_out_title();
        boot();
        for (int i = 0; i < 4; ++i) {
            frame();
            poke_be32(kZflPhaseWord, peek_be32(kZflPhaseWord) + 1);
        }
        TearDown();
    }
    std::ifstream again(path);
    std::vector<std::string> cols;
    std::getline(again, cols.emplace_back());
    std::vector<std::string> sdm;
    for (std::string l; std::getline(again, l);) {
        std::vector<std::string> f;
        std::stringstream ls(l);
        for (std::string x; std::getline(ls, x, ',');)
            f.push_back(x);
        sdm.push_back(f[3] + "," + f[4] + "," + f[5] + "," + f[6]);
    }
    EXPECT_EQ(sdm, (std::vector<std::string>{"1,2,2.0000,73", "0,2,2.0000,73", "1,2,2.0000,73", "0,2,2.0000,73"}));
    SetUp();
}

// The vblank period at K = 3 and 4; at K = 2 and with interpolation off, none.
TEST_F(ZflFps, VBlankPeriod)
{
    const struct {
        const char* fps;
        double ms;
    } cases[] = {{"60", 0}, {"90", 1000.0 / 90}, {"120", 1000.0 / 120}};
    for (const auto& c : cases) {
        SetUp();
        FakeClock clock;
        EnvGuard env{{"ZFL_FPS", c.fps}};
        lay_out_title();
        boot();
        EXPECT_EQ(zfl_fps_vblank_ms(), 0.0) << "interpolation off";
        frame();
        EXPECT_DOUBLE_EQ(zfl_fps_vblank_ms(), c.ms) << c.fps;
        if (c.ms > 0) {
            // The frame clock's paced wait ticks once the period has run out, not at the whole millisecond.
            const gcm_neighbour_hooks saved = g_gcm_neighbour_hooks;
            g_gcm_neighbour_hooks.fps_vblank_ms = zfl_fps_vblank_ms;
            EnvGuard kick{{"GCM_FIFO_KICK", "0"}};
            cellGcmTickVBlank();
            const uint32_t n = gcm_vblank_count();
            clock.advance_us(static_cast<uint64_t>(c.ms * 1000) - 700);
            cellGcm_fifo_kick_wait(0);
            EXPECT_EQ(gcm_vblank_count(), n) << c.fps;
            clock.advance_us(300);
            cellGcm_fifo_kick_wait(0);
            EXPECT_EQ(gcm_vblank_count(), n + 1) << c.fps;
            g_gcm_neighbour_hooks = saved;
        }
        TearDown();
    }
}

// A pad thread and an indirect-call thread drive the pacer through the same flip
// word changes: each change is handled once, by whichever thread comes first.
TEST_F(ZflFps, TwoThreadsHandleEachFrameOnce)
{
    FakeClock clock;
    EnvGuard env{{"ZFL_FPS", "60"}, {"ZFL_FPS_PACE", "frames"}};
    lay_out_title();
    boot();
    constexpr uint32_t kChanges = 10000;
    std::atomic<uint32_t> turn{0}, done{0};
    auto driver = [&](bool pad) {
        uint64_t r4 = 0;
        for (uint32_t i = 1; i <= kChanges; ++i) {
            while (turn.load() < i)
                std::this_thread::yield();
            if (pad)
                zfl_fps_poll(0);
            else
                zfl_fps_skip_icall(0x009D58BC, &r4);
            done.fetch_add(1);
        }
    };
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        frame();   // guard on
        std::thread a(driver, true), b(driver, false);
        for (uint32_t i = 1; i <= kChanges; ++i) {
            poke_be32(kZflPhaseWord, i);
            poke_be32(kZflFlipWord, i + 1);
            turn.store(i);
            while (done.load() < 2 * i)
                std::this_thread::yield();
        }
        a.join();
        b.join();
    });
    const zfl_fps_counts c = zfl_fps_counts_now();
    EXPECT_EQ(c.frames, kChanges + 1u);
    EXPECT_EQ(c.steps + c.between, c.frames);
    EXPECT_EQ(c.between, kChanges / 2 + 1) << "fixed cadence: every other frame in between";
}

} // namespace
