// The sleep system calls: long and short sleeps, the idle strategy of polling
// episodes, the wake of rt_idle_wake, and the diagnostic switches.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_sleep.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kLr = 0x00012340;

// A clock that moves a little on every reading and more on every yield, so
// that spins end after a known number of steps and a polling episode unfolds
// the same way on every run. Idle waits still take real time (they are futex
// waits), which does not move this clock.
struct StepClock {
    explicit StepClock(uint64_t per_read_ns, uint64_t per_yield_ns)
        : per_read(per_read_ns), per_yield(per_yield_ns), previous(host_clock_get_source())
    {
        host_clock_set_source(&source);
    }
    ~StepClock() { host_clock_set_source(previous); }
    void advance_us(uint64_t us) { ns.fetch_add(us * 1000); }

    static uint64_t now(void* ctx)
    {
        StepClock* c = static_cast<StepClock*>(ctx);
        return c->ns.fetch_add(c->per_read) + c->per_read;
    }
    static void sleep(void* ctx, uint64_t ns)
    {
        StepClock* c = static_cast<StepClock*>(ctx);
        c->ns.fetch_add(ns == 0 ? c->per_yield : ns);
    }

    std::atomic<uint64_t> ns{1000000000ull};
    uint64_t per_read;
    uint64_t per_yield;
    host_clock_source source{&StepClock::now, &StepClock::sleep, this};
    const host_clock_source* previous;
};

std::atomic<uint32_t> g_kicks{0};
void count_kick()
{
    g_kicks.fetch_add(1);
}

int64_t usleep_call(uint64_t us, uint64_t lr = kLr, uint64_t tid = 3)
{
    ppu_context ctx = PpuContextBuilder().r(3, us).lr(lr).thread(tid).build();
    return sys_timer_usleep(&ctx);
}

uint64_t elapsed_us(const std::function<void()>& body)
{
    const auto t0 = std::chrono::steady_clock::now();
    body();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

// Runs body on a new thread, so that it starts without a polling episode.
void on_fresh_thread(const std::function<void()>& body)
{
    std::thread(body).join();
}

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

struct sleep_counts {
    uint64_t spins, idle_waits, idle_woken, episodes, long_sleeps;
    bool operator==(const sleep_counts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const sleep_counts& c)
{
    return os << "{spins " << c.spins << ", idle " << c.idle_waits << ", woken " << c.idle_woken << ", episodes "
              << c.episodes << ", long " << c.long_sleeps << "}";
}
sleep_counts counts()
{
    return {g_lv2_sleep_stats.spins.load(), g_lv2_sleep_stats.idle_waits.load(),
            g_lv2_sleep_stats.idle_woken.load(), g_lv2_sleep_stats.episodes.load(),
            g_lv2_sleep_stats.long_sleeps.load()};
}

class Lv2Sleep : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        g_kicks = 0;
        g_rt_usleep_kick = count_kick;
    }
    void TearDown() override
    {
        g_rt_usleep_kick = nullptr;
        GuestMemoryTest::TearDown();
    }
    // After changing switches: the sleeps decide theirs again.
    static void reset()
    {
        host_state_reset_floor(host_floor::lv2);
    }
    // Runs the calls with standard error captured (the first 60 print a line).
    static std::string quietly(const std::function<void()>& body)
    {
        return log_capture_run(LOG_CAPTURE_ERR, body).err;
    }
};

TEST_F(Lv2Sleep, ZeroReturnsAtOnceAndTheFirst60CallsAreLogged)
{
    FakeClock clock(42000000);
    const std::string err = quietly([] {
        for (int i = 0; i < 61; ++i)
            EXPECT_EQ(usleep_call(0), 0);
    });
    EXPECT_EQ(clock.sleep_calls(), 0u) << "a sleep of 0 does not sleep";
    const std::vector<std::string> lines = lines_with(err, "[WAIT]");
    ASSERT_EQ(lines.size(), 60u);
    EXPECT_EQ(lines[0], "[WAIT] t=42000us timer_usleep(0 us) lr=0x00012340 cia=0x00000000");
    EXPECT_EQ(counts(), (sleep_counts{0, 0, 0, 0, 0}));
}

