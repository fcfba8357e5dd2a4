// Kernel semaphores: limits and result codes, timed waits against one deadline,
// the graphics pump that wakes a blocked waiter, destroy while threads wait,
// the diagnostics' exact lines, and counting under contention.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_event.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_semaphore.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

constexpr uint32_t kOut = 0x10000;    // ID out
constexpr uint32_t kValue = 0x10010;  // value out
constexpr uint32_t kAttr = 0x10100;

int64_t err(uint32_t code)
{
    return lv2_error(code);
}

// Widens with the sign, the way a negative argument sits in a 64-bit register: -1 becomes
// 0xFFFFFFFFFFFFFFFF, whose low 32 bits are still -1.
uint64_t arg(int64_t v)
{
    return static_cast<uint64_t>(v);
}

// The link register has a fixed value because the create line and several diagnostics print it.
// The thread ID defaults to 1, and the waiting threads pass others.
int64_t call(lv2_syscall_fn fn, uint64_t r3, uint64_t r4 = 0, uint64_t r5 = 0, uint64_t r6 = 0, uint64_t tid = 1)
{
    ppu_context ctx = PpuContextBuilder().r(3, r3).r(4, r4).r(5, r5).r(6, r6).lr(0x00012340).thread(tid).build();
    return fn(&ctx);
}

int64_t sem_wait(uint32_t id, uint64_t timeout_us, uint64_t tid = 1)
{
    return call(sys_semaphore_wait, id, timeout_us, 0, 0, tid);
}

int64_t sem_post(uint32_t id, int32_t count)
{
    return call(sys_semaphore_post, id, arg(count));
}

