// Calls from host code into guest code: the callback stacks (slot per host
// thread, nesting, the refusals that keep two frames off one stack), the
// context a callee sees, OPD fix-ups, the thread-entry trampoline and the TLS
// blocks of created threads.
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/vm/vm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises host-to-guest calls by registering small host functions as guest code and checking
// what each one received. A test writes a code address and a TOC into an OPD in guest memory and
// calls through it; the registered function copies its context into s_seen, where the test reads
// the stack pointer, arguments and thread id. Callback stacks belong to host threads and are
// released when a thread ends, so tests that depend on slot numbers keep threads alive with
// latches or a barrier. A second fixture adds a TLS template and checks the blocks handed out from
// it.
constexpr uint32_t kCode = 0x00010100;
constexpr uint32_t kNestCode = 0x00010200;
constexpr uint32_t kDeepCode = 0x00010300;
constexpr uint32_t kTailCode = 0x00010400;
constexpr uint32_t kOpd = 0x00030000;
constexpr uint32_t kNestOpd = 0x00030010;
constexpr uint32_t kDeepOpd = 0x00030020;
constexpr uint32_t kToc = 0x00058000;
// Slot 0 spans 0x40000 bytes and its first frame starts 0x100 below the top, at 0xDF03FF00.
constexpr uint32_t kSlot0Low = 0xDF000000;
constexpr uint32_t kSlot0Top = 0xDF040000;
// Both 32-bit halves are nonzero, so a call that truncated r3 on its way back would fail the
// comparison.
constexpr uint64_t kResult = 0x1122334455667788ull;

// Holds a copy of the context as the callee found it. active_is_ctx has to be evaluated at that
// same moment, because g_active_ctx is put back when the call returns.
struct seen_call {
    ppu_context ctx;
    bool active_is_ctx;
};

// Callbacks on several host threads may append at once. Test bodies read s_seen without the lock,
// so they must join those threads first.
std::mutex s_seen_lock;
std::vector<seen_call> s_seen;

void record(ppu_context* ctx)
{
    std::lock_guard<std::mutex> hold(s_seen_lock);
    s_seen.push_back({*ctx, g_active_ctx == ctx});
}

// Records before it writes r3, so the copy still shows the first argument while the caller gets
// kResult.
void record_fn(ppu_context* ctx)
{
    record(ctx);
    ctx->gpr[3] = kResult;
}

// Calls record_fn from inside the callback.
void nest_fn(ppu_context* ctx)
{
    record(ctx);
    // The added 1 shows that the inner result passed through both levels: the outer call yields
    // kResult + 1.
    ctx->gpr[3] = ppu_guest_call(kOpd, 1, 2, 3, 4, 5, 6, 7, 8) + 1;
}

// Calls itself through the OPD until the call is refused.
void deep_fn(ppu_context* ctx)
{
    record(ctx);
    // A refused call returns without entering this function again, which is what ends the
    // recursion. The depth is read from s_seen, so the result is dropped.
    ppu_guest_call(kDeepOpd, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Continuations are counted here and not recorded in s_seen, so running one does not change the
// number of recorded calls.
std::atomic<int> s_tail_runs{0};
std::atomic<int> s_marker_runs{0};

void tail_fn(ppu_context*)
{
    ++s_tail_runs;
}

// Plays a continuation the caller had pending. Its counter must stay at 0; a run would mean the
// callee's drain took the caller's work.
void marker_fn(ppu_context*)
{
    ++s_marker_runs;
}

// Leaves a continuation that the call's own drain must run.
void tail_leaving_fn(ppu_context* ctx)
{
    record_fn(ctx);
    // tail_fn leaves r3 alone, so the call still yields the kResult that record_fn stored.
    g_trampoline_fn = tail_fn;
}

void put_opd(uint32_t opd, uint32_t code, uint32_t toc)
{
    vm_write32(opd, code);
    vm_write32(opd + 4, toc);
}

uint32_t r1_of(const seen_call& c)
{
    return static_cast<uint32_t>(c.ctx.gpr[1]);
}

// Registers the callees and writes their OPDs anew for each test. kTailCode gets no OPD here:
// tests reach it by code and TOC, or write an OPD themselves.
class PpuGuestCall : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        g_active_ctx = nullptr;
        g_trampoline_fn = nullptr;
        s_seen.clear();
        s_tail_runs = 0;
        s_marker_runs = 0;
        ppu_register_function(kCode, record_fn);
        ppu_register_function(kNestCode, nest_fn);
        ppu_register_function(kDeepCode, deep_fn);
        ppu_register_function(kTailCode, tail_leaving_fn);
        put_opd(kOpd, kCode, kToc);
        put_opd(kNestOpd, kNestCode, kToc);
        put_opd(kDeepOpd, kDeepCode, kToc);
    }
    void TearDown() override
    {
        // Tests point g_active_ctx at contexts local to the test body, which are gone by now.
        g_active_ctx = nullptr;
        g_trampoline_fn = nullptr;
        GuestMemoryTest::TearDown();
    }
};

