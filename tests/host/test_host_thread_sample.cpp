// Stack samples of another thread: a thread spinning in a known function is
// sampled inside it; a thread that does not exist gives no sample.
#include "runtime/host/host_thread_sample.h"

#include "runtime/host/host_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

std::atomic<bool> s_stop{false};
std::atomic<uint64_t> s_tid{0};

// Yields as it spins: a sanitizer runtime delivers signals at such calls.
__attribute__((noinline)) void spin_here()
{
    while (!s_stop.load(std::memory_order_acquire))
        std::this_thread::yield();
}

void spinner(void*)
{
    s_tid.store(host_thread_current_id());
    spin_here();
}

TEST(HostThreadSample, ASpinningThreadIsSampledInsideItsFunction)
{
    s_stop.store(false);
    s_tid.store(0);
    host_thread_options opt;
    host_thread* t = host_thread_create(spinner, nullptr, opt);
    ASSERT_NE(t, nullptr);
    while (s_tid.load() == 0)
        ;
    uintptr_t frames[32];
    const uint32_t n = host_thread_sample_stack(s_tid.load(), frames, 32, 1000);
    s_stop.store(true);
    host_thread_join(t, -1);
    host_thread_close(t);
    ASSERT_GE(n, 2u);
    // Among the innermost frames is a return into spin_here (within a few
    // hundred bytes of its start).
    const uintptr_t fn = reinterpret_cast<uintptr_t>(&spin_here);
    bool in_spin = false;
    for (uint32_t i = 0; i < n && i < 8; ++i)
        in_spin |= frames[i] >= fn && frames[i] < fn + 256;
    EXPECT_TRUE(in_spin);
}

TEST(HostThreadSample, NoSampleForAThreadThatDoesNotExist)
{
    uintptr_t frames[4];
    EXPECT_EQ(host_thread_sample_stack(0x7FFFFFF0, frames, 4, 50), 0u);
    EXPECT_EQ(host_thread_sample_stack(0, frames, 4, 50), 0u);
}

} // namespace
