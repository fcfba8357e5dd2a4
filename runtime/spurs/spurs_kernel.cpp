// The SPURS kernel thread and its policy-module workers.
#include "runtime/spurs/spurs_kernel.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spurs/spurs_event_flag_wake.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/spurs/spurs_pm.h"
#include "runtime/spurs/spurs_scheduler.h"
#include "runtime/spurs/spurs_workload.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Both switches are copied into the instance when its scheduler starts, so a change reaches only
// instances started afterwards.
struct kernel_switches {
    host_switch no_pm{"PS3_NO_SPURS_PM", host_switch_kind::flag, host_floor::spurs, "off",
                      "the SPURS kernels dispatch no workload (set at all, also empty)"};
    host_switch idle_max{"SPURS_IDLE_MAX", host_switch_kind::integer, host_floor::spurs, "4",
                         "the highest exponent of an idle workload's back-off: polled every 2^n ticks (0..8)"};
};
HOST_SWITCHES(kernel_switches) s_sw;

// Policy modules recurse on the worker's own stack (their contexts are on the
// heap): the depth guard needs the room a job lane has.
constexpr uint64_t k_worker_stack = 64ull << 20;
constexpr uint64_t k_kernel_stack = 1ull << 20;
constexpr uint32_t k_max_pm_size = 0x3F600;

// While false, a start still resets the instance but creates no threads; spurs_kernel_look and
// spurs_worker_run_once then drive it from the calling thread.
std::atomic<bool> s_threads_on{true};

// The kernel's 1 ms wait, on the instance's wake-up.
void wait_1ms(spurs_instance* inst)
{
    host_cond_wait_cs(&inst->wake, &inst->lock, 1000);
}

bool spurs2_of(const spurs_instance* inst)
{
    return inst->is_spurs2.load(std::memory_order_relaxed) != 0;
}

// Builds the word from four single-byte peeks, most significant first: bytes 12 34 56 78 give
// 0x12345678.
uint32_t peek_be32(uint32_t spurs, uint32_t offset)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i)
        v = v << 8 | spurs_line_peek(spurs, offset + i);
    return v;
}

// Does nothing unless a dump directory is set, and gives up silently if the file cannot be opened.
// The name carries fingerprint and size, so dumping the same image again overwrites its file.
void dump_miss(uint32_t wid, uint64_t fp, const uint8_t* bytes, uint32_t size)
{
    const char* dir = spu_switch_spu_dump_miss().text();
    if (!dir || !*dir)
        return;
    char path[512];
    std::snprintf(path, sizeof path, "%s/spujob_%016llX_%u.bin", dir, static_cast<unsigned long long>(fp), size);
    host_file* f = host_file_open_mode(path, "wb");
    if (!f)
        return;
    host_file_write(f, bytes, size);
    host_file_close(f);
    host_log(k_log_cell_spurs, "wid=%u PM dumped to %s\n", wid, path);
}

// Resolves the wid's policy module once: its image is fingerprinted only when
// its size fits the runner's room and its bytes lie in guest memory.
void resolve(uint32_t wid, const spurs_workload& w, spurs_wkl_pm& pm)
{
    const uint32_t ea = static_cast<uint32_t>(w.pm);
    // A size of 0 or above the limit yields null without asking for the span, and takes the same
    // refusal path as an address outside guest memory.
    const uint8_t* bytes = w.size >= 1 && w.size <= k_max_pm_size ? vm_span(ea, w.size) : nullptr;
    if (!bytes) {
        pm.state = -1;
        host_log(k_log_cell_spurs, "wid=%u PM NOT LIFTED (ea=0x%08X size=%u: no image in guest memory) -- workload "
                 "will not run\n", wid, ea, w.size);
        return;
    }
    const uint64_t fp = spu_workload_fingerprint(bytes, w.size);
    int32_t image = 0;
    pm.entry = spu_workload_find_img(fp, &image);
    pm.image_id = image;
    pm.bytes = bytes;
    if (pm.entry) {
        pm.state = 1;
        host_log(k_log_cell_spurs, "wid=%u PM resolved (fp=0x%016llX image=%d)\n", wid,
                 static_cast<unsigned long long>(fp), image);
        return;
    }
    // State 0 means not yet tried, 1 runnable and -1 refused. hand_over resolves at 0 only, so a
    // refused module is neither fingerprinted nor logged again while its record keeps this state.
    pm.state = -1;
    host_log(k_log_cell_spurs, "wid=%u PM NOT LIFTED (fp=0x%016llX size=%u) -- workload will not run\n", wid,
             static_cast<unsigned long long>(fp), w.size);
    dump_miss(wid, fp, bytes, w.size);
}