TEST_F(PpuGuestCall, AHostThreadsFirstCallRunsBelowTheTopOfItsSlotWithAFreshContext)
{
    EXPECT_EQ(ppu_guest_call(kOpd, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xFFFFFFFF'000000A8ull), kResult);
    ASSERT_EQ(s_seen.size(), 1u);
    const ppu_context& c = s_seen[0].ctx;
    EXPECT_EQ(c.gpr[1], kSlot0Top - 256);
    EXPECT_EQ(c.gpr[2], kToc);
    const uint64_t args[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xFFFFFFFF'000000A8ull};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c.gpr[3 + i], args[i]) << "r" << 3 + i;
    EXPECT_EQ(c.gpr[13], 0x10F07000u);
    EXPECT_EQ(c.cia, kCode);
    // The id is 0x7FFF0000 with the low 16 bits of the host thread id: a host id of 0x12345 would
    // give 0x7FFF2345.
    EXPECT_EQ(c.tid, 0x7FFF0000u | (host_thread_current_id() & 0xFFFF)) << "a host thread without a context";
    for (int i : {0, 11, 12, 14, 31})
        EXPECT_EQ(c.gpr[i], 0u) << "r" << i;
    EXPECT_EQ(c.lr | c.ctr | c.cr | c.xer | c.resv_addr, 0u);
    EXPECT_TRUE(s_seen[0].active_is_ctx);
    EXPECT_EQ(g_active_ctx, nullptr) << "restored after the call";
    EXPECT_EQ(ppu_cb_slot_of_this_thread(), 0);

    // The callee's continuation runs inside the call.
    put_opd(0x00030030, kTailCode, kToc);
    // tail_leaving_fn returns with g_trampoline_fn set; the call must run it before it returns
    // itself, so the counter is already 1 and the pointer null afterwards.
    EXPECT_EQ(ppu_guest_call(0x00030030, 0, 0, 0, 0, 0, 0, 0, 0), kResult);
    EXPECT_EQ(s_tail_runs, 1);
    EXPECT_EQ(g_trampoline_fn, nullptr);
}

TEST_F(PpuGuestCall, ACallbackFromGuestCodeStartsAtTheSlotTopAndANestedOneAKilobyteBelow)
{
    // This r1 lies outside the slot, so the first callback starts at 0xDF03FF00. That callback's
    // context is then the caller of the inner call, which gets 0xDF03FF00 - 0x400 = 0xDF03FB00.
    ppu_context guest = PpuContextBuilder().stack(0x0FEFF008).thread(1).build();
    g_active_ctx = &guest;
    EXPECT_EQ(ppu_guest_call(kNestOpd, 0, 0, 0, 0, 0, 0, 0, 0), kResult + 1);
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(r1_of(s_seen[0]), kSlot0Top - 256);
    EXPECT_EQ(r1_of(s_seen[1]), ((kSlot0Top - 256) & ~15u) - 1024);
    EXPECT_EQ(s_seen[0].ctx.tid, 1u) << "the active context's thread id";
    EXPECT_EQ(s_seen[1].ctx.tid, 1u);
    EXPECT_TRUE(s_seen[1].active_is_ctx);
    EXPECT_EQ(g_active_ctx, &guest);
}

TEST_F(PpuGuestCall, StackPointerForANewCallFollowsTheCallersR1)
{
    struct sp_case {
        uint64_t caller_r1;   // ~0: no caller
        uint32_t sp;          // 0: refused
    };
    // An r1 inside this thread's slot, top included, is rounded down to 16 and lowered by 0x400;
    // any other starts at top - 0x100. For top - 0xF8, 0xDF03FF08 rounds to 0xDF03FF00 and gives
    // 0xDF03FB00. The limit is tested on the unrounded r1: low + 0x1001 is accepted although it
    // rounds to the refused low + 0x1000.
    const sp_case cases[] = {
        {~0ull, kSlot0Top - 0x100},
        {0x0FEFF000, kSlot0Top - 0x100},             // guest thread stack
        {kSlot0Top, kSlot0Top - 0x400},              // the slot's top itself is nested
        {kSlot0Top - 0xF8, kSlot0Top - 0x500},       // rounded down to 16 first
        {0x1'0000'0000ull | (kSlot0Top - 0x100), kSlot0Top - 0x500},   // low 32 bits count
        {kSlot0Low + 0x1010, kSlot0Low + 0xC10},
        {kSlot0Low + 0x1001, kSlot0Low + 0xC00},
        {kSlot0Low + 0x1000, 0},                     // the lowest 4 KiB: refused, not restarted
        {kSlot0Low + 0x800, 0},
        {kSlot0Low, 0},
        {kSlot0Top + 0x10, kSlot0Top - 0x100},       // another thread's slot
        {kSlot0Low - 0x10, kSlot0Top - 0x100},
    };
    for (const sp_case& c : cases) {
        ppu_context caller = PpuContextBuilder().stack(c.caller_r1).build();
        EXPECT_EQ(ppu_cb_stack_sp(c.caller_r1 == ~0ull ? nullptr : &caller), c.sp) << std::hex << c.caller_r1;
    }
    EXPECT_EQ(ppu_cb_slot_of_this_thread(), 0);
}

TEST_F(PpuGuestCall, ACallerAtTheBottomOfItsCallbackStackIsRefusedNotRestartedAtTheTop)
{
    ASSERT_EQ(ppu_cb_stack_sp(nullptr), kSlot0Top - 0x100);   // claims slot 0
    ppu_context deep = PpuContextBuilder().stack(kSlot0Low + 0x800).build();
    g_active_ctx = &deep;
    // Finding 77 afterwards proves that a refused checked call leaves the result untouched, so its
    // caller has to go by the returned bool.
    uint64_t result = 77;
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(ppu_guest_call(kOpd, 1, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_FALSE(ppu_guest_call_ct_checked(kCode, kToc, 1, 0, 0, 0, 0, 0, 0, 0, &result));
    });
    EXPECT_TRUE(s_seen.empty());
    EXPECT_EQ(result, 77u);
    const std::string line =
        "[ppu] guest_call: callback stack of slot 0 exhausted (caller r1=0xDF000800) -- call refused\n";
    EXPECT_EQ(t.err, line + line);
    EXPECT_EQ(g_active_ctx, &deep);
}

TEST_F(PpuGuestCall, NestedCallbacksDescendOneKilobyteAtATimeUntilTheReserveAndNeverWrap)
{
    log_capture_text t =
        log_capture_run(LOG_CAPTURE_ERR, [&] { ppu_guest_call(kDeepOpd, 0, 0, 0, 0, 0, 0, 0, 0); });
    // The 253rd frame lies at 0xDF03FF00 - 252 * 0x400 = 0xDF000F00. Its caller at 0xDF001300 was
    // still above the reserve; the next call, made from 0xDF000F00, is refused.
    ASSERT_EQ(s_seen.size(), 253u) << "top - 256 down to the first r1 inside the lowest 4 KiB";
    for (size_t i = 0; i < s_seen.size(); ++i)
        ASSERT_EQ(r1_of(s_seen[i]), kSlot0Top - 0x100 - 0x400 * i) << i;
    EXPECT_EQ(r1_of(s_seen.back()), kSlot0Low + 0xF00);
    EXPECT_NE(t.err.find("callback stack of slot 0 exhausted (caller r1=0xDF000F00) -- call refused"),
              std::string::npos);
}

TEST_F(PpuGuestCall, AThreadThatEndsReleasesItsSlotAndTheNextClaimsTheLowestFree)
{
    EXPECT_EQ(ppu_guest_call(kOpd, 0, 0, 0, 0, 0, 0, 0, 0), kResult);   // this thread: slot 0
    auto call_on_thread = [] {
        ppu_guest_call(kOpd, 0, 0, 0, 0, 0, 0, 0, 0);
    };
    // The first latch waits until the holder has slot 1, the second keeps it alive, since ending
    // would free the slot. Together with the joins they also fix the order of the entries in
    // s_seen.
    std::latch called(1);
    std::latch leave(1);
    std::thread holder([&] {
        call_on_thread();   // slot 1
        called.count_down();
        leave.wait();
    });
    called.wait();
    std::thread second(call_on_thread);   // slot 2, then released
    second.join();
    leave.count_down();
    holder.join();
    std::thread third(call_on_thread);    // slot 1 again: the lowest free
    third.join();
    ASSERT_EQ(s_seen.size(), 4u);
    // Slots follow one another upwards, so the top of slot 1 is one slot size above that of slot
    // 0, and slot 2's is two above.
    const uint32_t top1 = kSlot0Top + PPU_CB_SLOT_SIZE;
    EXPECT_EQ(r1_of(s_seen[1]), top1 - 0x100);
    EXPECT_EQ(r1_of(s_seen[2]), top1 + PPU_CB_SLOT_SIZE - 0x100);
    EXPECT_EQ(r1_of(s_seen[3]), top1 - 0x100);
    EXPECT_EQ(ppu_cb_slot_of_this_thread(), 0);
}

TEST_F(PpuGuestCall, The65thThreadWithCallbacksIsRefusedAndClaimsASlotOnceOneIsFree)
{
    // The latch tells when the holders have all made their call. The barrier has one place more,
    // for this thread, and keeps them alive while this thread, which owns no slot yet, is refused.
    std::latch called(PPU_CB_SLOTS);
    std::barrier<> park(PPU_CB_SLOTS + 1);
    std::vector<std::thread> holders;
    for (uint32_t i = 0; i < PPU_CB_SLOTS; ++i) {
        holders.emplace_back([&] {
            ppu_guest_call(kOpd, 0, 0, 0, 0, 0, 0, 0, 0);
            called.count_down();
            park.arrive_and_wait();
        });
    }
    called.wait();
    log_capture_text t =
        log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(ppu_guest_call(kOpd, 0, 0, 0, 0, 0, 0, 0, 0), 0u); });
    EXPECT_EQ(t.err, "[ppu] guest_call: more than 64 live host threads make guest callbacks; no callback stack slot "
                     "is free -- call refused\n");
    EXPECT_EQ(ppu_cb_slot_of_this_thread(), -1);
    EXPECT_EQ(ppu_cb_stack_sp(nullptr), 0u);
    park.arrive_and_wait();
    for (std::thread& h : holders)
        h.join();

    // One entry more would mean that the refused call had reached its callee.
    ASSERT_EQ(s_seen.size(), PPU_CB_SLOTS);
    std::set<uint32_t> stacks;
    for (const seen_call& c : s_seen)
        stacks.insert(r1_of(c));
    EXPECT_EQ(stacks.size(), PPU_CB_SLOTS) << "no two threads on one slot";
    EXPECT_EQ(*stacks.begin(), kSlot0Top - 0x100);
    // 64 slots of 0x40000 bytes reach from 0xDF000000 to 0xE0000000, so the highest first frame is
    // at 0xDFFFFF00.
    EXPECT_EQ(*stacks.rbegin(), 0xE0000000u - 0x100);

    // The refused thread tries again on its next call.
    EXPECT_EQ(ppu_guest_call(kOpd, 0, 0, 0, 0, 0, 0, 0, 0), kResult);
    EXPECT_EQ(ppu_cb_slot_of_this_thread(), 0);
}

TEST_F(PpuGuestCall, CodeAndTocCallsKeepTheCallersContinuationAside)
{
    uint64_t result = 0;
    // Set before the call, as if guest code had left it pending. The call has to put it aside,
    // drain only what the callee leaves, and then restore it.
    g_trampoline_fn = marker_fn;
    EXPECT_TRUE(ppu_guest_call_ct_checked(kTailCode, 0x1234, 9, 0, 0, 0, 0, 0, 0, 0, &result));
    EXPECT_EQ(result, kResult);
    EXPECT_EQ(s_tail_runs, 1) << "the callee's own continuation ran";
    EXPECT_EQ(s_marker_runs, 0) << "the caller's did not";
    EXPECT_EQ(g_trampoline_fn, marker_fn);
    g_trampoline_fn = nullptr;
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].ctx.gpr[2], 0x1234u);
    EXPECT_EQ(s_seen[0].ctx.gpr[3], 9u);
    EXPECT_EQ(s_seen[0].ctx.cia, kTailCode);
    EXPECT_EQ(r1_of(s_seen[0]), kSlot0Top - 0x100);

    EXPECT_EQ(ppu_guest_call_ct(kCode, kToc, 0, 0, 0, 0, 0, 0, 0, 0), kResult);
    // A null result pointer and a zero code address are refused silently; only the unregistered
    // address is reported, hence the single line expected below.
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_FALSE(ppu_guest_call_ct_checked(kCode, kToc, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
        EXPECT_FALSE(ppu_guest_call_ct_checked(0, kToc, 0, 0, 0, 0, 0, 0, 0, 0, &result));
        EXPECT_EQ(ppu_guest_call_ct(0x00777000, kToc, 0, 0, 0, 0, 0, 0, 0, 0), 0u);
    });
    EXPECT_EQ(t.err, "[ppu] guest_call_ct: code 0x00777000 not registered\n");
    EXPECT_EQ(s_seen.size(), 2u);
}

