/*
 * Tests the fault layer by causing real faults and breakpoints and watching who gets them.
 * Handlers run in list order until one resumes; if all continue the search, the unhandled filter
 * runs, and if that passes too, the signal kills the process. Most handlers record what they saw
 * in one global log, which the fixture resets and gives a freshly protected page to hit. Handlers
 * and the filter stay registered across tests, so each test's additions must be removed again.
 * Fatal outcomes run in child processes, judged by the killing signal and the text on stderr.
 */
#include "runtime/host/host_console.h"
#include "runtime/host/host_signal.h"
#include "runtime/host/host_vm.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// What the handlers saw; plain atomics, since they run inside the signal.
struct fault_log {
    std::atomic<int> count{0};
    // One letter for each call, in the order the handlers ran.
    char order[16] = {};
    host_fault last{};
    uint8_t* guard = nullptr;   // the protected page
    uint64_t page = 0;
};
fault_log g_log;

void log_call(char who, const host_fault& f)
{
    int i = g_log.count.fetch_add(1);
    // The sixteenth byte is never written, so order stays a terminated string however many calls
    // arrive.
    if (i < 15)
        g_log.order[i] = who;
    g_log.last = f;
}

// True for an access violation inside the half-open range of the guard page; its first byte
// counts, the byte just after it does not.
bool fault_on_guard(const host_fault& f)
{
    return f.kind == host_fault_kind::access_violation && f.address >= reinterpret_cast<uintptr_t>(g_log.guard) &&
           f.address < reinterpret_cast<uintptr_t>(g_log.guard) + g_log.page;
}

// Opens the page before resuming, because resuming runs the faulting instruction again: with the
// page still closed it would fault without end. Any other fault is passed on.
host_fault_action unprotect_guard(const host_fault& f)
{
    log_call('U', f);
    if (!fault_on_guard(f))
        return HOST_FAULT_CONTINUE_SEARCH;
    host_vm_protect(g_log.guard, g_log.page, HOST_VM_READWRITE);
    return HOST_FAULT_RESUME;
}

host_fault_action pass_a(const host_fault& f)
{
    log_call('A', f);
    return HOST_FAULT_CONTINUE_SEARCH;
}

host_fault_action pass_b(const host_fault& f)
{
    log_call('B', f);
    return HOST_FAULT_CONTINUE_SEARCH;
}

// Does the same as unprotect_guard but logs 'F', so the order string tells a call as filter from a
// call as handler.
host_fault_action filter_unprotect(const host_fault& f)
{
    log_call('F', f);
    if (!fault_on_guard(f))
        return HOST_FAULT_CONTINUE_SEARCH;
    host_vm_protect(g_log.guard, g_log.page, HOST_VM_READWRITE);
    return HOST_FAULT_RESUME;
}

host_fault_action resume_breakpoint(const host_fault& f)
{
    if (f.kind != host_fault_kind::breakpoint)
        return HOST_FAULT_CONTINUE_SEARCH;
    log_call('T', f);
    return HOST_FAULT_RESUME;
}

host_fault_action skip_ud2(const host_fault& f)
{
    if (f.kind != host_fault_kind::illegal_instruction)
        return HOST_FAULT_CONTINUE_SEARCH;
    log_call('I', f);
    // ud2 is two bytes long. Resuming at the unchanged pc would raise the same fault again.
    host_fault_set_resume_pc(f, f.pc + 2);
    return HOST_FAULT_RESUME;
}

void say(const char* text)
{
    // Goes straight to the descriptor, since buffered stdio must not be used inside a signal
    // handler.
    host_raw_write(HOST_STDERR, text, std::strlen(text));
}

host_fault_action filter_reports_and_dies(const host_fault& f)
{
    if (f.code == HOST_FAULT_CODE_ACCESS_VIOLATION)
        say("filter: access violation\n");
    else if (f.code == HOST_FAULT_CODE_BREAKPOINT)
        say("filter: breakpoint\n");
    else
        say("filter: other\n");
    // Declining here leaves the fault unhandled, so the process dies by the signal, which the
    // death tests expect.
    return HOST_FAULT_CONTINUE_SEARCH;
}

host_fault_action handler_passes(const host_fault&)
{
    say("handler: passed\n");
    return HOST_FAULT_CONTINUE_SEARCH;
}

