#include "runtime/host/host_event.h"
#include "runtime/host/host_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// What a test thread reports back.
struct probe {
    std::atomic<int> runs{0};
    std::atomic<uint64_t> tid{0};
    std::atomic<bool> started{false};   // tid, name and named are filled in
    host_event go{};   // auto-reset; the thread waits on it when `hold` is set
    bool hold = false;
    char name[80] = {};
    bool named = false;
};

void probe_main(void* arg)
{
    auto* p = static_cast<probe*>(arg);
    p->tid = host_thread_current_id();
    p->named = host_thread_name_of(p->tid, p->name, sizeof p->name);
    p->started = true;
    if (p->hold)
        host_event_wait(&p->go, -1);
    p->runs.fetch_add(1);
}

std::string kernel_name(uint64_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string s;
    std::getline(f, s);
    return s;
}

}  // namespace

TEST(HostThread, RunsJoinsWithTimeoutAndKeepsTheHandle)
{
    probe p;
    p.hold = true;
    host_thread* t = host_thread_create(probe_main, &p, {});
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(host_thread_join(t, 0));
    EXPECT_FALSE(host_thread_join(t, 5000));
    host_event_set(&p.go);
    EXPECT_TRUE(host_thread_join(t, -1));
    EXPECT_TRUE(host_thread_join(t, 0));   // the handle stays valid after the end
    EXPECT_EQ(p.runs, 1);
    EXPECT_EQ(host_thread_id(t), p.tid.load());
    EXPECT_NE(p.tid.load(), host_thread_current_id());
    EXPECT_FALSE(p.named);
    host_thread_close(t);
}

TEST(HostThread, SuspendedThreadWaitsAtItsGate)
{
    probe p;
    host_thread_options opt;
    opt.start_suspended = true;
    host_thread* t = host_thread_create(probe_main, &p, opt);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(host_thread_id(t), 0u);   // it exists and has an id before it runs
    pause_ms(20);
    EXPECT_EQ(p.runs, 0);
    EXPECT_FALSE(host_thread_join(t, 2000));
    host_thread_resume(t);
    host_thread_resume(t);   // a second resume changes nothing
    EXPECT_TRUE(host_thread_join(t, -1));
    EXPECT_EQ(p.runs, 1);
    host_thread_close(t);
}

namespace {

// Frames of 1 MiB, far past what a default thread stack holds.
int dig(int depth)
{
    volatile char frame[1 << 20];
    frame[0] = static_cast<char>(depth);
    frame[sizeof frame - 1] = static_cast<char>(depth);
    int below = depth > 0 ? dig(depth - 1) : 0;
    return frame[0] + frame[sizeof frame - 1] + below;
}

struct deep_probe {
    std::atomic<bool> ok{false};
};

void deep_main(void* arg)
{
    auto* p = static_cast<deep_probe*>(arg);
    (void)dig(24);
    // And the far end of the reservation, just above the guard.
    volatile char here = 0;
    auto* deep = reinterpret_cast<volatile char*>(reinterpret_cast<uintptr_t>(&here) - (250u << 20));
    *deep = 1;
    p->ok = *deep == 1 && here == 0;
}

}  // namespace

TEST(HostThread, QuarterGigabyteStacksStartAndReachTheirFarEnd)
{
    // Four 256 MiB stacks at once: only what each thread touches gets committed.
    constexpr int n = 4;
    deep_probe probes[n];
    host_thread* ts[n];
    host_thread_options opt;
    opt.stack_size = 256ull << 20;
    opt.start_suspended = true;
    for (int i = 0; i < n; ++i) {
        ts[i] = host_thread_create(deep_main, &probes[i], opt);
        ASSERT_NE(ts[i], nullptr);
    }
    for (host_thread* t : ts)
        host_thread_resume(t);
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(host_thread_join(ts[i], -1));
        EXPECT_TRUE(probes[i].ok);
        host_thread_close(ts[i]);
    }
}

namespace {

void small_stack_main(void* arg)
{
    volatile char frame[48 << 10];   // most of a 64 KiB stack
    frame[0] = 1;
    frame[sizeof frame - 1] = 2;
    static_cast<std::atomic<int>*>(arg)->store(frame[0] + frame[sizeof frame - 1]);
}

}  // namespace

