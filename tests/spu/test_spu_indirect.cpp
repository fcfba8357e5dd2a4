// Indirect dispatch: the SPURS kernel's entry points, stops and untranslated
// code, the micro-step, and the roads to the interpreter (stand-ins that
// record what they were asked).
#include "runtime/host/host_state.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_pending_probe.h"
#include "runtime/spu/spu_spurs_hooks.h"
#include "samples/sample_spu.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace as = sample_spu_asm;

// Functions are registered under this id and the fixture's context carries the same id, which is
// how a dispatch finds them.
constexpr int32_t kImage = 0x7E000301;
constexpr uint32_t kResume = 0x3400;   // the caller's return address
constexpr uint32_t kTarget = 0x3500;

// Shared by all tests of the fixture, so SetUp sets it back to 0.
int s_target_calls;

// Leaves the context alone, so a pc checked after the call is the one the dispatcher set.
void f_target(spu_context*)
{
    ++s_target_calls;
}

// The registry outlives a single test while SetUp runs for each one, so the static initialiser
// registers only the first time. spu_begin_image chooses the image that the following
// registrations belong to, and 0 is put back afterwards so later ones do not land in this image.
void register_once()
{
    static const bool done = [] {
        spu_begin_image(kImage);
        spu_register_function(kTarget, f_target);
        spu_begin_image(0);
        return true;
    }();
    (void)done;
}

// Each test puts instruction words or kernel data into the local store of a fresh context, sends
// one branch through dispatch, and reads the outcome from the registers, pc, status, log text and
// trampoline pointer.
class SpuIndirect : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        register_once();
        s_target_calls = 0;
        ctx = spu_test_context(kImage);
        // r0 is the SPU's link register: a kernel entry that returns to its caller must come out
        // at kResume.
        ctx->gpr[0].w[0] = kResume;
    }
    // One dispatch at `pc`; the text written to standard error.
    std::string dispatch(uint32_t pc, bool under_driver = false)
    {
        ctx->pc = pc;
        // Cleared first, so a pointer found after the call is a next hop left by this dispatch and
        // not an earlier one.
        g_spu_trampoline_fn = nullptr;
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   if (under_driver)
                       halted = spu_run_with_halt(spu_indirect_branch, ctx.get());
                   else
                       spu_indirect_branch(ctx.get());
               })
            .err;
    }
    std::unique_ptr<spu_context> ctx;
    uint32_t halted = 0;
};

TEST_F(SpuIndirect, TranslatedTargetsRunAndTheLowBitsAreDropped)
{
    // 0x3503 is looked up as 0x3500, since SPU instructions are 4 bytes long and aligned.
    dispatch(kTarget | 3);
    EXPECT_EQ(s_target_calls, 1);
    EXPECT_EQ(ctx->pc, kTarget);
}

TEST_F(SpuIndirect, TasksetSystemCallServedByTheKernelWithoutATranslation)
{
    // Call number 1: served, it answers 0 in r3.
    spu_test_put_be32(ctx.get(), 0x27C4, 0xA70);
    ctx->gpr[3].w[0] = 1;
    EXPECT_NE(dispatch(0xA70).find("SPURS taskset syscall num=1"), std::string::npos);
    EXPECT_EQ(ctx->gpr[3].w[0], 0u);
    // The call returns through r0 by setting pc alone. No trampoline is left, unlike after a
    // micro-step.
    EXPECT_EQ(ctx->pc, kResume);
    EXPECT_EQ(g_spu_trampoline_fn, nullptr);
    // Without the marker 0xA70 is an ordinary (here untranslated, stop 0) address.
    spu_test_put_be32(ctx.get(), 0x27C4, 0);
    ctx->gpr[3].w[0] = 1;
    // Run under the driver because the address now holds the word 0, a stop that ends the run. r3
    // still being 1 shows that the system call was not served.
    EXPECT_EQ(dispatch(0xA70, true).find("SPURS taskset syscall"), std::string::npos);
    EXPECT_EQ(ctx->gpr[3].w[0], 1u);
}

