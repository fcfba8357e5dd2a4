// Task bookkeeping: the running set, taskset2 exit codes and the task-exit step.
#include "runtime/spurs/spurs_task.h"

#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_state.h"
#include "runtime/spu/spu_dispatch.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/spurs/spurs_signal.h"
#include "runtime/spurs/spurs_taskset.h"
#include "runtime/spurs/spurs_taskset_bits.h"

#include <atomic>
#include <cstring>

namespace {

// Upper bound handed to the image measurement in the exit step; a measured size of 0 there means
// the task is passed over.
constexpr uint64_t k_elf_limit = 0x200000;

// One bit per task id: 16 bytes hold the 128 ids of one taskset. An entry stays with its taskset
// until book_reset, even when its bits are all clear. Address 0 marks a free entry, so the callers
// turn taskset 0 away before they search.
struct run_entry {
    uint32_t taskset;   // 0: free
    uint8_t bits[16];
};

struct book_state {
    // The exit step's lock: held across the starts of new task threads, so a
    // blocking lock, never a spin. Taken before the lock line.
    host_critical_section ts_lock;
    run_entry run[SPURS_TASK_RUN_SETS];   // under ts_lock
    host_log_first full_lines{4};
    // The taskset2 list: written under its lock, read without (the count is
    // published after its entry).
    host_critical_section ts2_lock;
    std::atomic<uint32_t> ts2[SPURS_TASKSET2_MAX];
    std::atomic<uint32_t> n_ts2;
    std::atomic<spurs_task_dispatch_fn> seam;
};
book_state s_book;

// Set while this thread runs the exit step (its own marks are made there).
thread_local bool t_ts_held = false;

void book_reset()
{
    {
        host_cs_hold hold(&s_book.ts_lock);
        for (run_entry& e : s_book.run)
            e = {};
        s_book.full_lines.reset();
    }
    host_cs_hold hold(&s_book.ts2_lock);
    // The count drops before the entries are wiped, so a lock-free reader that loads it afterwards
    // finds an empty list. One that still holds the old count compares its address with entries
    // turning to 0.
    s_book.n_ts2.store(0, std::memory_order_release);
    for (std::atomic<uint32_t>& t : s_book.ts2)
        t.store(0, std::memory_order_relaxed);
    s_book.seam.store(nullptr, std::memory_order_release);
}

// ts_lock held: the taskset's running set, claimed when `claim` is set.
run_entry* run_entry_of(uint32_t taskset, bool claim)
{
    // The whole table is searched for the taskset before a free entry is claimed, otherwise one
    // taskset could end up with two sets. The taskset must not be 0, because that would match a
    // free entry.
    for (run_entry& e : s_book.run)
        if (e.taskset == taskset)
            return &e;
    if (!claim)
        return nullptr;
    for (run_entry& e : s_book.run)
        if (e.taskset == 0) {
            e.taskset = taskset;
            std::memset(e.bits, 0, sizeof e.bits);
            return &e;
        }
    // With no entry left the caller gets null: marks are dropped, and the exit step clears the
    // guest bits but starts nothing for this taskset.
    if (s_book.full_lines.take())
        host_log(k_log_cell_spurs, "taskset 0x%08X: every one of the %u running sets is taken; its tasks are not "
                 "tracked\n", taskset, SPURS_TASK_RUN_SETS);
    return nullptr;
}

bool run_has(const run_entry* e, uint32_t t)
{
    return (e->bits[spurs_task_bit_byte(t)] & spurs_task_bit_mask(t)) != 0;
}

void run_set(run_entry* e, uint32_t t, bool on)
{
    if (on)
        e->bits[spurs_task_bit_byte(t)] |= spurs_task_bit_mask(t);
    else
        e->bits[spurs_task_bit_byte(t)] &= static_cast<uint8_t>(~spurs_task_bit_mask(t));
}

// What the scan copies out of guest memory under the lock line, so that the threads can be started
// after that lock is released.
struct noted_start {
    uint32_t task;
    uint32_t elf;
    uint32_t context;
    uint32_t size;
};

} // namespace

HOST_STATE_UNIT(spurs_task, host_floor::spurs, book_reset);

void spu_taskset_mark(uint32_t taskset, uint32_t task)
{
    if (taskset == 0 || task >= SPURS_TASKS_MAX || t_ts_held)
        return;
    host_cs_hold hold(&s_book.ts_lock);
    if (run_entry* e = run_entry_of(taskset, true))
        run_set(e, task, true);
}

