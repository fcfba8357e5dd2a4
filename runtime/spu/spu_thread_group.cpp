// lv2 SPU thread groups and threads: the two tables, the calls that create,
// fill, query and free their records, and the thread-table accessors.
#include "runtime/spu/spu_thread_group.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_group_run.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_image.h"
#include "runtime/spu/spu_job_runner.h"
#include "runtime/spu/spu_lifted.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "runtime/spu/spu_ports.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spu/spu_syscalls.h"
#include "runtime/spu/spu_thread_table.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// All five default to off, so the handlers take their ordinary paths unless a switch is turned on.
struct thread_group_switches {
    host_switch keepgroup{"ZARN_KEEPGROUP", host_switch_kind::flag, host_floor::firmware, "off",
                          "destroying the first SPU thread group of the run is skipped and answers 0"};
    host_switch spuready{"ZARN_SPUREADY", host_switch_kind::flag, host_floor::firmware, "off",
                         "SPU thread initialise stores the new thread id at the image address + 0x38"};
    host_switch spurskernel{"ZARN_SPURSKERNEL", host_switch_kind::flag, host_floor::firmware, "off",
                            "SPU threads at entry 0x818 or 0 run a host stand-in of the SPURS kernel"};
    host_switch img_dump{"SPU_IMG_DUMP", host_switch_kind::flag, host_floor::firmware, "off",
                         "SPU thread initialise of index 0 prints the image and its first 8 segments"};
    host_switch lsread_trace{"SPU_LSREAD_TRACE", host_switch_kind::flag, host_floor::firmware, "off",
                             "prints the first SPU local-store reads of the PPU with the calling function"};
};
HOST_SWITCHES(thread_group_switches) s_sw;

// Groups refer to their threads by slot number in threads, not by pointer. Code that needs both
// locks takes group_lock first and thread_lock second; taking them the other way round could
// deadlock against initialise or destroy.
struct thread_tables {
    spu_group_rec groups[SPU_GROUP_SLOTS];
    spu_thread_rec threads[SPU_THREAD_SLOTS];
    host_rwlock group_lock;
    host_rwlock thread_lock;
    // Ids count upward and are separate from slot numbers, so the id of a destroyed group does not
    // find the group that later takes over its slot.
    uint32_t next_group_id = SPU_FIRST_GROUP_ID;    // under group_lock
    uint32_t next_thread_id = SPU_FIRST_THREAD_ID;  // under thread_lock
};
thread_tables s_tab;

// Longest time, in milliseconds, that destroying a group waits for its threads to go idle before
// it answers EBUSY.
constexpr uint32_t kDestroyWaitMs = 250;
// Stands in for the image's entry when the spurskernel switch applies. The fallback is registered
// under this same value, so the two uses must stay equal.
constexpr uint32_t kSpursKernelEntry = 0x5B555253;

// The diagnostics' own state.
struct thread_diag {
    std::atomic<int> kernel_registered{0};
    host_log_first readls_lines{12};
    host_log_first readls_chain_lines{8};
};
thread_diag s_diag;

// Takes a snapshot of four 64-bit words at arg_ea, +8, +16 and +24; address 0 gives four zeros.
// Later guest writes to the block are not seen until the argument is set again.
void read_args(spu_thread_rec* t, uint32_t arg_ea)
{
    for (uint32_t i = 0; i < 4; ++i)
        t->args[i] = arg_ea ? vm_checked_load64(arg_ea + 8 * i) : 0;
}

// A thread still inside its run: its flag says so, or a worker (of this run
// or an older one) has not left the record yet.
bool thread_busy(const spu_thread_rec& t)
{
    // The running flag drops to 0 in spu_thread_end_run_locked before the worker is finished with
    // the record, so the flag alone would let the record be freed too early.
    return t.running.load(std::memory_order_acquire) == 1 || t.workers.load(std::memory_order_acquire) > 0;
}