TEST_F(PpuGuestCall, UnregisteredCodeIsReportedAndAnOpdFixupRedirectsTheCall)
{
    constexpr uint32_t opd = 0x00031000;
    put_opd(opd, 0x00040000, 0x5000);
    // The report prints four words of the OPD, so the two after the TOC get recognisable values.
    vm_write32(opd + 8, 0xAAAA);
    vm_write32(opd + 12, 0xBBBB);
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(ppu_guest_call(0, 0, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(ppu_guest_call(opd, 0, 0, 0, 0, 0, 0, 0, 0), 0u);
    });
    EXPECT_EQ(t.err, "[ppu] guest_call: OPD 0x00031000 -> code 0x00040000 not registered "
                     "(opd: 00040000 00005000 0000AAAA 0000BBBB)\n");
    EXPECT_TRUE(s_seen.empty());
    EXPECT_EQ(ppu_cb_slot_of_this_thread(), -1) << "a refused call claims no stack";

    // An OPD has one entry, which a later registration overwrites, and a zero OPD or zero code
    // address takes none. The count of used entries further down depends on this.
    ppu_register_opd_fixup(opd, 0x00050000, 0x6000);   // not registered either
    ppu_register_opd_fixup(opd, kCode, 0x7000);        // replaces the entry
    ppu_register_opd_fixup(0, kCode, 0x7000);          // ignored
    ppu_register_opd_fixup(0x00032000, 0, 0x7000);     // ignored
    EXPECT_EQ(ppu_guest_call(opd, 0, 0, 0, 0, 0, 0, 0, 0), kResult);
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].ctx.cia, kCode);
    EXPECT_EQ(s_seen[0].ctx.gpr[2], 0x7000u);

    // A registered code word wins over a fix-up.
    ppu_register_opd_fixup(kOpd, kNestCode, 0x7000);
    EXPECT_EQ(ppu_guest_call(kOpd, 0, 0, 0, 0, 0, 0, 0, 0), kResult);
    EXPECT_EQ(s_seen.back().ctx.cia, kCode);

    // The table holds 16 OPDs (two registered so far); a 17th is ignored.
    for (uint32_t i = 0; i < 15; ++i) {
        // Entries 0 to 13 fill the 14 places left and entry 14 is the 17th. Their code word is not
        // registered, so a call succeeds only through its fix-up.
        const uint32_t o = 0x00033000 + 16 * i;
        put_opd(o, 0x00060000, 0);
        ppu_register_opd_fixup(o, kCode, 0x100 + i);
    }
    EXPECT_EQ(ppu_guest_call(0x00033000 + 16 * 13, 0, 0, 0, 0, 0, 0, 0, 0), kResult);
    EXPECT_EQ(s_seen.back().ctx.gpr[2], 0x100u + 13);
    t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(ppu_guest_call(0x00033000 + 16 * 14, 0, 0, 0, 0, 0, 0, 0, 0), 0u);
    });
    EXPECT_NE(t.err.find("not registered"), std::string::npos);
}

