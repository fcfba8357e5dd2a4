// Indirect calls: the per-thread cache and its invalidation, explicit targets,
// the null-call reports and recovery, the swapped-descriptor repair, garbage
// calls, unresolved calls and the stuck-call exit, the nesting cap, the
// trampoline's constant stack, the r2 restore and the wrapper modes.
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Both addresses are multiples of four, so kFnA + 2 in the recovery test is a code word that fails
// on alignment alone.
constexpr uint32_t kFnA = 0x00010100;
constexpr uint32_t kFnB = 0x00010200;
constexpr uint32_t kDesc = 0x10010000;     // a descriptor in guest memory
constexpr uint32_t kUnknown = 0x00500000;  // never registered

// The two targets leave different values in r3, so a test reads from r3 which of them ran. An r3
// that still holds the test's own starting value means that neither did.
void fn_a(ppu_context* ctx)
{
    ctx->gpr[3] = 0xA;
}

void fn_b(ppu_context* ctx)
{
    ctx->gpr[3] = 0xB;
}

// bctrl: the call, then the drain loop.
void bctrl(ppu_context* ctx, uint32_t target)
{
    // The target goes into ctr first because ps3_indirect_call takes it from the context.
    // ppu_drain then runs whatever continuation the callee left in g_trampoline_fn; without it the
    // hop and r2 tests would stop after their first function.
    ctx->ctr = target;
    ps3_indirect_call(ctx);
    ppu_drain(ctx);
}

// Switches are read once per process; every test starts without any (the
// fixture resets the runtime) and may set its own before the first call. In a
// child only the cache and the registry start over.
void forget_switches()
{
    // This empties the registry as well as the cached switches, so a caller that needs a
    // registered function must register it again afterwards.
    ps3_env_reset_for_tests();
    ppu_registry_reset_for_tests();
    ppu_indirect_reset_for_tests();
}

// Fixture with guest memory from its base class, two registered targets and a guard for the
// environment. A test that needs a switch calls with_env before its first indirect call, and
// registers its own functions after that.
class IndirectCall : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        ppu_register_function(kFnA, fn_a);
        ppu_register_function(kFnB, fn_b);
    }
    void TearDown() override
    {
        // A call leaves g_active_ctx pointing at the test's context, which is a local variable.
        // Clearing it keeps a dangling pointer from reaching the next test.
        g_active_ctx = nullptr;
        GuestMemoryTest::TearDown();
    }
    // Sets the switches (null unsets) and forgets the cached ones.
    void with_env(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        // The environment is changed before the cached values are dropped, so the next call reads
        // the new ones. The reverse order could cache an old value again.
        for (const auto& v : vars)
            v.second ? env_.set(v.first, v.second) : env_.unset(v.first);
        forget_switches();
        // forget_switches has just emptied the registry, so the two standard targets are put back
        // here. A test's own functions are not, which is why tests register them after with_env.
        ppu_register_function(kFnA, fn_a);
        ppu_register_function(kFnB, fn_b);
    }

    // One guard serves the whole test, so a switch set by one with_env call is still set at the
    // next unless that call names it with null.
    EnvGuard env_;
};

TEST_F(IndirectCall, CachedTargetsFollowEveryRegistration)
{
    // The upper half of lr is filled with ones to show that ppu_active_lr answers the low 32 bits:
    // 0xFFFFFFFF00012344 gives 0x00012344.
    ppu_context ctx = PpuContextBuilder().lr(0xFFFFFFFF00012344ull).thread(1).build();
    bctrl(&ctx, kFnA);
    EXPECT_EQ(ctx.gpr[3], 0xAu);
    EXPECT_EQ(g_active_ctx, &ctx);
    EXPECT_EQ(ppu_active_lr(), 0x00012344u);
    bctrl(&ctx, kFnA);   // cache hit
    EXPECT_EQ(ctx.gpr[3], 0xAu);

    ppu_register_function(kFnA, fn_b);   // replaced behind the cached entry
    bctrl(&ctx, kFnA);
    EXPECT_EQ(ctx.gpr[3], 0xBu);

    // Two targets sharing one cache entry replace each other there.
    const uint32_t twin = kFnA + 4 * PPU_ICALL_CACHE_SIZE;
    // The twin lies four bytes times the cache size above kFnA, so both fall on one entry. It runs
    // fn_a while kFnA now runs fn_b, so an entry matched by its slot and not by its full address
    // would give the wrong r3. Alternating three times makes each call evict the other's target.
    ppu_register_function(twin, fn_a);
    for (int i = 0; i < 3; ++i) {
        bctrl(&ctx, twin);
        EXPECT_EQ(ctx.gpr[3], 0xAu);
        bctrl(&ctx, kFnA);
        EXPECT_EQ(ctx.gpr[3], 0xBu);
    }
    EXPECT_EQ(*ps3_ppu_dispatch_depth_slot(), 0);
    EXPECT_EQ(*ps3_ppu_vcall_sp_slot(), 0);
}