// The instance and registry locks are held.
bool hand_over(spurs_instance* inst, spurs_worker& worker, uint32_t enabled, uint32_t nwids, bool tick)
{
    const uint32_t spurs = inst->ea.load(std::memory_order_relaxed);
    const bool spurs2 = spurs2_of(inst);
    for (uint32_t k = 0; k < nwids; ++k) {
        // The mask wraps the cursor because nwids is 16 or 32: with 16, wid 15 is followed by 0.
        // The cursor moves past a wid even when it is rejected, so the next worker starts with its
        // successor and low wids get no preference.
        const uint32_t wid = inst->rr_cursor & (nwids - 1);
        inst->rr_cursor = (wid + 1) & (nwids - 1);
        // Wid 0 is the top bit of the enabled mask, so wid 3 tests 0x10000000.
        if ((enabled & (0x80000000u >> wid)) == 0 || vm_base[spurs + spurs_wid_state_offset(wid)] != 2)
            continue;
        const spurs_workload& w = *spurs_workload_slot(wid);
        if (!w.in_use || w.spurs_ea != spurs)
            continue;
        const uint32_t info = spurs + spurs_wid_info_offset(wid);
        // A zero in this SPU's byte keeps the workload off this worker, while other workers may
        // still take it.
        if (vm_base[info + 0x18 + worker.spu] == 0)
            continue;
        const uint32_t max_c = spurs_contention_get(spurs, 0x50, wid, spurs2);
        // The limit counts runs in progress across all workers of the instance; a limit of 0
        // blocks the workload altogether.
        if (max_c == 0 || inst->running[wid] >= max_c)
            continue;
        spurs_wkl_pm& pm = *spurs_workload_pm(wid);
        if (pm.state == 0)
            resolve(wid, w, pm);
        if (pm.state != 1)
            continue;
        const bool receiver = spurs_line_peek(spurs, 0x77) == wid;
        // Work is pending if the ready count is nonzero, the wid's signal bit is set, or the wid
        // is the receiver and the word at 0x6C is zero. The shift picks the upper halfword, the
        // same 16 bits that are cleared below.
        const bool work = spurs_line_peek(spurs, wid) != 0 ||
                          (peek_be32(spurs, spurs_wid_signal_offset(wid)) >> 16 & spurs_wid_signal_bit(wid)) != 0 ||
                          (receiver && peek_be32(spurs, 0x6C) == 0);
        // Pending work is served at once and resets the back-off. Otherwise the workload is polled
        // only on a tick whose epoch is a multiple of 2^backoff: with back-off 3, epochs 8, 16, 24
        // and so on.
        if (work)
            inst->backoff[wid] = 0;
        else if (!tick || inst->poll_epoch % (1u << inst->backoff[wid]) != 0)
            continue;
        {
            // Consumes the request under one line hold: one ready count, this wid's signal bit
            // alone, and the receiver word, whose all-ones value stops it from counting as work
            // until it is zero again.
            spurs_line_hold line(spurs);
            if (const uint8_t ready = line.byte(wid))
                line.set_byte(wid, static_cast<uint8_t>(ready - 1));
            const uint32_t sig = spurs_wid_signal_offset(wid);
            line.set_be16(sig, static_cast<uint16_t>(line.be16(sig) & ~spurs_wid_signal_bit(wid)));
            if (line.byte(0x77) == wid)
                line.set_be32(0x6C, 0xFFFFFFFFu);
        }
        // The worker gets its own copy of all the run needs, since it runs after the registry lock
        // is released.
        worker.pm_entry = pm.entry;
        worker.pm_image = pm.image_id;
        worker.pm_bytes = pm.bytes;
        worker.pm_size = w.size;
        worker.wid = wid;
        worker.data = vm_be64_at(vm_base + info + 0x08);
        worker.spurs_ea = spurs;
        ++inst->running[wid];
        {
            // The count is also published in guest memory; run_locked writes it again after
            // lowering it, so both places must change together.
            spurs_line_hold line(spurs);
            spurs_contention_set(line, 0x20, wid, spurs2, inst->running[wid]);
        }
        worker.busy.store(1, std::memory_order_relaxed);
        // Workers and the kernel thread sleep on the same condition, so waking a single sleeper
        // could pick the wrong one.
        host_cond_broadcast(&inst->wake);
        return true;
    }
    return false;
}

// Offers work to every idle worker and returns how many got some. The caller holds the instance
// lock; the registry lock is taken inside it, and that order must be kept.
uint32_t look_locked(spurs_instance* inst, bool tick)
{
    spurs_registry_lock();
    // The epoch advances once per look, not per worker, so all workers in this look judge the
    // back-off by the same value.
    if (tick)
        ++inst->poll_epoch;
    const uint32_t spurs = inst->ea.load(std::memory_order_relaxed);
    const uint32_t enabled = vm_checked_load32(spurs + 0xB0);
    const uint32_t nwids = spurs2_of(inst) ? 32 : 16;
    uint32_t handed = 0;
    const uint32_t nspus = std::min(inst->nspus.load(std::memory_order_relaxed), SPURS_WORKERS_MAX);
    for (uint32_t spu = 0; spu < nspus; ++spu) {
        spurs_worker& worker = inst->workers[spu];
        if (worker.busy.load(std::memory_order_relaxed) == 0 && hand_over(inst, worker, enabled, nwids, tick))
            ++handed;
    }
    spurs_registry_unlock();
    return handed;
}

