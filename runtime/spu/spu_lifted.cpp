// Lifted SPU threads, the PPU-fallback table and the job-ABI runner.
#include "runtime/spu/spu_lifted.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_fn_registry.h"
#include "runtime/spu/spu_image.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Runs translated SPU code on the calling thread in two ways. A lifted thread is first set up in
// the caller's context and then run, and its stop code and mailbox word become an exit record. The
// job-ABI runner builds a context of its own, copies the caller's local store in and copies it
// back after the run. Its optional `job` argument gives the run a thread's identity, mailbox word
// and published context. A separate table, guarded by one mutex, maps entries to fallback
// functions; it only stores them and hands them out, and calling them is left to whoever looks
// them up.
struct lifted_switches {
    host_switch ctx_log{"SPU_CTX_LOG", host_switch_kind::flag, host_floor::firmware, "off",
                        "prints every context the job-ABI runner makes"};
    host_switch worker_trace{"SPU_WORKER_TRACE", host_switch_kind::flag, host_floor::firmware, "off",
                             "prints how each job-ABI run of an SPU thread's worker ended"};
    host_switch taskset_trace{"SPURS_TASKSET_TRACE", host_switch_kind::flag, host_floor::firmware, "off",
                              "job-ABI runs of a SPURS taskset policy module and task runs print their r3 and r4"};
};
HOST_SWITCHES(lifted_switches) s_sw;

// `used` alone marks a row as taken, so entry 0 is a valid key.
struct ppu_fallback {
    int32_t used;
    uint32_t entry;
    spu_fallback_fn fn;
    uint64_t data;
};

// An entry has at most one row, which holds because registering searches and fills under a single
// hold of the lock.
struct fallback_table {
    std::mutex lock;
    ppu_fallback rows[SPU_PPU_FALLBACKS];
};
fallback_table s_fb;

} // namespace

int spu_lifted_thread_available(uint32_t entry)
{
    // Masked the same way as the entry in the set-up, so the question is asked about the address
    // that will run.
    return spu_have_function(entry & SPU_LS_ADDR_MASK);
}

// Must come before the run. It wipes the whole context, so anything a caller adds itself has to be
// added afterwards.
void spu_lifted_thread_setup(spu_context* ctx, const spu_lifted_setup* setup)
{
    if (!ctx || !setup)
        return;
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    // The context points into itself; a byte copy of it would still refer to the first one's
    // store.
    ctx->ls_ptr = ctx->ls;
    ctx->thread_id = setup->tid;
    ctx->group_id = setup->group_id;
    ctx->pc = setup->entry & SPU_LS_ADDR_MASK;
    // A positive image number is taken as given. Otherwise the entry's owner is looked up, and a
    // negative answer becomes 0.
    if (setup->image_id > 0)
        ctx->image_id = setup->image_id;
    else
        ctx->image_id = std::max(spu_image_of_function(ctx->pc), 0);
    // Without an image or mapped guest memory the local store simply stays zero.
    if (setup->image && vm_base)
        spu_image_load_segments(setup->image, ctx->ls, UINT32_MAX, spu_seg_rules::lifted);
    // The four arguments go to registers 3 to 6.
    for (uint32_t i = 0; i < 4; ++i)
        spu_lifted_arg_words(&ctx->gpr[3 + i], setup->args[i]);
}

// With a null context nothing runs and the record is all zero, which differs from the fault record
// below.
void spu_lifted_thread_run(spu_context* ctx, spu_exit_record* out)
{
    spu_exit_record rec{0, 0, 0, 0};
    if (!ctx) {
        if (out)
            *out = rec;
        return;
    }
    host_log(k_log_spu_report, "tid=0x%X RUNNING lifted image entry=0x%05X (image %d)\n", ctx->thread_id, ctx->pc,
             ctx->image_id);
    ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_release);
    {
        // The inner scope ends the guard before the status and mailbox are read for the record.
        spu_context_release_guard release(ctx);
        spu_run_with_halt(spu_indirect_branch, ctx);
    }
    const bool stopped = ctx->status.load(std::memory_order_acquire) == SPU_STATUS_STOPPED;
    const bool has_word = ctx->out_mbox.count.load(std::memory_order_acquire) != 0;
    const char* suffix = "";
    // A regular exit needs three things: a stopped status, a word in the mailbox and one of the
    // two exit codes. With the word 7, a thread exit reports exit status 7, while a group exit
    // puts 7 in the third field and leaves the exit status 0.
    if (stopped && has_word && ctx->stop_code == SPU_STOP_GROUP_EXIT) {
        rec = {0, 1, static_cast<int32_t>(ctx->out_mbox.front.load()), 0};
        suffix = " group-exit";
    } else if (stopped && has_word && ctx->stop_code == SPU_STOP_THREAD_EXIT) {
        rec = {static_cast<int32_t>(ctx->out_mbox.front.load()), 0, 0, 0};
    } else {
        // Also reached by an exit code whose mailbox is empty, since there is then no status to
        // report.
        rec = {0, 0, 0, 1};
        suffix = " FAULT";
    }
    // The word has been used up by now, on the fault path too, so the mailbox is emptied.
    if (has_word)
        ctx->out_mbox.count.store(0, std::memory_order_release);
    host_log(k_log_spu_report, "tid=0x%X stopped (status=0x%X pc=0x%05X code=0x%X) -> status=%d%s%s\n",
             ctx->thread_id, ctx->status.load(), ctx->pc, ctx->stop_code, rec.exit_status, suffix, "");
    if (out)
        *out = rec;
}

