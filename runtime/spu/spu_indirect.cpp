// SPU indirect dispatch: turns pc into the translated function to run, and
// serves what has no translated code (the host-side SPURS kernel's entry
// points, stops at untranslated addresses, job modules loaded at run time,
// short untranslated stretches through the micro-step, the interpreter).
#include "runtime/spu/spu_indirect.h"

#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_diag.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_overlay.h"
#include "runtime/spu/spu_spurs_hooks.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstring>

// Takes the address in ctx->pc to the code that serves it. spu_indirect_branch_mt tries the
// overlay image and then the context's own image, and passes a miss to spu_indirect_branch. That
// one answers the SPURS kernel addresses first, settles which task image applies, looks for
// translated code, and then falls back in steps: stop words, the interpreter, job modules, the
// micro-step, and last a halt as unresolved. The caller must have set ctx->pc, and r0 must hold
// the link address that host-served calls go back to. The sample ring is kept per thread; log
// limits are shared.
constinit thread_local uint64_t g_spu_prof_ib = 0;
constinit thread_local uint32_t g_spurs_pm_polls = 0;
// Set when a context with pm_mode leaves through 0x9C0; the code here clears it only in the reset.
constinit thread_local uint32_t g_spurs_pm_exited = 0;

namespace {

// cri_chain and no_cri_r4 are asked afresh at each dispatch of image 23. The other three are read
// once, pcwatch once per thread, and kept until a reset.
struct dispatch_switches {
    host_switch pm_trace{"SPURS_PM_TRACE", host_switch_kind::flag, host_floor::firmware, "off",
                         "prints the policy module's kernel polls and exits to the kernel, the first ones and every "
                         "4096th"};
    host_switch interp_unlifted{"SPU_INTERP_UNLIFTED", host_switch_kind::flag, host_floor::firmware, "off",
                                "a branch into code without a translation that was loaded at run time runs in the SPU "
                                "interpreter"};
    host_switch cri_chain{"ZARN_CRI_CHAIN", host_switch_kind::flag, host_floor::firmware, "off",
                          "another title's taskset policy (image 23): its context's taskset words are planted at "
                          "each dispatch"};
    host_switch no_cri_r4{"ZARN_NO_CRI_R4", host_switch_kind::flag, host_floor::firmware, "off",
                          "leaves the taskset policy's context words and register 4 as the title left them"};
    host_switch pcwatch{"PS3_SPU_PCWATCH", host_switch_kind::integer, host_floor::firmware, "0",
                        "every n-th target of the direct-lookup dispatch is kept in the thread's ring of the last "
                        "16; 0: none"};
};
HOST_SWITCHES(dispatch_switches) s_sw;

constexpr uint32_t kReportedMax = 16;
constexpr uint32_t kPcwatchRing = 16;
// The taskset address planted when the title created none.
constexpr uint32_t kStandInTaskset = 0x0F000000;
constexpr int kImageSlots = 64;

// The unresolved-branch lines, the first 12 of each image.
struct image_lines {
    host_log_first lines{12};
};

// Shared by the SPU host threads. A switch slot holds -1 until it is first read, then 0 or 1; each
// host_log_first caps how many lines of its kind are printed between resets.
struct spu_dispatch_state {
    std::atomic<int> pm_trace{-1};
    std::atomic<int> interp_unlifted{-1};
    std::atomic<int> irqtrace{-1};
    host_log_first iret_prints{200};
    host_log_first pm_trace_prints{64};
    std::atomic<uint32_t> pm_exits{0};
    host_log_first jobmgr_prints{4};
    host_log_first stop_prints{8};
    host_log_first interp_prints{8};
    host_log_first ovl_prints{32};
    host_log_first jobres_prints{8};
    host_log_first job_complete_prints{8};
    host_log_first jobret_prints{8};
    host_log_first jobentry_prints{12};
    host_log_first runaway_prints{4};
    host_log_first notset_prints{8};
    host_log_first cri_prints{4};
    image_lines unresolved[kImageSlots];
    std::atomic<uint32_t> reported[kReportedMax];
    std::atomic<uint32_t> reported_n{0};
};
spu_dispatch_state s_disp;

// The sampled targets of the direct-lookup dispatch, per host thread.
struct pcwatch_ring {
    uint32_t period;   // 0 until read (then the switch's n, ~0 when off)
    uint32_t count;    // dispatches seen
    uint32_t kept;     // targets kept so far
    uint32_t pc[kPcwatchRing];
};
constinit thread_local pcwatch_ring t_pcwatch{};

// Reads a switch once and keeps the answer in its slot. Threads that race here at worst ask twice,
// and no other data hangs on the slot, so relaxed order is enough.
int switch_on(std::atomic<int>& slot, const host_switch& sw)
{
    int v = slot.load(std::memory_order_relaxed);
    if (v < 0) {
        v = sw.on() ? 1 : 0;
        slot.store(v, std::memory_order_relaxed);
    }
    return v;
}

// A big-endian LS word at an address already inside the local store.
uint32_t ls_word(const spu_context* ctx, uint32_t address)
{
    const uint8_t* p = ctx->ls_ptr + (address & SPU_LS_WORD_MASK);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The report slot of an image id: ids outside 1..63 share slot 0, negative
// ones included.
int image_slot(int32_t image)
{
    // Image 23 gets slot 23, while -1 and 64 both go to slot 0.
    return image > 0 && image < kImageSlots ? image : 0;
}

// 1 when a translated function serves 0xA70 for this context.
bool have_a70(spu_context* ctx)
{
    if (spu_lookup(0xA70, static_cast<uint32_t>(ctx->image_id)))
        return true;
    if (ctx->task_image != 0 && spu_lookup(0xA70, static_cast<uint32_t>(ctx->task_image)))
        return true;
    return ctx->ovl_image != 0 && spu_lookup(0xA70, static_cast<uint32_t>(ctx->ovl_image));
}

// Returns to the link address with no hop pending (the calling drain finds pc
// at its return address).
void resume_at_link(spu_context* ctx)
{
    ctx->pc = ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK;
}

// Answers a poll on the spot: r3 becomes 0, the 128-byte block at 0x100 is refreshed from guest
// memory and control goes back to the link address. The trace line comes first because it prints
// r3 as the guest passed it.
void kernel_poll(spu_context* ctx)
{
    const uint32_t polls = ++g_spurs_pm_polls;
    // Polls 1 to 4, then 4096, 8192 and so on. take() stands last so that only a line that is
    // printed uses up the limit of 64.
    if (switch_on(s_disp.pm_trace, s_sw.pm_trace) && (polls <= 4 || polls % 4096 == 0) &&
        s_disp.pm_trace_prints.take())
        host_log(k_log_spurs_pm, "poll #%u (r3=0x%08X) -> continue\n", polls, ctx->gpr[3].w[0]);
    ctx->gpr[3] = spu_reg{};
    // The guest block the kernel refreshes, through the checked span: an
    // address whose 128 bytes leave the guest space copies nothing.
    const uint32_t ea = ls_word(ctx, 0x1C4);
    // The address word at 0x1C4 lies past the block, which ends at 0x17F, so the copy does not
    // overwrite it.
    if (ea != 0)
        if (const uint8_t* src = vm_span(ea, 128))
            std::memcpy(ctx->ls_ptr + 0x100, src, 128);
    resume_at_link(ctx);
}

// Stores byte by byte, so the word is big-endian whatever the host's order, as ls_word expects.
void put_ls_word(spu_context* ctx, uint32_t address, uint32_t v)
{
    uint8_t* p = ctx->ls_ptr + (address & SPU_LS_WORD_MASK);
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Another title's taskset policy runs as image 23 without the SPURS kernel
// that would have handed it its taskset: every dispatch plants the context's
// taskset (a 64-bit address, upper half 0). The line names the stand-in
// address whatever was planted.
void plant_cri_taskset(spu_context* ctx, uint32_t pc)
{
    // no_cri_r4 wins when both switches are on.
    if (!s_sw.cri_chain.on() || s_sw.no_cri_r4.on())
        return;
    const uint32_t ea = spu_spurs_real_taskset_ea();
    put_ls_word(ctx, 0x27B8, 0);
    put_ls_word(ctx, 0x27BC, ea != 0 ? ea : kStandInTaskset);
    if (pc == 0xA00 && s_disp.cri_prints.take())
        host_log(k_log_cri_r4, "policy entry pc=0xA00: forced ctxt->taskset LS[0x27B8]=0x0F000000\n");
}

// With n = 100 the 100th, 200th and 300th targets are kept; once 16 are held, the next one
// replaces the oldest.
void pcwatch_note(uint32_t pc)
{
    pcwatch_ring& r = t_pcwatch;
    // A period of 0 can stand for not yet read, because a switch value of 0 or one out of range is
    // stored as 0xFFFFFFFF, which means off.
    if (r.period == 0) {
        const int64_t n = s_sw.pcwatch.int_or(0, 0);
        r.period = n > 0 && n < 0xFFFFFFFF ? static_cast<uint32_t>(n) : 0xFFFFFFFFu;
    }
    if (r.period == 0xFFFFFFFFu)
        return;
    if (++r.count % r.period == 0)
        r.pc[r.kept++ % kPcwatchRing] = pc;
}

// Tells of each address once and of 16 addresses at most, so a job that keeps branching to the
// same place does not flood the log.
void report_unlifted(spu_context* ctx, uint32_t pc)
{
    const uint32_t n = s_disp.reported_n.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n && i < kReportedMax; ++i)
        if (s_disp.reported[i].load(std::memory_order_relaxed) == pc)
            return;
    if (n >= kReportedMax)
        return;
    s_disp.reported[n].store(pc, std::memory_order_relaxed);
    s_disp.reported_n.store(n + 1, std::memory_order_relaxed);
    const uint32_t lr = ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK;
    host_log(k_log_spu,
             "img=%d branched into unlifted LS 0x%05X (lr=0x%05X) -- ending the job\n", ctx->image_id,
             pc, lr);
    host_log_raw(host_log_stream::err, "      last dispatched PCs (oldest first):");
    uint32_t pch[8];
    const uint32_t k = spu_driver_recent_dispatch(pch, 8);
    for (uint32_t i = 0; i < k; ++i)
        host_log_raw(host_log_stream::err, " 0x%05X", pch[i]);
    host_log_raw(host_log_stream::err, "\n");
    for (uint32_t at : {pc, lr}) {
        host_log_raw(host_log_stream::err, "      LS[0x%05X]:", at);
        // Stops at the end of the local store: from 0x3FFF0 only four words are printed.
        for (uint32_t i = 0; i < 8 && uint64_t(at) + 4 * i + 4 <= SPU_LS_SIZE; ++i)
            host_log_raw(host_log_stream::err, " %08X", ls_word(ctx, at + 4 * i));
        host_log_raw(host_log_stream::err, "\n");
    }
    host_log_flush(host_log_stream::err);
}

// The last resort, when neither a service address, translated code nor the micro-step took the
// branch. It marks the context as halted and returns to its caller instead of going through
// spu_halt.
void unresolved(spu_context* ctx)
{
    if (s_disp.unresolved[image_slot(ctx->image_id)].lines.take())
        host_log(k_log_spu_report,
                 "BRANCH-TO-0 unresolved pc=0x%05X image=%d lr=0x%05X\n", ctx->pc & SPU_LS_ADDR_MASK,
                 ctx->image_id, ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK);
    spu_dispatch_diag_unresolved(ctx);
    ctx->status.store(SPU_STATUS_HALTED, std::memory_order_release);
    ctx->last_end = SPU_END_UNRESOLVED;
}

// The job modules of image 2's job manager, loaded at run time: the step
// answers the function to dispatch, or null.
spu_fn image2_job_module(spu_context* ctx, uint32_t pc, bool* ended)
{
    if (pc < 0x4000 || pc > 0x3DFFF)
        return nullptr;
    // The code base comes from a guest-written LS word: 64-bit sum, and the 16
    // signature bytes must lie inside the local store.
    const uint64_t base = ls_word(ctx, 0x1320);
    if (base + 16 <= SPU_LS_SIZE) {
        const int32_t img = spu_overlay_match_sig(ctx->ls_ptr + base);
        if (img != 0) {
            if (img != ctx->ovl_image && s_disp.ovl_prints.take())
                host_log(k_log_spu_ovl,
                         "JQM job module resident: codeBase=0x%05X pc=0x%05X -> overlay image %d\n",
                         static_cast<uint32_t>(base), pc, img);
            // Kept even if the lookup below fails; from then on the direct-lookup dispatch tries
            // this image before the context's own.
            ctx->ovl_image = img;
            if (const spu_fn fn = spu_lookup(pc, static_cast<uint32_t>(img)))
                return fn;
        }
    }
    if (ctx->pm_mode == 0)
        return nullptr;
    if (ls_word(ctx, pc) != 0)
        return spu_lookup(pc, 1);
    if (s_disp.jobres_prints.take()) {
        const uint8_t* c = ctx->ls_ptr + 0x14400;
        const uint8_t* b = ctx->ls_ptr + 0xDF0;
        host_log(k_log_pm_jobres,
                 "pc=0x%05X lsaJobCodeBuffer(0x1330)=0x%08X runJobNum(0x12E0)=0x%08X "
                 "code@14400:%02X%02X%02X%02X\n           bufferSetArray[0xDF0]: %02X%02X%02X%02X %02X%02X%02X%02X "
                 "%02X%02X%02X%02X %02X%02X%02X%02X\n",
                 pc, ls_word(ctx, 0x1330), ls_word(ctx, 0x12E0), c[0], c[1], c[2], c[3], b[0], b[1], b[2], b[3], b[4],
                 b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    }
    *ended = true;
    return nullptr;
}

} // namespace

// The kernel's service addresses are tested before the lookup, so translated code at one of them
// is reached here only when its test fails. The fallbacks after the lookup go in order, each
// seeing only what the earlier ones left.
void spu_indirect_branch(spu_context* ctx)
{
    // Branch targets are word addresses: the instruction set drops the low two bits.
    ctx->pc &= SPU_LS_WORD_MASK;
    ++g_spu_prof_ib;
    // The restore must stay the first operand: it has to run on each branch, while the two behind
    // it only decide on the log line. pc is read after it, so a target changed by the restore
    // would be the one that counts.
    if (spu_irq_regs_maybe_restore(ctx) && switch_on(s_disp.irqtrace, spu_switch_spu_irqtrace()) && s_disp.iret_prints.take())
        host_log(k_log_irq, "IRET restore at srr0=0x%05X\n", ctx->srr0 & SPU_LS_ADDR_MASK);
    uint32_t pc = ctx->pc;

    // Image 22 gets the host's taskset call without further tests. Other contexts get it only if
    // the word at 0x27C4 holds 0xA70 and they either have pm_mode set or lack a translated
    // function for that address.
    if (pc == 0xA70 &&
        (ctx->image_id == 22 || (ls_word(ctx, 0x27C4) == 0xA70 && (ctx->pm_mode != 0 || !have_a70(ctx))))) {
        spu_spurs_taskset_syscall(ctx);
        resume_at_link(ctx);
        return;
    }
    if (ctx->pm_mode != 0 && pc == 0x9D0) {
        kernel_poll(ctx);
        return;
    }
    if (ctx->pm_mode != 0 && pc == 0x9C0) {
        g_spurs_pm_exited = 1;
        const uint32_t n = s_disp.pm_exits.fetch_add(1, std::memory_order_relaxed) + 1;
        if (switch_on(s_disp.pm_trace, s_sw.pm_trace) && (n <= 64 || n % 4096 == 0))
            host_log(k_log_spurs_pm,
                     "exit-to-kernel#%lu (r3=0x%08X polls=%u)\n", static_cast<unsigned long>(n),
                     ctx->gpr[3].w[0], g_spurs_pm_polls);
        ctx->status.store(SPU_STATUS_STOPPED, std::memory_order_release);
        // No return follows spu_halt here or at the other halts of this function; if it came back,
        // the branch would go on into the tests below.
        spu_halt(ctx);
    }
    if (ctx->image_id == 23)
        plant_cri_taskset(ctx, pc);

    spu_dispatch_diag_enter(ctx, pc);
    // Below 0x3000 no task image applies. From there up, the word at 0x2794 without its low three
    // bits is the key: 0x12347 is looked up as 0x12340.
    if (pc < 0x3000) {
        ctx->task_image = 0;
    } else {
        int32_t row_image = 0;
        const uint32_t key = ls_word(ctx, 0x2794) & ~7u;
        if (spu_task_row_image(key, ctx->ovl_image, &row_image) && row_image != 0) {
            // Worked out before task_image is overwritten, since it asks whether none was set. It
            // holds only when the image becomes known inside nested calls, with the driver armed
            // and pm_mode off.
            const bool restart = ctx->task_image == 0 && ctx->call_depth != 0 && spu_driver_armed() && ctx->pm_mode == 0;
            ctx->task_image = row_image;
            if (restart)
                spu_restart_dispatch(ctx);
        }
        // No task image from the row or from an earlier dispatch, so the address itself is tried
        // as a task entry.
        if (ctx->task_image == 0)
            ctx->task_image = spu_task_entry_image(pc);
    }

    spu_fn fn = spu_lifted_lookup(ctx, pc);
    // Tested whether or not a function was found, so translated code at this address is not run
    // from here without pm_mode.
    if (ctx->pm_mode == 0 && pc == 0x3FF00) {
        if (s_disp.jobmgr_prints.take())
            host_log(k_log_spurs_job, "img=%d returned to the job manager \n", ctx->image_id);
        spu_halt(ctx);
    }
    if (!fn) {
        const uint32_t word = ls_word(ctx, pc);
        // The top 11 bits are the opcode, and 0 is stop, whose low 14 bits are the code:
        // 0x00000101 gives stop 0x0101. A word of 0 counts as well, with code 0, so a branch into
        // blank memory is taken as a stop.
        if ((word >> 21) == 0) {
            ctx->stop_code = word & 0x3FFF;
            if (s_disp.stop_prints.take())
                host_log(k_log_spu, "img=%d exit: synthesised stop 0x%04X at LS 0x%05X\n", ctx->image_id,
                         ctx->stop_code, pc);
            spu_halt(ctx);
        }
        // From 0x15000 up, a context without pm_mode is finished here: by the interpreter if the
        // switch is on, else by a halt.
        if (ctx->pm_mode == 0 && pc >= 0x15000) {
            report_unlifted(ctx, pc);
            if (switch_on(s_disp.interp_unlifted, s_sw.interp_unlifted) && word != 0) {
                if (s_disp.interp_prints.take())
                    host_log(k_log_spu, "img=%d interpreting unlifted LS 0x%05X (runtime-loaded code)\n",
                             ctx->image_id, pc);
                spu_interp_run(ctx, pc);
                return;
            }
            spu_halt(ctx);
        }
        if (ctx->image_id == 2) {
            bool ended = false;
            fn = image2_job_module(ctx, pc, &ended);
            if (ended)
                return;
        }
    }
    spu_dispatch_diag_job(ctx, pc, fn != nullptr);
    if (fn) {
        spu_dispatch_diag_exec(ctx, pc);
        if (spu_stack_reset_hinted(pc) && ctx->call_depth != 0 && ctx->pm_mode == 0)
            spu_check_stack_reset_scan(ctx, fn);
        fn(ctx);
        return;
    }

    if (ctx->image_id == 2) {
        if (ctx->pm_mode == 0 && pc == 0) {
            if (s_disp.job_complete_prints.take())
                host_log(k_log_spurs_job,
                         "img=%d returned to the job manager (branch to LS 0) -- job complete\n",
                         ctx->image_id);
            spu_halt(ctx);
        }
        // Rounded down to 256 bytes but not cut to the local store, so a link with high bits set
        // fails the range: 0x36F0 gives 0x3600 and passes, 0x3700 does not.
        const uint32_t link = ctx->gpr[0].w[0] & ~0xFFu;
        if (ctx->pm_mode != 0 && pc == 0 && link >= 0xA00 && link <= 0x36FF) {
            if (s_disp.jobret_prints.take())
                host_log(k_log_jqm_jobret,
                         "staged job returned to kernel (LS 0); resuming PM at link 0x%05X\n",
                         ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK);
            ctx->pc = ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK;
            // This call cannot come back to the same case: the new pc is at least 0xA00, and the
            // case needs pc 0.
            spu_indirect_branch(ctx);
            return;
        }
        // Only logs; control goes on to the micro-step whichever way the test falls.
        if (((pc >= 0x3700 && pc <= 0x3FE7F) || pc < 0xA00) && pc != 0x9C0 && pc != 0x9D0 &&
            s_disp.jobentry_prints.take()) {
            const uint8_t* b = ctx->ls_ptr + pc;
            const uint8_t* c = ctx->ls_ptr + 0x14400;
            const uint8_t* d = ctx->ls_ptr + 0x1320;
            const uint8_t* e = ctx->ls_ptr + 0x1440;
            host_log(k_log_jqm_jobentry,
                     "pc=0x%05X lr=0x%05X bytes: %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X "
                     "%02X%02X%02X%02X\n",
                     pc, ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8],
                     b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
            host_log(k_log_jqm_jobentry,
                     "  LS14400: %02X%02X%02X%02X %02X%02X%02X%02X  LS1320: %02X%02X%02X%02X "
                     "%02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X  LS1440: %02X%02X%02X%02X "
                     "%02X%02X%02X%02X\n",
                     c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7],
                     d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15], e[0], e[1], e[2], e[3], e[4], e[5], e[6],
                     e[7]);
            host_log_flush(host_log_stream::err);
        }
    } else if (ctx->pm_mode == 0 && pc == 0 && ctx->image_id > 0) {
        if (s_disp.job_complete_prints.take())
            host_log(k_log_spurs_job, "img=%d returned to the job manager (branch to LS 0) -- job complete\n",
                     ctx->image_id);
        spu_halt(ctx);
    }
    if (spu_smc_microstep(ctx))
        return;
    unresolved(ctx);
}