// Any of the group's threads busy; the caller holds both tables' locks.
bool group_busy_locked(const spu_group_rec& g)
{
    for (int32_t j = 0; j < std::min<int32_t>(g.num, SPU_GROUP_THREADS); ++j) {
        // The bound test must come before the table access, because an index with no thread holds
        // SPU_NO_THREAD_SLOT.
        const uint32_t slot = g.thread_slot[j];
        if (slot < SPU_THREAD_SLOTS && s_tab.threads[slot].used && thread_busy(s_tab.threads[slot]))
            return true;
    }
    return false;
}

// The caller holds thread_lock exclusively, or is the reset with everything stopped, and has made
// sure that no worker is left. The record owns ctx, ls_buf and the host thread handle; live_ctx is
// merely borrowed, so it is cleared and not deleted.
void free_thread_locked(spu_thread_rec* t)
{
    if (t->ctx) {
        // The context's own resources go back first, while the object that names them still
        // exists.
        spu_context_release(t->ctx);
        delete t->ctx;
    }
    delete[] t->ls_buf;
    if (t->thread)
        host_thread_close(t->thread);
    t->ctx = nullptr;
    t->ls_buf = nullptr;
    t->thread = nullptr;
    t->live_ctx = nullptr;
    // The old tid stays in the record; the lookups test used before they compare ids, so it is no
    // longer found.
    t->used = 0;
}

} // namespace

spu_group_rec* spu_group_table()
{
    return s_tab.groups;
}

spu_thread_rec* spu_thread_table()
{
    return s_tab.threads;
}

host_rwlock* spu_group_table_lock()
{
    return &s_tab.group_lock;
}

host_rwlock* spu_thread_table_lock()
{
    return &s_tab.thread_lock;
}

// The caller holds group_lock, shared at least, and may use the returned pointer just as long as
// it keeps the lock, since a destroy can give the slot away afterwards.
spu_group_rec* spu_group_find_locked(uint32_t id)
{
    for (spu_group_rec& g : s_tab.groups)
        if (g.used && g.id == id)
            return &g;
    return nullptr;
}

// Same contract as the group lookup, with thread_lock.
spu_thread_rec* spu_thread_find_locked(uint32_t tid)
{
    for (spu_thread_rec& t : s_tab.threads)
        if (t.used && t.tid == tid)
            return &t;
    return nullptr;
}

// Needs thread_lock held exclusively, because the first call for a thread without a context
// allocates and stores ls_buf.
uint8_t* spu_thread_local_store_locked(spu_thread_rec* t)
{
    if (t->ctx)
        return t->ctx->ls_ptr;
    // The trailing parentheses zero the buffer, so a fresh store reads as zeros. A failed
    // allocation gives null, which on_local_store turns into ENOMEM.
    if (!t->ls_buf)
        t->ls_buf = new (std::nothrow) uint8_t[SPU_LS_SIZE]();
    return t->ls_buf;
}

void spu_thread_end_run(spu_thread_rec* t, uint32_t gen, int32_t status)
{
    // A shared hold is enough: it keeps the record from being freed, and the run's result is
    // written through atomics and the event.
    host_rwlock_shared_hold threads(&s_tab.thread_lock);
    spu_thread_end_run_locked(t, gen, status);
}

void spu_thread_end_run_locked(spu_thread_rec* t, uint32_t gen, int32_t status)
{
    // A late worker of an earlier run must not end the current one. If run_gen is 3 and a worker
    // arrives with gen 2, its status is dropped and the thread stays running.
    if (t->run_gen.load(std::memory_order_acquire) != gen)
        return;
    // The order matters. The status is stored before the release store to running, so a reader
    // that sees running at 0 through an acquire load also sees this status. The event comes last,
    // so a woken waiter finds both in place.
    t->exit_status.store(status, std::memory_order_relaxed);
    t->running.store(0, std::memory_order_release);
    host_event_set(&t->done_event);
}

// --- System calls ---

int64_t sys_spu_thread_stub(ppu_context*)
{
    // Answers success without reading its arguments or writing guest memory; several numbers in
    // k_spu_calls share it.
    return 0;
}

int64_t sys_spu_initialize_handler(ppu_context* ctx)
{
    host_log(k_log_spu_report, "initialize(nspu=%u, nrawspu=%u)\n", lo32(ctx->gpr[3]), lo32(ctx->gpr[4]));
    return 0;
}

