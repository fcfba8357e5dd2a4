// SPU thread group execution: start (173) decides how each SPU thread runs
// and starts its host thread, terminate (177) marks the group, join (178)
// waits for the threads and reports the group's cause and status.
#include "runtime/spu/spu_group_run.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/sysprx/sysprx_spu_image.h"
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/vm/vm.h"
#include "runtime/spu/spu_interp.h"
#include "runtime/spu/spu_lifted.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_thread_table.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace {

// The two interpreter switches work as a pair: start reads interp_async after interp has let a
// thread through, so interp_async alone changes nothing. The two ZARN switches share one count of
// group starts.
struct group_run_switches {
    host_switch stack_big{"SPU_HOST_STACK_BIG", host_switch_kind::flag, host_floor::firmware, "off",
                          "SPU threads of groups reserve 512 MiB of host stack instead of 16 MiB"};
    host_switch interp{"RD_SPU_INTERP", host_switch_kind::flag, host_floor::firmware, "off",
                       "SPU threads without translation or fallback run in the SPU interpreter"};
    host_switch interp_async{"RD_SPU_INTERP_ASYNC", host_switch_kind::flag, host_floor::firmware, "off",
                             "interpreted SPU threads run on a host thread of their own, not inside group start"};
    host_switch done_event{"RD_SPU_DONE_EVENT", host_switch_kind::flag, host_floor::firmware, "off",
                           "a fallback SPU thread that ends pushes an event to its first connected queue"};
    host_switch instdump{"ZARN_INSTDUMP", host_switch_kind::flag, host_floor::firmware, "off",
                         "the first four SPU group starts print the guest words at 0x40009D00 and 0x40009F00"};
    host_switch guard_inst{"ZARN_GUARD_INST", host_switch_kind::flag, host_floor::firmware, "off",
                           "the first four SPU group starts arm the guest write guard on 0x40009D00"};
};
HOST_SWITCHES(group_run_switches) s_sw;

constexpr uint64_t kStack = 16ull << 20;
constexpr uint64_t kStackBig = 512ull << 20;
// Counts rounds of a 1 ms sleep, not measured time, and applies to each waiting thread in turn, so
// a start with several registry workers can wait longer than this.
constexpr uint32_t kPublishWaitMs = 2000;
// Upper bound on the bytes searched for the end of a source ELF. Near the top of guest memory the
// bound shrinks further: an ELF 0x8000 bytes below VM_GUEST_SPACE is given 0x8000.
constexpr uint64_t kElfSpanLimit = 0x100000;
constexpr uint32_t kInstDumpStarts = 4;
constexpr uint32_t kInstDumpBytes = 160;
constexpr uint32_t kInstGuardEa = 0x40009D00;
constexpr uint32_t kKernelNaps = 1200;
constexpr uint32_t kKernelNapMs = 50;

// Counts group starts whether or not a ZARN switch is on, so a switch that comes on after the
// fourth start has no effect until the unit is reset.
struct run_diag {
    std::atomic<uint32_t> starts{0};
};
run_diag s_diag;

// ZARN_INSTDUMP: the two SPURS instance areas the title's kernel starts from.
void inst_dump(uint32_t id)
{
    for (uint32_t area : {0x40009D00u, 0x40009F00u}) {
        // The sum is made in 64 bits so that it cannot wrap. The second area ends at 0x40009F00 +
        // 0xA0 = 0x40009FA0, and a ppu_vm_size below that skips it. A size of 0 disables this
        // check.
        if (ppu_vm_size != 0 && uint64_t(area) + kInstDumpBytes > ppu_vm_size) {
            host_log(k_log_instdump, "group_start id=0x%X CellSpurs@0x%08X is past the mapped guest range (0x%08X), not read\n",
                     id, area, ppu_vm_size);
            continue;
        }
        host_log(k_log_instdump, "group_start id=0x%X CellSpurs@0x%08X (0x140 bytes):\n", id, area);
        for (uint32_t line = 0; line < kInstDumpBytes; line += 16)
            host_log_raw(host_log_stream::err, "  +0x%03X: %08X %08X %08X %08X\n", line,
                         vm_checked_load32(area + line), vm_checked_load32(area + line + 4),
                         vm_checked_load32(area + line + 8), vm_checked_load32(area + line + 12));
    }
}