// Gives each test a page with no access, and afterwards unregisters the shared handlers and the
// filter. A test that adds a handler missing from the TearDown list has to remove it itself.
class HostSignal : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.count = 0;
        std::memset(g_log.order, 0, sizeof g_log.order);
        g_log.page = host_vm_page_size();
        g_log.guard = static_cast<uint8_t*>(host_vm_reserve(g_log.page, 0));
        ASSERT_NE(g_log.guard, nullptr);
        ASSERT_TRUE(host_vm_protect(g_log.guard, g_log.page, HOST_VM_NONE));
    }
    void TearDown() override
    {
        for (host_fault_handler h : {unprotect_guard, pass_a, pass_b, resume_breakpoint, skip_ud2})
            host_fault_remove_handler(h);
        host_fault_set_unhandled_filter(nullptr);
        host_vm_release(g_log.guard, g_log.page);
    }
    static void touch(bool write, size_t offset)
    {
        // volatile keeps the compiler from dropping the access, above all the read whose value
        // goes unused.
        volatile uint8_t* p = g_log.guard + offset;
        if (write)
            *p = 0x5A;
        else
            (void)*p;
    }
};

TEST_F(HostSignal, GuardPageHitResumesAfterTheHandlerUnprotectsIt)
{
    struct access {
        bool write;
        size_t offset;
    };
    for (access a : {access{true, 100}, access{false, 4095}}) {
        SCOPED_TRACE(a.write ? "write" : "read");
        g_log.count = 0;
        // The handler left the page open in the previous pass, so it is closed again for the
        // second access.
        ASSERT_TRUE(host_vm_protect(g_log.guard, g_log.page, HOST_VM_NONE));
        ASSERT_TRUE(host_fault_add_handler(unprotect_guard, true));
        touch(a.write, a.offset);
        EXPECT_EQ(g_log.count.load(), 1);
        EXPECT_EQ(g_log.last.code, HOST_FAULT_CODE_ACCESS_VIOLATION);
        // The log must hold the exact byte that was touched, not just the start of its page.
        EXPECT_EQ(g_log.last.address, reinterpret_cast<uintptr_t>(g_log.guard + a.offset));
        EXPECT_EQ(g_log.last.is_write, a.write);
        EXPECT_NE(g_log.last.pc, 0u);
        EXPECT_NE(g_log.last.platform_context, nullptr);
        if (a.write) {
            EXPECT_EQ(g_log.guard[a.offset], 0x5A);
        }
    }
}

TEST_F(HostSignal, HandlersRunInOrderAndContinueSearchFallsThrough)
{
    ASSERT_TRUE(host_fault_add_handler(pass_a, false));
    ASSERT_TRUE(host_fault_add_handler(unprotect_guard, false));
    // true puts a handler at the front and false at the back: a, then unprotect, then b in front
    // gives "BAU".
    ASSERT_TRUE(host_fault_add_handler(pass_b, true));
    // Registering again keeps the place.
    ASSERT_TRUE(host_fault_add_handler(pass_a, true));
    touch(true, 0);
    EXPECT_STREQ(g_log.order, "BAU");

    host_fault_remove_handler(pass_b);
    ASSERT_TRUE(host_vm_protect(g_log.guard, g_log.page, HOST_VM_NONE));
    // Count and letters are cleared together, since the count is the index of the next letter.
    g_log.count = 0;
    std::memset(g_log.order, 0, sizeof g_log.order);
    touch(false, 0);
    EXPECT_STREQ(g_log.order, "AU");
}

// Each N makes a separate function. One function registered many times would keep its single place
// and never fill the list.
template <int N>
host_fault_action filler(const host_fault&)
{
    return HOST_FAULT_CONTINUE_SEARCH;
}

template <int... N>
constexpr std::array<host_fault_handler, sizeof...(N)> fillers(std::integer_sequence<int, N...>)
{
    return {filler<N>...};
}

TEST_F(HostSignal, HandlerListHasAFixedCapacity)
{
    constexpr auto many = fillers(std::make_integer_sequence<int, HOST_FAULT_MAX_HANDLERS + 1>());
    int added = 0;
    for (host_fault_handler h : many)
        added += host_fault_add_handler(h, false) ? 1 : 0;
    // One more handler than the list holds is offered, and exactly that one is refused. The count
    // also needs the list to be empty at the start, so a handler left by another test would show
    // here.
    EXPECT_EQ(added, HOST_FAULT_MAX_HANDLERS);
    for (host_fault_handler h : many)
        host_fault_remove_handler(h);
    // Removal frees the places for new handlers.
    EXPECT_TRUE(host_fault_add_handler(pass_a, false));
}

