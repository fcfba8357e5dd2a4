// Thread holds for the profiler: a held thread stops until it is released and
// its registers point into its own code and stack; threads that do not exist
// are not held; the safe read stops at the first unreadable byte; the thread
// list names the calling thread.
#include "runtime/host/host_thread_suspend.h"

#include "runtime/host/host_thread.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

std::atomic<bool> s_stop{false};
std::atomic<uint64_t> s_tid{0};
std::atomic<uint64_t> s_spins{0};
std::atomic<uintptr_t> s_stack{0};

__attribute__((noinline)) void count_here()
{
    while (!s_stop.load(std::memory_order_acquire)) {
        s_spins.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::yield();
    }
}

void counter(void*)
{
    int local = 0;
    s_stack.store(reinterpret_cast<uintptr_t>(&local));
    s_tid.store(host_thread_current_id());
    count_here();
}

TEST(HostThreadHold, AHeldThreadStopsUntilReleasedAndItsRegistersAreItsOwn)
{
    s_stop.store(false);
    s_tid.store(0);
    host_thread* t = host_thread_create(counter, nullptr, host_thread_options{});
    ASSERT_NE(t, nullptr);
    while (s_tid.load() == 0 || s_spins.load() == 0)
        std::this_thread::yield();
    for (int round = 0; round < 20; ++round) {
        host_thread_regs regs{};
        ASSERT_TRUE(host_thread_hold(s_tid.load(), &regs, 1000)) << round;
        const uint64_t before = s_spins.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(s_spins.load(), before) << "a held thread does not run";
        // The interrupted stack pointer lies just below the thread's first frame.
        EXPECT_LT(regs.sp, s_stack.load());
        EXPECT_GT(regs.sp, s_stack.load() - (1u << 20));
        EXPECT_NE(regs.ip, 0u);
        host_thread_release();
        while (s_spins.load() == before)
            std::this_thread::yield();
    }
    s_stop.store(true);
    host_thread_join(t, -1);
    host_thread_close(t);
}

TEST(HostThreadHold, NoHoldOfAThreadThatDoesNotExistAndReleaseWithoutHoldIsHarmless)
{
    host_thread_regs regs{};
    EXPECT_FALSE(host_thread_hold(0x7FFFFFF0, &regs, 50));
    EXPECT_FALSE(host_thread_hold(0, &regs, 50));
    EXPECT_FALSE(host_thread_hold(host_thread_current_id(), nullptr, 50));
    EXPECT_FALSE(host_thread_hold(host_thread_current_id(), &regs, 50)) << "never the calling thread";
    host_thread_release();
}

TEST(HostThreadHold, SafeReadStopsAtTheFirstUnreadableByte)
{
    const uint64_t words[4] = {1, 2, 3, 4};
    uint64_t out[4] = {};
    EXPECT_EQ(host_read_safe(reinterpret_cast<uintptr_t>(words), out, sizeof out), sizeof out);
    EXPECT_EQ(out[3], 4u);
    EXPECT_EQ(host_read_safe(16, out, 8), 0u) << "the null page is never readable";
    EXPECT_EQ(host_read_safe(UINTPTR_MAX - 3, out, 8), 0u) << "a range that wraps";
}

TEST(HostThreadHold, ThreadListHoldsTheCallingThread)
{
    uint64_t tids[256];
    const uint32_t n = host_thread_list(tids, 256);
    ASSERT_GT(n, 0u);
    bool self = false;
    for (uint32_t i = 0; i < n; ++i)
        self |= tids[i] == host_thread_current_id();
    EXPECT_TRUE(self);
}

// A forked child's thread has its own id, not its parent's cached one (a
// sampler in a child would otherwise hold itself).
TEST(HostThreadHold, AForkedChildKnowsItsOwnThreadId)
{
    const uint64_t parent = host_thread_current_id();
    const log_capture_child child = log_capture_run_child([&] {
        uint64_t tids[64];
        const uint32_t n = host_thread_list(tids, 64);
        bool listed = false;
        for (uint32_t i = 0; i < n; ++i)
            listed |= tids[i] == host_thread_current_id();
        return listed && host_thread_current_id() != parent ? 0 : 1;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0);
}

} // namespace