TEST_F(Lv2Sleep, SleepsLastAtLeastTheirTime)
{
    const struct {
        int64_t (*fn)(ppu_context*);
        uint64_t arg;
        uint64_t min_us;
    } cases[] = {
        {sys_timer_usleep, 50, 50},      {sys_timer_usleep, 400, 400},     {sys_timer_usleep, 999, 999},
        {sys_timer_usleep, 1000, 1000},  {sys_timer_usleep, 7000, 7000},   {sys_timer_usleep, 30000, 30000},
        {sys_timer_sleep, 0, 0},         {sys_timer_sleep, 1, 1000000},
    };
    quietly([&] {
        for (const auto& c : cases) {
            ppu_context ctx = PpuContextBuilder().r(3, c.arg).build();
            const uint64_t us = elapsed_us([&] { EXPECT_EQ(c.fn(&ctx), 0); });
            EXPECT_GE(us, c.min_us) << c.arg;
            // Generous: sanitizer builds and a busy machine are slow to wake.
            EXPECT_LE(us, c.min_us + 25000) << c.arg;
        }
    });
    EXPECT_EQ(counts().long_sleeps, 3u) << "1000 us and more take the long path";
}

TEST_F(Lv2Sleep, PollingEpisodeSpinsFirstThenIdles)
{
    StepClock clock(1000, 10000);   // 1 us per reading, 10 us per yield
    quietly([&] {
        on_fresh_thread([&] {
            for (int i = 0; i < 20; ++i)
                usleep_call(100);
            // Calls 1 and 2 fall in the first 200 us of the episode.
            EXPECT_EQ(counts(), (sleep_counts{2, 18, 0, 1, 0}));
            EXPECT_EQ(g_kicks.load(), 1u);

            // A pause longer than the threshold begins a new episode: spin again, kick again.
            clock.advance_us(300);
            usleep_call(100);
            EXPECT_EQ(counts(), (sleep_counts{3, 18, 0, 2, 0}));
            EXPECT_EQ(g_kicks.load(), 2u);
        });
    });
}

TEST_F(Lv2Sleep, SwitchesChangeTheIdleStrategy)
{
    const struct {
        const char* wait;
        const char* spin_us;
        sleep_counts after_10;
        uint32_t kicks;
    } cases[] = {
        {"0", nullptr, {10, 0, 0, 0, 0}, 0},   // idle wait off: every short sleep spins
        {"1", "0", {0, 10, 0, 10, 0}, 10},     // no spin phase: every sleep idles, each one a new episode
        {nullptr, "400", {4, 6, 0, 1, 0}, 1},  // a longer spin phase: calls 1 to 4 begin within it
    };
    for (const auto& c : cases) {
        EnvGuard env{{"RT_IDLE_WAIT", c.wait}, {"RT_IDLE_SPIN_US", c.spin_us}};
        reset();
        g_kicks = 0;
        StepClock clock(1000, 10000);
        quietly([&] {
            on_fresh_thread([&] {
                for (int i = 0; i < 10; ++i)
                    usleep_call(100);
            });
        });
        EXPECT_EQ(counts(), c.after_10) << (c.wait ? c.wait : "-") << " " << (c.spin_us ? c.spin_us : "-");
        EXPECT_EQ(g_kicks.load(), c.kicks);
    }
}

TEST_F(Lv2Sleep, IdleWakeEndsOneIdleWaitEarly)
{
    EnvGuard env{{"RT_IDLE_SPIN_US", "0"}};
    reset();
    // Nobody waits: the wake is not kept for a later sleeper.
    for (int i = 0; i < 5; ++i)
        rt_idle_wake();
    quietly([] {
        on_fresh_thread([] {
            const uint64_t us = elapsed_us([] { usleep_call(800); });
            EXPECT_GE(us, 800u);
        });
    });
    EXPECT_EQ(counts().idle_woken, 0u);

    std::atomic<bool> done{false};
    std::thread sleeper([&done] {
        for (int i = 0; i < 20000 && g_lv2_sleep_stats.idle_woken.load() == 0; ++i)
            usleep_call(900);
        done = true;
    });
    quietly([&] {
        while (!done.load()) {
            rt_idle_wake();
            std::this_thread::yield();
        }
    });
    sleeper.join();
    EXPECT_GE(counts().idle_woken, 1u);
}