// What a host thread is handed: its record and the run it belongs to.
struct run_ticket {
    // The record outlives the ticket: spawn allocates the ticket, the worker owns it from then on,
    // and leave frees it.
    spu_thread_rec* t;
    // The record's run_gen at spawn. The worker hands it back when it ends, so a worker overtaken
    // by a newer start does not end that newer run.
    uint32_t gen;
    uint32_t group_id;
    // A copy taken at spawn, because a later start may overwrite the record's fallback fields
    // while this worker still runs.
    spu_fallback_call call;
};

// The worker's last touch of the record: nothing follows it there, so destroy
// may free the slot once every worker has left.
void leave(run_ticket* k)
{
    // The release half makes the worker's earlier writes to the record visible to a thread that
    // sees the count drop with an acquire load. The delete below frees the ticket, not the record.
    k->t->workers.fetch_sub(1, std::memory_order_acq_rel);
    delete k;
}

// Runs a lifted thread on its prepared context. A group exit is stored in the group before the run
// is ended: a join that wakes first would find no cause and overwrite the result with
// SPU_CAUSE_ALL_EXITED.
void exec_thread_proc(void* arg)
{
    auto* k = static_cast<run_ticket*>(arg);
    spu_thread_rec* t = k->t;
    spu_exit_record rec{};
    spu_lifted_thread_run(t->ctx, &rec);
    if (rec.group_exit) {
        host_rwlock_shared_hold groups(spu_group_table_lock());
        // The group is looked up by id again because it may have gone while the thread ran; its
        // exit status is then dropped. A shared hold is enough, as the two stores are atomic.
        if (spu_group_rec* g = spu_group_find_locked(k->group_id)) {
            g->exit_status.store(rec.group_status, std::memory_order_relaxed);
            g->cause.store(SPU_CAUSE_GROUP_EXIT, std::memory_order_relaxed);
        }
    }
    spu_thread_end_run(t, k->gen, rec.exit_status);
    leave(k);
}

} // namespace

// The caller holds the thread table lock, so the five fields belong to one run. The copy can then
// be used after the lock is released.
spu_fallback_call spu_thread_fallback_call_locked(const spu_thread_rec* t)
{
    return {t->fallback, t->tid, t->arg_ea, t->reserved, t->fallback_data};
}

// Runs the call from its snapshot and touches nothing of the record but run_lock, which keeps two
// runs of one thread from overlapping, such as an old worker and its successor. A null function
// gives status 0, and a returned 0xFFFFFFFF becomes -1.
int32_t spu_thread_run_fallback(spu_thread_rec* t, const spu_fallback_call& call)
{
    host_cs_enter(&t->run_lock);
    const int32_t status =
        call.fn ? static_cast<int32_t>(call.fn(call.tid, call.arg_ea, call.reserved, call.data)) : 0;
    host_cs_leave(&t->run_lock);
    return status;
}

