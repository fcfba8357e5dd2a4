// The execution driver: every way a run ends, nested drivers, halts and
// restarts outside a driver, and the per-context interrupt deferral.
#include "runtime/host/host_state.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_pending_probe.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int32_t kImage = 0x7E000101;
constexpr uint32_t kObserve = 0x1100;   // records what the run looks like, then stops
constexpr uint32_t kHaltAt = 0x1200;
constexpr uint32_t kUnresolved = 0x1230;
constexpr uint32_t kRestartOnce = 0x1340;   // restarts the dispatch at its first call
constexpr uint32_t kBack = 0x1380;          // goes on at kBackRet
constexpr uint32_t kBackRet = 0x1384;

struct seen_state {
    int32_t call_depth;
    spu_irq_frame* irq_frame;
    uint32_t interp_stop_pc;
    uint32_t hops;
    int calls;
};
seen_state s_seen;

void f_observe(spu_context* ctx)
{
    s_seen = {ctx->call_depth, ctx->irq_frame, ctx->interp_stop_pc, ctx->hops, s_seen.calls + 1};
    spu_set_stop(ctx, 0x55);
    spu_stop(ctx);
}

void f_halt(spu_context* ctx)
{
    ctx->status.store(SPU_STATUS_HALTED);
    spu_halt(ctx);
}

int s_restart_calls;

void f_restart_once(spu_context* ctx)
{
    if (s_restart_calls++ == 0)
        spu_restart_dispatch(ctx);
}

void f_back(spu_context* ctx)
{
    ctx->pc = kBackRet;
}

void register_once()
{
    static const bool done = [] {
        spu_begin_image(kImage);
        spu_register_function(kBack, f_back);
        spu_register_function(kObserve, f_observe);
        spu_register_function(kHaltAt, f_halt);
        spu_register_function(kRestartOnce, f_restart_once);
        spu_begin_image(0);
        return true;
    }();
    (void)done;
}

void e_return(spu_context*) {}

void e_stop(spu_context* ctx)
{
    spu_set_stop(ctx, 0x77);
    spu_stop(ctx);
}

spu_irq_frame s_stale_frame;

// A restart from deep inside nested calls, with a taking frame and an
// interpreter stop address that belong to frames the restart abandons.
void e_restart(spu_context* ctx)
{
    ctx->call_depth = 3;
    ctx->irq_frame = &s_stale_frame;
    ctx->interp_stop_pc = 0x44;
    ctx->pc = kObserve;
    spu_restart_dispatch(ctx);
}

// Recursion with no base case: the depth guard ends it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
void e_recurse(spu_context* ctx)
{
    spu_set_link(&ctx->gpr[0], 0x1004);
    spu_call_enter(ctx);
    e_recurse(ctx);
    spu_drain_call(ctx, 0x1004);
    --ctx->call_depth;
}
#pragma GCC diagnostic pop

void e_unresolved(spu_context* ctx)
{
    spu_test_put_be32(ctx, kUnresolved, 0x00800000);   // no stop, no instruction at all
    ctx->pc = kUnresolved;
    g_spu_trampoline_fn = spu_indirect_branch;
}

void e_hop_to_halt(spu_context* ctx)
{
    ctx->pc = kHaltAt;
    g_spu_trampoline_fn = spu_indirect_branch;
}

class SpuDriver : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        register_once();
        s_seen = {};
    }
};

TEST_F(SpuDriver, EveryEndingOfARun)
{
    struct row {
        const char* name;
        spu_fn entry;
        const char* depth_max;
        uint32_t result;
        uint32_t end;
        uint32_t status;
    };
    const row rows[] = {
        {"return", e_return, nullptr, 0, SPU_END_RETURN, SPU_STATUS_RUNNING},
        {"stop", e_stop, nullptr, 0, SPU_END_STOP, SPU_STATUS_STOPPED},
        {"halt", e_hop_to_halt, nullptr, 1, SPU_END_HALT, SPU_STATUS_HALTED},
        {"restart", e_restart, nullptr, 0, SPU_END_STOP, SPU_STATUS_STOPPED},
        {"depth guard", e_recurse, "10", 1, SPU_END_DEPTH, SPU_STATUS_RUNNING},
        {"unresolved branch", e_unresolved, nullptr, 0, SPU_END_UNRESOLVED, SPU_STATUS_HALTED},
    };
    for (const row& r : rows) {
        EnvGuard env{{"SPU_HOST_DEPTH_MAX", r.depth_max}};
        host_state_reset_floor(host_floor::firmware);
        auto ctx = spu_test_context(kImage);
        uint32_t result = 0;
        log_capture_run(LOG_CAPTURE_ERR, [&] { result = spu_run_with_halt(r.entry, ctx.get()); });
        EXPECT_EQ(result, r.result) << r.name;
        EXPECT_EQ(ctx->last_end, r.end) << r.name;
        EXPECT_EQ(ctx->status.load(), r.status) << r.name;
        EXPECT_EQ(spu_driver_armed(), 0) << r.name;
        EXPECT_EQ(g_spu_trampoline_fn, nullptr) << r.name;
        if (r.entry == e_recurse) {
            EXPECT_EQ(ctx->call_depth, 10) << "the guard halts at the configured depth";
        }
    }
}

