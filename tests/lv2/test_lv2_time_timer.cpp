// The lv2 timers: slot hand-out, the error codes, and the periodic events a
// running timer sends into its event queue.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_sleep.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/lv2/kernel/lv2_timer.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

// Guest addresses for results. An event takes 32 bytes, so a full read of 127 events covers 4,064
// bytes and ends at 0x00110FE0, well below the count word at 0x0011F000.
constexpr uint32_t kIdOut = 0x00100000;
constexpr uint32_t kEvents = 0x00110000;
constexpr uint32_t kCountOut = 0x0011F000;

// Builds a fresh context per call with the arguments in r3 to r7, so threads can use it at the
// same time. Arguments left out arrive as 0, which the calls under test see as a null address or a
// period of 0.
int64_t call(int64_t (*fn)(ppu_context*), uint64_t r3 = 0, uint64_t r4 = 0, uint64_t r5 = 0, uint64_t r6 = 0,
             uint64_t r7 = 0)
{
    ppu_context ctx = PpuContextBuilder().r(3, r3).r(4, r4).r(5, r5).r(6, r6).r(7, r7).build();
    return fn(&ctx);
}

// Waits in real time, because the timers run against the host's clock. Event counts after such a
// wait vary from run to run, so the tests check bounds and not exact numbers.
void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class Lv2Timer : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // Fills the table for the registrar test; the other tests call the handlers directly.
        sys_timer_init(table_);
    }

    // The ID comes back through the one guest word at kIdOut, so two threads must not use this
    // helper at once. The concurrent test gives each thread a word of its own instead.
    uint32_t create_timer()
    {
        EXPECT_EQ(call(sys_timer_create, kIdOut), 0);
        return peek_be32(kIdOut);
    }
    static uint32_t create_queue()
    {
        uint32_t id = 0;
        // The capture keeps the creation's output out of the test log. 127 places match the limit
        // that take_events passes, so a single receive can drain a full queue.
        log_capture_run(LOG_CAPTURE_ERR, [&id] { id = sys_event_queue_create_direct(0x5EED, 127); });
        EXPECT_NE(id, 0u);
        return id;
    }
    // Everything the queue holds, oldest first.
    std::vector<lv2_event> take_events(uint32_t queue)
    {
        // Receiving also removes the events, so tests call this just to empty a queue before they
        // check that nothing more arrives.
        EXPECT_EQ(call(sys_event_queue_tryreceive, queue, kEvents, 127, kCountOut), 0);
        std::vector<lv2_event> out(peek_be32(kCountOut));
        for (size_t i = 0; i < out.size(); ++i) {
            uint64_t w[4];
            // An event is four big-endian 64-bit words in the order source, data1, data2, data3.
            // Event 2, for example, starts at kEvents + 64. The swap turns each word into host
            // order.
            std::memcpy(w, vm_base + kEvents + 32 * i, 32);
            out[i] = {__builtin_bswap64(w[0]), __builtin_bswap64(w[1]), __builtin_bswap64(w[2]),
                      __builtin_bswap64(w[3])};
        }
        return out;
    }

    // Starts out all null, so a number that the registrar leaves alone still reads as null in the
    // test below.
    lv2_syscall_fn table_[LV2_SYSCALL_COUNT] = {};
};

TEST_F(Lv2Timer, RegistrarInstallsTheElevenCalls)
{
    const struct {
        uint32_t num;
        lv2_syscall_fn fn;
    } rows[] = {
        {70, sys_timer_create},       {71, sys_timer_destroy},
        {73, sys_timer_start},        {74, sys_timer_stop},
        {75, sys_timer_connect_event_queue}, {76, sys_timer_disconnect_event_queue},
        {141, sys_timer_usleep},      {142, sys_timer_sleep},
        {144, sys_time_get_timezone}, {145, sys_time_get_current_time},
        {147, sys_time_get_timebase_frequency},
    };
    for (const auto& r : rows)
        EXPECT_EQ(table_[r.num], r.fn) << r.num;
    // Gaps between the installed numbers must stay empty, which a row shifted by one would break.
    EXPECT_EQ(table_[72], nullptr);
    EXPECT_EQ(table_[143], nullptr);
    EXPECT_EQ(table_[146], nullptr);
}