namespace {

void fallback_thread_proc(void* arg)
{
    auto* k = static_cast<run_ticket*>(arg);
    spu_thread_rec* t = k->t;
    const int32_t status = spu_thread_run_fallback(t, k->call);
    // With the switch off the queue is taken as 0, which means no event.
    const uint32_t queue = s_sw.done_event.on() ? spu_thread_default_queue(t) : 0;
    if (queue) {
        // The first data word carries the thread id in its upper half and 2 in its lower: tid 0x10
        // gives 0x0000001000000002. The status passes through uint32_t, so -1 arrives as
        // 0x00000000FFFFFFFF without sign extension. The push precedes the end of the run, so the
        // event is queued before a join is released.
        sys_event_queue_push_by_id(queue, (uint64_t(k->call.tid) << 32) + 2, static_cast<uint32_t>(status), 0, 0);
        host_log(k_log_spu_done_evt, "tid=0x%X rc=0x%X -> queue=%u\n", k->call.tid, static_cast<uint32_t>(status),
                 queue);
    }
    spu_thread_end_run(t, k->gen, status);
    leave(k);
}

// The source ELF's fingerprint, when the image's source is known.
bool image_fingerprint(const spu_thread_rec& t, uint64_t* fp, uint32_t* elf, uint32_t* size)
{
    // The fingerprint is made from the ELF in guest memory that the image was built from, so both
    // the image and a mapped guest space are needed. On a false return the outputs may be partly
    // written.
    if (!t.image || !vm_base)
        return false;
    *elf = ps3_spu_image_source_ea(t.image);
    if (!*elf)
        return false;
    // The size is not known yet, so the span is asked for with length 0 and the search is limited
    // by the second argument instead.
    const uint8_t* bytes = vm_span(*elf, 0);
    *size = static_cast<uint32_t>(spu_elf_image_size(bytes, std::min<uint64_t>(kElfSpanLimit,
                                                                                VM_GUEST_SPACE - *elf)));
    if (!*size)
        return false;
    *fp = spu_workload_fingerprint(vm_span(*elf, *size), *size);
    return true;
}

// Starts the record's host thread; false when the system refused it (the run
// is then over, with status 0).
bool spawn(spu_thread_rec* t, const spu_group_rec& g, bool lifted)
{
    // Callers hold the table lock exclusively and have already raised run_gen and stored the
    // fallback fields, so the ticket captures the new run and not the previous one.
    auto* k = new run_ticket{t, t->run_gen.load(), g.id, spu_thread_fallback_call_locked(t)};
    // The event must be cleared before the thread exists. Cleared afterwards, it could lose the
    // signal of a worker that ended at once, and join would wait for a signal already gone.
    host_event_reset(&t->done_event);
    if (t->thread) {
        // The previous run's thread: released now (a fallback worker that
        // still runs goes on and unmaps its stack when it ends).
        host_thread_close(t->thread);
        t->thread = nullptr;
    }
    // The worker is counted before it is created, so the count cannot read zero while it is
    // already using the record. A refused creation takes the count back through leave.
    t->workers.fetch_add(1, std::memory_order_acq_rel);
    host_thread_options opt;
    opt.stack_size = s_sw.stack_big.on() ? kStackBig : kStack;
    char name[64];
    // Thread 2 of a group named "render" becomes "spu render:2" when lifted and "spu-hle render:2"
    // otherwise. A long group name is cut to fit the buffer.
    std::snprintf(name, sizeof name, lifted ? "spu %s:%u" : "spu-hle %s:%u", g.name[0] ? g.name : "group",
                  static_cast<unsigned>(t->index));
    opt.name = name;
    t->thread = host_thread_create(lifted ? exec_thread_proc : fallback_thread_proc, k, opt);
    if (t->thread)
        return true;
    host_log(k_log_spu_report, "group_start id=0x%X tid=0x%X: the host thread could not be created\n", g.id, t->tid);
    // The locked form is used because start holds the table lock here. No worker took over the
    // ticket, so leave is called on its behalf.
    spu_thread_end_run_locked(t, k->gen, 0);
    leave(k);
    return false;
}

} // namespace