// The worker's turn with the instance lock held and its workload handed over:
// the lock is left for the run.
void run_locked(spurs_instance* inst, spurs_worker& w)
{
    const uint32_t wid = w.wid;
    // The worker's fields can be read without the lock during the run because busy stays 1, and
    // look_locked passes over busy workers.
    host_cs_leave(&inst->lock);
    spu_run_policy_module(w.pm_entry, w.pm_image, w.pm_bytes, w.pm_size, w.data, wid, w.spurs_ea, w.spu);
    const uint32_t polls = g_spurs_pm_polls;
    host_cs_enter(&inst->lock);
    if (inst->running[wid] != 0)
        --inst->running[wid];
    {
        spurs_line_hold line(w.spurs_ea);
        spurs_contention_set(line, 0x20, wid, spurs2_of(inst), inst->running[wid]);
    }
    // A run that leaves a positive poll count makes the workload due on every tick again.
    // Otherwise the exponent grows by one up to the limit: with the default 4, intervals go 1, 2,
    // 4, 8, 16 ticks.
    if (polls > 0)
        inst->backoff[wid] = 0;
    else if (inst->backoff[wid] < inst->idle_max)
        ++inst->backoff[wid];
    w.busy.store(0, std::memory_order_relaxed);
    host_cond_broadcast(&inst->wake);
}

// Holds the instance lock for its whole life except while waiting, so each look sees a steady
// instance state.
void kernel_main(void* arg)
{
    spurs_instance* inst = static_cast<spurs_instance*>(arg);
    host_cs_hold hold(&inst->lock);
    const bool no_pm = inst->no_pm;
    uint32_t kicked = 0;
    while (!inst->stopping.load()) {
        bool tick = false;
        if (inst->kick.exchange(0) != 0) {
            // A kick skips the wait, so under a steady stream of commits every 16th kicked look in
            // a row counts as a tick; otherwise idle workloads would not be polled.
            if (++kicked == 16) {
                tick = true;
                kicked = 0;
            }
        } else {
            kicked = 0;
            wait_1ms(inst);
            // A kick that arrived during the wait is served by the look that follows, so it is
            // cleared here to avoid a second one. Any wake-up, not just the timeout, counts as a
            // tick.
            inst->kick.exchange(0);
            tick = true;
        }
        if (inst->stopping.load())
            break;
        if (!no_pm)
            look_locked(inst, tick);
    }
}

void worker_main(void* arg)
{
    spurs_worker& w = *static_cast<spurs_worker*>(arg);
    spurs_instance* inst = w.instance;
    host_cs_hold hold(&inst->lock);
    for (;;) {
        // Busy is tested before stopping, so a workload already handed over still runs before the
        // thread ends.
        if (w.busy.load(std::memory_order_relaxed) != 0) {
            run_locked(inst, w);
            continue;
        }
        if (inst->stopping.load())
            return;
        // There is no timeout, so whoever sets stopping must do it under the instance lock and
        // then broadcast, or a worker about to sleep would miss it.
        host_cond_wait_cs(&inst->wake, &inst->lock, -1);
    }
}

void clear_worker(spurs_instance* inst, uint32_t spu)
{
    spurs_worker& w = inst->workers[spu];
    w.instance = inst;
    w.spu = spu;
    w.wid = w.spurs_ea = w.pm_size = 0;
    w.pm_entry = nullptr;
    w.pm_image = 0;
    w.busy.store(0);
    w.pm_bytes = nullptr;
    w.data = 0;
    w.thread = nullptr;
}

// Accepts null and clears the caller's handle, so a repeated call is harmless. The instance lock
// must not be held, because the thread needs it to finish.
void join_and_close(host_thread*& t)
{
    if (!t)
        return;
    host_thread_join(t, -1);
    host_thread_close(t);
    t = nullptr;
}

} // namespace

// Unset or empty gives 4; other values are clamped, so 12 becomes 8 and -3 becomes 0.
uint32_t spurs_idle_max()
{
    if (!s_sw.idle_max.nonempty())
        return 4;
    const int64_t v = s_sw.idle_max.int_or(10, 0);
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 8));
}

uint32_t spurs_kernel_look(spurs_instance* inst, bool tick)
{
    host_cs_hold hold(&inst->lock);
    return look_locked(inst, tick);
}