int64_t sys_spu_thread_group_create_handler(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[3]);
    const uint32_t want = lo32(ctx->gpr[4]);
    const int32_t prio = static_cast<int32_t>(ctx->gpr[5]);
    const uint32_t attr = lo32(ctx->gpr[6]);
    // A larger request is clipped, not refused, so that loops over num stay inside thread_slot.
    const uint32_t num = std::min<uint32_t>(want, SPU_GROUP_THREADS);
    host_log(k_log_spu_report, "thread_group_create(num=%u prio=%d)\n", num, prio);

    // The attributes are read into locals before the lock is taken, which keeps guest memory reads
    // out of the locked section. Priority and type are logged but not kept in the record.
    char name[32] = {};
    uint32_t type = 0;
    if (attr) {
        const uint32_t name_len = vm_checked_load32(attr);
        const uint32_t name_ea = vm_checked_load32(attr + 4);
        type = vm_checked_load32(attr + 8);
        // The length word only says whether there is a name; the copy stops at
        // the NUL or the record's room.
        if (name_len && name_ea)
            vm_checked_copy_string(name_ea, name, sizeof name);
    }

    uint32_t id = 0;
    {
        host_rwlock_exclusive_hold hold(&s_tab.group_lock);
        spu_group_rec* g = nullptr;
        for (spu_group_rec& slot : s_tab.groups)
            if (!slot.used) {
                g = &slot;
                break;
            }
        if (!g) {
            host_log(k_log_spu_report, "group_create: out of groups\n");
            return lv2_error(LV2_EAGAIN);
        }
        // The id is drawn after a slot has been found, so a call that ends in EAGAIN does not use
        // one up.
        id = s_tab.next_group_id++;
        g->used = 1;
        g->id = id;
        g->state.store(SPU_GROUP_CREATED);
        g->num = static_cast<int32_t>(num);
        // The slot may have served an earlier group. Stale numbers left here could name threads
        // that now belong to others, and destroying this group would free them.
        std::fill(std::begin(g->thread_slot), std::end(g->thread_slot), SPU_NO_THREAD_SLOT);
        // Copies the whole zero-filled buffer, so nothing of the former name remains; g->name
        // needs room for all 32 bytes.
        std::memcpy(g->name, name, sizeof name);
        g->exit_status.store(0);
        g->cause.store(SPU_CAUSE_ALL_EXITED);
        g->event_queue = 0;
        std::fill(std::begin(g->port_queue), std::end(g->port_queue), 0u);
    }
    vm_plain_result32(out, id);
    host_log(k_log_spu_report, "group_create -> id=0x%X num=%u prio=%d type=0x%X name=%.31s\n", id, num, prio,
             type, name);
    return 0;
}

int64_t sys_spu_thread_group_destroy_handler(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    // The match is on the first id handed out, so the group's record and its threads stay in the
    // tables and its id can still be looked up.
    if (s_sw.keepgroup.on() && id == SPU_FIRST_GROUP_ID) {
        host_log(k_log_spu_report,
                 "group_destroy id=0x%X SKIPPED (ZARN_KEEPGROUP) caller_lr=0x%08X cia=0x%08X r1=0x%08X r2=0x%08X\n",
                 id, lo32(ctx->lr), lo32(ctx->cia), lo32(ctx->gpr[1]), lo32(ctx->gpr[2]));
        ppu_dump_guest_stack(ctx, "group_destroy-caller");
        return 0;
    }
    const uint64_t first_look = host_clock_ms();
    for (;;) {
        {
            // The busy test and the freeing share one exclusive hold of both locks, so no other
            // lock holder can change the records in between.
            host_rwlock_exclusive_hold groups(&s_tab.group_lock);
            host_rwlock_exclusive_hold threads(&s_tab.thread_lock);
            spu_group_rec* g = spu_group_find_locked(id);
            // An unknown id leaves the retry loop here and is answered with 0, like a successful
            // destroy.
            if (!g)
                break;
            if (!group_busy_locked(*g)) {
                for (int32_t j = 0; j < std::min<int32_t>(g->num, SPU_GROUP_THREADS); ++j)
                    if (g->thread_slot[j] < SPU_THREAD_SLOTS)
                        free_thread_locked(&s_tab.threads[g->thread_slot[j]]);
                g->used = 0;
                break;
            }
        }
        // Tested after an attempt, so at least one is made even if the clock jumps. An elapsed
        // time of 249 ms still retries; 250 ms gives up with the group intact.
        if (host_clock_ms() - first_look > kDestroyWaitMs - 1) {
            host_log(k_log_spu_report, "group_destroy id=0x%X: a thread is still running -> CELL_EBUSY (nothing freed)\n",
                     id);
            return lv2_error(LV2_EBUSY);
        }
        // Sleeps with both locks released. A finishing worker needs thread_lock in
        // spu_thread_end_run, so waiting while holding it would keep the thread busy until the
        // timeout.
        host_sleep_ms(1);
    }
    host_log(k_log_spu_report, "group_destroy id=0x%X  caller_lr=0x%08X cia=0x%08X r3..r6=%08X %08X %08X %08X\n", id,
             lo32(ctx->lr), lo32(ctx->cia), lo32(ctx->gpr[3]), lo32(ctx->gpr[4]), lo32(ctx->gpr[5]),
             lo32(ctx->gpr[6]));
    return 0;
}