// A drain whose callee came straight back leaves at once; every other drain
// runs its loop. Both keep the depth check, and both leave the context as the
// loop always did: the thread's first drain (out of line) and the drains after
// it (inline while far from the stack's end and the depth limit) alike.
struct drain_case {
    uint32_t pc;          // where the callee left off
    bool hop;             // a hop to kBack is pending
    int32_t depth;
    const char* depth_max;
    // What the drain leaves:
    bool halted;
    uint32_t last_recent;   // the hop the drain recorded, 0 none
    bool resumed_line;      // "drain-resume" printed
};
const drain_case* s_drain;
bool s_drain_warm;   // a drain that came straight back runs first
uint32_t s_drain_stop, s_drain_last, s_drain_hops;

uint32_t last_recent_pc()
{
    uint32_t pcs[32];
    const uint32_t n = spu_recent_pcs(pcs, 32);
    return n ? pcs[n - 1] : 0;
}

void e_drain(spu_context* ctx)
{
    const drain_case& c = *s_drain;
    if (s_drain_warm) {
        ctx->pc = kBackRet;
        spu_drain_call(ctx, kBackRet);
    }
    ctx->call_depth = c.depth;
    ctx->interp_stop_pc = 0x44;
    ctx->pc = c.pc;
    if (c.hop) {
        ctx->pc = kBack;
        g_spu_trampoline_fn = f_back;
    }
    spu_drain_call(ctx, kBackRet);
    s_drain_stop = ctx->interp_stop_pc;
    s_drain_last = last_recent_pc();
    s_drain_hops = ctx->hops;
    ctx->call_depth = 0;
}

TEST_F(SpuDriver, DrainsThatReturnAtOnceAndDrainsThatLoopAgree)
{
    const drain_case cases[] = {
        {kBackRet, false, 0, nullptr, false, 0, false},   // straight back
        {kBackRet, false, 4, "10", false, 0, false},      // below half the limit
        {kBackRet, false, 5, "10", false, 0, false},      // at half: the guard looks, no halt
        {kBackRet, false, 10, "10", true, 0, false},      // at the limit: the guard halts
        {kBack, false, 0, nullptr, false, kBack, true},   // returned elsewhere: resumed there
        {kBackRet, true, 0, nullptr, false, kBack, false},   // a hop left behind
        {kBack, false, 10, "10", true, 0, false},         // the guard first, also on the loop's road
    };
    for (const bool warm : {false, true}) {
        for (const drain_case& c : cases) {
            EnvGuard env{{"SPU_HOST_DEPTH_MAX", c.depth_max}};
            host_state_reset_floor(host_floor::firmware);
            auto ctx = spu_test_context(kImage);
            s_drain = &c;
            s_drain_warm = warm;
            s_drain_stop = s_drain_last = s_drain_hops = 0xDEAD;
            uint32_t result = 0;
            const log_capture_text seen =
                log_capture_run(LOG_CAPTURE_ERR, [&] { result = spu_run_with_halt(e_drain, ctx.get()); });
            const std::string where =
                std::to_string(c.pc) + " depth " + std::to_string(c.depth) + (warm ? " after a drain" : " first drain");
            EXPECT_EQ(result, c.halted ? 1u : 0u) << where;
            EXPECT_EQ(ctx->last_end, c.halted ? SPU_END_DEPTH : SPU_END_RETURN) << where;
            EXPECT_EQ(seen.err.find("drain-resume") != std::string::npos, c.resumed_line) << where;
            if (c.halted)
                continue;
            EXPECT_EQ(s_drain_stop, 0x44u) << where << ": the interpreter stop is given back";
            // Hops the drain ran, each recorded once.
            EXPECT_EQ(s_drain_hops, c.last_recent ? 1u : 0u) << where;
            if (c.last_recent) {
                EXPECT_EQ(s_drain_last, c.last_recent) << where;
            }
            EXPECT_EQ(ctx->pc, kBackRet) << where;
            EXPECT_EQ(g_spu_trampoline_fn, nullptr) << where;
        }
    }
}