// Works in stages: under both locks it checks the group, picks a way to run each thread and spawns
// the host threads. With the locks released it runs interpreted threads in place and waits for
// registry workers to publish their contexts. An unknown group gives LV2_ESRCH.
int64_t sys_spu_thread_group_start_handler(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    // instant and synchronous count threads that get no host thread, including those with nothing
    // to run them. refused counts failed spawns and decides the return value when no host thread
    // exists.
    int host_threads = 0, instant = 0, synchronous = 0, no_fallback = 0, refused = 0;
    uint32_t threads = 0;
    spu_thread_rec* wait_publish[SPU_GROUP_THREADS] = {};
    spu_thread_rec* run_here[SPU_GROUP_THREADS] = {};
    spu_fallback_call run_here_call[SPU_GROUP_THREADS] = {};
    {
        host_rwlock_shared_hold groups(spu_group_table_lock());
        spu_group_rec* g = spu_group_find_locked(id);
        if (!g)
            return lv2_error(LV2_ESRCH);
        // The group lock is taken before the table lock, here as in join; the reverse order could
        // deadlock. The hold is exclusive because the loop below rewrites thread records.
        host_rwlock_exclusive_hold table(spu_thread_table_lock());
        const int32_t num = std::min<int32_t>(g->num, SPU_GROUP_THREADS);
        for (int32_t j = 0; j < num; ++j) {
            const uint32_t slot = g->thread_slot[j];
            if (slot >= SPU_THREAD_SLOTS)
                continue;
            spu_thread_rec& t = spu_thread_table()[slot];
            // This pass comes before any change, so a refused start leaves the group as it was. It
            // covers threads with a lifted context, since a second run would set up a context
            // still in use. A running fallback thread without one does not block the start; its
            // old run is superseded by the generation.
            if (t.used && t.running.load() == 1 && t.ctx) {
                host_log(k_log_spu_report, "group_start id=0x%X: thread 0x%X still running -> CELL_ESTAT\n", id,
                         t.tid);
                return lv2_error(LV2_ESTAT);
            }
        }
        // The old result is cleared before any thread is spawned. Cleared later, it could erase
        // the group exit of a thread that finished quickly.
        g->state.store(SPU_GROUP_STARTED);
        g->exit_status.store(0);
        g->cause.store(0);
        // fetch_add returns the count before the increment, so starts seeing 0 to 3 enter and the
        // fifth does not.
        if (s_diag.starts.fetch_add(1) < kInstDumpStarts) [[unlikely]] {
            if (s_sw.instdump.on())
                inst_dump(id);
            if (s_sw.guard_inst.on())
                ppu_guard_page(kInstGuardEa);
        }

        for (int32_t j = 0; j < num; ++j) {
            const uint32_t slot = g->thread_slot[j];
            if (slot >= SPU_THREAD_SLOTS || !spu_thread_table()[slot].used)
                continue;
            spu_thread_rec* t = &spu_thread_table()[slot];
            ++threads;
            // A new run: an older worker that ends from now on leaves this
            // run's flag and event alone.
            t->run_gen.fetch_add(1, std::memory_order_acq_rel);

            // The choices are tried in a fixed order: lifted code for the entry, a registered PPU
            // fallback other than the interpreter, a workload matched by fingerprint, then the
            // interpreter. A thread that fits none ends at once with status 0.
            if (spu_lifted_thread_available(t->entry)) {
                // The context is made on the first lifted start and reused by later ones. If the
                // allocation fails, the thread falls through to the choices below.
                if (!t->ctx)
                    t->ctx = new (std::nothrow) spu_context();
                if (t->ctx) {
                    // Stays 0 when no fingerprint can be made; the thread still runs lifted, as
                    // its entry was enough to select it.
                    int32_t image_id = 0;
                    uint64_t fp = 0;
                    uint32_t elf = 0, size = 0;
                    if (image_fingerprint(*t, &fp, &elf, &size))
                        spu_workload_find_img(fp, &image_id);
                    spu_lifted_setup setup{t->tid, g->id, t->entry, t->image,
                                           {t->args[0], t->args[1], t->args[2], t->args[3]}, image_id};
                    spu_lifted_thread_setup(t->ctx, &setup);
                    // The flag is raised before the spawn. Raised afterwards, it could overwrite
                    // the clear of a worker that had already ended and leave the thread looking
                    // busy for good.
                    t->running.store(1, std::memory_order_release);
                    const spu_reg* r = t->ctx->gpr;
                    host_log(k_log_spu_report,
                             "group_start id=0x%X tid=0x%X entry=0x%08X args=0x%08X -> LIFTED SPU execution (image %d, "
                             "r3=0x%08X%08X r4=0x%08X%08X r5=0x%08X%08X r6=0x%08X%08X)\n",
                             id, t->tid, t->entry, t->arg_ea, t->ctx->image_id, r[3].w[0], r[3].w[1], r[4].w[0],
                             r[4].w[1], r[5].w[0], r[5].w[1], r[6].w[0], r[6].w[1]);
                    if (spawn(t, *g, true))
                        ++host_threads;
                    else
                        ++refused;
                    continue;
                }
            }

            uint64_t data = 0;
            spu_fallback_fn fn = spu_lookup_ppu_fallback(t->entry, &data);
            // An entry registered with the interpreter itself is not spawned here. Its non-null
            // function also skips the fingerprint search, so it goes straight to the interpreter
            // section and obeys the switches there.
            if (fn && fn != spu_interp_fallback) {
                t->fallback = fn;
                t->fallback_data = data;
                t->running.store(1, std::memory_order_release);
                if (spawn(t, *g, false)) {
                    ++host_threads;
                    host_log(k_log_spu_report, "group_start id=0x%X tid=0x%X entry=0x%08X args=0x%08X -> spawned host thread\n",
                             id, t->tid, t->entry, t->arg_ea);
                } else {
                    ++refused;
                }
                continue;
            }
            if (!fn) {
                uint64_t fp = 0;
                uint32_t elf = 0, size = 0;
                if (image_fingerprint(*t, &fp, &elf, &size)) {
                    int32_t image_id = 0;
                    if (spu_workload_find_img(fp, &image_id)) {
                        host_log(k_log_spu_report,
                                 "thread tid=0x%X image @0x%08X (%u bytes) matched lifted workload fp=0x%016llX "
                                 "image_id=%d\n",
                                 t->tid, elf, size, static_cast<unsigned long long>(fp), image_id);
                        // The program is loaded before the worker is spawned, so the worker does
                        // not race the copy. A failed load is logged and the thread is started all
                        // the same.
                        uint8_t* ls = spu_thread_local_store_locked(t);
                        uint32_t entry = 0;
                        if (ls && spu_elf_load_to_ls(vm_span(elf, size), size, ls, &entry))
                            host_log(k_log_spu_report, "thread tid=0x%X local store loaded (entry 0x%05X)\n", t->tid,
                                     entry);
                        else
                            host_log(k_log_spu_report,
                                     "thread tid=0x%X LOCAL STORE LOAD FAILED -- worker will run against zeroes\n",
                                     t->tid);
                        // The fingerprint travels as the fallback's data. Both fields must be set
                        // before spawn, which copies them into the ticket.
                        t->fallback = spu_registry_fallback;
                        t->fallback_data = fp;
                        t->running.store(1, std::memory_order_release);
                        if (spawn(t, *g, false)) {
                            ++host_threads;
                            // Only noted here; the wait happens after the locks are released.
                            wait_publish[j] = t;
                        } else {
                            ++refused;
                        }
                        continue;
                    }
                    host_log(k_log_spu_report,
                             "thread tid=0x%X image @0x%08X (%u bytes) fp=0x%016llX is NOT in the workload registry\n",
                             t->tid, elf, size, static_cast<unsigned long long>(fp));
                }
            }

            // The interpreter, or nothing.
            if (!s_sw.interp.on() || !t->image) {
                // The thread counts as exited without having run. Its done event is left alone,
                // which is harmless to join because join skips the wait when running is not 1.
                t->exit_status.store(0);
                t->running.store(0);
                ++instant;
                ++synchronous;
                ++no_fallback;
                continue;
            }
            t->fallback = spu_interp_fallback;
            t->fallback_data = 0;
            t->running.store(1, std::memory_order_release);
            if (s_sw.interp_async.on()) {
                if (spawn(t, *g, false))
                    ++host_threads;
                else
                    ++refused;
                continue;
            }
            // No host thread is made, but the run below happens without the table lock, so it is
            // counted as a worker to keep the slot from being freed meanwhile.
            t->workers.fetch_add(1);
            run_here[j] = t;
            run_here_call[j] = spu_thread_fallback_call_locked(t);
            ++instant;
            ++synchronous;
        }
        // With no host thread the group is stopped already, even if interpreted threads are still
        // to run below. A later join then reports this cause and status without waiting.
        if (host_threads == 0) {
            g->state.store(SPU_GROUP_STOPPED);
            g->exit_status.store(0);
            g->cause.store(SPU_CAUSE_ALL_EXITED);
        }
    }

    // Interpreted threads that run inside the start, with no table lock held.
    for (uint32_t j = 0; j < SPU_GROUP_THREADS; ++j) {
        spu_thread_rec* t = run_here[j];
        if (!t)
            continue;
        const uint32_t gen = t->run_gen.load();
        // The inner call is evaluated first and runs the SPU program to its end on the calling
        // thread, so the guest's start call does not return before that. Its status then ends the
        // run.
        spu_thread_end_run(t, gen, spu_thread_run_fallback(t, run_here_call[j]));
        t->workers.fetch_sub(1, std::memory_order_acq_rel);
    }

    // A registry worker publishes its context before mailbox writes can reach it.
    for (spu_thread_rec* t : wait_publish) {
        if (!t)
            continue;
        bool published = false;
        // The loop also stops when the worker has ended, since it can no longer publish anything.
        for (uint32_t ms = 0; ms < kPublishWaitMs && t->running.load(std::memory_order_acquire) == 1; ++ms) {
            {
                // Held for the one look at live_ctx and released before the sleep, so that writers
                // can take the table lock between rounds.
                host_rwlock_shared_hold table(spu_thread_table_lock());
                published = t->live_ctx != nullptr;
            }
            if (published)
                break;
            host_sleep_ms(1);
        }
        // A missing context is logged but does not fail the start. A worker that ended without
        // being seen to publish also comes here.
        if (!published)
            host_log(k_log_spu_report,
                     "group_start tid=0x%X: worker never published a context -- mailbox writes will fall back to re-runs\n",
                     t->tid);
        host_log(k_log_spu_report, "group_start id=0x%X tid=0x%X entry=0x%08X args=0x%08X -> spawned host thread\n", id,
                 t->tid, t->entry, t->arg_ea);
    }

    // One running host thread is enough for success: with three threads spawned and one refused
    // the guest still gets 0.
    if (host_threads > 0) {
        host_log(k_log_spu_report, "group_start id=0x%X (%d host threads running, %d instant)\n", id, host_threads,
                 instant);
        return 0;
    }
    // From here no host thread exists. One refused spawn is enough for LV2_EAGAIN; threads that
    // ran in place or had no fallback give 0.
    host_log(k_log_spu_report, "group_start id=0x%X (%u thread(s), none spawned: %d ran synchronously, %d had no fallback)\n",
             id, threads, synchronous, no_fallback);
    // Threads were meant to run on host threads and none could be made.
    return refused ? lv2_error(LV2_EAGAIN) : 0;
}