// The short way for a hit: the service, task-image and policy tests of spu_indirect_branch do not
// run, and g_spu_prof_ib is not counted. ctx->pc is written only on a hit, as the long way masks
// it itself.
void spu_indirect_branch_mt(spu_context* ctx)
{
    const uint32_t pc = ctx->pc & SPU_LS_WORD_MASK;
    pcwatch_note(pc);
    // The overlay goes first, so its function wins where both images have one for the same
    // address.
    spu_fn fn = ctx->ovl_image != 0 ? spu_lookup(pc, static_cast<uint32_t>(ctx->ovl_image)) : nullptr;
    if (!fn)
        fn = spu_lookup(pc, static_cast<uint32_t>(ctx->image_id));
    if (!fn) {
        spu_indirect_branch(ctx);
        return;
    }
    ctx->pc = pc;
    fn(ctx);
}

// Copies the calling thread's newest samples, oldest first. With 20 kept and room for 8 these are
// numbers 12 to 19, in slots 12 to 15 and 0 to 3. n never exceeds kept, so the subtraction cannot
// wrap.
uint32_t spu_pcwatch_samples(uint32_t* out, uint32_t max)
{
    const pcwatch_ring& r = t_pcwatch;
    const uint32_t have = r.kept < kPcwatchRing ? r.kept : kPcwatchRing;
    const uint32_t n = have < max ? have : max;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = r.pc[(r.kept - n + i) % kPcwatchRing];
    return n;
}