double ms_since(steady::time_point t0)
{
    return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

bool wait_until(const std::function<bool()>& pred, int ms = 5000)
{
    const auto end = steady::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (steady::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The count is a plain field guarded by the semaphore's critical section, so it is read inside it.
// Tests poll this to learn that a thread has really entered its wait before they post or destroy.
int32_t waiters_of(uint32_t id)
{
    lv2_semaphore& s = g_sys_semaphores[id - 1];
    host_cs_enter(&s.cs);
    const int32_t w = s.waiters;
    host_cs_leave(&s.cs);
    return w;
}

// A waiting guest thread on a host thread of its own.
struct waiter_thread {
    std::atomic<bool> done{false};
    // The 1 stands for no answer yet, since the calls return 0 or a negative error. It is stored
    // before done is set, so whoever sees done as true also sees the final result.
    std::atomic<int64_t> result{1};
    std::thread thread;

    // The new thread keeps a pointer to this object, so the object must stay where it is until the
    // thread has been joined.
    void start(uint32_t id, uint64_t timeout_us, uint64_t tid = 2)
    {
        thread = std::thread([this, id, timeout_us, tid] {
            result.store(sem_wait(id, timeout_us, tid));
            done.store(true);
        });
    }
    ~waiter_thread()
    {
        if (thread.joinable())
            thread.join();
    }
};

// The pump function the stand-in hands out: counts its runs (and those on a
// waiting thread) and posts once to a semaphore when asked.
std::atomic<uint32_t> g_pumps{0};
std::atomic<uint32_t> g_pumps_on_waiter{0};
// Holds a semaphore ID, with 0 for no request, which works because 0 is not a valid ID.
std::atomic<uint32_t> g_pump_posts_to{0};
// Set by a test on the thread that is going to wait. The pump can then tell whether it runs on
// that thread or on some other one.
thread_local bool t_is_waiter = false;

// The hook is a plain function pointer and cannot carry the fixture along, so it finds the event
// through this global.
host_event* s_pump_event = nullptr;
std::atomic<uint32_t> s_wait_pump_calls{0};

void test_pump()
{
    g_pumps.fetch_add(1);
    if (t_is_waiter)
        g_pumps_on_waiter.fetch_add(1);
    // exchange takes the request and clears it in one step, so a single request leads to a single
    // post however often the pump runs.
    if (const uint32_t id = g_pump_posts_to.exchange(0))
        sem_post(id, 1);
}

class Lv2Semaphore : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // Verbose logging is on whenever standard error is not a console.
        env_.set("PS3_VERBOSE", "0");
        sys_semaphore_init(table_);
        host_event_init(&pump_event_, false, false);
        g_pumps.store(0);
        g_pumps_on_waiter.store(0);
        g_pump_posts_to.store(0);
    }
    void TearDown() override
    {
        // The hook is a global. Left in place, it would hand later tests a pointer to an event
        // that dies with this fixture.
        g_lv2_hooks.handler_pump_event = saved_wait_pump_;
        GuestMemoryTest::TearDown();
    }

    // After changing switches: the logging and the semaphores decide theirs
    // again, on empty tables.
    void reset_switches()
    {
        // Must run after the environment has been changed, because the switches are read anew from
        // here on. Emptying the tables also makes the next semaphore ID 1 again, which the
        // expected diagnostic lines depend on.
        ps3_log_verbose_reset_for_tests();
        host_state_reset_floor(host_floor::lv2);
        sys_semaphore_init(table_);
    }

    // The graphics runtime's pump stands aside: waits see the test's event and pump.
    void install_pump()
    {
        s_pump_event = &pump_event_;
        s_wait_pump_calls.store(0);
        // The lambda captures nothing, since only then does it convert to the function pointer the
        // hook needs. It gives the waiter both the event to watch and the function to run when
        // that event fires.
        g_lv2_hooks.handler_pump_event = [](lv2_gcm_pump_fn* pump) -> host_event* {
            s_wait_pump_calls.fetch_add(1);
            *pump = test_pump;
            return s_pump_event;
        };
    }
    // Initialized when the fixture object is built, before SetUp or a test body runs, so it holds
    // the hook as it was before install_pump could replace it.
    host_event* (*saved_wait_pump_)(lv2_gcm_pump_fn*) = g_lv2_hooks.handler_pump_event;

    // Clears the out word first, so a create that fails returns 0 and not the ID left by an
    // earlier call.
    uint32_t create(int32_t initial, int32_t maximum)
    {
        poke_be32(kOut, 0);
        EXPECT_EQ(call(sys_semaphore_create, kOut, 0, arg(initial), arg(maximum)), 0);
        return peek_be32(kOut);
    }

    int32_t value(uint32_t id)
    {
        EXPECT_EQ(call(sys_semaphore_get_value, id, kValue), 0);
        return static_cast<int32_t>(peek_be32(kValue));
    }

    EnvGuard env_;
    lv2_syscall_fn table_[LV2_SYSCALL_COUNT] = {};
    host_event pump_event_;
};

TEST_F(Lv2Semaphore, RegistrarInstallsTheSixHandlers)
{
    const struct {
        uint32_t num;
        lv2_syscall_fn fn;
    } rows[] = {{90, sys_semaphore_create}, {91, sys_semaphore_destroy},  {92, sys_semaphore_wait},
                {93, sys_semaphore_trywait}, {94, sys_semaphore_post}, {114, sys_semaphore_get_value}};
    for (const auto& r : rows)
        EXPECT_EQ(table_[r.num], r.fn) << r.num;
}

TEST_F(Lv2Semaphore, CreateChecksLimitsAndReadsTheAttribute)
{
    // The maximum must be at least 1 and the initial value must lie between 0 and the maximum,
    // both ends included: 5 of 5 is accepted and 6 of 5 is not.
    const struct {
        int32_t initial, maximum;
        int64_t result;
    } cases[] = {
        {0, 0, err(LV2_EINVAL)},  {0, -3, err(LV2_EINVAL)}, {-1, 5, err(LV2_EINVAL)},
        {6, 5, err(LV2_EINVAL)},  {0, 1, 0},                {5, 5, 0},
        {0, 0x7FFFFFFF, 0},
    };
    // r3 is 0, so no ID is written, but the three accepted rows still take IDs 1 to 3. That is why
    // the next semaphore is expected as number 4 in slot 3.
    for (const auto& c : cases)
        EXPECT_EQ(call(sys_semaphore_create, 0, 0, arg(c.initial), arg(c.maximum)), c.result)
            << c.initial << "/" << c.maximum;

    // The fourth semaphore: protocol and name from the attribute, the ID big-endian.
    poke_be32(kAttr, 2);
    poke_bytes(kAttr + 24, "semname1", 8);
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(call(sys_semaphore_create, kOut, kAttr, 3, 9), 0);
    });
    EXPECT_EQ(peek_be32(kOut), 4u);
    EXPECT_EQ(g_sys_semaphores[3].protocol, 2u);
    EXPECT_EQ(std::string(g_sys_semaphores[3].name, 8), "semname1");
    EXPECT_EQ(log.err, "[sem] create id=4 name='semname1' init=3 max=9 id_out=0x00010000 lr=0x00012340\n");
    EXPECT_EQ(value(4), 3);

    // No ID is written when the low 32 bits of r3 are zero.
    poke_be32(kOut, 0xAAAAAAAA);
    // The low 32 bits of this r3 are zero although the register is not. A test of the full
    // register would take it for an address.
    EXPECT_EQ(call(sys_semaphore_create, 0x100000000ull, 0, 0, 1), 0);
    EXPECT_EQ(peek_be32(kOut), 0xAAAAAAAAu);
}