TEST_F(HostSignal, FilterRunsAfterEveryHandlerContinuedAndMayResume)
{
    ASSERT_TRUE(host_fault_add_handler(pass_a, false));
    // Setting a filter returns the one it replaces; null here means that none was set.
    EXPECT_EQ(host_fault_set_unhandled_filter(filter_unprotect), nullptr);
    touch(true, 8);
    // The handler logs first, then the filter opens the page and the store goes through.
    EXPECT_STREQ(g_log.order, "AF");
    EXPECT_EQ(host_fault_set_unhandled_filter(nullptr), filter_unprotect);
}

TEST_F(HostSignal, BreakpointsReachTheHandlersAndResume)
{
    ASSERT_TRUE(host_fault_add_handler(resume_breakpoint, true));
#if defined(__x86_64__)
    __asm__ volatile("int3");
    ASSERT_EQ(g_log.count.load(), 1);
    EXPECT_EQ(g_log.last.code, HOST_FAULT_CODE_BREAKPOINT);
    // The processor stops after the one-byte int3, so pc is already past it and the reported
    // address is one lower.
    EXPECT_EQ(g_log.last.address, g_log.last.pc - 1);
#endif
    int before = g_log.count.load();
    // A SIGTRAP sent by software belongs to no instruction: the kind is still breakpoint, but the
    // address is 0.
    raise(SIGTRAP);
    EXPECT_EQ(g_log.count.load(), before + 1);
    EXPECT_EQ(g_log.last.kind, host_fault_kind::breakpoint);
    EXPECT_EQ(g_log.last.address, 0u);
}

#if defined(__x86_64__)
TEST_F(HostSignal, IllegalInstructionCanBeSkipped)
{
    ASSERT_TRUE(host_fault_add_handler(skip_ud2, true));
    __asm__ volatile("ud2");
    ASSERT_EQ(g_log.count.load(), 1);
    EXPECT_EQ(g_log.last.kind, host_fault_kind::illegal_instruction);
    EXPECT_EQ(g_log.last.code, HOST_FAULT_CODE_ILLEGAL_INSTRUCTION);
    // Unlike int3, an illegal instruction is reported with pc still on it, which is why the
    // handler has to add its length.
    EXPECT_EQ(g_log.last.address, g_log.last.pc);
}
#endif

using HostSignalDeathTest = HostSignal;