int spu_register_ppu_fallback(uint32_t entry, spu_fallback_fn fn, uint64_t data)
{
    // The result is then that of the removal: 1 when a row was removed, 0 when there was none. The
    // lock is not yet held, because the removal takes the same non-recursive mutex.
    if (!fn)
        return spu_unregister_ppu_fallback(entry);
    std::lock_guard<std::mutex> hold(s_fb.lock);
    // The whole table is searched before a free row is taken, because removals leave gaps. With
    // rows A, free, B, registering B again must update the third row and not fill the second.
    for (ppu_fallback& r : s_fb.rows)
        if (r.used && r.entry == entry) {
            r.fn = fn;
            r.data = data;
            return 0;
        }
    for (ppu_fallback& r : s_fb.rows)
        if (!r.used) {
            r = {1, entry, fn, data};
            return 0;
        }
    // The table is full, and nothing was changed.
    return -1;
}

int spu_unregister_ppu_fallback(uint32_t entry)
{
    std::lock_guard<std::mutex> hold(s_fb.lock);
    for (ppu_fallback& r : s_fb.rows)
        if (r.used && r.entry == entry) {
            r = {};
            return 1;
        }
    return 0;
}

// Function and data are copied out under the lock, so they belong together. The lock is free again
// before the caller uses them, so the function may itself change the table, but a pair can be
// unregistered between lookup and call.
spu_fallback_fn spu_lookup_ppu_fallback(uint32_t entry, uint64_t* data)
{
    std::lock_guard<std::mutex> hold(s_fb.lock);
    for (const ppu_fallback& r : s_fb.rows)
        if (r.used && r.entry == entry) {
            if (data)
                *data = r.data;
            return r.fn;
        }
    if (data)
        *data = 0;
    return nullptr;
}

// Here the registered data is itself the host address of the translated entry. Without a `job`,
// `arg_ea` reaches register 3 as a plain value and no context is published.
uint32_t spu_lifted_fallback(uint32_t tid, uint32_t arg_ea, uint32_t, uint64_t entry)
{
    return spu_run_lifted_job_abi(reinterpret_cast<spu_fn>(static_cast<uintptr_t>(entry)),
                                  spu_thread_get_local_store(tid), arg_ea, 0, nullptr);
}

// Here the data is a fingerprint, resolved anew on each call; an unknown one fails before any
// mailbox word is taken.
uint32_t spu_registry_fallback(uint32_t tid, uint32_t arg_ea, uint32_t, uint64_t fingerprint)
{
    int32_t image_id = 0;
    const spu_fn entry = spu_workload_find_img(fingerprint, &image_id);
    if (!entry)
        return 0xFFFFFFFFu;
    // A global setting, not one of this run, and it is left on when the run ends.
    g_spu_force_ch_block.store(1, std::memory_order_relaxed);
    const spu_job_abi_args job{spu_thread_take_pending_inmbox(tid), 0, tid, spu_thread_get_group_id(tid)};
    return spu_run_lifted_job_abi(entry, spu_thread_get_local_store(tid), arg_ea, image_id, &job);
}