TEST_F(Lv2Semaphore, TableHandsOutTheLowestFreeIdAndFillsUp)
{
    // IDs start at 1 and follow the slots in order, which several tests rely on when they write an
    // ID as a plain number.
    for (uint32_t i = 1; i <= LV2_SEMAPHORE_COUNT; ++i)
        ASSERT_EQ(create(0, 1), i);
    EXPECT_EQ(call(sys_semaphore_create, kOut, 0, 0, 1), err(LV2_EAGAIN));
    EXPECT_EQ(call(sys_semaphore_destroy, 7), 0);
    EXPECT_EQ(call(sys_semaphore_destroy, 7), err(LV2_ESRCH));
    EXPECT_EQ(create(0, 1), 7u);
}

TEST_F(Lv2Semaphore, ConcurrentCreatorsNeverShareAnId)
{
    constexpr int kThreads = 8, kEach = 32;   // 256 in all: exactly the table
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each thread has an out word of its own. With a shared one, a thread could read
                // back the ID that another had just been given.
                const uint32_t out = kOut + 0x100 + static_cast<uint32_t>(t) * 4;
                ppu_context ctx = PpuContextBuilder().r(3, out).r(5, 0).r(6, 1).build();
                if (sys_semaphore_create(&ctx) == 0)
                    got[t].push_back(peek_be32(out));
            }
        });
    for (auto& th : threads)
        th.join();
    // One entry more than the table has slots, because the IDs are used as indexes and run from 1
    // up to and including the count.
    std::vector<bool> seen(LV2_SEMAPHORE_COUNT + 1, false);
    size_t total = 0;
    for (const auto& ids : got)
        for (uint32_t id : ids) {
            ASSERT_TRUE(id >= 1 && id <= LV2_SEMAPHORE_COUNT) << id;
            EXPECT_FALSE(seen[id]) << "ID " << id << " handed out twice";
            seen[id] = true;
            ++total;
        }
    // With the duplicate check above, a total equal to the table size means that every slot was
    // handed out exactly once and no create failed.
    EXPECT_EQ(total, LV2_SEMAPHORE_COUNT);
}