TEST_F(SpuDriver, ARestartForgetsTheFramesItAbandons)
{
    auto ctx = spu_test_context(kImage);
    spu_run_with_halt(e_restart, ctx.get());
    ASSERT_EQ(s_seen.calls, 1);
    EXPECT_EQ(s_seen.call_depth, 0);
    EXPECT_EQ(s_seen.irq_frame, nullptr);
    EXPECT_EQ(s_seen.interp_stop_pc, 0u);
}

TEST_F(SpuDriver, UnresolvedBranchAsksTheInterpreterWithTheDrainStop)
{
    auto ctx = spu_test_context(kImage);
    const log_capture_text log =
        log_capture_run(LOG_CAPTURE_ERR, [&] { spu_run_with_halt(e_unresolved, ctx.get()); });
    // The interpreter met the undecodable word at once.
    EXPECT_EQ(spu_interp_steps(), 1u);
    EXPECT_EQ(spu_interp_last_pc(), kUnresolved);
    EXPECT_NE(log.err.find("[SPU] BRANCH-TO-0 unresolved pc=0x01230 image=2113929473"), std::string::npos) << log.err;
}

spu_context* s_outer;
uint32_t s_inner_result;
int32_t s_depth_after_inner;
spu_irq_frame* s_frame_after_inner;

void e_outer(spu_context* ctx)
{
    ctx->call_depth = 2;
    ctx->irq_frame = &s_stale_frame;
    s_inner_result = spu_run_with_halt(f_halt, ctx);
    s_depth_after_inner = ctx->call_depth;
    s_frame_after_inner = ctx->irq_frame;
    ctx->call_depth = 0;
    ctx->irq_frame = nullptr;
    e_stop(ctx);
}

TEST_F(SpuDriver, ANestedDriverOnTheSameContextGivesTheOuterRunBack)
{
    auto ctx = spu_test_context(kImage);
    s_outer = ctx.get();
    uint32_t result = 9;
    log_capture_run(LOG_CAPTURE_ERR, [&] { result = spu_run_with_halt(e_outer, ctx.get()); });
    EXPECT_EQ(s_inner_result, 1u) << "the halt ends the inner run only";
    EXPECT_EQ(s_depth_after_inner, 2);
    EXPECT_EQ(s_frame_after_inner, &s_stale_frame);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(ctx->last_end, SPU_END_STOP);
    EXPECT_EQ(ctx->run_nesting, 0u);
}

spu_fn s_inner_entry;

// Runs an inner driver on the same context, then returns with no hop pending.
void e_outer_returns(spu_context* ctx)
{
    s_inner_result = spu_run_with_halt(s_inner_entry, ctx);
}

TEST_F(SpuDriver, AnInnerRunsEndingIsNotTheOuterRunsEnding)
{
    struct row {
        const char* name;
        spu_fn inner;
        uint32_t inner_result;
    };
    const row rows[] = {
        {"inner halt", f_halt, 1},
        {"inner unresolved branch", e_unresolved, 0},
    };
    for (const row& r : rows) {
        host_state_reset_floor(host_floor::firmware);
        auto ctx = spu_test_context(kImage);
        s_inner_entry = r.inner;
        uint32_t result = 9;
        log_capture_run(LOG_CAPTURE_ERR, [&] { result = spu_run_with_halt(e_outer_returns, ctx.get()); });
        EXPECT_EQ(s_inner_result, r.inner_result) << r.name;
        EXPECT_EQ(result, 0u) << r.name;
        EXPECT_EQ(ctx->last_end, SPU_END_RETURN) << r.name << ": the outer run ended by a return";
    }
}