TEST_F(HostSignalDeathTest, UnhandledFaultRunsTheFilterAndKillsWithTheSignal)
{
    // The $ ends the match at the filter's line, so a "survived" printed after it would fail the
    // test. The pattern also fixes the order, handler before filter.
    EXPECT_EXIT(
        {
            host_fault_add_handler(handler_passes, false);
            host_fault_set_unhandled_filter(filter_reports_and_dies);
            touch(true, 0);
            say("survived\n");
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "handler: passed\nfilter: access violation\n$");
}

TEST_F(HostSignalDeathTest, UnhandledBreakpointKillsWithSigtrap)
{
    // With no handler added, the filter is the first to see the trap, and its refusal must end in
    // SIGTRAP.
    EXPECT_EXIT(
        {
            host_fault_set_unhandled_filter(filter_reports_and_dies);
            raise(SIGTRAP);
            say("survived\n");
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTRAP), "filter: breakpoint\n$");
}

[[gnu::noinline]] int overflow_stack(volatile int* keep_going, int depth)
{
    // Each call takes a 4 KiB volatile frame and writes to it, so the stack is really used.
    // Reading the frame after the inner call keeps the recursion from being turned into a loop.
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    int below = *keep_going ? overflow_stack(keep_going, depth + 1) : 0;
    return frame[0] + below;
}

TEST_F(HostSignalDeathTest, StackOverflowReachesTheFilterOnTheSignalStack)
{
    EXPECT_EXIT(
        {
            ASSERT_TRUE(host_signal_altstack_install());
            ASSERT_TRUE(host_signal_altstack_install());
            host_fault_set_unhandled_filter(filter_reports_and_dies);
            volatile int keep_going = 1;
            overflow_stack(&keep_going, 0);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "filter: access violation\n$");
}

TEST_F(HostSignal, SignalStacksOfEndedThreadsAreGivenBack)
{
    // Each thread installs its signal stack and ends, so installing has to work afresh in every
    // new thread.
    for (int i = 0; i < 8; ++i) {
        std::thread t([] {
            EXPECT_TRUE(host_signal_altstack_install());
            EXPECT_TRUE(host_signal_altstack_install());
        });
        t.join();
    }
}

void abort_one()
{
    say("abort handler ran\n");
}

void abort_two() {}

TEST(HostSignalAbortDeathTest, HandlerRunsAndTheProcessStillAborts)
{
    // Setting a handler returns the previous one, so the three calls form a chain that ends with
    // the original handler back in place.
    host_abort_fn saved = host_signal_set_abort_handler(abort_one);
    EXPECT_EQ(host_signal_set_abort_handler(abort_two), abort_one);
    EXPECT_EQ(host_signal_set_abort_handler(saved), abort_two);

    // The handler returns normally, and abort() must still end the process with SIGABRT.
    EXPECT_EXIT(
        {
            host_signal_set_abort_handler(abort_one);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "abort handler ran\n$");
}

} // namespace

namespace {

// A write guard the way the diagnostics keep one: open the page for the one
// faulting store, step over it, close the page again.
struct step_log {
    std::atomic<int> writes{0};
    std::atomic<int> steps{0};
    host_fault_kind step_kind{};
};
step_log g_step;

// Handles two faults for each store. The write fault opens the page and turns on single stepping;
// the store then runs, and the step fault that follows closes the page to writes and turns
// stepping off.
host_fault_action step_over_write(const host_fault& f)
{
    if (f.kind == host_fault_kind::single_step) {
        g_step.step_kind = f.kind;
        g_step.steps.fetch_add(1);
        host_vm_protect(g_log.guard, g_log.page, HOST_VM_READ);
        // Without this, each later instruction would raise another step fault.
        host_fault_set_single_step(f, false);
        return HOST_FAULT_RESUME;
    }
    if (!fault_on_guard(f) || !f.is_write)
        return HOST_FAULT_CONTINUE_SEARCH;
    g_step.writes.fetch_add(1);
    host_vm_protect(g_log.guard, g_log.page, HOST_VM_READWRITE);
    host_fault_set_single_step(f, true);
    return HOST_FAULT_RESUME;
}

} // namespace

TEST_F(HostSignal, SingleStepClosesAWriteGuardAgainAfterEachStore)
{
    // Read-only rather than closed, so that reading p[10] back raises no fault and the counts stay
    // at the two stores.
    ASSERT_TRUE(host_vm_protect(g_log.guard, g_log.page, HOST_VM_READ));
    ASSERT_TRUE(host_fault_add_handler(step_over_write, true));
    volatile uint8_t* p = g_log.guard;
    p[10] = 1;
    p[20] = 2;
    const uint8_t read_back = p[10];
    // TearDown does not list this handler, so it is removed here.
    host_fault_remove_handler(step_over_write);
    // Had the page stayed open after p[10], the store to p[20] would not fault and the count would
    // be 1.
    EXPECT_EQ(g_step.writes.load(), 2) << "the page was closed again after the first store";
    EXPECT_EQ(g_step.steps.load(), 2);
    EXPECT_EQ(g_step.step_kind, host_fault_kind::single_step);
    EXPECT_EQ(read_back, 1);
    EXPECT_EQ(g_log.guard[20], 2);
    EXPECT_FALSE(host_vm_allows(g_log.guard, g_log.page, true));
}

TEST(HostVmTrap, TrapReservationNeverReplacesALiveMapping)
{
    const uint64_t page = host_vm_page_size();
    uint8_t* live = static_cast<uint8_t*>(host_vm_reserve(4 * page, 0));
    ASSERT_NE(live, nullptr);
    live[page] = 7;
    // The range is in use, so the trap must be refused; the marker in the second page shows that
    // nothing was mapped over it.
    EXPECT_FALSE(host_vm_reserve_trap(reinterpret_cast<uintptr_t>(live), 4 * page));
    EXPECT_EQ(live[page], 7) << "the live mapping is untouched";
    // Only the upper two of the four pages are given back, and the same trap request then succeeds
    // there.
    host_vm_release(live + 2 * page, 2 * page);
    EXPECT_TRUE(host_vm_reserve_trap(reinterpret_cast<uintptr_t>(live + 2 * page), 2 * page));
    EXPECT_FALSE(host_vm_allows(live + 2 * page, page, false)) << "a trap range allows no access";
    EXPECT_FALSE(host_vm_reserve_trap(reinterpret_cast<uintptr_t>(live) + 1, page)) << "unaligned";
    // One release covers both halves: the two live pages and the trap range after them.
    host_vm_release(live, 4 * page);
}