TEST_F(PpuGuestCall, OpdResolveReadsCodeAndToc)
{
    put_opd(0x00034000, 0x00012345, 0x00067890);
    uint32_t code = 0, toc = 0;
    EXPECT_TRUE(ppu_opd_resolve(0x00034000, &code, &toc));
    EXPECT_EQ(code, 0x00012345u);
    EXPECT_EQ(toc, 0x00067890u);
    EXPECT_TRUE(ppu_opd_resolve(0x00034000, nullptr, nullptr));
    put_opd(0x00034010, 0, 0x00067890);
    // A zero code word makes the result false, yet both words are still stored.
    EXPECT_FALSE(ppu_opd_resolve(0x00034010, &code, &toc));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(toc, 0x00067890u);
}

TEST_F(PpuGuestCall, ThreadEntryTrampolineRunsTheEntryOpdWithItsTocAndATlsPointer)
{
    ppu_install_thread_trampoline();
    EXPECT_EQ(g_ppu_thread_entry_trampoline, &ppu_thread_entry_trampoline);

    ppu_context t1 = PpuContextBuilder().toc(0x4444).stack(0xD0010000).thread(2).build();
    // cia carries the address of the OPD, not of code. The trampoline reads code and TOC through
    // it and runs the entry on this same context, so r1 stays as given and r3 comes back in t1.
    t1.cia = kOpd;
    g_ppu_thread_entry_trampoline(&t1);
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].ctx.gpr[2], kToc);
    EXPECT_EQ(s_seen[0].ctx.gpr[13], 0x10F07000u) << "no TLS template: the primary block";
    EXPECT_EQ(s_seen[0].ctx.gpr[1], 0xD0010000u);
    EXPECT_TRUE(s_seen[0].active_is_ctx);
    EXPECT_EQ(t1.gpr[3], kResult);
    EXPECT_EQ(g_active_ctx, nullptr);

    put_opd(0x00035000, kCode, 0);   // a zero TOC word keeps r2
    ppu_context t2 = PpuContextBuilder().toc(0x4444).r(13, 0x12340000).build();
    t2.cia = 0x00035000;
    ppu_thread_entry_trampoline(&t2);
    ASSERT_EQ(s_seen.size(), 2u);
    EXPECT_EQ(s_seen[1].ctx.gpr[2], 0x4444u);
    EXPECT_EQ(s_seen[1].ctx.gpr[13], 0x12340000u) << "a prepared r13 is kept";

    put_opd(0x00035010, 0x00099000, kToc);
    ppu_context t3 = PpuContextBuilder().build();
    t3.cia = 0x00035010;
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] { ppu_thread_entry_trampoline(&t3); });
    EXPECT_EQ(t.err, "[ppu] thread entry 0x00099000 (cia=0x00035010) not registered\n");
    EXPECT_EQ(s_seen.size(), 2u);
}