TEST_F(Lv2Semaphore, PostAndTryWaitKeepTheValueWithinItsLimits)
{
    const uint32_t id = create(4, 5);
    // 4 + 2 would be 6, above the maximum of 5. The post is refused as a whole and does not fill
    // the value up to 5.
    EXPECT_EQ(sem_post(id, 2), err(LV2_EBUSY));
    EXPECT_EQ(value(id), 4) << "an overflowing post changes nothing";
    EXPECT_EQ(sem_post(id, 0), err(LV2_EINVAL));
    EXPECT_EQ(sem_post(id, -1), err(LV2_EINVAL));
    EXPECT_EQ(sem_post(id, 1), 0);
    EXPECT_EQ(value(id), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call(sys_semaphore_trywait, id), 0);
    EXPECT_EQ(call(sys_semaphore_trywait, id), err(LV2_EBUSY));
    EXPECT_EQ(value(id), 0);
    // A wait on a positive value takes one without blocking, timed or not.
    EXPECT_EQ(sem_post(id, 2), 0);
    EXPECT_EQ(sem_wait(id, 0), 0);
    EXPECT_EQ(sem_wait(id, 100), 0);
    EXPECT_EQ(value(id), 0);
    // get_value without an out address answers 0 and writes nothing.
    EXPECT_EQ(call(sys_semaphore_get_value, id, 0), 0);
}

TEST_F(Lv2Semaphore, UnknownIdsAnswerNoSuchObjectForEveryCall)
{
    const uint32_t live = create(1, 5);
    // The second create gets ID 2 and is destroyed at once. The list below then covers 0, a
    // destroyed ID, the first ID past the 256 slots and the largest 32-bit value.
    EXPECT_EQ(call(sys_semaphore_destroy, create(0, 1)), 0);   // ID 2: destroyed
    for (uint32_t id : {0u, 2u, 257u, 0xFFFFFFFFu}) {
        EXPECT_EQ(call(sys_semaphore_destroy, id), err(LV2_ESRCH)) << id;
        EXPECT_EQ(sem_wait(id, 0), err(LV2_ESRCH)) << id;
        EXPECT_EQ(call(sys_semaphore_trywait, id), err(LV2_ESRCH)) << id;
        EXPECT_EQ(sem_post(id, 1), err(LV2_ESRCH)) << id;
        EXPECT_EQ(call(sys_semaphore_get_value, id, kValue), err(LV2_ESRCH)) << id;
    }
    // Only the low 32 bits of r3 name the semaphore.
    EXPECT_EQ(call(sys_semaphore_trywait, 0xFFFFFFFF00000000ull | live), 0);
}

TEST_F(Lv2Semaphore, TimedWaitTimesOutOnceAfterItsDeadline)
{
    const uint32_t id = create(0, 1);
    for (uint64_t timeout_us : {500ull, 3000ull}) {
        const auto t0 = steady::now();
        EXPECT_EQ(sem_wait(id, timeout_us), err(LV2_ETIMEDOUT)) << timeout_us;
        const double ms = ms_since(t0);
        EXPECT_GE(ms, timeout_us / 1000.0) << timeout_us;
        EXPECT_LT(ms, timeout_us / 1000.0 + 200) << timeout_us;
    }
    // A waiter that times out must take itself off the count. A leftover would make a later
    // destroy believe that a thread is still waiting.
    EXPECT_EQ(waiters_of(id), 0);
}