TEST_F(Lv2Sleep, PollTopReportsTheBusiestSites)
{
    EnvGuard env{{"PS3_POLLTOP", "1"}};
    reset();
    FakeClock clock;
    const std::string err = quietly([&] {
        for (int i = 0; i < 5; ++i)
            usleep_call(2000, 0x10000, 7);
        for (int i = 0; i < 2; ++i)
            usleep_call(3500, 0x20000, 12);
        for (int i = 0; i < 9; ++i)
            usleep_call(0, 0x30000, 1);
        clock.advance_ms(1000);
        usleep_call(0, 0x20000, 12);   // the call that closes the window is counted in it
        usleep_call(0, 0x20000, 12);   // a new window begins empty
    });
    EXPECT_EQ(lines_with(err, "--- usleep"), std::vector<std::string>{"--- usleep poll sites (last 1s) ---"});
    EXPECT_EQ(lines_with(err, "  "), (std::vector<std::string>{
                                         "         9 calls       0ms slept  tid=1   lr=0x00030000",
                                         "         5 calls      10ms slept  tid=7   lr=0x00010000",
                                         "         3 calls       7ms slept  tid=12  lr=0x00020000",
                                     }));
}

TEST_F(Lv2Sleep, WaitEpisodeReportsLongEpisodesOfOneSite)
{
    EnvGuard env{{"PS3_WAIT_EPISODE", "1A2B0"}};
    reset();
    FakeClock clock;
    auto call = [](uint64_t us, uint32_t r0, uint32_t r9, uint64_t lr = 0x1A2B0) {
        ppu_context ctx = PpuContextBuilder().r(3, us).r(0, r0).r(9, r9).lr(lr).thread(4).build();
        sys_timer_usleep(&ctx);
    };
    const std::string err = quietly([&] {
        for (uint32_t i = 0; i < 10; ++i)
            call(5000, i, 100 + i);   // 50 ms of sleeps back to back
        call(5000, 0, 0, 0x99990);    // another site changes nothing
        clock.advance_ms(6);
        call(3000, 1, 1);             // the gap above 5 ms ended it; a short episode begins
        clock.advance_ms(6);
        call(1000, 2, 2);             // ... which ends unreported
        for (int i = 0; i < 1000; ++i)
            call(1000, 3, 3);         // a second-long one
        clock.advance_ms(10);
        call(1000, 4, 4);
    });
    EXPECT_EQ(lines_with(err, "[wait-ep]"),
              (std::vector<std::string>{
                  "[wait-ep] lr=0x0001A2B0 tid=4 50ms 10 calls: start r0=0 r9=100, end r0=9 r9=109",
                  "[wait-ep] lr=0x0001A2B0 tid=4 1001ms 1001 calls: start r0=2 r9=2, end r0=3 r9=3 (TIMEOUT?)",
              }));
}

TEST_F(Lv2Sleep, WaitObjShowsRegistersAndTheObjectsTheyPointAt)
{
    EnvGuard env{{"PS3_WAIT_OBJ", "0x4440"}};
    reset();
    FakeClock clock;
    for (uint32_t i = 0; i < 4; ++i)
        poke_be32(0x00300000 + 4 * i, 0xA0 + i);
    const std::string err = quietly([] {
        for (int i = 0; i < 10; ++i) {
            ppu_context ctx =
                PpuContextBuilder().r(3, 0).r(28, 0x1234).r(29, 0x00300000).r(30, 0).r(31, 0xFFFF).lr(0x4440).build();
            sys_timer_usleep(&ctx);
        }
        usleep_call(0, 0x5550);
    });
    const std::vector<std::string> lines = lines_with(err, "[wait-obj]");
    ASSERT_EQ(lines.size(), 8u) << "the first 8 calls of the site";
    EXPECT_EQ(lines[0], "[wait-obj] lr=0x00004440 sleep=0us  r28=0x00001234  r29=0x00300000 [000000A0 000000A1 "
                        "000000A2 000000A3]  r30=0x00000000  r31=0x0000FFFF  r3=0x00000000");
}

} // namespace