TEST_F(IndirectCall, ExplicitTargetWinsOverCtrForOneCall)
{
    ppu_context ctx = PpuContextBuilder().ctr(kFnA).build();
    ps3_indirect_call_to(&ctx, kFnB);
    EXPECT_EQ(ctx.gpr[3], 0xBu);
    // The explicit target is not written to ctr, so the plain call that follows still goes to
    // kFnA.
    EXPECT_EQ(ctx.ctr, kFnA);
    ps3_indirect_call(&ctx);
    EXPECT_EQ(ctx.gpr[3], 0xAu);
}

TEST_F(IndirectCall, NullTargetIsRecoveredThroughR12OnlyWithTheSwitchAndAUsableCodeWord)
{
    // recover is the value of PPU_OPD_RECOVER, with null leaving it unset. code_word is stored at
    // kDesc in each case, even in the one where r12 is 0 and does not point there.
    struct null_case {
        const char* recover;
        uint32_t r12;
        uint32_t code_word;
        bool called;
    };
    const null_case cases[] = {
        {nullptr, kDesc, kFnA, false},   // switch off: skipped
        {"1", kDesc, kFnA, true},        // recovered through the descriptor
        {"1", kDesc, kFnA + 2, false},   // misaligned code word
        {"1", kDesc, 0, false},          // empty descriptor
        {"1", 0, kFnA, false},           // no descriptor
    };
    for (const null_case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.recover ? "recover" : "plain") << " r12=" << std::hex << c.r12
                                        << " code=" << c.code_word);
        with_env({{"PPU_OPD_RECOVER", c.recover}});
        poke_be32(kDesc, c.code_word);
        ppu_context ctx = PpuContextBuilder().r(3, 0x1234).r(4, 0x44).r(12, c.r12).thread(9).build();
        log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&ctx] { bctrl(&ctx, 0); });
        // r3 starts as 0x1234. Finding 0xA proves that fn_a ran through the descriptor, and
        // finding 0x1234 proves that the skipped call returned without touching r3.
        EXPECT_EQ(ctx.gpr[3], c.called ? 0xAu : 0x1234u) << log.err;
        EXPECT_EQ(kit_count_of(log.err, "[ppu] OPD-RECOVER: ctr=0 -> dispatching opd[0]=0x00010100\n"), c.called ? 1u : 0u)
            << log.err;
        if (!c.called) {
            char tail[160];
            // With r12 = 0 the report shows opd[0] as 0, although kDesc holds kFnA in that case:
            // there is no descriptor to read from.
            std::snprintf(tail, sizeof tail,
                          " r12(opd)=0x%08X opd[0]=0x%08X (r3=0x00001234 r4=0x00000044 tid=9) -- returning with r3 "
                          "untouched\n",
                          c.r12, c.r12 ? c.code_word : 0);
            EXPECT_NE(log.err.find("[ppu] bctr to NULL from "), std::string::npos) << log.err;
            EXPECT_NE(log.err.find(tail), std::string::npos) << log.err;
        }
    }
}