TEST_F(SpuDriver, TheArgumentWatchPrintsAfterTheEntryOfTheFirstEightRuns)
{
    EnvGuard env{{"SPU_ARGWATCH", "1"}};
    host_state_reset_floor(host_floor::firmware);
    s_restart_calls = 0;
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // A run whose entry is the dispatcher and which restarts: one line.
        auto ctx = spu_test_context(kImage);
        ctx->pc = kRestartOnce;
        spu_run_with_halt(spu_indirect_branch, ctx.get());
        for (int i = 0; i < 8; ++i)
            spu_run_with_halt(e_return, ctx.get());
    });
    EXPECT_EQ(s_restart_calls, 2);
    size_t lines = 0;
    for (size_t at = log.err.find("[argwatch] after entry(): img="); at != std::string::npos;
         at = log.err.find("[argwatch] after entry(): img=", at + 1))
        ++lines;
    EXPECT_EQ(lines, 8u) << log.err;
}

TEST_F(SpuDriver, TheJobDrainMarksRecordsOnlyInTheRingFullSpin)
{
    EnvGuard env{{"SPU_JOBDRAIN", "1"}};
    host_state_reset_floor(host_floor::firmware);
    auto ctx = spu_test_context(2);
    ctx->pm_mode = 1;
    ctx->hops = 1;
    spu_test_put_be32(ctx.get(), 0xDF0, 0x00000007);   // a pending record
    const auto hops_at = [&](uint32_t pc) {
        ctx->pc = pc;
        for (int i = 0; i < 4096; ++i)
            spu_task_launch_slow(ctx.get());
    };
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        hops_at(0x1000);
        EXPECT_EQ(spu_test_be32(ctx.get(), 0xDF0), 0x00000007u) << "hops elsewhere leave the records alone";
        hops_at(0x2318);
        EXPECT_EQ(spu_test_be32(ctx.get(), 0xDF0), 0x80000007u);
    });
    EXPECT_NE(log.err.find("[pm-jobdrain] ring-full spin: marked 1 pending records done\n"), std::string::npos)
        << log.err;
}

int s_after_halt = 0;

void f_halt_then_continue(spu_context* ctx)
{
    spu_halt(ctx);
    s_after_halt = 1;   // reached only when the halt returns
}

// With no driver armed on the thread a halt returns to its caller, which
// carries on; under a driver the code after it never runs.
TEST_F(SpuDriver, AHaltWithoutADriverReturnsToItsCaller)
{
    auto ctx = spu_test_context(kImage);
    s_after_halt = 0;
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_NO_THROW(f_halt_then_continue(ctx.get())); });
    EXPECT_EQ(s_after_halt, 1);
    EXPECT_EQ(ctx->last_end, SPU_END_HALT);
    EXPECT_NE(log.err.find("[spu] halt outside execution driver at 0x00000"), std::string::npos);
    s_after_halt = 0;
    log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(spu_run_with_halt(f_halt_then_continue, ctx.get()), 1u); });
    EXPECT_EQ(s_after_halt, 0) << "under a driver";
    // A restart outside a driver marks the context halted and returns.
    log = log_capture_run(LOG_CAPTURE_ERR, [&] { spu_restart_dispatch(ctx.get()); });
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_HALTED);
    EXPECT_NE(log.err.find("[spu] non-local return outside execution driver"), std::string::npos);
}

TEST_F(SpuDriver, DeferredInterruptChecksBelongToTheirOwnContext)
{
    auto a = spu_test_context(kImage);
    auto b = spu_test_context(kImage);
    for (spu_context* c : {a.get(), b.get()}) {
        spu_test_put_be32(c, 0, (0x064u << 23) | (0x40u << 7));   // br: the vector at 0x100
        c->machine_status = 1;
        c->pc = 0x2000;
    }
    a->sn_defer = 2;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(spu_take_interrupt(a.get(), e_return), e_return);
        // Another context's check is not eaten by a's deferral.
        EXPECT_EQ(spu_take_interrupt(b.get(), e_return), spu_indirect_branch);
        EXPECT_EQ(b->pc, 0x100u);
        EXPECT_EQ(b->srr0, 0x2000u);
        EXPECT_EQ(spu_take_interrupt(a.get(), e_return), e_return);
        EXPECT_EQ(spu_take_interrupt(a.get(), e_return), spu_indirect_branch);
    });
    EXPECT_EQ(a->irq_saved, 1u);
    EXPECT_EQ(a->machine_status, 0u);
}