TEST_F(Lv2Timer, SlotsAreHandedOutLowestFirstUpTo64)
{
    // A set drops duplicates: 64 distinct IDs with a lowest of 1 and a highest of 64 can only be 1
    // to 64, each handed out once.
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < LV2_TIMER_COUNT; ++i)
        ids.insert(create_timer());
    EXPECT_EQ(ids.size(), 64u);
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), 64u);
    EXPECT_EQ(call(sys_timer_create, kIdOut), lv2_error(LV2_EAGAIN));
    // With the table full, freeing 17 leaves exactly one ID to hand out, so the creates that
    // follow show whether a freed slot is used again.
    EXPECT_EQ(call(sys_timer_destroy, 17), 0);
    EXPECT_EQ(call(sys_timer_create, 0), 0) << "the out-pointer may be 0";
    EXPECT_EQ(call(sys_timer_create, kIdOut), lv2_error(LV2_EAGAIN)) << "the 0-pointer create took slot 17";
    EXPECT_EQ(call(sys_timer_destroy, 17), 0);
    EXPECT_EQ(create_timer(), 17u);
}

TEST_F(Lv2Timer, CallsAnswerTheirErrorCodes)
{
    const uint32_t t = create_timer();
    // Within the valid range but not created, unlike 0 and 65, which lie outside it.
    const uint32_t free_id = t + 1;
    // The rows run in order on one timer and build on each other: "start, running" needs the start
    // before it, and "destroy again" needs the destroy. For a start r5 is the period in
    // microseconds; for a connect r4 is the queue ID. Insert or move rows with that state in mind.
    const struct {
        const char* what;
        int64_t (*fn)(ppu_context*);
        uint64_t r3, r4, r5;
        uint32_t code;
    } cases[] = {
        {"start, ID 0", sys_timer_start, 0, 0, 1000, LV2_ESRCH},
        {"start, free ID", sys_timer_start, free_id, 0, 1000, LV2_ESRCH},
        {"start, ID 65", sys_timer_start, 65, 0, 1000, LV2_ESRCH},
        {"start, period 0", sys_timer_start, t, 0, 0, LV2_EINVAL},
        {"start", sys_timer_start, t, 0, 100000, LV2_OK},
        {"start, running", sys_timer_start, t, 0, 100000, LV2_EBUSY},
        {"connect, queue 0", sys_timer_connect_event_queue, t, 0, 0, LV2_ESRCH},
        {"connect, queue 129", sys_timer_connect_event_queue, t, 129, 0, LV2_ESRCH},
        {"connect, queue 128 (not checked)", sys_timer_connect_event_queue, t, 128, 0, LV2_OK},
        {"connect, free ID", sys_timer_connect_event_queue, free_id, 1, 0, LV2_ESRCH},
        {"disconnect, free ID", sys_timer_disconnect_event_queue, free_id, 0, 0, LV2_ESRCH},
        {"disconnect", sys_timer_disconnect_event_queue, t, 0, 0, LV2_OK},
        {"stop, free ID", sys_timer_stop, free_id, 0, 0, LV2_ESRCH},
        {"stop", sys_timer_stop, t, 0, 0, LV2_OK},
        {"stop, not running", sys_timer_stop, t, 0, 0, LV2_OK},
        {"start again", sys_timer_start, t, 0, 100000, LV2_OK},
        {"destroy while running", sys_timer_destroy, t, 0, 0, LV2_OK},
        {"destroy again", sys_timer_destroy, t, 0, 0, LV2_ESRCH},
        {"stop after destroy", sys_timer_stop, t, 0, 0, LV2_ESRCH},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.fn, c.r3, c.r4, c.r5), lv2_error(c.code)) << c.what;
}