int64_t sys_spu_thread_initialize_handler(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[3]);
    const uint32_t group_id = lo32(ctx->gpr[4]);
    const uint32_t index = lo32(ctx->gpr[5]);
    const uint32_t image = lo32(ctx->gpr[6]);
    const uint32_t arg_ea = lo32(ctx->gpr[8]);

    uint32_t tid = 0, entry = 0;
    {
        // Shared is enough to keep the group from being destroyed meanwhile. The write to its
        // thread_slot below is kept apart from other initialise calls by the exclusive
        // thread_lock.
        host_rwlock_shared_hold groups(&s_tab.group_lock);
        spu_group_rec* g = spu_group_find_locked(group_id);
        if (!g) {
            host_log(k_log_spu_report, "thread_init: group 0x%X not found\n", group_id);
            return lv2_error(LV2_ESRCH);
        }
        host_rwlock_exclusive_hold threads(&s_tab.thread_lock);
        int32_t slot = -1;
        for (uint32_t i = 0; i < SPU_THREAD_SLOTS; ++i)
            if (!s_tab.threads[i].used) {
                slot = static_cast<int32_t>(i);
                break;
            }
        if (slot < 0)
            return lv2_error(LV2_EAGAIN);
        spu_thread_rec* t = &s_tab.threads[slot];
        // Drawn once a slot is certain, as with group ids, and not reused when the slot is.
        tid = s_tab.next_thread_id++;
        t->used = 1;
        t->tid = tid;
        t->group_id = group_id;
        t->index = static_cast<int32_t>(index);
        t->exit_status.store(0);
        // The entry point is the image's second word; without an image it is 0.
        t->entry = image ? vm_checked_load32(image + 4) : 0;
        // With the switch on, a thread without an image also lands here, because its entry is 0.
        if (s_sw.spurskernel.on() && (t->entry == 0x818 || t->entry == 0)) {
            t->entry = kSpursKernelEntry;
            if (s_diag.kernel_registered.exchange(1) == 0)
                spu_register_ppu_fallback(kSpursKernelEntry, zarn_hle_spurs_kernel_fallback, 0);
        }
        t->arg_ea = arg_ea;
        t->reserved = 0;
        read_args(t, arg_ea);
        t->image = image;
        // The pointers are set to null, not freed, since free_thread_locked has already released
        // what the former user of the slot owned. Leaving an old value here would lead to a double
        // free later.
        t->ctx = nullptr;
        t->cfg.store(0);
        t->thread = nullptr;
        host_event_init(&t->done_event, true, false);
        t->running.store(0);
        t->workers.store(0);
        t->fallback = nullptr;
        t->fallback_data = 0;
        t->live_ctx = nullptr;
        t->pending_inmbox = 0;
        t->ls_buf = nullptr;
        t->default_queue = 0;
        t->default_port = 0;
        std::memset(t->bindings, 0, sizeof t->bindings);
        t->nbindings = 0;
        // Copied out for the log line below, because the record may be freed as soon as the locks
        // are dropped.
        entry = t->entry;
        // The index is unsigned: a negative one (as a signed word) would pass
        // an "at most 7" test and land before the slot table.
        if (index < SPU_GROUP_THREADS)
            g->thread_slot[index] = static_cast<uint32_t>(slot);
    }
    // Keeps the most recent non-zero argument address across all groups; a thread without
    // arguments leaves the earlier one in place.
    if (arg_ea)
        g_zarn_spurs_ctx_ea.store(arg_ea, std::memory_order_relaxed);
    if (s_sw.img_dump.on() && image && index == 0) {
        const uint32_t segs = vm_checked_load32(image + 8), nsegs = vm_checked_load32(image + 12);
        host_log(k_log_spu_img, "img=0x%08X type=0x%X entry=0x%X segs=0x%08X nsegs=%u\n", image,
                 vm_checked_load32(image), vm_checked_load32(image + 4), segs, nsegs);
        // Capped at 8 so that a large or bad count cannot flood the log.
        for (uint32_t i = 0; i < std::min<uint32_t>(nsegs, 8); ++i) {
            // Segment records are 24 bytes apart: with segs at 0x10000, record 2 starts at
            // 0x10030. The source is printed from the two words at +16 and +20.
            const uint32_t e = segs + i * 24;
            host_log(k_log_spu_img, " seg%u type=0x%X ls=0x%X size=0x%X src=0x%08X%08X\n", i, vm_checked_load32(e),
                     vm_checked_load32(e + 4), vm_checked_load32(e + 8), vm_checked_load32(e + 16),
                     vm_checked_load32(e + 20));
        }
    }
    if (s_sw.spuready.on() && image) {
        const uint32_t was = vm_checked_load32(image + 0x38);
        vm_rt_checked32(image + 0x38, tid);
        host_log(k_log_spu_ready, "wrote tid=0x%X to img+0x38=0x%08X (was 0x%08X)\n", tid, image + 0x38, was);
    }
    vm_plain_result32(out, tid);
    host_log(k_log_spu_report, "thread_init group=0x%X index=%u img=0x%08X args=0x%08X -> tid=0x%X entry=0x%08X\n",
             group_id, index, image, arg_ea, tid, entry);
    return 0;
}