TEST_F(IndirectCall, NullCallReportsArePerThreadWithHighThreadIdsSharingSlotZero)
{
    ppu_context t3 = PpuContextBuilder().lr(0x10234).r(3, 0x33).thread(3).build();
    ppu_context t0 = PpuContextBuilder().thread(0).build();
    ppu_context t100 = PpuContextBuilder().thread(100).build();
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Seven null calls on thread 3 give four full reports, then one closing line; the last two
        // calls add no [null-call] line.
        for (int i = 0; i < 7; ++i)
            bctrl(&t3, 0);
        for (int i = 0; i < 3; ++i)
            bctrl(&t0, 0);
        // Thread 100 shares its count with thread 0, which has used three of the four reports. Its
        // first call gets the fourth and its second gets the closing line, under its own tid.
        for (int i = 0; i < 2; ++i)
            bctrl(&t100, 0);
    });
    EXPECT_EQ(kit_count_of(log.err,
                       "[null-call] guest called a NULL function pointer (near lr=0x00010234, tid=3) r3=00000033 "
                       "r9=00000000 r10=00000000 r11=00000000 r12=00000000\n"),
              4u)
        << log.err;
    EXPECT_EQ(kit_count_of(log.err, "[null-call] tid=3: further null calls not shown\n"), 1u);
    EXPECT_EQ(kit_count_of(log.err, "(near lr=0x00000000, tid=0)"), 3u);
    EXPECT_EQ(kit_count_of(log.err, "(near lr=0x00000000, tid=100)"), 1u);
    EXPECT_EQ(kit_count_of(log.err, "[null-call] tid=100: further null calls not shown\n"), 1u);
    // This line has no limit per thread: 7 + 3 + 2 calls give 12 lines.
    EXPECT_EQ(kit_count_of(log.err, "[ppu] bctr to NULL from "), 12u);

    // The switch silences the [null-call] reports alone; the line about the branch to NULL still
    // appears.
    with_env({{"PS3_NULL_CALL", "0"}});
    log = log_capture_run(LOG_CAPTURE_ERR, [&] { bctrl(&t3, 0); });
    EXPECT_EQ(kit_count_of(log.err, "[null-call]"), 0u) << log.err;
    EXPECT_EQ(kit_count_of(log.err, "[ppu] bctr to NULL from "), 1u) << log.err;
}

TEST_F(IndirectCall, SwappedDescriptorCallsTheR2FunctionAndSwapsTheRegisters)
{
    // The toc value arrives in ctr and the code address in r2, the reverse of a normal call.
    // 0x10028000 would also count as a garbage target, so the swap has to be recognised before the
    // garbage check, or r3 would come back as 0.
    for (uint32_t toc : {0x00058000u, 0x10028000u}) {   // also a toc inside the garbage range
        SCOPED_TRACE(toc);
        ppu_context ctx = PpuContextBuilder().toc(kFnB).r(3, 0x1234).build();
        log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { bctrl(&ctx, toc); });
        EXPECT_EQ(ctx.gpr[3], 0xBu);
        EXPECT_EQ(ctx.gpr[2], toc);
        EXPECT_EQ(ctx.ctr, kFnB);
        char line[96];
        std::snprintf(line, sizeof line, "[ppu] OPD-swap fixup: ctr=0x%08X not a func, using r2=0x00010200\n", toc);
        EXPECT_NE(log.err.find(line), std::string::npos) << log.err;
    }
}