TEST_F(SpuIndirect, KernelPollRefreshesTheBlockThroughTheCheckedSpan)
{
    ctx->pm_mode = 1;
    ctx->gpr[3] = spu_reg{{1, 2, 3, 4}};
    // Each word holds its own offset, so a block copied to the wrong place or cut short is seen:
    // local store 0x17C is 0x100 + 0x7C and must hold 0xA000007C, the last word of the 128 bytes.
    for (uint32_t i = 0; i < 128; i += 4)
        poke_be32(0x00300000 + i, 0xA0000000 | i);
    // The kernel's data at 0x1C4 names the guest block to copy, and the copy goes to local store
    // 0x100.
    spu_test_put_be32(ctx.get(), 0x1C4, 0x00300000);
    dispatch(0x9D0);
    // OR-ing the words gives 0 only if both were cleared, and they started as 1 and 4.
    EXPECT_EQ(ctx->gpr[3].w[0] | ctx->gpr[3].w[3], 0u);
    EXPECT_EQ(spu_test_be32(ctx.get(), 0x100), 0xA0000000u);
    EXPECT_EQ(spu_test_be32(ctx.get(), 0x17C), 0xA000007Cu);
    EXPECT_EQ(ctx->pc, kResume);
    EXPECT_EQ(g_spurs_pm_polls, 1u);
    // A block that would leave the guest space copies nothing.
    spu_test_put_be32(ctx.get(), 0x100, 0x11111111);
    // Only 64 bytes remain from 0xFFFFFFC0 to the end of the 32-bit space. The marker at 0x100
    // must survive whole, as the block is refused outright and not copied in part.
    spu_test_put_be32(ctx.get(), 0x1C4, 0xFFFFFFC0);
    dispatch(0x9D0);
    EXPECT_EQ(spu_test_be32(ctx.get(), 0x100), 0x11111111u);
}

// Unlike the poll at 0x9D0, which returns to the caller, this entry ends the job: the status
// becomes stopped and the driver reports a halt.
TEST_F(SpuIndirect, KernelExitStopsAndHalts)
{
    ctx->pm_mode = 1;
    dispatch(0x9C0, true);
    EXPECT_EQ(halted, 1u);
    EXPECT_EQ(g_spurs_pm_exited, 1u);
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_STOPPED);
}

// The stop word is recognised although no translation covers it. Its code is recorded and the job
// halts, but unlike the kernel exit this leaves the status as running.
TEST_F(SpuIndirect, AStopAtAnUntranslatedAddressHaltsWithItsCode)
{
    spu_test_put_be32(ctx.get(), 0x3600, as::stop(0x102));
    const std::string err = dispatch(0x3600, true);
    EXPECT_EQ(halted, 1u);
    EXPECT_EQ(ctx->stop_code, 0x102u);
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_RUNNING) << "status is left as it was";
    EXPECT_NE(err.find("exit: synthesised stop 0x0102 at LS 0x03600"), std::string::npos) << err;
}

// The same word is met twice: by default the job is ended with one report, and with
// SPU_INTERP_UNLIFTED set the interpreter runs it.
TEST_F(SpuIndirect, UntranslatedCodeHighInTheLocalStore)
{
    spu_test_put_be32(ctx.get(), 0x20000, as::il(3, 1));
    std::string err = dispatch(0x20000, true);
    EXPECT_EQ(halted, 1u);
    EXPECT_NE(err.find("branched into unlifted LS 0x20000 (lr=0x03400) -- ending the job"), std::string::npos);
    err = dispatch(0x20000, true);
    EXPECT_EQ(err.find("branched into unlifted"), std::string::npos) << "reported once";
    EnvGuard env{{"SPU_INTERP_UNLIFTED", "1"}};
    // The reset follows the change of environment, in this order wherever these tests change a
    // setting, so that the dispatch works with the new value.
    host_state_reset_floor(host_floor::firmware);
    // r3 is cleared so that the 1 can only come from the interpreted il.
    ctx->gpr[3] = spu_reg{};
    dispatch(0x20000);
    EXPECT_EQ(ctx->gpr[3].w[0], 1u) << "the interpreter ran the il";
    EXPECT_EQ(spu_interp_steps(), 2u) << "il, then the stop 0 after it";
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_STOPPED);
}