// Runs a handed-over workload on the calling thread; returns false for an SPU out of range or a
// worker with nothing assigned. The lock is released during the run and held again afterwards.
bool spurs_worker_run_once(spurs_instance* inst, uint32_t spu)
{
    if (spu >= SPURS_WORKERS_MAX)
        return false;
    host_cs_hold hold(&inst->lock);
    spurs_worker& w = inst->workers[spu];
    if (w.busy.load(std::memory_order_relaxed) == 0)
        return false;
    run_locked(inst, w);
    return true;
}

// Takes the address of a committed 128-byte line and wakes each active instance whose object
// starts in that line.
void spurs_commit_hook(uint32_t line)
{
    spurs_event_flags_line_committed(line);
    for (uint32_t i = 0; i < SPURS_INSTANCE_MAX; ++i) {
        spurs_instance* inst = spurs_instance_slot(i);
        const uint32_t ea = inst->ea.load(std::memory_order_acquire);
        if (ea == 0 || (ea & ~0x7Fu) != line || !inst->active.load(std::memory_order_acquire))
            continue;
        // Set without the instance lock, so the broadcast can come just before the kernel sleeps;
        // the flag stays set and the 1 ms timeout bounds the delay.
        inst->kick.store(1);
        host_cond_broadcast(&inst->wake);
    }
}

void spurs_kernel_threads_for_tests(bool on)
{
    s_threads_on.store(on);
}

// Returns 0 on success, or SPURS_ENOMEM after ending every thread it had created. Threads of an
// earlier run must be joined first, since the handles are overwritten with null.
uint32_t spurs_scheduler_start(spurs_instance* inst)
{
    inst->stopping.store(0);
    inst->kick.store(0);
    {
        host_cs_hold hold(&inst->lock);
        inst->rr_cursor = 0;
        inst->poll_epoch = 0;
        inst->idle_max = spurs_idle_max();
        inst->no_pm = s_sw.no_pm.on();
        std::memset(inst->running, 0, sizeof inst->running);
        std::memset(inst->backoff, 0, sizeof inst->backoff);
        for (uint32_t spu = 0; spu < SPURS_WORKERS_MAX; ++spu)
            clear_worker(inst, spu);
        inst->kernel_thread = nullptr;
    }
    if (!s_threads_on.load())
        return 0;
    const uint32_t nspus = std::min(inst->nspus.load(), SPURS_WORKERS_MAX);
    bool failed = false;
    for (uint32_t spu = 0; spu < nspus && !failed; ++spu) {
        host_thread_options opt;
        opt.stack_size = k_worker_stack;
        opt.name = "spurs pm";
        inst->workers[spu].thread = host_thread_create(worker_main, &inst->workers[spu], opt);
        failed = inst->workers[spu].thread == nullptr;
    }
    // The kernel thread comes last, so every worker thread exists before work is handed out.
    if (!failed) {
        host_thread_options opt;
        opt.stack_size = k_kernel_stack;
        opt.name = "spurs kernel";
        inst->kernel_thread = host_thread_create(kernel_main, inst, opt);
        failed = inst->kernel_thread == nullptr;
    }
    if (!failed)
        return 0;
    {
        host_cs_hold hold(&inst->lock);
        inst->stopping.store(1);
        host_cond_broadcast(&inst->wake);
    }
    // Slots after the failed creation hold null and are skipped.
    for (uint32_t spu = 0; spu < nspus; ++spu)
        join_and_close(inst->workers[spu].thread);
    {
        host_cs_hold hold(&inst->lock);
        inst->active.store(0);
        inst->stopping.store(0);
    }
    return SPURS_ENOMEM;
}

// Waits without a time limit, so the caller must already have set stopping and broadcast, and must
// have released the instance lock.
void spurs_scheduler_join(spurs_instance* inst)
{
    join_and_close(inst->kernel_thread);
    for (spurs_worker& w : inst->workers)
        join_and_close(w.thread);
}

namespace {

// Ends the threads of every instance a test left running: the instance records
// are reset after this, and a thread left behind would go on looking at a
// slot a later instance takes.
void kernel_stop()
{
    for (uint32_t i = 0; i < SPURS_INSTANCE_MAX; ++i) {
        spurs_instance* inst = spurs_instance_slot(i);
        {
            host_cs_hold hold(&inst->lock);
            if (!inst->kernel_thread)
                continue;
            inst->stopping.store(1);
            host_cond_broadcast(&inst->wake);
        }
        // Joined outside the lock, which the ending threads must take; stopping is cleared only
        // once they are gone, or one could miss it and keep running.
        spurs_scheduler_join(inst);
        host_cs_hold hold(&inst->lock);
        inst->stopping.store(0);
    }
}

void kernel_reset()
{
    s_threads_on.store(true);
}

} // namespace

HOST_STATE_UNIT_STOP(spurs_kernel, host_floor::spurs, kernel_stop, kernel_reset);