class PpuTlsBlocks : public PpuGuestCall {
protected:
    void SetUp() override
    {
        PpuGuestCall::SetUp();
        g_tls_vaddr = 0x00036000;
        g_tls_filesz = 0x10;
        g_tls_memsz = 0x1234;
        for (uint32_t i = 0; i < 0x10; ++i)
            vm_base[g_tls_vaddr + i] = static_cast<uint8_t>(0x30 + i);
        // The fill is neither zero nor template data, so bytes the block setup writes can be told
        // from those it leaves alone.
        std::memset(vm_base + VM_THREAD_TLS_BASE, 0xCC, VM_THREAD_TLS_END - VM_THREAD_TLS_BASE);
    }
};

TEST_F(PpuTlsBlocks, BlocksOf0x2000FollowThePrimaryImageUntilTheWindowIsFull)
{
    // The value returned is meant for r13 and lies 0x7000 past the block's start: the first block,
    // at 0x10F02000, gives 0x10F09000.
    EXPECT_EQ(ppu_tls_new_block(), 0x10F02000u + 0x7000);
    EXPECT_EQ(ppu_tls_new_block(), 0x10F04000u + 0x7000);
    const uint8_t* b1 = vm_base + 0x10F02000;
    for (uint32_t i = 0; i < 0x10; ++i)
        EXPECT_EQ(b1[i], 0x30 + i);
    for (uint32_t i = 0x10; i < 0x1234; ++i)
        ASSERT_EQ(b1[i], 0) << i;
    EXPECT_EQ(b1[0x1234], 0xCC) << "beyond memsz the block is left alone";
    EXPECT_EQ(vm_base[VM_THREAD_TLS_BASE], 0xCC) << "the primary image is not a thread block";

    uint32_t blocks = 2;
    std::string err;
    // Once the window is full, further calls must not move the cursor: 600000 steps of 0x2000
    // exceed 2^32, so a 32-bit cursor that kept advancing would wrap and hand out blocks again.
    // The text expected below also shows that the report is made once.
    err = log_capture_run(LOG_CAPTURE_ERR, [&] {
              for (;;) {
                  const uint32_t r13 = ppu_tls_new_block();
                  if (r13 == 0x10F07000)
                      break;
                  ++blocks;
                  ASSERT_EQ(r13, 0x10F00000u + 0x2000 * blocks + 0x7000);
              }
              // Far more threads than a 32-bit cursor could count by blocks.
              for (uint32_t i = 0; i < 600000; ++i)
                  ASSERT_EQ(ppu_tls_new_block(), 0x10F07000u) << i;
          }).err;
    EXPECT_EQ(blocks, 127u);
    EXPECT_EQ(err, "[ppu] TLS window full after 127 thread blocks: later threads share the main thread's TLS\n");
    // Block 127 starts at 0x10F00000 + 127 * 0x2000 = 0x10FFE000 and ends at 0x11000000.
    EXPECT_EQ(vm_base[0x10FFE000], 0x30) << "the 127th block ends at the window's end";
}