// Runs untranslated words one at a time from ctx->pc until one branches or falls outside the set
// the step knows. The answer is 1 when the branch was served and 0 when not, on which
// spu_indirect_branch declares it unresolved.
int spu_smc_microstep(spu_context* ctx)
{
    uint32_t at = ctx->pc & SPU_LS_WORD_MASK;
    const uint32_t start = at;
    // 4096 steps are 16 KiB of straight code; past that the run is given up with 0.
    for (int steps = 0; steps < 4096; ++steps) {
        const uint32_t w = ls_word(ctx, at);
        switch (spu_microstep_one(ctx, at, w)) {
        case SPU_STEP_NEXT:
            at = (at + 4) & SPU_LS_WORD_MASK;
            continue;
        case SPU_STEP_BRANCH:
            // Left to the trampoline, so the next target is dispatched after this call has
            // returned and the host stack does not grow with each branch.
            g_spu_trampoline_fn = spu_indirect_branch;
            return 1;
        case SPU_STEP_OUTSIDE: {
            if (s_disp.notset_prints.take())
                host_log(k_log_spu_smc,
                         "microstep img=%d pc=0x%05X word 0x%08X not in the microstep set -- handing to "
                         "the interpreter (steps=%d)\n",
                         ctx->image_id, at, w, steps);
            // The loop advances only its local address, so pc is brought up to date before the
            // interpreter takes over.
            ctx->pc = at;
            const uint32_t result = spu_interp_run_until(ctx, at, ctx->interp_stop_pc);
            const uint32_t now = ctx->pc & SPU_LS_WORD_MASK;
            // Goes back to translated code if the interpreter stopped where a function exists. A
            // stop address that was reached is left alone, so the function found there is not
            // dispatched from here; an interp_stop_pc of 0 means there is none.
            if (ctx->image_id >= 0 && (ctx->status.load(std::memory_order_relaxed) & 1) != 0 &&
                !(ctx->interp_stop_pc != 0 && now == (ctx->interp_stop_pc & SPU_LS_WORD_MASK)) &&
                spu_lifted_lookup(ctx, now)) {
                g_spu_trampoline_fn = spu_indirect_branch;
                return 1;
            }
            return result != 0 ? 1 : 0;
        }
        }
    }
    if (s_disp.runaway_prints.take())
        host_log(k_log_spu_smc, "microstep img=%d runaway (4096 steps from 0x%05X)\n", ctx->image_id, start);
    return 0;
}

