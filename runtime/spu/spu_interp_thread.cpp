// Interpreted SPU threads: a thread with neither translation nor fallback runs
// in the interpreter once at group start, and afterwards every send to or
// blocking receive on its event queue reloads its image and runs it again from
// the entry with the event's work word. Both go through spu_run_interp_job,
// which builds a fresh context around the thread's local store for each run.
#include "runtime/host/host_clock.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_dispatch.h"
#include "runtime/spu/spu_group_run.h"
#include "runtime/spu/spu_image.h"
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_lifted.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_thread_table.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

struct interp_thread_switches {
    host_switch frame_mbox{"RD_SPU_FRAME_MBOX", host_switch_kind::flag, host_floor::firmware, "off",
                           "an event-queue re-run of an interpreted SPU thread finds the work word in its inbound "
                           "mailbox"};
    host_switch args_dump{"SPU_ARGS_DUMP", host_switch_kind::flag, host_floor::firmware, "off",
                          "an interpreted SPU thread's start prints the first 8 words of its argument block"};
    host_switch workdesc_dump{"SPU_WORKDESC_DUMP", host_switch_kind::flag, host_floor::firmware, "off",
                              "the first 3 re-runs with a guest work word dump the 256 bytes it points at"};
    host_switch workdesc_hdr{"SPU_WORKDESC_HDR", host_switch_kind::flag, host_floor::firmware, "off",
                             "the first 40 re-runs with a guest work word print its first two words"};
    host_switch seed_dbg{"SPU_SEED_DBG", host_switch_kind::flag, host_floor::firmware, "off",
                         "the first 12 re-runs print their entry, argument block and work word"};
    host_switch speed{"SPU_SPEED", host_switch_kind::flag, host_floor::firmware, "off",
                      "the first 20 re-runs print the instructions interpreted per second"};
};
HOST_SWITCHES(interp_thread_switches) s_sw;

constexpr uint32_t kRememberedQueues = 64;
// Work words at or above this are guest addresses of a work description.
constexpr uint32_t kGuestWork = 0x1000000;

struct interp_thread_state {
    // The last non-zero work word of each queue id below 64.
    std::atomic<uint32_t> last_work[kRememberedQueues];
    host_log_first workdesc_lines{3};
    host_log_first workhdr_lines{40};
    host_log_first seed_lines{12};
    host_log_first speed_lines{20};
};
interp_thread_state s_it;

// The thread bound to queue `q` that has an image: its record, local store and
// the copies a run needs. The record counts a worker until `leave`.
struct rerun_target {
    spu_thread_rec* t = nullptr;
    uint8_t* ls = nullptr;
    uint32_t tid = 0, group_id = 0, image = 0, arg_ea = 0;
};

rerun_target find_bound_thread(uint32_t q)
{
    rerun_target r;
    host_rwlock_exclusive_hold threads(spu_thread_table_lock());
    spu_thread_rec* table = spu_thread_table();
    for (uint32_t i = 0; i < SPU_THREAD_SLOTS; ++i) {
        spu_thread_rec* t = &table[i];
        if (!t->used || !t->image || spu_thread_default_queue(t) != q)
            continue;
        r.ls = spu_thread_local_store_locked(t);
        if (!r.ls)
            return {};
        r.t = t;
        r.tid = t->tid;
        r.group_id = t->group_id;
        r.image = t->image;
        r.arg_ea = t->arg_ea;
        t->workers.fetch_add(1, std::memory_order_acq_rel);
        return r;
    }
    return {};
}

void workdesc_diagnostics(uint32_t tid, uint32_t work)
{
    if (work <= kGuestWork)
        return;
    if (s_sw.workdesc_dump.on() && s_it.workdesc_lines.take()) {
        // A guest pointer: only through the checked span.
        const uint8_t* p = vm_span(work, 256);
        host_log(k_log_workdesc, "tid=0x%X ea=0x%08X:%c", tid, work, '\n');
        for (uint32_t row = 0; p && row < 16; ++row)
            host_log_raw(host_log_stream::err, "  +0x%03X: %08X %08X %08X %08X\n", row * 16,
                         vm_be32_at(p + row * 16), vm_be32_at(p + row * 16 + 4), vm_be32_at(p + row * 16 + 8),
                         vm_be32_at(p + row * 16 + 12));
    }
    if (s_sw.workdesc_hdr.on() && s_it.workhdr_lines.take()) {
        const uint8_t* p = vm_span(work, 8);
        host_log(k_log_workhdr, "tid=0x%X ea=0x%08X w0=%u w1=%u f2=%g f3=%g%c", tid, work, p ? vm_be32_at(p) : 0,
                 p ? vm_be32_at(p + 4) : 0, 0.0, 0.0, '\n');
    }
}

} // namespace

