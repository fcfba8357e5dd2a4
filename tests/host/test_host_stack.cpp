#include "runtime/host/host_stack.h"
#include "runtime/host/host_thread.h"

#include <gtest/gtest.h>

namespace {

struct probe {
    uint64_t left;
    uintptr_t low;
};

TEST(HostStack, ThreadsSeeTheStackTheyReserved)
{
    probe p{};
    host_thread_options opt;
    opt.stack_size = 1 << 20;
    host_thread* t = host_thread_create(
        [](void* arg) {
            probe* p = static_cast<probe*>(arg);
            p->left = host_stack_left();
            p->low = host_stack_low();
        },
        &p, opt);
    ASSERT_NE(t, nullptr);
    host_thread_join(t, -1);
    host_thread_close(t);
    EXPECT_NE(p.low, 0u);
    EXPECT_GT(p.left, 512u * 1024);
    EXPECT_LT(p.left, 2u << 20);   // the reservation plus its TLS headroom
    // The main test thread has a stack too, and a deeper frame has less of it.
    const uint64_t here = host_stack_left();
    EXPECT_GT(here, 64u * 1024);
    EXPECT_NE(here, UINT64_MAX);
}

} // namespace