void spu_taskset_mark_running(uint32_t taskset, uint32_t task)
{
    spu_taskset_mark(taskset, task);
}

void spu_taskset_unmark(uint32_t taskset, uint32_t task)
{
    // There is no t_ts_held test here, unlike in spu_taskset_mark: spurs_task_dispatch calls this
    // from inside the exit step, and the removal has to take effect there.
    if (taskset == 0 || task >= SPURS_TASKS_MAX)
        return;
    host_cs_hold hold(&s_book.ts_lock);
    if (run_entry* e = run_entry_of(taskset, false))
        run_set(e, task, false);
}

bool spu_taskset_is_marked(uint32_t taskset, uint32_t task)
{
    if (taskset == 0 || task >= SPURS_TASKS_MAX)
        return false;
    host_cs_hold hold(&s_book.ts_lock);
    const run_entry* e = run_entry_of(taskset, false);
    return e && run_has(e, task);
}

void spu_taskset2_register(uint32_t taskset)
{
    if (taskset == 0)
        return;
    host_cs_hold hold(&s_book.ts2_lock);
    const uint32_t n = s_book.n_ts2.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i)
        if (s_book.ts2[i].load(std::memory_order_relaxed) == taskset)
            return;
    // A full list leaves the taskset out; spu_taskset2_is_registered then answers false and its
    // exit slots are not written.
    if (n >= SPURS_TASKSET2_MAX)
        return;
    s_book.ts2[n].store(taskset, std::memory_order_relaxed);
    // The release store pairs with the acquire load in spu_taskset2_is_registered: a reader that
    // sees n + 1 also sees the entry stored just before.
    s_book.n_ts2.store(n + 1, std::memory_order_release);
}

bool spu_taskset2_is_registered(uint32_t taskset)
{
    const uint32_t n = s_book.n_ts2.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i)
        if (s_book.ts2[i].load(std::memory_order_relaxed) == taskset)
            return true;
    return false;
}

namespace {

// Lock line held: the task's exit-code slot.
void write_exit_slot(uint32_t taskset, uint32_t task, bool has_code, uint32_t code)
{
    // Slots are 16 bytes apart, so task 3 has its slot at TS2_EXIT_SLOTS + 48.
    const uint32_t slot = taskset + TS2_EXIT_SLOTS + 16 * task;
    for (uint32_t i = 0; i < 16; ++i)
        spurs_ts_store_byte(slot + i, 0);
    if (has_code) {
        // The code goes out most significant byte first: 0x12345678 puts 0x12 at slot + 8 and 0x78
        // at slot + 11.
        for (uint32_t i = 0; i < 4; ++i)
            spurs_ts_store_byte(slot + 8 + i, static_cast<uint8_t>(code >> (24 - 8 * i)));
        // For code 0 this byte is all that tells a recorded exit from a cleared slot.
        spurs_ts_store_byte(slot + 15, 2);
    }
    spurs_ts_notify(slot);
}

} // namespace

void spu_taskset2_set_exit(uint32_t taskset, uint32_t task, uint32_t has_code, uint32_t code)
{
    // Unregistered tasksets are ignored, so create_task can call this for either kind of taskset.
    if (task >= SPURS_TASKS_MAX || !spu_taskset2_is_registered(taskset) ||
        !spurs_taskset_span(taskset, SPURS_TASKSET2_SIZE))
        return;
    spu_lockline_lock();
    write_exit_slot(taskset, task, has_code != 0, code);
    spu_lockline_unlock();
}

