// Host fibers: switches in both directions keep each side's registers, control
// words and stack; fibers chain, end and are released; stacks commit on touch
// and sit above a guard page.
#include "runtime/host/host_fiber.h"
#include "runtime/host/host_vm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>
#include <xmmintrin.h>

namespace {

// Shared by the thread and the fiber without a lock: both run on one thread, and one of them
// stands still in a switch while the other runs.
struct ping_pong {
    host_fiber* home = nullptr;
    host_fiber* self = nullptr;
    int rounds = 0;
    std::vector<int> trace;
};

// Never returns. Each resume continues after the switch, and the fiber is still suspended there
// when the test deletes it.
void ping_pong_body(void* arg)
{
    auto* p = static_cast<ping_pong*>(arg);
    for (int i = 0;; ++i) {
        // The thread pushes the even numbers and the fiber the odd ones: in round 3 they push 6
        // and then 7, so a switch that is lost or doubled breaks the run 0 to 1999.
        p->trace.push_back(2 * i + 1);
        host_fiber_switch(p->home);
    }
}

TEST(HostFiber, PingPongKeepsBothSidesInStep)
{
    ping_pong p;
    p.home = host_fiber_convert_thread();
    ASSERT_NE(p.home, nullptr);
    EXPECT_EQ(host_fiber_convert_thread(), p.home) << "one thread fiber per thread";
    EXPECT_TRUE(host_fiber_is_thread(p.home));
    // A size of 0 asks for the default stack. The fiber holds the address of p, so p has to
    // outlive it.
    p.self = host_fiber_create(0, ping_pong_body, &p);
    ASSERT_NE(p.self, nullptr);
    EXPECT_FALSE(host_fiber_is_thread(p.self));
    for (int i = 0; i < 1000; ++i) {
        p.trace.push_back(2 * i);
        host_fiber_switch(p.self);
        EXPECT_EQ(host_fiber_current(), p.home);
    }
    ASSERT_EQ(p.trace.size(), 2000u);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(p.trace[i], i);
    host_fiber_delete(p.self);
}

TEST(HostFiber, AThreadIsNoFiberUntilConverted)
{
    // A new thread is used because the test thread may already have been converted by an earlier
    // test.
    std::thread t([] {
        EXPECT_EQ(host_fiber_current(), nullptr);
        host_fiber* f = host_fiber_convert_thread();
        EXPECT_EQ(host_fiber_current(), f);
    });
    t.join();
}

// The fiber changes its own rounding and keeps callee-saved values in locals
// across switches; neither leaks to the thread, which does the same.
struct control_words {
    host_fiber* home;
    unsigned fiber_csr_seen = 0;
    uint16_t fiber_cw_seen = 0;
    long sum = 0;
};

// Reads the x87 control word, which is separate from the SSE control register read by _mm_getcsr,
// so each needs its own check.
uint16_t fpu_cw()
{
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_fpu_cw(uint16_t cw)
{
    asm volatile("fldcw %0" : : "m"(cw));
}

void control_word_body(void* arg)
{
    auto* c = static_cast<control_words*>(arg);
    // Bits 13 and 14 select the SSE rounding mode, and both set means toward zero. Bits 10 and 11
    // do the same in the x87 word on the next line.
    _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x6000u);   // round toward zero
    set_fpu_cw(static_cast<uint16_t>((fpu_cw() & ~0x0C00u) | 0x0C00u));
    // Being volatile, the three are read again from the fiber's own stack after each resume; their
    // sum of 66 shows that the stack survived the switches.
    volatile long a = 11, b = 22, d = 33;
    // The first entry switches away before recording anything, so the seen fields are filled from
    // the second switch onwards.
    for (;;) {
        host_fiber_switch(c->home);
        c->fiber_csr_seen = _mm_getcsr();
        c->fiber_cw_seen = fpu_cw();
        c->sum = a + b + d;
    }
}

TEST(HostFiber, EachSideKeepsItsFloatingPointControlWordsAndRegisters)
{
    control_words c{host_fiber_convert_thread()};
    // Read before the first switch, as the values the thread must find again each time it comes
    // back.
    const unsigned csr = _mm_getcsr();
    const uint16_t cw = fpu_cw();
    host_fiber* f = host_fiber_create(0x10000, control_word_body, &c);
    ASSERT_NE(f, nullptr);
    volatile long x = 5, y = 7;
    // The first round lets the fiber set its control words, and the other two let it report them
    // after a resume.
    for (int i = 0; i < 3; ++i) {
        host_fiber_switch(f);
        EXPECT_EQ(_mm_getcsr(), csr);
        EXPECT_EQ(fpu_cw(), cw);
        EXPECT_EQ(x + y, 12);
    }
    EXPECT_EQ(c.fiber_csr_seen & 0x6000u, 0x6000u);
    EXPECT_EQ(c.fiber_cw_seen & 0x0C00u, 0x0C00u);
    EXPECT_EQ(c.sum, 66);
    host_fiber_delete(f);
}

// Three fibers hand on to each other directly and the last one finishes.
struct relay {
    host_fiber* home;
    host_fiber* next[3];
    std::vector<int> order;
};
// Tells one shared body which place in the chain it is running as.
struct relay_leg {
    relay* r;
    int index;
};

// Legs 0 and 1 hand on to the next leg and stay suspended, while leg 2 finishes by going home. A
// suspended leg that is resumed later records 10 plus its index and then finishes too.
void relay_body(void* arg)
{
    auto* leg = static_cast<relay_leg*>(arg);
    leg->r->order.push_back(leg->index);
    if (leg->index < 2)
        host_fiber_switch(leg->r->next[leg->index + 1]);
    else
        host_fiber_exit_to(leg->r->home);
    // The first two are resumed once more by the test before they are released.
    leg->r->order.push_back(10 + leg->index);
    host_fiber_exit_to(leg->r->home);
}

TEST(HostFiber, FibersChainAndEndBySwitchingAwayForTheLastTime)
{
    relay r{host_fiber_convert_thread(), {}, {}};
    relay_leg legs[3] = {{&r, 0}, {&r, 1}, {&r, 2}};
    // All three are created before the first runs, because each leg looks up its successor in
    // r.next.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(r.next[i] = host_fiber_create(0, relay_body, &legs[i]), nullptr);
    // Comes back when leg 2 exits to home, not when leg 0 does anything further; legs 0 and 1 are
    // still suspended at that point.
    host_fiber_switch(r.next[0]);
    EXPECT_EQ(r.order, (std::vector<int>{0, 1, 2}));
    // Leg 1 is resumed before leg 0, hence 11 before 10 in the order below.
    host_fiber_switch(r.next[1]);
    host_fiber_switch(r.next[0]);
    EXPECT_EQ(r.order, (std::vector<int>{0, 1, 2, 11, 10}));
    for (host_fiber* f : r.next)
        host_fiber_delete(f);
}

TEST(HostFiberDeath, ResumingAFinishedFiberEndsTheProcess)
{
    // This style runs the test again in a freshly started process instead of carrying on in a bare
    // fork, which matters in a binary whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first switch lets the fiber finish and the second resumes it; the process must then end
    // with the quoted text on stderr.
    EXPECT_DEATH(
        {
            struct once {
                host_fiber* home;
            } o{host_fiber_convert_thread()};
            host_fiber* f = host_fiber_create(0, [](void* a) { host_fiber_exit_to(static_cast<once*>(a)->home); }, &o);
            host_fiber_switch(f);
            host_fiber_switch(f);
        },
        "finished fiber was resumed");
}

// A fiber's stack is reserved whole, commits as it is touched, and has a guard
// page below it; exceptions unwind within it.
struct deep {
    host_fiber* home;
    uint64_t touched = 0;
    bool caught = false;
};

// Uses stack by recursion, 16 KiB of buffer per call, and returns the total. For 3 MiB it goes 192
// calls deep and returns 192 * 16384 = 3145728. The addition after the inner call keeps every
// frame alive until the deepest one returns.
uint64_t touch_deep(volatile uint8_t* buf, uint64_t left)
{
    // Volatile keeps the two writes, and with them the touched stack, from being optimized away.
    volatile uint8_t page[16384];
    page[0] = 1;
    page[sizeof page - 1] = 2;
    (void)buf;
    if (left <= sizeof page)
        return sizeof page;
    return sizeof page + touch_deep(page, left - sizeof page);
}

void deep_body(void* arg)
{
    auto* d = static_cast<deep*>(arg);
    // 3 MiB out of a 4 MiB stack leaves room for what the frames need beyond their buffers.
    d->touched = touch_deep(nullptr, 3u << 20);
    try {
        throw std::runtime_error("in a fiber");
    } catch (const std::runtime_error&) {
        d->caught = true;
    }
    host_fiber_exit_to(d->home);
}

TEST(HostFiber, StackIsFourMiBAboveAGuardPageAndCommitsOnTouch)
{
    deep d{host_fiber_convert_thread()};
    host_fiber* f = host_fiber_create(0, deep_body, &d);
    ASSERT_NE(f, nullptr);
    void* base = nullptr;
    uint64_t size = 0;
    host_fiber_stack_of(f, &base, &size);
    const uint64_t page = host_vm_page_size();
    // The reported range includes the guard page at its low end, so the usable stack begins one
    // page above base.
    EXPECT_EQ(size, HOST_FIBER_DEFAULT_STACK + page);
    EXPECT_FALSE(host_vm_allows(base, page, false)) << "guard page";
    EXPECT_TRUE(host_vm_allows(static_cast<uint8_t*>(base) + page, HOST_FIBER_DEFAULT_STACK, true));
    // The range leaves out the top two pages, since the stack grows down from there and the first
    // frame is already in place.
    EXPECT_FALSE(host_vm_touched(static_cast<uint8_t*>(base) + page, HOST_FIBER_DEFAULT_STACK - 2 * page))
        << "nothing but the first frame is committed before the fiber runs";
    host_fiber_switch(f);
    EXPECT_GE(d.touched, 3u << 20);
    EXPECT_TRUE(d.caught);
    host_fiber_delete(f);

    // Created but never switched to, as 64 KiB could not hold the 3 MiB that deep_body uses. It
    // also shows that a fiber that never ran can be deleted.
    host_fiber* small = host_fiber_create(1, deep_body, &d);
    host_fiber_stack_of(small, &base, &size);
    EXPECT_EQ(size, 0x10000 + page) << "at least 64 KiB";
    host_fiber_delete(small);
    EXPECT_EQ(host_fiber_create(0, nullptr, nullptr), nullptr);
}

TEST(HostFiber, ManyFibersComeAndGoOnOneThread)
{
    struct count {
        host_fiber* home;
        int runs = 0;
    } c{host_fiber_convert_thread()};
    // Each fiber finishes and is deleted before the next is created, so the loop holds one 64 KiB
    // stack at a time.
    for (int i = 0; i < 2000; ++i) {
        host_fiber* f = host_fiber_create(
            0x10000,
            [](void* a) {
                auto* k = static_cast<count*>(a);
                ++k->runs;
                host_fiber_exit_to(k->home);
            },
            &c);
        ASSERT_NE(f, nullptr);
        host_fiber_switch(f);
        host_fiber_delete(f);
    }
    EXPECT_EQ(c.runs, 2000);
}

} // namespace