int64_t sys_spu_thread_set_argument_handler(ppu_context* ctx)
{
    const uint32_t tid = lo32(ctx->gpr[3]);
    const uint32_t arg_ea = lo32(ctx->gpr[4]);
    {
        // Exclusive, because arg_ea and args are plain fields. An unknown tid changes nothing and
        // is still answered with 0.
        host_rwlock_exclusive_hold threads(&s_tab.thread_lock);
        if (spu_thread_rec* t = spu_thread_find_locked(tid)) {
            t->arg_ea = arg_ea;
            read_args(t, arg_ea);
        }
    }
    host_log(k_log_spu_report, "thread_set_argument tid=0x%X arg=0x%08X\n", tid, arg_ea);
    return 0;
}

int64_t sys_spu_thread_get_exit_status_handler(ppu_context* ctx)
{
    const uint32_t tid = lo32(ctx->gpr[3]);
    const uint32_t out = lo32(ctx->gpr[4]);
    int32_t status = 0;
    {
        host_rwlock_shared_hold threads(&s_tab.thread_lock);
        spu_thread_rec* t = spu_thread_find_locked(tid);
        if (!t)
            return lv2_error(LV2_ESRCH);
        // Has to precede the status read: its acquire load pairs with the release store that ends
        // a run. A thread that was initialised but not started passes and reports status 0.
        if (t->running.load(std::memory_order_acquire) == 1)
            return lv2_error(LV2_ESTAT);
        status = t->exit_status.load(std::memory_order_relaxed);
    }
    vm_plain_result32(out, static_cast<uint32_t>(status));
    return 0;
}