TEST_F(Lv2Semaphore, WakeUpsWithoutACountDoNotRestartTheTimeout)
{
    // The pump event fires every 200 us for up to 3 s; each firing wakes the
    // waiter, which runs the pump and goes round. A wait that restarted its
    // timeout on every wake-up would outlast the 20 ms by far.
    install_pump();
    const uint32_t id = create(0, 1);
    std::atomic<bool> stop{false};
    std::atomic<bool> first_set{false};
    std::thread signaller([&] {
        const auto end = steady::now() + std::chrono::seconds(3);
        // The 3 second limit ends the signals even when the wait does not return, so a wait that
        // restarts its timeout fails on the elapsed time instead of running on for good.
        while (!stop.load() && steady::now() < end) {
            host_event_set(&pump_event_);
            first_set.store(true);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The event is set before the wait starts, so the waiter runs the pump at
    // least once however late a loaded machine schedules the signaller again.
    while (!first_set.load())
        std::this_thread::yield();
    const auto t0 = steady::now();
    EXPECT_EQ(sem_wait(id, 20000), err(LV2_ETIMEDOUT));
    const double ms = ms_since(t0);
    stop.store(true);
    signaller.join();
    EXPECT_GE(ms, 20.0);
    // Far above the 20 ms deadline and well below the 3 seconds of signalling, so a slow machine
    // passes while a restarted timeout does not.
    EXPECT_LT(ms, 1000.0);
    EXPECT_GT(g_pumps.load(), 0u);
}

TEST_F(Lv2Semaphore, BlockingTimeoutsWaitForAPost)
{
    // 0 and anything above 2^40 us mean no limit.
    for (uint64_t timeout_us : {0ull, (1ull << 40) + 1, ~0ull}) {
        const uint32_t id = create(0, 1);
        waiter_thread w;
        w.start(id, timeout_us);
        // The waiter must be counted in before the post. Otherwise the post could come first and
        // the wait would take the value without blocking at all.
        ASSERT_TRUE(wait_until([&] { return waiters_of(id) == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(w.done.load()) << timeout_us;
        EXPECT_EQ(sem_post(id, 1), 0);
        ASSERT_TRUE(wait_until([&] { return w.done.load(); })) << timeout_us;
        EXPECT_EQ(w.result.load(), 0) << timeout_us;
        EXPECT_EQ(value(id), 0);
    }
}

TEST_F(Lv2Semaphore, BlockedWaiterRunsThePumpOnItsOwnThreadAndKeepsWaiting)
{
    install_pump();
    const uint32_t id = create(0, 1);
    std::atomic<bool> done{false};
    std::atomic<int64_t> result{1};
    std::thread waiter([&] {
        // Marks this thread before it waits, so that pump runs on it are counted separately.
        t_is_waiter = true;
        result.store(sem_wait(id, 0, 3));
        done.store(true);
    });
    ASSERT_TRUE(wait_until([&] { return waiters_of(id) == 1; }));
    EXPECT_GE(s_wait_pump_calls.load(), 1u);

    host_event_set(&pump_event_);
    // The event is set once and must cause exactly one run. After the pause, the waiter must still
    // be blocked, because the value is still 0.
    ASSERT_TRUE(wait_until([&] { return g_pumps.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load()) << "the pump is no count: the waiter waits on";
    EXPECT_EQ(g_pumps_on_waiter.load(), 1u);

    // A pump that posts (as a graphics handler may) lets its own waiter through.
    g_pump_posts_to.store(id);
    host_event_set(&pump_event_);
    ASSERT_TRUE(wait_until([&] { return done.load(); }));
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    // The second run, the one that posted, was also on the waiting thread. The wait then took that
    // count itself, so the value is back at 0 and no waiter is left.
    EXPECT_EQ(g_pumps_on_waiter.load(), 2u);
    EXPECT_EQ(value(id), 0);
    EXPECT_EQ(waiters_of(id), 0);
}

TEST_F(Lv2Semaphore, DestroyIsRefusedWhileTheValueDoesNotCoverTheWaiters)
{
    const uint32_t id = create(0, 5);
    waiter_thread a, b;
    a.start(id, 0, 2);
    b.start(id, 0, 3);
    ASSERT_TRUE(wait_until([&] { return waiters_of(id) == 2; }));
    EXPECT_EQ(call(sys_semaphore_destroy, id), err(LV2_EBUSY));

    // A post whose wake-ups have not landed yet: value 1, two waiters.
    lv2_semaphore& s = g_sys_semaphores[id - 1];
    // Holding the critical section keeps both waiters from seeing the value set by hand. The
    // destroy below enters it again on this same thread.
    host_cs_enter(&s.cs);
    // One count for two waiters: one of them would be left without a count, so the destroy must
    // still be refused. The value goes back to 0 before the section is left, or a waiter would
    // take a count that was not posted.
    s.value = 1;
    EXPECT_EQ(call(sys_semaphore_destroy, id), err(LV2_EBUSY));
    s.value = 0;
    host_cs_leave(&s.cs);

    EXPECT_EQ(sem_post(id, 2), 0);
    ASSERT_TRUE(wait_until([&] { return a.done.load() && b.done.load(); }));
    EXPECT_EQ(a.result.load(), 0);
    EXPECT_EQ(b.result.load(), 0);
    EXPECT_EQ(call(sys_semaphore_destroy, id), 0);
}

TEST_F(Lv2Semaphore, DestroyWhileOneWaitsOnValueOneSendsItAwayBeforeTheSlotIsReused)
{
    const uint32_t id = create(0, 5);
    waiter_thread w;
    w.start(id, 0);
    ASSERT_TRUE(wait_until([&] { return waiters_of(id) == 1; }));

    // Value 1 covers the one waiter, so destroy succeeds while it is still in
    // the wait loop.
    lv2_semaphore& s = g_sys_semaphores[id - 1];
    // The section stays held from setting the value to the second create. The waiter cannot move
    // in that time, so the test sees the moment at which the semaphore is gone but its waiter has
    // not left yet.
    host_cs_enter(&s.cs);
    s.value = 1;
    EXPECT_EQ(call(sys_semaphore_destroy, id), 0);
    // Its slot is not handed out while that waiter may still touch it.
    const uint32_t other = create(0, 5);
    EXPECT_NE(other, id);
    host_cs_leave(&s.cs);

    ASSERT_TRUE(wait_until([&] { return w.done.load(); }));
    // The waiter answers LV2_ESRCH although the value was 1 when it was last blocked: on waking,
    // it must notice the destroy before it looks at the value.
    EXPECT_EQ(w.result.load(), err(LV2_ESRCH));
    EXPECT_EQ(call(sys_semaphore_trywait, id), err(LV2_ESRCH));

    // The new semaphore is untouched by the old waiter, and the slot comes back.
    EXPECT_EQ(sem_post(other, 1), 0);
    EXPECT_EQ(value(other), 1);
    EXPECT_EQ(waiters_of(other), 0);
    // Lowest-free allocation gives the old ID back now that the waiter has gone, and the value and
    // the waiter count start afresh.
    EXPECT_EQ(create(2, 5), id);
    EXPECT_EQ(value(id), 2);
    EXPECT_EQ(waiters_of(id), 0);
}

TEST_F(Lv2Semaphore, TimedWaiterOfADestroyedSemaphoreLeavesWithNoSuchObject)
{
    // A waiter that passed the ID check but meets a new incarnation takes
    // nothing from it.
    const uint32_t id = create(0, 5);
    waiter_thread w;
    // The 2 second limit is not meant to be reached. LV2_ETIMEDOUT here would mean that the waiter
    // missed the destroy and sat out its time.
    w.start(id, 2000000);
    ASSERT_TRUE(wait_until([&] { return waiters_of(id) == 1; }));
    lv2_semaphore& s = g_sys_semaphores[id - 1];
    host_cs_enter(&s.cs);
    s.value = 1;
    EXPECT_EQ(call(sys_semaphore_destroy, id), 0);
    host_cs_leave(&s.cs);
    ASSERT_TRUE(wait_until([&] { return w.done.load(); }));
    EXPECT_EQ(w.result.load(), err(LV2_ESRCH));
    // The departing waiter must have signed itself off from the slot. A count left above 0 would
    // mark the slot as still in use.
    EXPECT_EQ(s.lingering.load(), 0);
}

struct diag_case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::function<void(uint32_t id)> action;   // on a semaphore created with value 1, maximum 5
    std::string expected;                      // the whole of standard error
};

TEST_F(Lv2Semaphore, DiagnosticSwitchesWriteTheirLines)
{
    // Sets the instruction address as well, because the wait line with thread IDs prints it next
    // to the link register.
    auto wait_ctx = [](uint32_t id, uint64_t timeout) {
        ppu_context ctx = PpuContextBuilder().r(3, id).r(4, timeout).lr(0x00012340).thread(9).build();
        ctx.cia = 0x00010200;
        return sys_semaphore_wait(&ctx);
    };
    auto post_ctx = [](uint32_t id, int32_t count) {
        ppu_context ctx = PpuContextBuilder().r(3, id).r(4, arg(count)).lr(0x00012340).thread(9).build();
        return sys_semaphore_post(&ctx);
    };
    // The comparison covers all of standard error, so an extra line fails a case just as a missing
    // one does. Codes are printed as signed decimals: -2147418101 is 0x8001000B for the timeout
    // and -2147418107 is 0x80010005 for the unknown ID. Wait and post lines come before the ID is
    // checked, so they appear for bad IDs too.
    const std::vector<diag_case> cases = {
        {"default post", {}, [&](uint32_t id) { post_ctx(id, 2); },
         "[WAKE] semaphore_post(sem=1 count=2)\n"},
        {"SEMTID post", {{"SEMTID", "1"}}, [&](uint32_t id) { post_ctx(id, 2); },
         "[WAKE tid=9] semaphore_post(sem=1 count=2)\n"},
        {"SEMTID wait", {{"SEMTID", "1"}}, [&](uint32_t id) { wait_ctx(id, 0); },
         "[WAIT tid=9] semaphore_wait(sem=1 timeout=0 cia=0x00010200 lr=0x00012340)\n"},
        {"verbose wait", {{"PS3_VERBOSE", "1"}}, [&](uint32_t id) { wait_ctx(id, 77); },
         "[WAIT] semaphore_wait(sem=1 timeout=77)\n"},
        {"verbose wait, timeout above 2^40", {{"PS3_VERBOSE", "yes"}},
         [&](uint32_t id) { wait_ctx(id, (1ull << 40) + 1); }, "[WAIT] semaphore_wait(sem=1 timeout=0)\n"},
        {"SEM_WAITDBG", {{"SEM_WAITDBG", ""}}, [&](uint32_t id) { wait_ctx(id, 0); }, "[sem] wait(id=1) tid=9\n"},
        {"SEM_ERRDBG",
         {{"SEM_ERRDBG", "1"}},
         [&](uint32_t id) {
             // Takes the one count the semaphore was created with. The next wait therefore finds 0
             // and runs into its 1 us timeout.
             wait_ctx(id, 0);     // success: no line
             wait_ctx(id, 1);     // timed out
             wait_ctx(200, 0);    // no such semaphore
         },
         "[sem] wait(sem=1) -> -2147418101\n[sem] wait(sem=200) -> -2147418107\n"},
        {"PS3_SEMTRACE", {{"PS3_SEMTRACE", "1"}, {"SEMTID", "1"}}, [&](uint32_t id) { post_ctx(id, 5); },
         "[WAKE tid=9] semaphore_post(sem=1 count=5)\n[SEMTRACE] post OVERFLOW id=1 value=1+5 > max=5\n"},
        {"bad IDs without SEM_BADID", {{"SEMTID", "1"}},
         [&](uint32_t) {
             wait_ctx(257, 0);
             ppu_context ctx = PpuContextBuilder().r(3, 0).build();
             sys_semaphore_trywait(&ctx);
         },
         "[WAIT tid=9] semaphore_wait(sem=257 timeout=0 cia=0x00010200 lr=0x00012340)\n"},
        {"SEM_BADID",
         {{"SEM_BADID", "1"}, {"SEMTID", "1"}},
         [&](uint32_t) {
             ppu_context ctx = PpuContextBuilder().r(3, 257).lr(0x00012340).thread(9).build();
             ctx.gpr[9] = 0x10000;                  // reported: inside 0x10000..0x1FFFFFFF
             ctx.gpr[10] = 0xFFFFFFFF1FFFFFFFull;   // reported: low 32 bits inside
             ctx.gpr[11] = 0xFFFF;                  // not reported
             ctx.gpr[12] = 0x20000000;              // not reported
             sys_semaphore_wait(&ctx);
             sys_semaphore_trywait(&ctx);   // same ID and link register: already reported
             ctx.lr = 0x00012344;
             ctx.gpr[3] = 0;
             sys_semaphore_trywait(&ctx);
             ctx.gpr[3] = 300;
             sys_semaphore_post(&ctx);
             sys_semaphore_post(&ctx);
         },
         "[WAIT tid=9] semaphore_wait(sem=257 timeout=0 cia=0x00000000 lr=0x00012340)\n"
         "[sem-badid] wait id=257 lr=0x00012340 tid=9 regs: r9=0x00010000 r10=0x1FFFFFFF\n"
         "[sem-badid] trywait id=0 lr=0x00012344 tid=9 regs: r9=0x00010000 r10=0x1FFFFFFF\n"
         "[WAKE tid=9] semaphore_post(sem=300 count=0)\n"
         "[sem-badid] post id=300 lr=0x00012344 tid=9 regs: r9=0x00010000 r10=0x1FFFFFFF\n"
         "[WAKE tid=9] semaphore_post(sem=300 count=0)\n"},
    };
    for (const diag_case& c : cases) {
        EnvGuard guard;
        for (const auto& [name, value] : c.env)
            guard.set(name, value);
        // Comes after the switches are set and before the create, so that the new semaphore is ID
        // 1, the number the actions and expected lines use.
        reset_switches();
        ASSERT_EQ(call(sys_semaphore_create, 0, 0, 1, 5), 0);   // ID 1; its create line is not captured
        log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { c.action(1); });
        EXPECT_EQ(log.err, c.expected) << c.name;
    }
}

TEST_F(Lv2Semaphore, BadIdPairsBeyondThirtyTwoAreReportedEveryTime)
{
    env_.set("SEM_BADID", "1");
    reset_switches();
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // 34 different IDs with one link register make 34 pairs, each tried twice. The first 32
        // are remembered and give one line each. The last two find no room and give two each,
        // which makes 36 lines.
        for (uint32_t i = 0; i < 34; ++i) {
            ppu_context ctx = PpuContextBuilder().r(3, 1000 + i).lr(0x20000).build();
            sys_semaphore_trywait(&ctx);
            sys_semaphore_trywait(&ctx);
        }
    });
    size_t lines = 0;
    for (char ch : log.err)
        lines += ch == '\n';
    EXPECT_EQ(lines, 32u + 2u * 2u) << "32 remembered once each, the two after them twice";
}

TEST_F(Lv2Semaphore, CountsSurviveContention)
{
    // Producers post 1 or 2 at a time (retrying when the maximum is reached);
    // consumers, some with generous timeouts, take exactly what was posted.
    constexpr int kProducers = 3, kConsumers = 4, kTakes = 600;
    // A maximum of 16 against 4 * 600 = 2400 counts in all forces the producers to run into the
    // limit again and again, so refused posts are part of the test.
    const uint32_t id = create(0, 16);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&, c] {
            for (int i = 0; i < kTakes; ++i)
                if (sem_wait(id, (c & 1) ? 5000000 : 0, static_cast<uint64_t>(10 + c)) != 0)
                    failures.fetch_add(1);
        });
    std::atomic<int> left{kConsumers * kTakes};
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (;;) {
                int n = left.load();
                const int want = (p & 1) ? 2 : 1;
                if (n <= 0)
                    break;
                // Keeps the last claim from going below zero: with 1 left, a producer that wants 2
                // takes 1. An extra count would stay in the value and fail the final check.
                const int take = std::min(n, want);
                // Each share is claimed before it is posted, so the producers post 2400 between
                // them and no more. When another thread was quicker, or the weak exchange fails
                // for no reason, the loop reads the rest anew.
                if (!left.compare_exchange_weak(n, n - take))
                    continue;
                // A refused post changes nothing, so the same amount can be posted again until the
                // consumers have made room.
                while (sem_post(id, take) == err(LV2_EBUSY))
                    std::this_thread::yield();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(value(id), 0);
    EXPECT_EQ(waiters_of(id), 0);
}

} // namespace