TEST_F(PpuTlsBlocks, WindowEndsAtASmallerVmSizeAndNoTemplateMeansThePrimaryBlock)
{
    // From 0x10F02000 up to this size there are 0xE000 bytes, room for 7 blocks of 0x2000.
    ppu_vm_size = 0x10F10000;
    uint32_t blocks = 0;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        while (ppu_tls_new_block() != 0x10F07000)
            ++blocks;
    });
    EXPECT_EQ(blocks, 7u);
    ppu_vm_size = 0;

    ppu_tls_reset_for_tests();   // the cursor only: the template stays set up
    g_tls_memsz = 0;
    EXPECT_EQ(ppu_tls_new_block(), 0x10F07000u);
    g_tls_memsz = 0x1234;
    EXPECT_EQ(ppu_tls_new_block(), 0x10F02000u + 0x7000) << "a title without TLS takes no block";
}

TEST_F(PpuTlsBlocks, ConcurrentThreadStartsGetDistinctBlocks)
{
    // Guards the set only. ppu_tls_new_block is called outside the lock so that the calls can
    // overlap.
    std::mutex lock;
    std::set<uint32_t> seen;
    std::vector<std::thread> starters;
    for (int t = 0; t < 8; ++t) {
        starters.emplace_back([&] {
            for (int i = 0; i < 12; ++i) {
                const uint32_t r13 = ppu_tls_new_block();
                std::lock_guard<std::mutex> hold(lock);
                seen.insert(r13);
            }
        });
    }
    for (std::thread& s : starters)
        s.join();
    // 8 threads with 12 calls each stay below the 127 blocks available, so none falls back to the
    // shared block. 96 distinct values between these two ends leave neither a duplicate nor a gap.
    EXPECT_EQ(seen.size(), 96u);
    EXPECT_EQ(*seen.begin(), 0x10F02000u + 0x7000);
    EXPECT_EQ(*seen.rbegin(), 0x10F00000u + 0x2000 * 96 + 0x7000);
}

} // namespace