TEST_F(SpuIndirect, MicroStepRunsInPlaceAndLeavesTheBranchAsTheNextHop)
{
    // ila r3, 0x1234; bi r0
    spu_test_put_be32(ctx.get(), 0x3700, as::ila(3, 0x1234));
    spu_test_put_be32(ctx.get(), 0x3704, as::bi(0));
    dispatch(0x3700);
    // ila loads the value into all four words of the register, so the first and the last are
    // checked.
    EXPECT_EQ(ctx->gpr[3].w[0], 0x1234u);
    EXPECT_EQ(ctx->gpr[3].w[3], 0x1234u);
    EXPECT_EQ(ctx->pc, kResume);
    // The branch is not followed within the dispatch. pc holds its target and the trampoline names
    // the function to call next, which keeps chains of branches from nesting on the host stack.
    EXPECT_EQ(g_spu_trampoline_fn, spu_indirect_branch);
}

TEST_F(SpuIndirect, MicroStepLinkWordsCarryTheReturnAddressInTheFirstWordOnly)
{
    struct row {
        const char* name;
        uint32_t word;
        uint32_t target;
    };
    // bisl takes its target from r9, while brsl has it encoded relative to its own address 0x3800.
    ctx->gpr[9].w[0] = kTarget;
    const row rows[] = {
        {"brsl", as::brsl(5, 0x3800, kTarget), kTarget},
        {"bisl", (0x1A9u << 21) | (9u << 7) | 5u, kTarget},
    };
    for (const row& r : rows) {
        // Starts as nines so that words left unwritten differ from words set to 0. The link is the
        // address after the branch, 0x3800 + 4 = 0x3804.
        ctx->gpr[5] = spu_reg{{9, 9, 9, 9}};
        spu_test_put_be32(ctx.get(), 0x3800, r.word);
        dispatch(0x3800);
        EXPECT_EQ(ctx->pc, r.target) << r.name;
        EXPECT_EQ(ctx->gpr[5].w[0], 0x3804u) << r.name;
        EXPECT_EQ(ctx->gpr[5].w[1] | ctx->gpr[5].w[2] | ctx->gpr[5].w[3], 0u) << r.name;
    }
}

// One word the micro-step does not handle is enough to pass the run to the interpreter: shli turns
// 3 into 3 << 2 = 12.
TEST_F(SpuIndirect, AWordOutsideTheMicroStepSetGoesToTheInterpreterWithTheDrainStop)
{
    spu_test_put_be32(ctx.get(), 0x3900, as::shli(3, 3, 2));
    spu_test_put_be32(ctx.get(), 0x3904, as::br(0x3904, kResume));
    ctx->gpr[3] = spu_reg{{3, 0, 0, 0}};
    // The interpreter stops when pc reaches this address, before running what lies there. Without
    // it the run would go on into the word at 0x3400, and the step count would not be 2.
    ctx->interp_stop_pc = kResume;
    dispatch(0x3900, false);
    EXPECT_EQ(ctx->gpr[3].w[0], 12u) << "the interpreter ran the shli";
    EXPECT_EQ(spu_interp_steps(), 2u) << "and the branch, then stopped at the drain's address";
    EXPECT_EQ(ctx->pc, kResume);
    EXPECT_EQ(ctx->status.load(), SPU_STATUS_RUNNING);
}

TEST_F(SpuIndirect, GuestWordsNeverIndexPastTheLocalStoreOrTheReportTables)
{
    // Image 2's job-module code base from a guest word: near the end of the
    // local store, or so large that a 32-bit "+ 16" wraps; the signature read
    // would leave the local store and is not made.
    for (uint32_t base : {0x3FFF8u, 0xFFFFFFF8u}) {
        auto job = spu_test_context(2);
        // 0x3FFF8 + 16 is 0x40008, past the 256 KiB store, while 0xFFFFFFF8 + 16 wraps to 8 in 32
        // bits and would pass a careless check.
        spu_test_put_be32(job.get(), 0x1320, base);
        spu_test_put_be32(job.get(), 0x5000, 0x00800000);   // no instruction
        job->pc = 0x5000;
        log_capture_run(LOG_CAPTURE_ERR, [&] { spu_indirect_branch(job.get()); });
        // Either base leads to the same end: the read is left out and the unknown word halts the
        // job.
        EXPECT_EQ(job->status.load(), SPU_STATUS_HALTED) << std::hex << base;
    }
    // A negative image id shares report slot 0.
    auto neg = spu_test_context(-5);
    spu_test_put_be32(neg.get(), 0x5000, 0x00800000);
    neg->pc = 0x5000;
    const log_capture_text log =
        log_capture_run(LOG_CAPTURE_ERR, [&] { spu_indirect_branch(neg.get()); });
    EXPECT_NE(log.err.find("unresolved pc=0x05000 image=-5"), std::string::npos);
    // The reason for the end is kept in the context as well as in the log, and the log still
    // prints the true id, -5.
    EXPECT_EQ(neg->last_end, SPU_END_UNRESOLVED);
}