uint32_t spu_run_interp_job(uint8_t* ls, uint32_t entry, uint32_t arg_ea, uint32_t tid, uint32_t group_id,
                            uint32_t inmbox)
{
    // On the caller's stack, as the job-ABI runner has it.
    // The local store is copied in whole below, so only the rest is zeroed:
    // a third 256 KiB write per run would cost as much as a copy.
    spu_context local;
    spu_context* ctx = &local;
    std::memset(static_cast<void*>(ctx->gpr), 0, sizeof ctx->gpr);
    std::memset(static_cast<void*>(&ctx->ls_ptr), 0, sizeof *ctx - offsetof(spu_context, ls_ptr));
    ctx->ls_ptr = ctx->ls;
    if (inmbox)
        spu_ring_push(&ctx->in_mbox, inmbox);
    ctx->thread_id = tid;
    ctx->group_id = group_id;
    if (spu_lifted_switch_spu_ctx_log().on())
        host_log(k_log_spu_ctx, "new job context %p image=%d entry=0x%05X\n", static_cast<void*>(ctx), -1, entry);
    ctx->image_id = -1;
    ctx->gpr[1].w[0] = SPU_JOB_ABI_STACK;
    std::memcpy(ctx->ls, ls, SPU_LS_SIZE);
    if (arg_ea && vm_base) {
        for (uint32_t i = 0; i < 4; ++i)
            spu_job_abi_arg_words(&ctx->gpr[3 + i], vm_checked_load64(arg_ea + 8 * i));
    } else {
        ctx->gpr[3].w[0] = arg_ea;
    }
    {
        spu_context_release_guard release(ctx);
        spu_interp_run(ctx, entry);
        if (ctx->out_intr_mbox.count.load(std::memory_order_acquire) == 0 &&
            ctx->out_mbox.count.load(std::memory_order_acquire) != 0 && g_spu_out_mbox_hook)
            g_spu_out_mbox_hook(ctx->group_id, ctx->thread_id, 1, ctx->out_mbox.front.load());
        std::memcpy(ls, ctx->ls, SPU_LS_SIZE);
    }
    return ctx->stop_code;
}

uint32_t spu_interp_fallback(uint32_t tid, uint32_t arg_ea, uint32_t, uint64_t)
{
    uint8_t* ls = nullptr;
    uint32_t image = 0, group_id = 0;
    {
        host_rwlock_exclusive_hold threads(spu_thread_table_lock());
        spu_thread_rec* t = spu_thread_find_locked(tid);
        if (!t)
            return 0xFFFFFFFFu;
        ls = spu_thread_local_store_locked(t);
        image = t->image;
        group_id = t->group_id;
    }
    if (!ls)
        return 0xFFFFFFFFu;
    const uint32_t entry = spu_load_image_to_ls(image, ls);
    if (s_sw.args_dump.on()) {
        host_log(k_log_spu_args, "tid=0x%X args@0x%08X:", tid, arg_ea);
        for (uint32_t i = 0; i < 8; ++i)
            host_log_raw(host_log_stream::err, " %08X", vm_checked_load32(arg_ea + 4 * i));
        host_log_raw(host_log_stream::err, "\n");
    }
    host_log(k_log_spu_interp_run, "tid=0x%X entry=0x%05X img=0x%08X args=0x%08X -> interpreting\n", tid, entry,
             image, arg_ea);
    const uint32_t stop = spu_run_interp_job(ls, entry, arg_ea, tid, group_id, 0);
    host_log(k_log_spu_interp_run, "tid=0x%X done (stop=0x%X, %llu insns, last pc=0x%05X)\n", tid, stop,
             static_cast<unsigned long long>(spu_interp_steps()),
             spu_interp_last_pc());
    return stop;
}

int spu_dispatch_frame_by_queue(uint32_t q, uint32_t work)
{
    if (spu_group_switch_rd_spu_interp().live() == nullptr)
        return 0;
    if (q < kRememberedQueues) {
        if (work != 0)
            s_it.last_work[q].store(work, std::memory_order_relaxed);
        else
            work = s_it.last_work[q].load(std::memory_order_relaxed);
    }
    rerun_target r = find_bound_thread(q);
    if (!r.t)
        return 0;
    // One run of a record at a time: a busy record (another thread's run, or
    // this thread's own run sending to its own queue) lets the event take its
    // normal way.
    if (host_cs_held_by_caller(&r.t->run_lock) || !host_cs_try_enter(&r.t->run_lock)) {
        r.t->workers.fetch_sub(1, std::memory_order_acq_rel);
        return 0;
    }
    const uint32_t entry = spu_load_image_to_ls(r.image, r.ls);
    host_log(k_log_spu_frame, "tid=0x%X q=%u work=0x%08X -> re-run\n", r.tid, q, work);
    workdesc_diagnostics(r.tid, work);
    if (s_sw.seed_dbg.on() && s_it.seed_lines.take())
        host_log(k_log_spu_seed, "tid=0x%X entry=0x%05X args=0x%08X seed=0x%08X%c", r.tid, entry, r.arg_ea, work,
                 '\n');
    const bool speed = s_sw.speed.on();
    const uint64_t t0 = speed ? host_clock_ns() : 0;
    const uint32_t stop =
        spu_run_interp_job(r.ls, entry, r.arg_ea, r.tid, r.group_id, s_sw.frame_mbox.on() ? work : 0);
    const uint64_t steps = spu_interp_steps();
    if (speed && s_it.speed_lines.take()) {
        const double s = static_cast<double>(host_clock_ns() - t0) / 1e9;
        host_log(k_log_spu_speed, "tid=0x%X %llu insns in %.3f s = %.1f M/s%c", r.tid,
                 static_cast<unsigned long long>(steps), s, s > 0 ? static_cast<double>(steps) / s / 1e6 : 0.0,
                 '\n');
    }
    host_log(k_log_spu_frame, "tid=0x%X done (stop=0x%X, %llu insns, last pc=0x%05X)\n", r.tid, stop,
             static_cast<unsigned long long>(steps), spu_interp_last_pc());
    host_cs_leave(&r.t->run_lock);
    r.t->workers.fetch_sub(1, std::memory_order_acq_rel);
    return 1;
}

namespace {

void interp_thread_reset()
{
    for (std::atomic<uint32_t>& w : s_it.last_work)
        w.store(0, std::memory_order_relaxed);
    for (host_log_first* lines : {&s_it.workdesc_lines, &s_it.workhdr_lines, &s_it.seed_lines, &s_it.speed_lines})
        lines->reset();
}

} // namespace

HOST_STATE_UNIT(spu_interp_thread, host_floor::firmware, interp_thread_reset);