int64_t sys_spu_thread_set_spu_cfg_handler(ppu_context* ctx)
{
    const uint32_t tid = lo32(ctx->gpr[3]);
    const uint64_t value = ctx->gpr[4];
    // Compares the full 64-bit register, so 0x100000001 is refused although its low word is 1. It
    // comes before the lookup, so a bad value gives EINVAL even for an unknown thread.
    if (value > 3)
        return lv2_error(LV2_EINVAL);
    host_rwlock_shared_hold threads(&s_tab.thread_lock);
    spu_thread_rec* t = spu_thread_find_locked(tid);
    if (!t)
        return lv2_error(LV2_ESRCH);
    // The field is atomic, which is why the shared hold is enough for a write.
    t->cfg.store(value, std::memory_order_relaxed);
    return 0;
}

int64_t sys_spu_thread_get_spu_cfg_handler(ppu_context* ctx)
{
    const uint32_t tid = lo32(ctx->gpr[3]);
    const uint32_t out = lo32(ctx->gpr[4]);
    uint64_t cfg = 0;
    {
        host_rwlock_shared_hold threads(&s_tab.thread_lock);
        spu_thread_rec* t = spu_thread_find_locked(tid);
        if (!t)
            return lv2_error(LV2_ESRCH);
        cfg = t->cfg.load(std::memory_order_relaxed);
    }
    // The result is one big-endian 64-bit value written as two words: the high word, 0 because cfg
    // is at most 3, then the low word at out + 4. A cfg of 2 becomes 00000000 00000002.
    vm_plain_result32(out, 0);
    if (out)
        vm_plain_result32(out + 4, static_cast<uint32_t>(cfg));
    // The value is handed back in r4 as well as through memory.
    ctx->gpr[4] = cfg;
    return 0;
}

namespace {

// Runs `access` on the thread's local store with the table's lock held: shared
// when the store exists already (the common case), exclusively when it must
// be made first. ESRCH for no thread (or when `missing` says so), ENOMEM for no
// local store, EINVAL for a range past its end.
template <typename F>
int64_t on_local_store(uint32_t tid, uint32_t address, uint32_t size, bool refuse, F&& access)
{
    // The order of the tests decides which error wins: a missing thread hides a bad range, and a
    // bad range hides a missing store. The access runs while the caller's lock is still held, so
    // the store cannot be freed under it.
    const auto run = [&](spu_thread_rec* t, uint8_t* ls) -> int64_t {
        if (!t || refuse)
            return lv2_error(LV2_ESRCH);
        // Widened to 64 bits because address 0xFFFFFFFC plus size 8 would wrap to 4 in 32 bits and
        // pass.
        if (uint64_t(address) + size > SPU_LS_SIZE)
            return lv2_error(LV2_EINVAL);
        if (!ls)
            return lv2_error(LV2_ENOMEM);
        if (size != 1 && size != 2 && size != 4 && size != 8)
            return lv2_error(LV2_EINVAL);
        access(ls + address);
        return 0;
    };
    {
        host_rwlock_shared_hold threads(&s_tab.thread_lock);
        spu_thread_rec* t = spu_thread_find_locked(tid);
        // Finishes under the shared lock when there is nothing to allocate, which includes the
        // case of no such thread.
        if (!t || t->ctx || t->ls_buf)
            return run(t, t ? (t->ctx ? t->ctx->ls_ptr : t->ls_buf) : nullptr);
    }
    // The shared hold was released in between, so the thread may have been freed or given a store
    // since. It is therefore looked up again instead of reusing the earlier pointer.
    host_rwlock_exclusive_hold threads(&s_tab.thread_lock);
    spu_thread_rec* t = spu_thread_find_locked(tid);
    return run(t, t ? spu_thread_local_store_locked(t) : nullptr);
}

} // namespace