// Records the result without waiting for the workers. A join that is already waiting keeps this
// cause and status, and a later join finds the group stopped and does not wait. An unknown id also
// returns 0.
int64_t sys_spu_thread_group_terminate_handler(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const int32_t status = static_cast<int32_t>(ctx->gpr[4]);
    {
        host_rwlock_shared_hold groups(spu_group_table_lock());
        if (spu_group_rec* g = spu_group_find_locked(id)) {
            g->state.store(SPU_GROUP_STOPPED);
            g->cause.store(SPU_CAUSE_TERMINATED);
            g->exit_status.store(status);
        }
    }
    host_log(k_log_spu_report, "group_terminate id=0x%X status=%d\n", id, status);
    return 0;
}

// Collects the thread records under the group lock, waits with no lock held so that workers can
// finish, then takes the locks again to settle the result.
int64_t sys_spu_thread_group_join_handler(ppu_context* ctx)
{
    const uint32_t id = lo32(ctx->gpr[3]);
    const uint32_t cause_out = lo32(ctx->gpr[4]);
    const uint32_t status_out = lo32(ctx->gpr[5]);

    spu_thread_rec* threads[SPU_GROUP_THREADS] = {};
    int32_t state = 0;
    {
        host_rwlock_shared_hold groups(spu_group_table_lock());
        spu_group_rec* g = spu_group_find_locked(id);
        // An unknown group is reported to the guest as one whose threads all exited with status 0.
        if (!g) {
            vm_plain_result32(cause_out, SPU_CAUSE_ALL_EXITED);
            vm_plain_result32(status_out, 0);
            host_log(k_log_spu_report, "group_join id=0x%X (unknown, faked ok)\n", id);
            return 0;
        }
        state = g->state.load();
        // A group that is not started has nothing to wait for. The thread list stays empty and its
        // stored cause and status are reported as they are.
        if (state != SPU_GROUP_STARTED)
            g->state.store(SPU_GROUP_STOPPED);
        for (int32_t j = 0; state == SPU_GROUP_STARTED && j < std::min<int32_t>(g->num, SPU_GROUP_THREADS); ++j)
            if (g->thread_slot[j] < SPU_THREAD_SLOTS && spu_thread_table()[g->thread_slot[j]].used)
                threads[j] = &spu_thread_table()[g->thread_slot[j]];
    }

    // Starting from 0 means that only negative statuses show: 3, -5 and -2 give -5, while 3 and 7
    // give 0.
    int32_t least = 0;
    for (spu_thread_rec* t : threads) {
        if (!t)
            continue;
        if (t->running.load(std::memory_order_acquire) == 1)
            host_event_wait(&t->done_event, -1);
        least = std::min(least, t->exit_status.load(std::memory_order_relaxed));
    }

    uint32_t cause = 0, queue = 0;
    int32_t status = 0;
    {
        host_rwlock_shared_hold groups(spu_group_table_lock());
        // The lock was released during the wait, so the group is looked up again. If it has gone,
        // cause and status stay 0 and no event is sent.
        spu_group_rec* g = spu_group_find_locked(id);
        if (g && state == SPU_GROUP_STARTED) {
            {
                host_rwlock_exclusive_hold table(spu_thread_table_lock());
                // running is tested again because another start may have begun a new run since the
                // wait; that run's thread must stay open. Clearing the pointer keeps spawn from
                // closing the same thread twice.
                for (spu_thread_rec* t : threads)
                    if (t && t->thread && t->running.load() == 0) {
                        host_thread_close(t->thread);
                        t->thread = nullptr;
                    }
            }
            uint32_t was = g->cause.load();
            // A group exit or a terminate has already stored its own status, which outranks the
            // threads' statuses.
            if (was != SPU_CAUSE_GROUP_EXIT && was != SPU_CAUSE_TERMINATED) {
                g->cause.store(SPU_CAUSE_ALL_EXITED);
                g->exit_status.store(least);
            }
            g->state.store(SPU_GROUP_STOPPED);
        }
        if (g) {
            cause = g->cause.load();
            status = g->exit_status.load();
            queue = spu_group_event_queue(g);
        }
    }
    // Pushed after both locks are released. The status is sign-extended to 64 bits, so -1 arrives
    // as 0xFFFFFFFFFFFFFFFF.
    if (queue)
        sys_event_queue_push_by_id(queue, id, static_cast<uint64_t>(static_cast<int64_t>(status)), cause, 0);
    vm_plain_result32(cause_out, cause);
    vm_plain_result32(status_out, static_cast<uint32_t>(status));
    host_log(k_log_spu_report, "group_join id=0x%X cause=%u status=%d (event_queue=0x%X)\n", id, cause, status, queue);
    return 0;
}