TEST_F(SpuIndirect, JobDiagnosticsTraceAndSetCompletionFlagsWhenAsked)
{
    EnvGuard env{{"POMR_HLE_JOBDONE", "1"}, {"SPU_JOBTRACE", "1"}};
    host_state_reset_floor(host_floor::firmware);
    // Marks a job overlay as resident. Its number is the one the completion line reports.
    ctx->ovl_image = 200;
    spu_test_put_be32(ctx.get(), 0x4A40, 0xFFFFFFFF);   // job code with no translation
    // The local store words hold guest addresses of completion words. Only a completion word that
    // is still 0 is set to 1, so the one holding 5 keeps its value.
    spu_test_put_be32(ctx.get(), 0xC10, 0x470A0010);    // a pending job's completion word
    spu_test_put_be32(ctx.get(), 0xC14, 0x470A0020);    // one already written: left alone
    poke_be32(0x470A0020, 0x00000005);
    const std::string err = dispatch(0x4A40);
    EXPECT_EQ(peek_be32(0x470A0010), 1u);
    EXPECT_EQ(peek_be32(0x470A0020), 5u);
    EXPECT_NE(err.find("[hle-jobdone] wrote completion 0x470A0010=1 (job overlay 200)"), std::string::npos) << err;
    EXPECT_NE(err.find("[jobtrace] pc=0x04A40 lr=0x03400 (no lift)\n"), std::string::npos) << err;
}

// 0x3FF00 is taken as the job's return address. It lies high in the local store like 0x20000
// above, but gets its own message instead of the one for untranslated code.
TEST_F(SpuIndirect, ReturnToTheJobManagerHalts)
{
    const std::string err = dispatch(0x3FF00, true);
    EXPECT_EQ(halted, 1u);
    EXPECT_NE(err.find("returned to the job manager \n"), std::string::npos);
}

} // namespace

namespace {

TEST_F(SpuIndirect, AnInterruptReturnIsTracedWhenAsked)
{
    EnvGuard env{{"SPU_IRQTRACE", "1"}};
    host_state_reset_floor(host_floor::firmware);
    // The handler branched back to the interrupted address with interrupts on.
    ctx->irq_saved = 1;
    ctx->irq_saved_pc = kTarget;
    ctx->srr0 = kTarget;
    ctx->machine_status = 1;
    const std::string err = dispatch(kTarget);
    EXPECT_EQ(ctx->irq_saved, 0u);
    // Restoring the state does not replace the branch: the target still runs, exactly once.
    EXPECT_EQ(s_target_calls, 1);
    EXPECT_NE(err.find("[irq] IRET restore at srr0=0x03500\n"), std::string::npos) << err;
}

} // namespace