namespace {

// Slots go back to -1 so the switches are read again. The reported addresses stay in place, hidden
// by the count of 0. The thread-local values are cleared only for the thread that runs the reset.
void dispatch_reset()
{
    for (std::atomic<int>* a : {&s_disp.pm_trace, &s_disp.interp_unlifted, &s_disp.irqtrace})
        a->store(-1, std::memory_order_relaxed);
    for (std::atomic<uint32_t>* c : {&s_disp.pm_exits, &s_disp.reported_n})
        c->store(0, std::memory_order_relaxed);
    for (host_log_first* lines :
         {&s_disp.pm_trace_prints, &s_disp.jobmgr_prints, &s_disp.stop_prints, &s_disp.interp_prints,
          &s_disp.ovl_prints, &s_disp.jobres_prints, &s_disp.job_complete_prints, &s_disp.jobret_prints,
          &s_disp.jobentry_prints, &s_disp.runaway_prints, &s_disp.notset_prints, &s_disp.iret_prints,
          &s_disp.cri_prints})
        lines->reset();
    for (image_lines& u : s_disp.unresolved)
        u.lines.reset();
    g_spurs_pm_polls = 0;
    g_spurs_pm_exited = 0;
    t_pcwatch = pcwatch_ring{};
}

} // namespace

HOST_STATE_UNIT(spu_dispatch, host_floor::firmware, dispatch_reset);

// Gives out the switch itself, not the answer kept in s_disp.
const host_switch& spu_switch_spurs_pm_trace()
{
    return s_sw.pm_trace;
}