TEST_F(IndirectCall, GarbageTargetsClearR3AndLeaveTheStuckCountAlone)
{
    struct garbage_case {
        uint32_t ctr;
        bool plain;   // garbage without PPU_NOOP_BAD_VCALL
        bool wide;    // garbage with it
    };
    // The rows mark the edges of the plain range: 0x10000000 and 0x2FFFFFFC are inside, 0x0FFFFFFC
    // and 0x30000000 outside. Unresolved calls are reported when the target changes, so two
    // unresolved rows in succession must not share an address, or the second would lack its line.
    const garbage_case cases[] = {
        {0x10000000, true, true},  {0x2FFFFFFC, true, true},  {0x1234ABCD, true, true},
        {0x30000000, false, false}, {0x0FFFFFFC, false, false}, {0x00008000, false, true},
        {0x00500002, false, true}, {0x40000000, false, true},  {0x00600000, false, false},
    };
    for (bool wide : {false, true}) {
        with_env({{"PPU_NOOP_BAD_VCALL", wide ? "1" : nullptr}});
        for (const garbage_case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.ctr << (wide ? " wide" : " plain"));
            const bool garbage = wide ? c.wide : c.plain;
            ppu_context ctx = PpuContextBuilder().r(3, 0x5555).build();
            log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { bctrl(&ctx, c.ctr); });
            // A garbage call answers 0 in r3, while an unresolved one leaves r3 as the caller had
            // it.
            EXPECT_EQ(ctx.gpr[3], garbage ? 0u : 0x5555u);
            char line[120];
            std::snprintf(line, sizeof line,
                          "[ppu] garbage vcall -> 0x%08X this=0x00005555 (uninit/stale object) -- no-op, r3=0\n",
                          c.ctr);
            // Both messages are checked in each case, so a target must take exactly one of the two
            // paths.
            EXPECT_EQ(log.err.find(line) != std::string::npos, garbage) << log.err;
            EXPECT_EQ(log.err.find("[ppu] unresolved indirect call") != std::string::npos, !garbage) << log.err;
        }
    }

    // A garbage call between two calls to one unknown target does not restart its count.
    ppu_context ctx = PpuContextBuilder().build();
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        bctrl(&ctx, kUnknown);
        bctrl(&ctx, 0x20000000);
        bctrl(&ctx, kUnknown);
    });
    // A single report shows that the second call still counted as a repeat: the garbage call did
    // not replace the remembered target.
    EXPECT_EQ(kit_count_of(log.err, "[ppu] unresolved indirect call -> 0x00500000"), 1u) << log.err;
}

TEST_F(IndirectCall, UnresolvedCallsReportEachChangeOfTargetAndOneHint)
{
    ppu_context ctx = PpuContextBuilder().r(3, 0x77).lr(0x10234).thread(7).build();
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // kUnknown comes twice, is interrupted by 0x00600000 and then returns. The direct repeat
        // is silent and the return is reported again, which makes two lines for 0x00500000 and one
        // for each of the others.
        for (uint32_t t : {kUnknown, kUnknown, 0x00600000u, kUnknown, 0x39800000u})
            bctrl(&ctx, t);
    });
    EXPECT_EQ(ctx.gpr[3], 0x77u);
    EXPECT_EQ(kit_count_of(log.err, "[ppu] unresolved indirect call -> 0x00500000 (tid=7 lr=0x00010234)\n"), 2u)
        << log.err;
    EXPECT_EQ(kit_count_of(log.err, "[ppu] unresolved indirect call -> 0x00600000 (tid=7 lr=0x00010234)\n"), 1u);
    EXPECT_EQ(kit_count_of(log.err, "[ppu] unresolved indirect call -> 0x39800000"), 1u);
    EXPECT_LE(kit_count_of(log.err, "hint:"), 1u) << log.err;
}

// Runs `calls` in a child that starts with the switch set.
log_capture_child run_stuck(const char* stuckmax, const std::vector<uint32_t>& calls)
{
    // The stuck limit ends the whole process, so the calls run in a child and the test looks at
    // its exit code. A child that survives all calls returns 0.
    return log_capture_run_child([stuckmax, &calls] {
        if (stuckmax)
            setenv("PPU_STUCKMAX", stuckmax, 1);
        else
            unsetenv("PPU_STUCKMAX");
        // The switch must be in the environment before this reset, so that the first call reads
        // it. No function is registered afterwards, so the targets stay unresolved.
        forget_switches();
        ppu_context ctx = PpuContextBuilder().r(9, kDesc).r(10, 0).lr(0x10234).toc(0x58000).thread(5).build();
        for (size_t i = 0; i < calls.size(); ++i) {
            // The marker goes out just before the final call. Finding the FATAL line directly
            // behind it proves that this call ended the run and no earlier one did.
            if (i + 1 == calls.size())
                std::fprintf(stderr, "before-last\n");
            bctrl(&ctx, calls[i]);
        }
        return 0;
    });
}