namespace {

// The hook takes no arguments, so the answer for the current row is passed to it through this
// variable.
uint32_t s_real_taskset;

uint32_t fake_real_taskset()
{
    return s_real_taskset;
}

// Another title's taskset policy (image 23) gets its context's taskset planted
// at every dispatch while ZARN_CRI_CHAIN asks for it and ZARN_NO_CRI_R4 does
// not; the policy's entry at 0xA00 says so, the first four times.
TEST_F(SpuIndirect, TheTasksetPolicyOfImage23GetsItsTasksetPlanted)
{
    // A null chain or no_r4 stands for a variable that is not set. w27b8 and w27bc are the two
    // words expected afterwards, and line tells whether the log line must appear.
    struct row {
        const char* name;
        const char* chain;
        const char* no_r4;
        uint32_t real;   // what SPURS answers, 0: no taskset created
        bool hooked;
        int32_t image;
        uint32_t pc;
        uint32_t w27b8, w27bc;
        bool line;
    };
    // Written to both words before the dispatch, so a row expecting this value proves that nothing
    // was planted.
    constexpr uint32_t kLeft = 0xAAAAAAAA;
    const row rows[] = {
        {"no taskset: the stand-in address", "1", nullptr, 0, false, 23, 0xA00, 0, 0x0F000000, true},
        {"SPURS answers 0", "1", nullptr, 0, true, 23, 0xA00, 0, 0x0F000000, true},
        {"the real taskset", "1", nullptr, 0x30020000, true, 23, 0xA00, 0, 0x30020000, true},
        {"any other target plants without the line", "1", nullptr, 0x30020000, true, 23, 0x3100, 0, 0x30020000, false},
        {"ZARN_NO_CRI_R4 leaves the context alone", "1", "1", 0x30020000, true, 23, 0xA00, kLeft, kLeft, false},
        {"without ZARN_CRI_CHAIN", nullptr, nullptr, 0x30020000, true, 23, 0xA00, kLeft, kLeft, false},
        {"another image", "1", nullptr, 0x30020000, true, 22, 0xA00, kLeft, kLeft, false},
    };
    for (const row& r : rows) {
        EnvGuard env{{"ZARN_CRI_CHAIN", r.chain}, {"ZARN_NO_CRI_R4", r.no_r4}};
        host_state_reset_floor(host_floor::firmware);
        s_real_taskset = r.real;
        // The hook table is global. The hook is set for this row only and cleared right after the
        // dispatch, so a failing row cannot affect a later test.
        g_spu_spurs_hooks.real_taskset_ea = r.hooked ? fake_real_taskset : nullptr;
        ctx = spu_test_context(r.image);
        ctx->gpr[0].w[0] = kResume;
        spu_test_put_be32(ctx.get(), 0x27B8, kLeft);
        spu_test_put_be32(ctx.get(), 0x27BC, kLeft);
        // The target holds a stop: the run ends there.
        const std::string err = dispatch(r.pc, true);
        g_spu_spurs_hooks.real_taskset_ea = nullptr;
        // Together the two words read as one big-endian 64-bit address: the high half is 0 and the
        // low half holds the taskset.
        EXPECT_EQ(spu_test_be32(ctx.get(), 0x27B8), r.w27b8) << r.name;
        EXPECT_EQ(spu_test_be32(ctx.get(), 0x27BC), r.w27bc) << r.name;
        EXPECT_EQ(err.find("[cri-r4] policy entry pc=0xA00: forced ctxt->taskset LS[0x27B8]=0x0F000000\n") !=
                      std::string::npos,
                  r.line)
            << r.name << "\n"
            << err;
    }

    EnvGuard env{{"ZARN_CRI_CHAIN", "1"}};
    // The reset also starts the count of printed lines anew. The rows above have used some of the
    // four, so without it fewer than four would appear here.
    host_state_reset_floor(host_floor::firmware);
    ctx = spu_test_context(23);
    std::string err;
    // Six dispatches go past the limit, so the exact count of 4 shows both that the line repeats
    // and that it stops.
    for (int i = 0; i < 6; ++i)
        err += dispatch(0xA00, true);
    size_t lines = 0;
    for (size_t at = err.find("[cri-r4]"); at != std::string::npos; at = err.find("[cri-r4]", at + 1))
        ++lines;
    EXPECT_EQ(lines, 4u) << err;
}

// Has its own function at kTarget, the address kImage uses too, so the order of lookup can be
// seen.
constexpr int32_t kOverlay = 0x7E000302;
constexpr uint32_t kWatched = 0x3B00;   // 20 translated targets from here, 4 apart

int s_overlay_calls;

// Counts apart from f_target, so a test can tell which image served an address that both have.
void f_overlay(spu_context*)
{
    ++s_overlay_calls;
}

// Choosing kImage a second time adds to it: the kTarget that register_once put there is still
// found afterwards. The overlay gets no function at the watched addresses, which the fallback row
// depends on.
void register_mt_once()
{
    static const bool done = [] {
        spu_begin_image(kOverlay);
        spu_register_function(kTarget, f_overlay);
        spu_register_function(0x3A00, f_overlay);
        spu_begin_image(kImage);
        for (uint32_t i = 0; i < 20; ++i)
            spu_register_function(kWatched + 4 * i, f_target);
        spu_begin_image(0);
        return true;
    }();
    (void)done;
}

// The direct-lookup variant: the overlay's function before the image's, the
// full dispatch for everything the registry does not serve.
TEST_F(SpuIndirect, TheDirectLookupVariantTriesTheOverlayThenTheImageThenTheFullDispatch)
{
    register_mt_once();
    struct row {
        const char* name;
        int32_t ovl_image;
        uint32_t pc;
        int target_calls, overlay_calls;
        uint32_t pc_after;
    };
    const row rows[] = {
        {"the image's function", 0, kTarget | 2, 1, 0, kTarget},
        {"the overlay's function first", kOverlay, kTarget, 0, 1, kTarget},
        {"the image's where the overlay has none", kOverlay, kWatched, 1, 0, kWatched},
        {"an overlay target without the overlay resident", 0, 0x3A00, 0, 0, 0x3A00},
    };
    // Both counters and the context start fresh for each row, so the expected counts are those of
    // a single branch.
    for (const row& r : rows) {
        s_target_calls = 0;
        s_overlay_calls = 0;
        ctx = spu_test_context(kImage);
        ctx->ovl_image = r.ovl_image;
        ctx->pc = r.pc;
        g_spu_trampoline_fn = nullptr;
        // The driver is needed for the last row: nothing is registered for it, the word at 0x3A00
        // is 0, a stop, and the full dispatch ends the run there with pc unchanged.
        log_capture_run(LOG_CAPTURE_ERR, [&] { spu_run_with_halt(spu_indirect_branch_mt, ctx.get()); });
        EXPECT_EQ(s_target_calls, r.target_calls) << r.name;
        EXPECT_EQ(s_overlay_calls, r.overlay_calls) << r.name;
        EXPECT_EQ(ctx->pc, r.pc_after) << r.name;
    }
    // What the registry does not serve takes the full dispatch: the kernel's
    // poll of a policy module, a stop at an untranslated address.
    ctx = spu_test_context(kImage);
    ctx->pm_mode = 1;
    ctx->gpr[0].w[0] = kResume;
    ctx->gpr[3] = spu_reg{{7, 7, 7, 7}};
    ctx->pc = 0x9D0;
    // Called without the driver, since the poll returns to its caller. The stop further down does
    // not, and needs it.
    spu_indirect_branch_mt(ctx.get());
    EXPECT_EQ(ctx->gpr[3].w[0], 0u);
    EXPECT_EQ(ctx->pc, kResume);
    EXPECT_EQ(g_spurs_pm_polls, 1u);
    ctx = spu_test_context(kImage);
    spu_test_put_be32(ctx.get(), 0x3600, as::stop(0x102));
    ctx->pc = 0x3600;
    uint32_t result = 0;
    log_capture_run(LOG_CAPTURE_ERR, [&] { result = spu_run_with_halt(spu_indirect_branch_mt, ctx.get()); });
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(ctx->stop_code, 0x102u);
}

// A period of N keeps the Nth, 2Nth and so on of the targets, counted from 1: with 7 these are the
// 7th and 14th, numbers 6 and 13. The value may be written in hex, and 0 or an unset variable
// keeps nothing.
TEST_F(SpuIndirect, TheDirectLookupVariantKeepsEveryNthTargetWhenAsked)
{
    register_mt_once();
    struct row {
        const char* period;
        std::vector<uint32_t> kept;   // target numbers, oldest first
    };
    const row rows[] = {
        {nullptr, {}},
        {"0", {}},
        {"7", {6, 13}},
        {"0x3", {2, 5, 8, 11, 14, 17}},
        {"1", {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},   // the last 16
    };
    for (const row& r : rows) {
        EnvGuard env{{"PS3_SPU_PCWATCH", r.period}};
        // Besides taking up the new period this starts the count again and drops the old samples.
        // Otherwise the row for 0x3 would not begin at number 2.
        host_state_reset_floor(host_floor::firmware);
        for (uint32_t i = 0; i < 20; ++i) {
            ctx->pc = kWatched + 4 * i;
            spu_indirect_branch_mt(ctx.get());
        }
        // Room for more than the 16 samples that are kept, so the returned count shows the watch's
        // own limit and not the buffer's.
        uint32_t out[32];
        const uint32_t n = spu_pcwatch_samples(out, 32);
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < n; ++i)
            got.push_back((out[i] - kWatched) / 4);
        EXPECT_EQ(got, r.kept) << (r.period ? r.period : "unset");
    }
    // Uses the samples left by the last row, period 1, so that row has to stay last. Reading does
    // not use them up, and a short buffer gets the newest ones.
    uint32_t two[2];
    EXPECT_EQ(spu_pcwatch_samples(two, 2), 2u);
    EXPECT_EQ(two[0], kWatched + 4 * 18) << "the newest ones, oldest first";
    EXPECT_EQ(two[1], kWatched + 4 * 19);
}

} // namespace