int64_t sys_spu_thread_write_ls_handler(ppu_context* ctx)
{
    const uint32_t tid = lo32(ctx->gpr[3]);
    const uint32_t address = lo32(ctx->gpr[4]);
    const uint64_t value = ctx->gpr[5];
    const uint32_t size = lo32(ctx->gpr[6]);
    // Stores the low size bytes of the value, most significant first. For size 2 and value
    // 0x11223344 the shifts are 8 and 0, which puts 0x33 at address and 0x44 after it.
    return on_local_store(tid, address, size, false, [&](uint8_t* at) {
        for (uint32_t i = 0; i < size; ++i)
            at[i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
    });
}

int64_t sys_spu_thread_read_ls_handler(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint32_t address = lo32(ctx->gpr[4]);
    const uint32_t out = lo32(ctx->gpr[5]);
    const uint32_t size = lo32(ctx->gpr[6]);
    // The inverse of the write: bytes 0x12 0x34 give 0x1234, with the unused upper bits zero.
    const auto read_be = [](const uint8_t* at, uint32_t n) {
        uint64_t v = 0;
        for (uint32_t i = 0; i < n; ++i)
            v = v << 8 | at[i];
        return v;
    };
    const bool trace = s_sw.lsread_trace.on();
    // The switch is tested first, so the limited number of lines is not used up while tracing is
    // off.
    if (trace && s_diag.readls_lines.take()) {
        char caller[96];
        ppu_guest_caller(caller, sizeof caller);
        host_log(k_log_spu_readls, "tid=0x%08X off=0x%05X size=%u from %s\n", id, address, size, caller);
    }
    {
        // The id is offered to the job runner before the thread table is searched; if
        // spurs_job_ls_read declines, the ordinary path below answers.
        uint8_t job_bytes[8];
        // Clipped to the size of job_bytes, so the read cannot run past the buffer.
        const uint32_t n = std::min<uint32_t>(size, 8);
        if (out && vm_base && uint64_t(address) + size <= SPU_LS_SIZE &&
            spurs_job_ls_read(id, address, n, job_bytes)) {
            const uint64_t value = read_be(job_bytes, n);
            vm_plain_result64(out, value);
            if (trace && s_diag.readls_chain_lines.take())
                host_log(k_log_spu_readls, "chain 0x%08X off=0x%05X -> 0x%llX\n", id, address,
                         static_cast<unsigned long long>(value));
            return 0;
        }
    }
    uint64_t value = 0;
    // A null result address is passed as the refuse flag and so comes back as ESRCH. On success
    // the guest gets a full 64-bit word whatever the size, so a one-byte read of 0x7F stores
    // 0x000000000000007F.
    const int64_t rc = on_local_store(id, address, size, out == 0, [&](const uint8_t* at) { value = read_be(at, size); });
    if (rc == 0)
        vm_plain_result64(out, value);
    return rc;
}

// --- The SPU runtime's numbers in the system-call table ---

namespace {

struct spu_call_row {
    uint32_t num;
    lv2_syscall_fn fn;
};
// The highest number is 251, so the table passed to the installer needs at least 252 entries.
// Numbers missing here are left as the table had them.
constexpr spu_call_row k_spu_calls[] = {
    {156, sys_spu_image_open_handler},
    {157, sys_spu_image_import_handler},
    {158, sys_spu_thread_stub},
    {165, sys_spu_thread_get_exit_status_handler},
    {166, sys_spu_thread_set_argument_handler},
    {169, sys_spu_initialize_handler},
    {170, sys_spu_thread_group_create_handler},
    {171, sys_spu_thread_group_destroy_handler},
    {172, sys_spu_thread_initialize_handler},
    {173, sys_spu_thread_group_start_handler},
    {174, sys_spu_thread_stub},
    {175, sys_spu_thread_stub},
    {176, sys_spu_thread_stub},
    {177, sys_spu_thread_group_terminate_handler},
    {178, sys_spu_thread_group_join_handler},
    {181, sys_spu_thread_write_ls_handler},
    {182, sys_spu_thread_read_ls_handler},
    {184, sys_spu_thread_write_snr_handler},
    {185, sys_spu_thread_group_connect_event_handler},
    {186, sys_spu_thread_group_disconnect_event_handler},
    {187, sys_spu_thread_set_spu_cfg_handler},
    {188, sys_spu_thread_get_spu_cfg_handler},
    {190, sys_spu_thread_write_spu_mb_handler},
    {191, sys_spu_thread_connect_event_handler},
    {192, sys_spu_thread_stub},
    {193, sys_spu_thread_stub},
    {194, sys_spu_thread_stub},
    {251, sys_spu_thread_group_connect_event_all_threads_handler},
};

} // namespace

void spu_thread_syscalls_install(lv2_syscall_fn* table)
{
    for (const spu_call_row& row : k_spu_calls)
        table[row.num] = row.fn;
}

void spu_register_syscalls(lv2_syscall_fn* table)
{
    // The raw SPU calls go in first, so for a number that both set, the row in k_spu_calls takes
    // effect.
    sys_raw_spu_init(table);
    spu_thread_syscalls_install(table);
}

// --- Accessors ---

uint8_t* spu_thread_get_local_store(uint32_t tid)
{
    // Exclusive, since the store may have to be made here. The pointer outlives the lock, so the
    // caller must be done with it before the thread's group is destroyed.
    host_rwlock_exclusive_hold threads(&s_tab.thread_lock);
    spu_thread_rec* t = spu_thread_find_locked(tid);
    return t ? spu_thread_local_store_locked(t) : nullptr;
}

uint32_t spu_thread_local_store_size()
{
    return SPU_LS_SIZE;
}

uint32_t spu_thread_get_group_id(uint32_t tid)
{
    host_rwlock_shared_hold threads(&s_tab.thread_lock);
    spu_thread_rec* t = spu_thread_find_locked(tid);
    // An unknown thread gives 0 instead of an error.
    return t ? t->group_id : 0;
}

// The record borrows ctx and does not delete it, so the publisher keeps ownership and has to
// replace or clear the pointer before the context goes away.
void spu_thread_publish_ctx(uint32_t tid, spu_context* ctx)
{
    host_rwlock_exclusive_hold threads(&s_tab.thread_lock);
    if (spu_thread_rec* t = spu_thread_find_locked(tid))
        t->live_ctx = ctx;
}

uint32_t spu_thread_take_pending_inmbox(uint32_t tid)
{
    host_rwlock_exclusive_hold threads(&s_tab.thread_lock);
    spu_thread_rec* t = spu_thread_find_locked(tid);
    if (!t)
        return 0;
    // Read and cleared under one exclusive hold, so two callers cannot take the same word. A
    // return of 0 can mean an unknown thread, nothing pending, or a pending word of 0.
    const uint32_t word = t->pending_inmbox;
    t->pending_inmbox = 0;
    return word;
}

namespace {

// Every host thread of an SPU thread has ended (the run's own workers see to
// it before the slot is given back), so nothing outside follows the records.
void thread_tables_stop()
{
    for (spu_thread_rec& t : s_tab.threads) {
        if (!t.used)
            continue;
        // Waits without a time limit, unlike destroy: going on with a worker inside would let the
        // reset free a record in use.
        while (t.workers.load(std::memory_order_acquire) > 0)
            host_sleep_ms(1);
        if (t.thread) {
            // A worker count of 0 does not yet mean that the host thread has returned, hence the
            // join. The handle is then cleared so that free_thread_locked does not close it a
            // second time.
            host_thread_join(t.thread, -1);
            host_thread_close(t.thread);
            t.thread = nullptr;
        }
    }
}

// Relies on thread_tables_stop having run: it takes no locks and frees contexts and stores without
// checking for workers.
void thread_tables_reset()
{
    for (spu_thread_rec& t : s_tab.threads) {
        if (t.used)
            free_thread_locked(&t);
        t.used = 0;
    }
    for (spu_group_rec& g : s_tab.groups)
        g.used = 0;
    // The lock words are overwritten, not unlocked, so nothing may hold or wait for either lock at
    // this point.
    s_tab.group_lock.state.store(0);
    s_tab.thread_lock.state.store(0);
    // Numbering starts over, so the first group of the next run again has the id that the
    // keepgroup switch compares with.
    s_tab.next_group_id = SPU_FIRST_GROUP_ID;
    s_tab.next_thread_id = SPU_FIRST_THREAD_ID;
    s_diag.kernel_registered.store(0);
    s_diag.readls_lines.reset();
    s_diag.readls_chain_lines.reset();
}

} // namespace

HOST_STATE_UNIT_STOP(spu_thread_tables, host_floor::firmware, thread_tables_stop, thread_tables_reset);