// The stack size is what the thread gets to use, whatever the C library keeps at its top.
TEST(HostThread, SmallStackHoldsWhatWasAskedFor)
{
    std::atomic<int> seen{0};
    host_thread_options opt;
    opt.stack_size = 64u << 10;
    host_thread* t = host_thread_create(small_stack_main, &seen, opt);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(host_thread_join(t, -1));
    host_thread_close(t);
    EXPECT_EQ(seen, 3);
}

TEST(HostThread, RegistryKeepsLongNamesTheKernelGetsFifteen)
{
    probe p;
    p.hold = true;
    const char* long_name = "PPU[0x1000012] audio decoder worker";   // 35 characters
    host_thread_options opt;
    opt.name = long_name;
    host_thread* t = host_thread_create(probe_main, &p, opt);
    ASSERT_NE(t, nullptr);
    uint64_t tid = host_thread_id(t);
    for (int i = 0; i < 1000 && !p.started; ++i)
        pause_ms(1);
    ASSERT_TRUE(p.started);
    EXPECT_TRUE(p.named);
    EXPECT_STREQ(p.name, long_name);
    EXPECT_EQ(kernel_name(tid), std::string(long_name, 15));

    char small[8];
    EXPECT_TRUE(host_thread_name_of(tid, small, sizeof small));
    EXPECT_STREQ(small, "PPU[0x1");
    EXPECT_FALSE(host_thread_name_of(tid, nullptr, 8));
    EXPECT_FALSE(host_thread_name_of(tid, small, 0));

    host_event_set(&p.go);
    EXPECT_TRUE(host_thread_join(t, -1));
    // A finished thread's id may be reused: its name is gone.
    char buf[64];
    EXPECT_FALSE(host_thread_name_of(tid, buf, sizeof buf));
    host_thread_close(t);
}

TEST(HostThread, SetNameRenamesTruncatesAndClears)
{
    std::thread([] {
        uint64_t me = host_thread_current_id();
        char buf[80];
        EXPECT_FALSE(host_thread_name_of(me, buf, sizeof buf));
        host_thread_set_name("first");
        host_thread_set_name("second name for this thread");
        ASSERT_TRUE(host_thread_name_of(me, buf, sizeof buf));
        EXPECT_STREQ(buf, "second name for this thread");
        EXPECT_EQ(kernel_name(me), "second name for");

        std::string too_long(100, 'x');
        host_thread_set_name(too_long.c_str());
        ASSERT_TRUE(host_thread_name_of(me, buf, sizeof buf));
        EXPECT_EQ(std::strlen(buf), static_cast<size_t>(HOST_THREAD_NAME_MAX));

        host_thread_set_name(nullptr);
        EXPECT_FALSE(host_thread_name_of(me, buf, sizeof buf));
    }).join();
}

TEST(HostThread, ClosedRunningThreadGoesOn)
{
    probe p;
    p.hold = true;
    host_thread* t = host_thread_create(probe_main, &p, {});
    ASSERT_NE(t, nullptr);
    host_thread_close(t);
    EXPECT_FALSE(host_thread_reap_closed(0)) << "still held at its event";
    host_event_set(&p.go);
    EXPECT_TRUE(host_thread_reap_closed(5'000'000)) << "ended and released";
    EXPECT_EQ(p.runs, 1);
    // Later creates and closes reap its stack; this one must not trip over it.
    probe q;
    host_thread* u = host_thread_create(probe_main, &q, {});
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(host_thread_join(u, -1));
    host_thread_close(u);
}

TEST(HostThread, ManyShortThreadsStartAndEnd)
{
    constexpr int n = 64;
    std::vector<probe> probes(n);
    std::vector<host_thread*> ts;
    for (int i = 0; i < n; ++i) {
        host_thread_options opt;
        opt.stack_size = (i % 2) ? 64ull << 10 : 0;   // the smallest stack, and the default
        ts.push_back(host_thread_create(probe_main, &probes[i], opt));
        EXPECT_NE(ts.back(), nullptr);
    }
    for (int i = 0; i < n; ++i) {
        if (!ts[i])
            continue;
        EXPECT_TRUE(host_thread_join(ts[i], -1));
        host_thread_close(ts[i]);
        EXPECT_EQ(probes[i].runs, 1);
    }
}