TEST_F(Lv2Timer, PeriodicEventsKeepTheirPeriodOnAverage)
{
    // A period is a deadline in microseconds, not a whole number of
    // milliseconds: 1999 us must not fire every millisecond, nor 1500 us.
    for (uint64_t period : {1999ull, 1500ull, 2500ull}) {
        host_state_reset_floor(host_floor::lv2);   // each period gets a fresh queue
        const uint32_t q = create_queue();
        const uint32_t t = create_timer();
        ASSERT_EQ(call(sys_timer_connect_event_queue, t, q, 0xABCD, 0x1111, 0x2222), 0);
        // Read before the start and again after the stop, so the two readings enclose the timer's
        // whole run and their distance gives an upper bound for the ticks.
        const uint64_t t0 = lv2_counter_us();
        // The value in r4 does not set the first expiry: the checks on data3 expect it one period
        // after this call.
        ASSERT_EQ(call(sys_timer_start, t, 0x77777777, period), 0);
        sleep_ms(120);
        ASSERT_EQ(call(sys_timer_stop, t), 0);
        const uint64_t t1 = lv2_counter_us();
        const std::vector<lv2_event> evs = take_events(q);

        const double expected = static_cast<double>(t1 - t0) / static_cast<double>(period);
        // A 120 ms run at 1999 us gives about 60 ticks, so 61 pass and the 120 of a timer firing
        // every millisecond do not. The lower bound of 60 percent leaves room for ticks skipped on
        // a busy machine. Even at 1500 us about 80 events come, which fit in the queue of 127.
        EXPECT_LE(static_cast<double>(evs.size()), expected + 1) << period;
        EXPECT_GE(static_cast<double>(evs.size()), expected * 0.6) << period;
        ASSERT_FALSE(evs.empty());
        // data3 is the nominal expiry: one period after the start, then whole periods apart.
        EXPECT_GE(evs[0].data3, t0 + period);
        EXPECT_LE(evs[0].data3, t1);
        uint32_t exact = 0;
        for (size_t i = 0; i < evs.size(); ++i) {
            EXPECT_EQ(evs[i].source, 0xABCDu);
            EXPECT_EQ(evs[i].data1, 0x1111u);
            EXPECT_EQ(evs[i].data2, 0x2222u);
            if (i == 0)
                continue;
            // A late wake-up may skip ticks, so a step of two or three periods is accepted. A step
            // of 0 would mean that one tick was sent twice.
            const uint64_t step = evs[i].data3 - evs[i - 1].data3;
            EXPECT_TRUE(step > 0 && step % period == 0) << period << ": " << step;
            exact += step == period;
        }
        // n events have n - 1 steps, hence the + 1. Of 60 events, 44 of the 59 steps must be
        // exactly one period.
        EXPECT_GE(exact + 1, evs.size() * 3 / 4) << "late wake-ups skip ticks only rarely";
        EXPECT_EQ(call(sys_timer_destroy, t), 0);
    }
}

TEST_F(Lv2Timer, ConnectionsCanChangeWhileTheTimerRuns)
{
    const uint32_t q1 = create_queue();
    const uint32_t q2 = create_queue();
    const uint32_t t = create_timer();
    // Started before any connect: a timer may run without a queue, and its ticks then go nowhere.
    ASSERT_EQ(call(sys_timer_start, t, 0, 1000), 0);
    sleep_ms(10);
    EXPECT_EQ(sys_event_queue_pending(q1), 0) << "not connected: nothing is sent";

    ASSERT_EQ(call(sys_timer_connect_event_queue, t, q1, 1, 2, 3), 0);
    sleep_ms(15);
    ASSERT_EQ(call(sys_timer_connect_event_queue, t, q2, 4, 5, 6), 0) << "replaces the connection";
    // Emptied only after the switch, so whatever shows up in q1 from here on would have been sent
    // over the old connection.
    take_events(q1);
    sleep_ms(15);
    EXPECT_EQ(sys_event_queue_pending(q1), 0);
    const std::vector<lv2_event> evs = take_events(q2);
    ASSERT_FALSE(evs.empty());
    // The newest event carries the values of the second connect: source from r5 and data2 from r7.
    EXPECT_EQ(evs.back().source, 4u);
    EXPECT_EQ(evs.back().data2, 6u);

    ASSERT_EQ(call(sys_timer_disconnect_event_queue, t), 0);
    take_events(q2);
    sleep_ms(10);
    EXPECT_EQ(sys_event_queue_pending(q2), 0);
}