TEST_F(IndirectCall, TheSameUnresolvedTargetTwoThousandAndOneTimesEndsTheRunWithCode3)
{
    // Marking the first and the fourth word shows that the register dump covers 16 bytes, with the
    // two zero words between them.
    poke_be32(kDesc, 0x11111111);
    poke_be32(kDesc + 12, 0x44444444);
    // The default limit is 2000 calls, and the call after that ends the run, hence 2001.
    log_capture_child child = run_stuck(nullptr, std::vector<uint32_t>(2001, kUnknown));
    ASSERT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 3);
    const std::string& err = child.text.err;
    EXPECT_NE(err.find("before-last\n[ppu] FATAL: stuck calling 0x00500000 (2000 times) -- aborting run\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[ppu]   r9=0x10010000 -> 11111111 00000000 00000000 44444444\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("[ppu]   r10="), std::string::npos);   // zero registers are left out
    EXPECT_NE(err.find("[ppu]   [target]=0x00500000 -> 00000000 00000000 00000000 00000000\n"), std::string::npos);
    EXPECT_NE(err.find("[ppu]   tid=5 lr=0x00010234 r2=0x00058000 r3=0x00000000 r31=0x00000000\n"),
              std::string::npos);
}

TEST_F(IndirectCall, AnotherTargetInBetweenRestartsTheStuckCountAndTheLimitTakesAnyBase)
{
    // The unknown target is called 3999 times in all, but in runs of 1999 and 2000. Neither run
    // passes the limit, so the child ends normally; a count that ignored the change of target
    // would have stopped it.
    std::vector<uint32_t> calls(1999, kUnknown);
    calls.push_back(0x00600000);
    calls.insert(calls.end(), 2000, kUnknown);
    log_capture_child child = run_stuck(nullptr, calls);
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0) << child.text.err;

    // 0x10 is 16, so the 17th call ends the run.
    child = run_stuck("0x10", std::vector<uint32_t>(17, kUnknown));
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 3);
    EXPECT_NE(child.text.err.find("(16 times)"), std::string::npos) << child.text.err;

    // A limit of 0 turns the exit off: 3000 calls are well past the default of 2000.
    child = run_stuck("0", std::vector<uint32_t>(3000, kUnknown));
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0) << child.text.err;
}

// Nesting: a function that makes another indirect call to itself.
int s_nest_now = 0;
// Deepest level reached. It counts functions that were really entered, so a skipped call does not
// raise it.
int s_nest_max = 0;

// Calls its own address, so it must be registered at 0x00010500. The bound of 5000 ends the
// recursion even if the cap fails, and it lies above the expected 4001 so that the cap acts first.
void nests(ppu_context* ctx)
{
    ++s_nest_now;
    if (s_nest_now > s_nest_max)
        s_nest_max = s_nest_now;
    if (s_nest_now < 5000)
        bctrl(ctx, 0x00010500);
    --s_nest_now;
}

// The fields start at -1, so a thread that never ran cannot pass the checks for 0.
struct nest_run {
    int depth_after = -1;
    int vcall_sp_after = -1;
};

void run_nesting(void* arg)
{
    nest_run* r = static_cast<nest_run*>(arg);
    ppu_context ctx = PpuContextBuilder().build();
    bctrl(&ctx, 0x00010500);
    // Both counters are read on the thread that made the nested calls and handed back through arg,
    // because the test body runs on another thread.
    r->depth_after = *ps3_ppu_dispatch_depth_slot();
    r->vcall_sp_after = *ps3_ppu_vcall_sp_slot();
}

TEST_F(IndirectCall, TheFourThousandAndSecondNestedCallIsSkipped)
{
    ppu_register_function(0x00010500, nests);
    s_nest_now = s_nest_max = 0;
    nest_run r;
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&r] {
        host_thread_options opt;
        // 256 MiB of host stack: thousands of nested calls each take real host frames, and the cap
        // must be reached before the stack runs out.
        opt.stack_size = 256ull << 20;
        host_thread* t = host_thread_create(run_nesting, &r, opt);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(host_thread_join(t, -1));
        host_thread_close(t);
    });
    EXPECT_EQ(s_nest_max, PPU_DISPATCH_DEPTH_CAP);
    // The whole log is compared. The innermost function makes one refused call and then every
    // level returns, so there is exactly one message.
    EXPECT_EQ(log.err, "[ppu] recursion cap @0x00010500 depth=4001 -- skipping\n");
    EXPECT_EQ(r.depth_after, 0);
    EXPECT_EQ(r.vcall_sp_after, 0);
}