TEST_F(SpuDriver, InterruptReturnRestoresTheSnapshotAtTheInterruptedAddress)
{
    auto ctx = spu_test_context(kImage);
    ctx->gpr[5].w[0] = 55;
    spu_test_put_be32(ctx.get(), 0, (0x060u << 23) | (0x40u << 7));   // bra 0x100
    ctx->machine_status = 1;
    ctx->pc = 0x2000;
    log_capture_run(LOG_CAPTURE_ERR, [&] { spu_take_interrupt(ctx.get(), e_return); });
    ctx->gpr[5].w[0] = 99;   // the handler's change is discarded
    ctx->pc = 0x2000;
    EXPECT_EQ(spu_irq_regs_maybe_restore(ctx.get()), 0) << "interrupts still disabled";
    ctx->machine_status = 1;
    EXPECT_EQ(spu_irq_regs_maybe_restore(ctx.get()), 1);
    EXPECT_EQ(ctx->gpr[5].w[0], 55u);
    EXPECT_EQ(ctx->irq_saved, 0u);
}

} // namespace

namespace {

// An interrupt taken in a drain whose handler returns from deeper on the host
// stack: the return unwinds to the drain that took it, which goes on at the
// interrupted address with its own depth and image.
constexpr uint32_t kIrqVector = 0x100, kIrqInner = 0x140, kIrqResumed = 0x1300, kIrqRet = 0x1404, kIrqInnerRet = 0x144;
int s_resumed_calls, s_inner_calls;

void irq_resumed(spu_context* ctx)
{
    ++s_resumed_calls;
    ctx->gpr[20].w[0] = 0xD0;
    ctx->pc = kIrqRet;   // returns to the caller's drain
}

void irq_inner(spu_context* ctx)
{
    ++s_inner_calls;
    ctx->gpr[21].w[0] = 0xBAD;         // discarded by the return from the interrupt
    ctx->pc = ctx->srr0;               // iret with the E bit
    ctx->machine_status = 1;
    g_spu_trampoline_fn = spu_indirect_branch;
}

void irq_handler(spu_context* ctx)
{
    ctx->event_status.store(0);   // the handler takes the event
    spu_set_link(&ctx->gpr[0], kIrqInnerRet);
    const int32_t saved = ctx->image_id;
    spu_call_enter(ctx);
    irq_inner(ctx);
    spu_drain_call(ctx, kIrqInnerRet);
    --ctx->call_depth;
    spu_img_restore(ctx, saved);
    ADD_FAILURE() << "the interrupt return does not come back here";
}

void irq_callee(spu_context* ctx)
{
    // A block end toward kIrqResumed; the interrupt arrives before it runs.
    ctx->pc = kIrqResumed;
    g_spu_trampoline_fn = irq_resumed;
    ctx->event_status.store(2);
    ctx->event_mask = 2;
    ctx->machine_status = 1;
}

void irq_entry(spu_context* ctx)
{
    spu_set_link(&ctx->gpr[0], kIrqRet);
    const int32_t saved = ctx->image_id;
    spu_call_enter(ctx);
    irq_callee(ctx);
    spu_drain_call(ctx, kIrqRet);
    --ctx->call_depth;
    spu_img_restore(ctx, saved);
    e_stop(ctx);
}

TEST_F(SpuDriver, AnInterruptReturnFromDeeperUnwindsToTheTakingDrain)
{
    static const bool registered = [] {
        spu_begin_image(kImage);
        spu_register_function(kIrqVector, irq_handler);
        spu_register_function(kIrqResumed, irq_resumed);
        spu_begin_image(0);
        return true;
    }();
    (void)registered;
    s_resumed_calls = s_inner_calls = 0;
    auto ctx = spu_test_context(kImage);
    spu_test_put_be32(ctx.get(), 0, (0x064u << 23) | ((kIrqVector >> 2) << 7));   // br to the vector
    uint32_t result = 9;
    log_capture_run(LOG_CAPTURE_ERR, [&] { result = spu_run_with_halt(irq_entry, ctx.get()); });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(ctx->last_end, SPU_END_STOP);
    EXPECT_EQ(s_inner_calls, 1);
    EXPECT_EQ(s_resumed_calls, 1);
    EXPECT_EQ(ctx->gpr[20].w[0], 0xD0u);
    EXPECT_EQ(ctx->gpr[21].w[0], 0u) << "the handler's registers were discarded";
    EXPECT_EQ(ctx->call_depth, 0);
    EXPECT_EQ(ctx->irq_frame, nullptr);
    EXPECT_EQ(ctx->irq_saved, 0u);
}

} // namespace