// A result of 0 means only that the code ran; a halt or fault is not told apart from a normal end.
uint32_t spu_run_lifted_job_abi(spu_fn entry, uint8_t* ls, uint32_t arg_ea, int32_t image_id,
                                const spu_job_abi_args* job)
{
    if (!entry)
        return 0xFFFFFFFFu;
    // On the caller's stack, as the job ABI has it (the callers' threads
    // reserve stacks for it).
    spu_context local;
    spu_context* ctx = &local;
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    ctx->ls_ptr = ctx->ls;
    ctx->image_id = image_id;
    if (s_sw.ctx_log.on())
        host_log(k_log_spu_ctx, "new job context %p image=%d\n", static_cast<void*>(ctx), image_id);
    if (job) {
        ctx->thread_id = job->tid;
        ctx->group_id = job->group_id;
        ctx->halt_on_empty_inmbox = job->halt_on_empty_inmbox;
        // A word of 0 counts as none, and the mailbox then starts empty.
        if (job->inmbox)
            spu_ring_push(&ctx->in_mbox, job->inmbox);
        // From here other threads can reach this stack-held context through its thread number; 0
        // means no thread and publishes nothing.
        if (job->tid)
            spu_thread_publish_ctx(job->tid, ctx);
    }
    ctx->gpr[1].w[0] = SPU_JOB_ABI_STACK;
    if (ls)
        std::memcpy(ctx->ls, ls, SPU_LS_SIZE);
    // With a `job`, `arg_ea` is the address of four 64-bit values: 0x1000 fills register 3 from
    // 0x1000, register 4 from 0x1008, and so on to register 6. Otherwise the number itself goes
    // into register 3.
    if (job && arg_ea && vm_base) {
        for (uint32_t i = 0; i < 4; ++i)
            spu_job_abi_arg_words(&ctx->gpr[3 + i], vm_checked_load64(arg_ea + 8 * i));
    } else {
        ctx->gpr[3].w[0] = arg_ea;
    }
    // A taskset policy module carries its kernel entry word at 0x27C4.
    if (s_sw.taskset_trace.on() && vm_be32_at(ctx->ls + 0x27C4) == 0x00000A70)
        host_log(k_log_taskset_run, "run image=%d r3=%08X %08X %08X %08X r4=%08X %08X %08X %08X\n", image_id,
                 ctx->gpr[3].w[0], ctx->gpr[3].w[1], ctx->gpr[3].w[2], ctx->gpr[3].w[3], ctx->gpr[4].w[0],
                 ctx->gpr[4].w[1], ctx->gpr[4].w[2], ctx->gpr[4].w[3]);
    ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_release);
    {
        spu_context_release_guard release(ctx);
        spu_run_with_halt(entry, ctx);
    }
    if (job) {
        if (s_sw.worker_trace.on())
            host_log(k_log_worker,
                     "spu=0x%X halted=%d steps=%llu status=0x%X pc=0x%05X inmbox(n=%u) outmbox(n=%u v=0x%08X) "
                     "outintr(n=%u v=0x%08X)\n",
                     ctx->thread_id, ctx->status.load() == SPU_STATUS_HALTED ? 1 : 0,
                     static_cast<unsigned long long>(ctx->hops), ctx->status.load(), ctx->pc,
                     ctx->in_mbox.count.load(), ctx->out_mbox.count.load(), ctx->out_mbox.front.load(),
                     ctx->out_intr_mbox.count.load(), ctx->out_intr_mbox.front.load());
        // The hook hears of an outbound word only when the interrupt mailbox is empty, and the
        // word is passed on without being removed.
        if (ctx->out_intr_mbox.count.load() == 0 && ctx->out_mbox.count.load() != 0 && g_spu_out_mbox_hook)
            g_spu_out_mbox_hook(ctx->group_id, ctx->thread_id, 1, ctx->out_mbox.front.load());
        // The context ends with this call, so its address must be withdrawn before returning.
        if (job->tid)
            spu_thread_publish_ctx(job->tid, nullptr);
    }
    // The whole store is copied back, so anything written to `ls` by others during the run is
    // overwritten.
    if (ls)
        std::memcpy(ls, ctx->ls, SPU_LS_SIZE);
    return 0;
}

namespace {

void lifted_reset()
{
    // Registrations do not survive a reset and have to be made again.
    std::lock_guard<std::mutex> hold(s_fb.lock);
    for (ppu_fallback& r : s_fb.rows)
        r = {};
}

} // namespace

HOST_STATE_UNIT(spu_lifted, host_floor::firmware, lifted_reset);

// Returned by reference, so code elsewhere tests the same switch as the runner here.
const host_switch& spu_lifted_switch_spu_ctx_log()
{
    return s_sw.ctx_log;
}

const host_switch& spu_lifted_switch_spurs_taskset_trace()
{
    return s_sw.taskset_trace;
}