void throws_unwind(ppu_context*)
{
    throw ppu_thread_unwind{7};
}

TEST_F(IndirectCall, AThreadUnwindingThroughACallLeavesTheDepthBalanced)
{
    ppu_register_function(0x00010504, throws_unwind);
    ppu_context ctx = PpuContextBuilder().build();
    // The exception leaves bctrl before ppu_drain is reached, so the counters must be restored
    // during unwinding. Otherwise each unwound thread call would use up a level of the nesting
    // cap.
    EXPECT_THROW(bctrl(&ctx, 0x00010504), ppu_thread_unwind);
    EXPECT_EQ(*ps3_ppu_dispatch_depth_slot(), 0);
    EXPECT_EQ(*ps3_ppu_vcall_sp_slot(), 0);
}

// Two functions branching to each other through the trampoline.
uintptr_t s_frame_lo = 0;
uintptr_t s_frame_hi = 0;
void hop_b(ppu_context* ctx);

// Widens the range of frame addresses seen so far. A low bound of 0 means that nothing has been
// noted yet, so the test resets both bounds first.
void note_frame(uintptr_t f)
{
    if (!s_frame_lo || f < s_frame_lo)
        s_frame_lo = f;
    if (f > s_frame_hi)
        s_frame_hi = f;
}

// noinline gives the hop a frame of its own; merged into a caller, its frame address would say
// nothing about stack growth.
__attribute__((noinline)) void hop_a(ppu_context* ctx)
{
    note_frame(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    // The next hop is left in g_trampoline_fn and this function returns, so hops do not nest. When
    // r3 reaches 0 no continuation is set and the drain loop ends.
    if (--ctx->gpr[3])
        g_trampoline_fn = hop_b;
}

__attribute__((noinline)) void hop_b(ppu_context* ctx)
{
    note_frame(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    if (--ctx->gpr[3])
        g_trampoline_fn = hop_a;
}

TEST_F(IndirectCall, AMillionTailBranchesRunInConstantHostStack)
{
    ppu_register_function(0x00010600, hop_a);
    s_frame_lo = s_frame_hi = 0;
    ppu_context ctx = PpuContextBuilder().r(3, 1000000).build();
    bctrl(&ctx, 0x00010600);
    EXPECT_EQ(ctx.gpr[3], 0u);
    EXPECT_EQ(g_trampoline_fn, nullptr);
    // The 256 bytes leave room for hops entered from different callers. If every hop nested, even
    // 16 bytes a frame would spread a million of them over 16 MB.
    EXPECT_LE(s_frame_hi - s_frame_lo, 256u);
}

uint64_t s_seen_r2 = 0;

void sees_r2(ppu_context* ctx)
{
    s_seen_r2 = ctx->gpr[2];
}

// Spoils r2 and then hands over through the trampoline, so sees_r2 runs as a drained continuation
// and records the r2 it was given.
void clobbers_r2(ppu_context* ctx)
{
    ctx->gpr[2] = 0xDEAD;
    g_trampoline_fn = sees_r2;
}

TEST_F(IndirectCall, TocFixRestoresR2BeforeEachDrainedContinuation)
{
    for (bool tocfix : {false, true}) {
        SCOPED_TRACE(tocfix);
        with_env({{"PPU_TOCFIX", tocfix ? "1" : nullptr}});
        ppu_register_function(0x00010700, clobbers_r2);
        ppu_context ctx = PpuContextBuilder().toc(0x58000).build();
        bctrl(&ctx, 0x00010700);
        // With the switch the continuation sees the caller's 0x58000 again; without it the 0xDEAD
        // is carried over.
        EXPECT_EQ(s_seen_r2, tocfix ? 0x58000u : 0xDEADu);
    }
}

// Moves r1 from 0x0FF00000 to 0x0FEFFF00 and r14 from 1 to 2 on the first call, the values in the
// expected report.
void breaks_callee_saved(ppu_context* ctx)
{
    ctx->gpr[1] -= 0x100;
    ctx->gpr[14] += 1;
}

TEST_F(IndirectCall, CalleeSavedCheckReportsAChangedTargetOnce)
{
    with_env({{"PPU_CSCHECK", "1"}});
    ppu_register_function(0x00010800, breaks_callee_saved);
    ppu_context ctx = PpuContextBuilder().stack(0x0FF00000).r(14, 1).build();
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        bctrl(&ctx, 0x00010800);
        bctrl(&ctx, 0x00010800);
        bctrl(&ctx, kFnA);
    });
    // The second call changes the registers again but adds no line, and neither does fn_a, which
    // touches r3 alone.
    EXPECT_EQ(log.err, "[cscheck] target 0x00010800 changed: r1 0FF00000->0FEFFF00 r14 00000001->00000002\n");
}