namespace {

int s_ls0_calls;

constexpr uint32_t kLs0Body = 0x1400;

// The job's body branches back to its entry.
void f_ls0_body(spu_context* ctx);

// The job's code at LS 0: the first time it goes on at kLs0Body, later it
// returns with no hop pending.
void f_ls0(spu_context* ctx)
{
    if (s_ls0_calls++ == 0) {
        ctx->pc = kLs0Body;
        g_spu_trampoline_fn = f_ls0_body;
    }
}

void f_ls0_body(spu_context* ctx)
{
    ctx->pc = 0;
    g_spu_trampoline_fn = f_ls0;
}

// The entry the driver runs first leaves LS 0 as the first hop.
void e_to_ls0(spu_context* ctx)
{
    ctx->pc = 0;
    g_spu_trampoline_fn = f_ls0;
}

TEST_F(SpuDriver, ALaterHopToLocalStoreZeroEndsTheJob)
{
    struct row {
        const char* name;
        int32_t image;
        uint32_t pm_mode;
        const char* no_ls0_end;
        bool ends;   // the second arrival at LS 0 ends the run as "job complete"
    };
    const row rows[] = {
        {"an image's job", kImage, 0, nullptr, true},
        {"the smallest image id", 1, 0, nullptr, true},
        {"a policy module", kImage, 1, nullptr, false},
        {"no image", 0, 0, nullptr, false},
        {"a negative image id", -3, 0, nullptr, false},
        {"SPU_NO_LS0_END", kImage, 0, "1", false},
    };
    for (const row& r : rows) {
        EnvGuard env{{"SPU_NO_LS0_END", r.no_ls0_end}};
        host_state_reset_floor(host_floor::firmware);
        auto ctx = spu_test_context(r.image);
        ctx->pm_mode = r.pm_mode;
        s_ls0_calls = 0;
        uint32_t result = 0;
        const std::string err =
            log_capture_run(LOG_CAPTURE_ERR, [&] { result = spu_run_with_halt(e_to_ls0, ctx.get()); }).err;
        // The first hop to LS 0 is the job's entry: it always runs.
        EXPECT_EQ(s_ls0_calls, r.ends ? 1 : 2) << r.name;
        EXPECT_EQ(result, r.ends ? 1u : 0u) << r.name;
        EXPECT_EQ(ctx->last_end, r.ends ? SPU_END_HALT : SPU_END_RETURN) << r.name;
        const std::string line = "[spurs-job] img=" + std::to_string(r.image) + " branched to LS 0 -- job complete\n";
        EXPECT_EQ(err.find(line) != std::string::npos, r.ends) << r.name << "\n" << err;
    }
}

} // namespace

namespace {

// Drains at a depth of half the limit and more go to the depth guard, which
// keeps their sites for its report, however many drains came before them.
void e_drain_sites(spu_context* ctx)
{
    const struct {
        int32_t depth;
        uint32_t pc;
    } drains[] = {{0, 0x1000}, {4, 0x1400}, {5, 0x1500}, {4, 0x1440}, {7, 0x1700}, {10, 0x1A00}};
    for (const auto& d : drains) {
        ctx->call_depth = d.depth;
        ctx->pc = d.pc;
        spu_drain_call(ctx, d.pc);
    }
}

TEST_F(SpuDriver, DrainsFromHalfTheDepthLimitOnAreKeptForTheGuardsReport)
{
    for (const bool outside : {false, true}) {
        EnvGuard env{{"SPU_HOST_DEPTH_MAX", "10"}};
        host_state_reset_floor(host_floor::firmware);
        auto ctx = spu_test_context(kImage);
        uint32_t result = 0;
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                    if (outside)
                                        e_drain_sites(ctx.get());   // no driver: the halt returns here
                                    else
                                        result = spu_run_with_halt(e_drain_sites, ctx.get());
                                }).err;
        EXPECT_EQ(result, outside ? 0u : 1u);
        EXPECT_EQ(ctx->last_end, SPU_END_DEPTH) << (outside ? "outside a driver" : "in a driver");
        EXPECT_NE(err.find("[spu-depth] recent drain sites (oldest first): 01500 01700 01A00\n"), std::string::npos)
            << (outside ? "outside a driver\n" : "in a driver\n") << err;
    }
}

} // namespace