TEST_F(Lv2Timer, TimerOutlivesItsQueue)
{
    const uint32_t q = create_queue();
    const uint32_t t = create_timer();
    ASSERT_EQ(call(sys_timer_connect_event_queue, t, q, 1, 2, 3), 0);
    ASSERT_EQ(call(sys_timer_start, t, 0, 1000), 0);
    sleep_ms(5);
    log_capture_run(LOG_CAPTURE_BOTH, [&] { ASSERT_EQ(call(sys_event_queue_destroy, q, 1), 0); });
    // About ten more ticks fall due while the connected queue no longer exists. They must neither
    // stop the timer nor bring the queue back.
    sleep_ms(10);
    // A destroyed queue answers -1, which tells it apart from an empty one with 0.
    EXPECT_EQ(sys_event_queue_pending(q), -1);
    EXPECT_EQ(call(sys_timer_start, t, 0, 1000), lv2_error(LV2_EBUSY)) << "still running";
    EXPECT_EQ(call(sys_timer_stop, t), 0);
}

TEST_F(Lv2Timer, FullQueueDropsTicksAndKeepsTheSchedule)
{
    uint32_t q = 0;
    // Two places for the roughly 30 ticks of the run below.
    log_capture_run(LOG_CAPTURE_ERR, [&q] { q = sys_event_queue_create_direct(0x51, 2); });
    const uint32_t t = create_timer();
    ASSERT_EQ(call(sys_timer_connect_event_queue, t, q, 9, 9, 9), 0);
    ASSERT_EQ(call(sys_timer_start, t, 0, 1000), 0);
    sleep_ms(30);
    ASSERT_EQ(call(sys_timer_stop, t), 0);
    const std::vector<lv2_event> evs = take_events(q);
    ASSERT_EQ(evs.size(), 2u);
    // The first two ticks, the rest dropped; a tick that came late still lands
    // on the schedule (whole periods after the first).
    EXPECT_GE(evs[1].data3, evs[0].data3 + 1000u);
    EXPECT_EQ((evs[1].data3 - evs[0].data3) % 1000u, 0u);
}

TEST_F(Lv2Timer, StopEndsTheTimerThreadAtOnce)
{
    const uint32_t t = create_timer();
    ASSERT_EQ(call(sys_timer_start, t, 0, 10000000), 0);   // 10 s
    // Gives the timer thread time to enter its 10 s wait, so that the stop has a wait to
    // interrupt.
    sleep_ms(2);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(call(sys_timer_stop, t), 0);
    // A stop that sat out the period would take nearly 10 s; the limit of 500 ms still allows for
    // a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

TEST_F(Lv2Timer, ConcurrentCallersNeverShareASlot)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 60;
    // Indexed by timer ID, 1 to 64, hence the extra element. An entry holds the thread number plus
    // 1, so that 0 can mean free.
    std::atomic<uint32_t> owner[LV2_TIMER_COUNT + 1] = {};
    std::atomic<int> shared{0}, bad_start{0};
    const uint32_t common = create_timer();
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th)
        threads.emplace_back([&, th] {
            for (int r = 0; r < kRounds; ++r) {
                // Each thread keeps its out-word apart: the IDs come back through guest memory.
                const uint32_t out = kIdOut + 0x100 + 4 * static_cast<uint32_t>(th);
                ppu_context c = PpuContextBuilder().r(3, out).build();
                if (sys_timer_create(&c) != 0)
                    continue;
                uint32_t be;
                std::memcpy(&be, vm_base + out, 4);
                const uint32_t id = __builtin_bswap32(be);
                // A value other than 0 here means that another thread still holds the same ID.
                if (owner[id].exchange(static_cast<uint32_t>(th) + 1) != 0)
                    shared.fetch_add(1);
                // The timer is left running, so the destroy at the end of the round also has to
                // end a live timer.
                call(sys_timer_start, id, 0, 500);
                // Everyone races to start and stop one common timer.
                const int64_t rc = call(sys_timer_start, common, 0, 700);
                // Either this thread starts the common timer or another one got there first; no
                // other answer fits.
                if (rc != 0 && rc != lv2_error(LV2_EBUSY))
                    bad_start.fetch_add(1);
                call(sys_timer_stop, common);
                // Cleared before the destroy, because the slot may go to another thread the moment
                // it is free. That thread would find the old entry and count a shared slot that
                // never was.
                owner[id].store(0);
                EXPECT_EQ(call(sys_timer_destroy, id), 0);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(bad_start.load(), 0);
}

} // namespace