// Works in three stages under ts_lock: retire the exiting task, scan the guest bits under the lock
// line while noting what can start, then start the noted tasks with the lock line released.
// Keeping ts_lock throughout stops a second scan from running in between.
void spu_taskset_task_exited(uint32_t taskset, uint32_t task)
{
    if (taskset == 0 || !spurs_taskset_span(taskset, SPURS_TASKSET_SIZE))
        return;
    host_cs_hold hold(&s_book.ts_lock);
    t_ts_held = true;
    run_entry* run = run_entry_of(taskset, true);
    noted_start noted[SPURS_TASKS_MAX];
    uint32_t n_noted = 0;
    const bool exited = task < SPURS_TASKS_MAX;
    if (exited) {
        if (spu_taskset2_is_registered(taskset) && spurs_taskset_span(taskset, SPURS_TASKSET2_SIZE)) {
            // No source of a task's exit code is modelled: the slot says "exited, 0".
            spu_lockline_lock();
            write_exit_slot(taskset, task, true, 0);
            spu_lockline_unlock();
        }
        spu_taskset_round_drop(taskset, task);
    }
    spu_lockline_lock();
    if (exited) {
        // A clear enabled bit gives the id back: spurs_taskset_take_slot may hand it to a new task
        // once the lock line is free.
        spurs_ts_bit_write(taskset + TS_READY, task, false);
        spurs_ts_bit_write(taskset + TS_PENDING, task, false);
        spurs_ts_bit_write(taskset + TS_ENABLED, task, false);
        if (run)
            run_set(run, task, false);
    }
    if (run) {
        for (uint32_t t = 0; t < SPURS_TASKS_MAX; ++t) {
            if (!spurs_ts_bit(taskset + TS_ENABLED, t) || run_has(run, t))
                continue;
            if (!spurs_ts_bit(taskset + TS_READY, t) && !spurs_ts_bit(taskset + TS_PENDING, t))
                continue;
            const uint32_t info = taskset + TS_TASK_INFO + TS_TASK_INFO_SIZE * t;
            // spurs_taskset_add_task stores the image address as 64 bits at info + 16, so its low
            // word is at info + 20. The low four bits are masked off: 0x00345673 becomes
            // 0x00345670.
            const uint32_t elf = spurs_ts_word(info + 20) & ~0xFu;
            if (elf == 0)
                continue;
            const uint8_t* image = vm_span(elf, 1);
            const uint32_t size = image ? static_cast<uint32_t>(spu_elf_image_size(image, k_elf_limit)) : 0;
            // Leaving before any bit changes keeps the task eligible, so a later scan looks at it
            // again.
            if (size == 0)
                continue;
            // Pending is used up here while ready stays set; from now on the running bit is what
            // keeps later scans from starting the task twice.
            spurs_ts_bit_write(taskset + TS_PENDING, t, false);
            run_set(run, t, true);
            // Each id is visited once, so the 128 entries of noted cannot overflow. The context is
            // the low word of the 64-bit value at info + 24.
            noted[n_noted++] = {t, elf, spurs_ts_word(info + 28), size};
        }
    }
    spurs_ts_notify(taskset);
    spu_lockline_unlock();
    if (exited)
        spurs_task_record_exited(taskset, task);
    for (uint32_t i = 0; i < n_noted; ++i) {
        const noted_start& s = noted[i];
        host_log(k_log_taskset_run, "start task %u of taskset 0x%08X elf=0x%08X (after task %u exited)\n", s.task,
                 taskset, s.elf, task);
        // The record says started before the dispatch, because the new thread may be running
        // before the call returns. A failed start takes it back, so a join does not wait for it.
        spurs_task_record_started(taskset, s.task, true);
        if (spurs_task_dispatch(vm_base + s.elf, s.size, s.context, taskset, s.task) != 1)
            spurs_task_record_started(taskset, s.task, false);
    }
    t_ts_held = false;
}

void spu_taskset_start_pending(uint32_t taskset)
{
    // The scan-only id lies above 127, so the exit part is skipped and just the scan and the
    // starts run.
    if (taskset != 0)
        spu_taskset_task_exited(taskset, SPURS_TASK_SCAN_ONLY);
}

int32_t spurs_task_dispatch(const void* image, uint32_t size, uint32_t ctx_ea, uint32_t taskset, uint32_t task)
{
    const spurs_task_dispatch_fn seam = s_book.seam.load(std::memory_order_acquire);
    const int32_t started = seam ? seam(image, size, ctx_ea, taskset, task)
                                 : spu_workload_dispatch_task(image, size, ctx_ea, taskset, task);
    if (started == 1)
        return 1;
    // A registered image that did not start: its thread could not be made.
    // Out of the running set, so the next scan tries again; a miss stays in.
    int32_t image_id = 0;
    if (spu_workload_find_img(spu_workload_fingerprint_cached(image, size), &image_id)) {
        spu_taskset_unmark(taskset, task);   // the lock is recursive: also inside the exit step
    }
    return started;
}

void spurs_task_dispatch_for_tests(spurs_task_dispatch_fn fn)
{
    s_book.seam.store(fn, std::memory_order_release);
}