// Optional replacement for the kernel's body. While it is null, the kernel thread just sleeps and
// returns 0.
uint32_t (*g_zarn_spurs_kernel_run)(uint32_t, uint32_t) = nullptr;

uint32_t zarn_hle_spurs_kernel(uint32_t tid, uint32_t arg_ea)
{
    host_log(k_log_hle_spurs, "kernel SPU tid=0x%X ctx=0x%08X running\n", tid, arg_ea);
    if (g_zarn_spurs_kernel_run)
        return g_zarn_spurs_kernel_run(tid, arg_ea);
    // 1200 naps of 50 ms keep the thread alive for at least about 60 seconds.
    for (uint32_t i = 0; i < kKernelNaps; ++i)
        host_sleep_ms(kKernelNapMs);
    return 0;
}

// Adapts the kernel to the four-argument fallback signature; the last two arguments are ignored.
uint32_t zarn_hle_spurs_kernel_fallback(uint32_t tid, uint32_t arg_ea, uint32_t, uint64_t)
{
    return zarn_hle_spurs_kernel(tid, arg_ea);
}

namespace {

// Returns the unit to its initial state: the next four starts can dump or guard again, and the
// kernel hook must be installed anew.
void group_run_reset()
{
    s_diag.starts.store(0);
    g_zarn_spurs_kernel_run = nullptr;
}

} // namespace

HOST_STATE_UNIT(spu_group_run, host_floor::firmware, group_run_reset);

// Returns a reference to the switch that start itself reads, so callers see the same setting.
const host_switch& spu_group_switch_rd_spu_interp()
{
    return s_sw.interp;
}