uint64_t s_seen_r4 = 0;

void sees_r4(ppu_context* ctx)
{
    s_seen_r4 = ctx->gpr[4];
}

TEST_F(IndirectCall, RtcfgWorkaroundFillsAZeroR4AtItsCallSite)
{
    // value is the switch's text, with null leaving it unset. cfg_word is stored at r29 + 0x18F4,
    // which is 0x100118F4 here.
    struct rtcfg_case {
        const char* value;
        uint32_t cfg_word;
        uint64_t r4_in;
        uint64_t r4_seen;
    };
    // The rows fix the order of precedence: an r4 that is already set is kept, then a nonzero
    // configuration word is used, then the switch's own value. A value of 1 turns the workaround
    // on without supplying a number.
    const rtcfg_case cases[] = {
        {nullptr, 0x77, 0, 0},          // switch off
        {"0x1234", 0x77, 0, 0x77},      // the configuration word
        {"0x1234", 0, 0, 0x1234},       // zero word: the forced value
        {"1", 0, 0, 0},                 // no forced value
        {"0x1234", 0x77, 5, 5},         // r4 already set
    };
    for (const rtcfg_case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.value ? c.value : "off") << " word=" << c.cfg_word);
        with_env({{"VESK_FORCE_RTCFG", c.value}});
        ppu_register_function(0xDBD84, sees_r4);
        poke_be32(kDesc + 0x18F4, c.cfg_word);
        ppu_context ctx = PpuContextBuilder().r(29, kDesc).r(4, c.r4_in).build();
        log_capture_run(LOG_CAPTURE_ERR, [&] { bctrl(&ctx, 0xDBD84); });
        EXPECT_EQ(s_seen_r4, c.r4_seen);
    }
}

TEST_F(IndirectCall, EveryDiagnosticModeMakesTheSameCalls)
{
    const char* const switches[] = {"PS3_ICALL_GATE", "PPU_CSCHECK", "BCTRL_RING", "PS3_CALLTRACE",
                                    "SPURS_TRACE", "PPU_RETWATCH", "PPU_TOCFIX"};
    for (const char* name : switches) {
        SCOPED_TRACE(name);
        with_env({{name, "1"}});
        ppu_context ctx = PpuContextBuilder().r(3, 0x99).build();
        log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
            bctrl(&ctx, kFnA);
            EXPECT_EQ(ctx.gpr[3], 0xAu);
            ps3_indirect_call_to(&ctx, kFnB);
            EXPECT_EQ(ctx.gpr[3], 0xBu);
            // r3 still holds 0xB from the previous call, so it gets a fresh value to show that the
            // null call leaves it alone.
            ctx.gpr[3] = 0x99;
            bctrl(&ctx, 0);
            EXPECT_EQ(ctx.gpr[3], 0x99u);
            bctrl(&ctx, 0x20000000);
            EXPECT_EQ(ctx.gpr[3], 0u);
        });
        EXPECT_EQ(*ps3_ppu_dispatch_depth_slot(), 0);
        // The switch is removed so that the next round tests one mode by itself.
        env_.unset(name);
    }
}

} // namespace
