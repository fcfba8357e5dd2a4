// SPURS tasks on host threads: no taskset policy module runs, so a task that is
// created, or found ready after another one exited, is started at once on a
// thread of its own. The thread loads the task's ELF into a private local
// store, writes the taskset context the task program expects at 0x2700, runs
// the translated entry to its end and reports the exit to the task
// bookkeeping, which may start further tasks.
//
// The task's taskset and id travel in the start request: two starts that race
// (a creation on one thread, an exit scan on another) can never trade ids.
#include "runtime/spu/spu_task.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_stack.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_event_flag.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_dispatch.h"
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_job_runner.h"
#include "runtime/spu/spu_lifted.h"
#include "runtime/spu/spu_log.h"
#include "runtime/spu/spu_mfc_internal.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/spu/spu_spurs_hooks.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct task_switches {
    host_switch persist_ls{"POMR_PERSIST_LS", host_switch_kind::flag, host_floor::firmware, "off",
                           "one local store per (taskset, task), kept and not reloaded across runs (24 at most)"};
    host_switch task_delay{"POMR_TASK_DELAY", host_switch_kind::integer, host_floor::firmware, "0",
                           "seconds each task thread sleeps before its run (not image 22)"};
    host_switch no_taskset{"POMR_NO_TASKSET", host_switch_kind::flag, host_floor::firmware, "off",
                           "tasks run without the taskset context at LS 0x2700 (not image 22)"};
    host_switch serial{"POMR_SPU_SERIAL", host_switch_kind::flag, host_floor::firmware, "off",
                       "task programs run one at a time (a task waiting for a signal lets the next one run)"};
    host_switch real_policy{"POMR_REAL_POLICY", host_switch_kind::flag, host_floor::firmware, "off",
                            "image 3's tasks also run the taskset policy module once and print how its context "
                            "differs from the built one"};
    host_switch policy_ctx{"POMR_POLICY_CTX", host_switch_kind::flag, host_floor::firmware, "off",
                           "with POMR_REAL_POLICY: the policy module's context replaces the built one"};
    host_switch cri_taskset{"ZARN_CRI_TASKSET", host_switch_kind::flag, host_floor::firmware, "off",
                            "image 22's tasks run the taskset policy module copied from 0x30023680 instead"};
    host_switch no_cri_ctx{"ZARN_NO_CRI_CTX", host_switch_kind::flag, host_floor::firmware, "off",
                           "image 22's tasks run without a taskset context"};
    host_switch minimal_ctx{"ZARN_MINIMAL_CTX", host_switch_kind::flag, host_floor::firmware, "off",
                            "image 22's tasks get only the six words of the minimal context"};
    host_switch g1_lspat{"ZARN_G1_LSPAT", host_switch_kind::integer, host_floor::firmware, "-",
                         "image 22: this number (any C base) as the four local-store pattern words at LS 0x27A0"};
    host_switch g1_ctx{"ZARN_G1_CTX", host_switch_kind::integer, host_floor::firmware, "-",
                       "image 22: this number (any C base) as the two context-address words at LS 0x2798"};
    host_switch cri_resume{"ZARN_CRI_RESUME", host_switch_kind::flag, host_floor::firmware, "off",
                           "image 22's task runs again, freshly loaded, every 3 ms (400 times at most) until it "
                           "fetches more than 256 bytes"};
    host_switch cri_wake{"ZARN_CRI_WAKE", host_switch_kind::flag, host_floor::firmware, "off",
                         "the end of an image-22 task wakes every event-flag waiter"};
    host_switch ls_dump{"SPU_LS_DUMP", host_switch_kind::text, host_floor::firmware, "",
                        "file-name prefix: each task's local store is written to <prefix>_img<id>.bin after its run"};
};
HOST_SWITCHES(task_switches) s_sw;

constexpr uint64_t kTaskStack = 256ull << 20;
constexpr uint32_t kPersistEntries = 24;
constexpr uint32_t kDumpMax = 64;
constexpr uint32_t kSpareStores = 4;
constexpr uint32_t kSpareContexts = 4;
constexpr int32_t kImageBink = 3;
constexpr int32_t kImageCri = 22;
constexpr int32_t kImageCriPolicy = 23;
constexpr uint32_t kCtxBase = 0x2700;
constexpr uint32_t kCriPolicySource = 0x30023680;
constexpr uint32_t kCriPolicySize = 0x2200;
constexpr uint32_t kCriSpursFallback = 0x40009D00;
constexpr uint32_t kProbeBytes = 384;

// What a task thread is handed: everything it needs, so nothing is read from
// words another start may be writing.
struct task_request {
    const void* image;
    uint32_t size;
    uint32_t ctx_ea;
    spu_fn entry;
    int32_t image_id;
    uint32_t words[4];
    int32_t words_valid;
    uint32_t taskset;
    uint32_t task;
};

struct persist_entry {
    uint32_t taskset;   // 0: free
    uint32_t task;
    uint8_t* ls;
    int32_t loaded;
    host_rwlock lock;   // held for a whole run of the entry's task
};

struct task_state {
    host_rwlock dir;    // finding and claiming persistent entries
    persist_entry persist[kPersistEntries] = {};
    host_rwlock serial;
    std::atomic<int> dump_lock{0};
    uint64_t dumped[kDumpMax] = {};
    uint32_t ndumped = 0;
    std::atomic<int32_t> ctxbuf_done{0};
    std::atomic<int32_t> video_dma{0};
    // Task threads that have not ended yet, for the unit's stop.
    host_critical_section live_lock;
    host_cond live_cond;
    uint32_t live = 0;
    host_log_first persist_lines{24};
    // Local stores of ended runs, kept for the next ones: a fresh 256 KiB
    // allocation is a fresh mapping whose every page faults on first touch.
    std::atomic<int> spare_lock{0};
    uint8_t* spare[kSpareStores] = {};
    uint32_t nspare = 0;
    // The runner's contexts likewise: on a task thread's fresh stack every
    // page of one (270 KiB) faulted on first touch, most of a task start.
    spu_context* spare_ctx[kSpareContexts] = {};
    uint32_t nspare_ctx = 0;
};
task_state s_task;

// Whether this thread holds the serial lock (a task thread around its run).
constinit thread_local bool t_serial_held = false;

// A zeroed local store, a kept one when there is one.
uint8_t* ls_take()
{
    uint8_t* ls = nullptr;
    vm_spin_lock(s_task.spare_lock);
    if (s_task.nspare != 0)
        ls = s_task.spare[--s_task.nspare];
    s_task.spare_lock.store(0, std::memory_order_release);
    if (!ls)
        return new (std::nothrow) uint8_t[SPU_LS_SIZE]();
    std::memset(ls, 0, SPU_LS_SIZE);
    return ls;
}

void ls_give(uint8_t* ls)
{
    vm_spin_lock(s_task.spare_lock);
    if (s_task.nspare < kSpareStores) {
        s_task.spare[s_task.nspare++] = ls;
        ls = nullptr;
    }
    s_task.spare_lock.store(0, std::memory_order_release);
    delete[] ls;
}

spu_context* ctx_take()
{
    spu_context* ctx = nullptr;
    vm_spin_lock(s_task.spare_lock);
    if (s_task.nspare_ctx != 0)
        ctx = s_task.spare_ctx[--s_task.nspare_ctx];
    s_task.spare_lock.store(0, std::memory_order_release);
    return ctx ? ctx : new (std::nothrow) spu_context();
}

void ctx_give(spu_context* ctx)
{
    vm_spin_lock(s_task.spare_lock);
    if (s_task.nspare_ctx < kSpareContexts) {
        s_task.spare_ctx[s_task.nspare_ctx++] = ctx;
        ctx = nullptr;
    }
    s_task.spare_lock.store(0, std::memory_order_release);
    delete ctx;
}

struct ctx_giver {
    void operator()(spu_context* ctx) const { ctx_give(ctx); }
};

struct ls_giver {
    void operator()(uint8_t* ls) const { ls_give(ls); }
};

void put32(uint8_t* ls, uint32_t at, uint32_t v)
{
    vm_put_be32(ls + at, v);
}

void put64(uint8_t* ls, uint32_t at, uint64_t v)
{
    vm_put_be64(ls + at, v);
}

uint32_t ls32(const uint8_t* ls, uint32_t at)
{
    return vm_be32_at(ls + at);
}

void mark(uint32_t taskset, uint32_t task)
{
    if (g_spu_neighbour_hooks.task_mark)
        g_spu_neighbour_hooks.task_mark(taskset, task);
}

void live_add()
{
    host_cs_hold hold(&s_task.live_lock);
    ++s_task.live;
}

void live_done()
{
    host_cs_hold hold(&s_task.live_lock);
    if (--s_task.live == 0)
        host_cond_broadcast(&s_task.live_cond);
}

// The image written to the miss folder once per fingerprint.
void dump_miss(const void* image, uint32_t size, uint64_t fp)
{
    const char* dir = spu_switch_spu_dump_miss().text();
    if (!dir || !dir[0])
        return;
    bool dump = false;
    vm_spin_lock(s_task.dump_lock);
    bool listed = false;
    for (uint32_t i = 0; i < s_task.ndumped; ++i)
        listed |= s_task.dumped[i] == fp;
    if (!listed && s_task.ndumped < kDumpMax) {
        s_task.dumped[s_task.ndumped++] = fp;
        dump = true;
    }
    s_task.dump_lock.store(0, std::memory_order_release);
    if (!dump)
        return;
    char path[512];
    const int n = std::snprintf(path, sizeof path, "%s/spujob_%016llX_%u.bin", dir,
                                static_cast<unsigned long long>(fp), size);
    // A path cut short would name some other file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    if (std::FILE* f = std::fopen(path, "wb")) {
        const bool ok = std::fwrite(image, 1, size, f) == size;
        if (std::fclose(f) == 0 && ok)
            host_log(k_log_spu_workload, "wrote %s\n", path);
    }
}

// The candidate buffers of the first task context seen, for the diagnosis of
// titles whose tasks keep their work descriptors there.
void ctxbuf_candidates(uint32_t ctx_ea)
{
    static constexpr uint32_t kOffsets[] = {0x14, 0x1C, 0x98, 0xB8, 0x16C};
    for (const uint32_t off : kOffsets) {
        const uint32_t cand = vm_checked_load32(ctx_ea + off);
        if (cand == 0 || cand >= 0x10000000)
            continue;
        char line[256];
        int at = std::snprintf(line, sizeof line, "[ctxbuf cand 0x%08X +0xCC0]:", cand);
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t w = vm_checked_load32(cand + 0xCC0 + 4 * i);
            at += std::snprintf(line + at, sizeof line - at, " %08X%s", w, w != 0 && w < 0x40000 ? "<LS" : "");
        }
        host_log_raw(host_log_stream::err, "%s\n", line);
    }
}

// The local store a task runs in: its persistent entry's, or a fresh one.
struct task_ls {
    persist_entry* entry = nullptr;
    std::unique_ptr<uint8_t[], ls_giver> plain;
    uint8_t* ls = nullptr;
};

persist_entry* persist_claim(uint32_t taskset, uint32_t task)
{
    host_rwlock_exclusive_hold hold(&s_task.dir);
    for (persist_entry& e : s_task.persist)
        if (e.taskset == taskset && e.task == task)
            return &e;
    for (persist_entry& e : s_task.persist)
        if (e.taskset == 0) {
            e.taskset = taskset;
            e.task = task;
            e.loaded = 0;
            e.lock.state.store(0, std::memory_order_relaxed);
            return &e;
        }
    return nullptr;
}

void hex_bytes_dump(uint32_t ea)
{
    char line[64 * 4 + 128];
    int at = std::snprintf(line, sizeof line, "[cri] eaContext=0x%08X 64B decode-context:", ea);
    uint8_t b[64];
    vm_checked_load_bytes(b, ea & 0x0FFFFFFF, sizeof b);
    for (uint32_t i = 0; i < 64; ++i) {
        if (i % 16 == 0)
            at += std::snprintf(line + at, sizeof line - at, "\n     +%02X:", i);
        at += std::snprintf(line + at, sizeof line - at, " %02X", b[i]);
    }
    host_log_raw(host_log_stream::err, "%s\n", line);
    host_log_flush(host_log_stream::err);
}

void cri_minimal_plant(uint8_t* ls)
{
    put32(ls, 0x27C0, 0x00000100);
    put32(ls, 0x27C4, 0x00000A70);
    put32(ls, 0x2FB0, 0xFFFFFFFF);
    put32(ls, 0x2FB4, 0x00000400);
    put32(ls, 0x2FB8, 0x00002700);
    put32(ls, 0x2FBC, 0x00003000);
}

// Image 22's context: a minimal plant, or the real one with the words its
// program reads beside it.
void cri_context(uint8_t* ls, const task_request& rq)
{
    if (s_sw.no_cri_ctx.on())
        return;
    if (rq.taskset == 0 || s_sw.minimal_ctx.on()) {
        cri_minimal_plant(ls);
        host_log(k_log_cri, "HLE cri-task ctx (minimal plant) task=%u\n", rq.task);
    } else {
        const uint64_t elf = spurs_pm_build_context(ls, rq.taskset, rq.task, 0, 0);
        std::memcpy(ls + 0x2840, "SPURSTASK MODULE", 16);
        put32(ls, 0x27D0, 0x0000001F);
        put32(ls, 0x2FB0, 0xFFFFFFFF);
        put32(ls, 0x2FB4, 0x00000400);
        put32(ls, 0x2FB8, 0x00002700);
        put32(ls, 0x2FBC, 0x00003000);
        if (s_sw.g1_lspat.on()) {
            const uint32_t v = static_cast<uint32_t>(s_sw.g1_lspat.uint_or(0, 0));
            for (uint32_t i = 0; i < 4; ++i)
                put32(ls, 0x27A0 + 4 * i, v);
        }
        if (s_sw.g1_ctx.on()) {
            const uint32_t v = static_cast<uint32_t>(s_sw.g1_ctx.uint_or(0, 0));
            put32(ls, 0x2798, v);
            put32(ls, 0x279C, v);
        }
        host_log(k_log_cri, "REAL SpursTasksetContext built from taskset 0x%08X task %u (elf=0x%llX)\n", rq.taskset,
                 rq.task, static_cast<unsigned long long>(elf));
    }
    host_log_flush(host_log_stream::err);
}

// Image 22 with ZARN_CRI_TASKSET: the taskset policy module runs in the task's
// place. No exit is reported for it.
void cri_taskset_run(uint8_t* ls, const task_request& rq)
{
    vm_checked_load_bytes(ls + 0xA00, kCriPolicySource, kCriPolicySize);
    uint32_t spurs = 0;
    if (rq.taskset != 0) {
        spurs_pm_build_context(ls, rq.taskset, rq.task, 0, 0);
        spurs = vm_checked_load32(rq.taskset + 0x64);
    }
    if (spurs == 0)
        spurs = kCriSpursFallback;
    put32(ls, 0x1C0, 0);
    put32(ls, 0x1C4, spurs);
    host_log(k_log_cri, "ZARN_CRI_TASKSET: loaded taskset policy (0x%X bytes from 0x%08X) at LS 0xA00, spurs=0x%08X\n",
             kCriPolicySize, kCriPolicySource, spurs);
    const uint32_t rc = spu_task_run_lifted_job_abi(tsp_spu_func_00000A00, ls, rq.ctx_ea, kImageCriPolicy, 1,
                                                    rq.words_valid ? rq.words : nullptr);
    host_log(k_log_cri, "taskset policy RETURNED rc=%d\n", static_cast<int32_t>(rc));
    host_log_flush(host_log_stream::err);
}

// Image 3's work descriptor and the words it points at.
void bink_descriptor_dump(uint32_t ctx_ea)
{
    uint32_t w[64];
    char line[64 * 9 + 256];
    int at = std::snprintf(line, sizeof line, "[bink-desc] arg=0x%08X 256B work-descriptor:", ctx_ea);
    for (uint32_t i = 0; i < 64; ++i) {
        w[i] = vm_checked_load32(ctx_ea + 4 * i);
        if (i % 4 == 0)
            at += std::snprintf(line + at, sizeof line - at, "\n   +%03X:", 4 * i);
        at += std::snprintf(line + at, sizeof line - at, " %08X", w[i]);
    }
    host_log_raw(host_log_stream::err, "%s\n", line);
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t p = w[i];
        if (p < 0x10000 || (p >= 0x50000000 && p < 0xC0000000))
            continue;
        host_log_raw(host_log_stream::err, "  [desc+%02X]=0x%08X -> +00:%08X +40:%08X +50:%08X(gate) +54:%08X\n", 4 * i,
                     p, vm_checked_load32(p), vm_checked_load32(p + 0x40), vm_checked_load32(p + 0x50),
                     vm_checked_load32(p + 0x54));
    }
    host_log_flush(host_log_stream::err);
}

// Image 3 with POMR_REAL_POLICY: what the policy module itself would have
// left at 0x2700, against the built context.
void bink_policy_compare(uint8_t* ls, const task_request& rq)
{
    const uint32_t t = rq.taskset;
    auto set = [t](uint32_t off, uint32_t word) { return vm_checked_load32(t + off + 4 * word); };
    host_log(k_log_taskset_bits,
             "RUNNING=%08X%08X READY=%08X%08X ENABLED=%08X%08X SIGNALLED=%08X%08X WAITING=%08X%08X\n", set(0x00, 0),
             set(0x00, 1), set(0x10, 0), set(0x10, 1), set(0x30, 0), set(0x30, 1), set(0x40, 0), set(0x40, 1),
             set(0x50, 0), set(0x50, 1));
    uint8_t real[kProbeBytes] = {};
    const uint32_t status =
        g_spu_spurs_hooks.taskset_policy_probe
            ? g_spu_spurs_hooks.taskset_policy_probe(t, rq.task, vm_checked_load32(t + 0x64), t, 3, real, kProbeBytes)
            : 0xFFFFFFFFu;
    host_log(k_log_real_pm, "status=0x%X -- LS 0x2700 diff (build_context vs real policy):\n", status);
    for (uint32_t i = 0; i < 96; ++i) {
        const uint32_t built = ls32(ls, kCtxBase + 4 * i);
        const uint32_t other = vm_be32_at(real + 4 * i);
        if (built != other)
            host_log_raw(host_log_stream::err, "   0x%04X: build=%08X real=%08X\n", kCtxBase + 4 * i, built, other);
    }
    if (s_sw.policy_ctx.on()) {
        std::memcpy(ls + kCtxBase, real, kProbeBytes);
        host_log(k_log_real_pm, "OVERLAID policy ctx onto binkspu LS 0x2700 (POMR_POLICY_CTX)\n");
    }
    host_log_flush(host_log_stream::err);
}

// Image 22 with ZARN_CRI_RESUME: its task finds no work until the title has
// marked some; it runs again, freshly loaded, until it fetches its video.
void cri_resume(uint8_t* ls, const task_request& rq, uint32_t* rc)
{
    if (spu_task_video_dma_seen())
        return;
    for (int attempt = 0; attempt < 400; ++attempt) {
        host_sleep_ms(3);
        std::memset(ls, 0, SPU_LS_SIZE);
        if (!spu_elf_load_to_ls(rq.image, rq.size, ls, nullptr))
            break;
        *rc = spu_task_run_lifted_job_abi(rq.entry, ls, rq.ctx_ea, rq.image_id, 1, rq.words_valid ? rq.words : nullptr);
        if (spu_task_video_dma_seen()) {
            host_log(k_log_cri, "RESUME: cri task DECODED real video (attempt %d)\n", attempt);
            host_log_flush(host_log_stream::err);
            return;
        }
    }
    host_log(k_log_cri, "RESUME: no work-ready after 400 polls (PPU never marked work)\n");
    host_log_flush(host_log_stream::err);
}

void ls_dump(const uint8_t* ls, int32_t image_id)
{
    const char* prefix = s_sw.ls_dump.text();
    if (!prefix || !prefix[0])
        return;
    char path[512];
    const int n = std::snprintf(path, sizeof path, "%s_img%d.bin", prefix, image_id);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    if (std::FILE* f = std::fopen(path, "wb")) {
        const bool ok = std::fwrite(ls, 1, SPU_LS_SIZE, f) == SPU_LS_SIZE;
        if (std::fclose(f) == 0 && ok)
            host_log(k_log_spu_workload, "wrote local store -> %s\n", path);
    }
}

// Steps 2 to 8 of a task thread: the local store, the context, the run, the
// exit report.
void run_task(const task_request& rq)
{
    task_ls where;
    if (s_sw.persist_ls.on() && rq.taskset != 0 && rq.image_id != kImageCri)
        where.entry = persist_claim(rq.taskset, rq.task);
    if (persist_entry* e = where.entry) {
        host_rwlock_lock_exclusive(&e->lock);
        if (!e->ls)
            e->ls = new (std::nothrow) uint8_t[SPU_LS_SIZE]();
        if (s_task.persist_lines.take()) {
            host_log(k_log_persist_ls, "taskset=0x%08X task=%u image=%d %s\n", rq.taskset, rq.task, rq.image_id,
                     e->loaded ? "REUSE (state retained)" : "first load");
            host_log_flush(host_log_stream::err);
        }
        if (!e->ls) {
            host_rwlock_unlock_exclusive(&e->lock);
            return;
        }
        where.ls = e->ls;
    } else {
        where.plain.reset(ls_take());
        if (!where.plain)
            return;
        where.ls = where.plain.get();
    }
    uint8_t* ls = where.ls;
    persist_entry* const e = where.entry;
    if (!e || !e->loaded) {
        if (!spu_elf_load_to_ls(rq.image, rq.size, ls, nullptr)) {
            host_log(k_log_spu_workload, "async image=%d ELF LOAD FAILED\n", rq.image_id);
            host_log_flush(host_log_stream::err);
            if (e)
                host_rwlock_unlock_exclusive(&e->lock);
            return;
        }
        if (e)
            e->loaded = 1;
    }

    if (rq.image_id == kImageCri) {
        if (s_sw.cri_taskset.on()) {
            cri_taskset_run(ls, rq);
            return;
        }
        cri_context(ls, rq);
        if (rq.ctx_ea != 0)
            hex_bytes_dump(rq.ctx_ea);
    } else {
        const int64_t delay = s_sw.task_delay.nonempty() ? s_sw.task_delay.int_or(10, 0) : 0;
        if (delay > 0)
            host_sleep_ms(static_cast<uint64_t>(delay) * 1000);
        if (!s_sw.no_taskset.on() && rq.taskset != 0) {
            spurs_pm_build_context(ls, rq.taskset, rq.task, 0, 0);
            host_log(k_log_taskset_run, "built SpursTasksetContext image=%d taskset=0x%08X task=%u\n", rq.image_id,
                     rq.taskset, rq.task);
            host_log_flush(host_log_stream::err);
        }
        if (rq.image_id == kImageBink && rq.ctx_ea >= 0x10000)
            bink_descriptor_dump(rq.ctx_ea);
        if (rq.image_id == kImageBink && s_sw.real_policy.on() && rq.taskset != 0)
            bink_policy_compare(ls, rq);
    }

    spu_serial_acquire();
    uint32_t rc =
        spu_task_run_lifted_job_abi(rq.entry, ls, rq.ctx_ea, rq.image_id, 1, rq.words_valid ? rq.words : nullptr);
    if (rq.image_id == kImageCri && s_sw.cri_resume.on())
        cri_resume(ls, rq, &rc);
    if (rq.image_id == kImageCri && s_sw.cri_wake.on()) {
        zarn_wake_all_event_flags();
        host_log(k_log_cri, "ZARN_CRI_WAKE: woke all event-flag waiters on cri completion\n");
    }
    ls_dump(ls, rq.image_id);
    host_log(k_log_spu_workload, "async image=%d RETURNED rc=%d (job ran to completion, did not loop)\n", rq.image_id,
             static_cast<int32_t>(rc));
    spu_serial_release();
    if (rq.taskset != 0 && g_spu_neighbour_hooks.task_exited)
        g_spu_neighbour_hooks.task_exited(rq.taskset, rq.task);
    // The persistent store keeps its state for the task's next run.
    if (e)
        host_rwlock_unlock_exclusive(&e->lock);
}

void task_thread(void* arg)
{
    {
        std::unique_ptr<task_request> rq(static_cast<task_request*>(arg));
        mark(rq->taskset, rq->task);
        run_task(*rq);
    }
    // Whatever a run left registered inside this stack, below this frame (a
    // context a program's code made on it), must not be followed once the
    // thread is gone.
    const uintptr_t low = host_stack_low();
    const auto high = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (low != 0 && low < high) {
        spu_coh_forget_range(reinterpret_cast<const void*>(low), reinterpret_cast<const void*>(high));
        spu_mfc_forget_range(reinterpret_cast<const void*>(low), reinterpret_cast<const void*>(high));
    }
    live_done();
}

int32_t dispatch(const void* image, uint32_t size, uint32_t ctx_ea, uint32_t taskset, uint32_t task)
{
    if (!image || size == 0)
        return 0;
    const uint64_t fp = spu_workload_fingerprint_cached(image, size);
    int32_t image_id = 0;
    const spu_fn entry = spu_workload_find_img(fp, &image_id);
    if (!entry) {
        // The task stays enabled, ready and in the running set: it never runs.
        dump_miss(image, size, fp);
        host_log(k_log_spu_workload, "async dispatch MISS fp=0x%016llX size=%u\n", static_cast<unsigned long long>(fp),
                 size);
        spu_workload_report_miss("async task", fp, size, ctx_ea);
        return 0;
    }
    auto* rq = new (std::nothrow) task_request{image, size, ctx_ea, entry, image_id, {}, 0, taskset, task};
    if (!rq)
        return 0;
    mark(taskset, task);
    if (ctx_ea != 0) {
        for (uint32_t i = 0; i < 4; ++i)
            rq->words[i] = vm_checked_load32(ctx_ea + 16 + 4 * i);
        rq->words_valid = (rq->words[0] >> 16) == 0x0040;
    }
    host_log(k_log_spu_workload, "dispatch HIT (async) fp=0x%016llX args=0x%08X image=%d -> spawning thread\n",
             static_cast<unsigned long long>(fp), ctx_ea, image_id);
    int32_t first = 0;
    if (ctx_ea != 0 && s_task.ctxbuf_done.compare_exchange_strong(first, 1, std::memory_order_relaxed))
        ctxbuf_candidates(ctx_ea);
    host_thread_options opt;
    opt.stack_size = kTaskStack;   // a reservation: pages are committed as the run touches them
    opt.name = "spu job";
    live_add();
    host_thread* t = host_thread_create(task_thread, rq, opt);
    if (!t) {
        live_done();
        delete rq;
        // Out of the running set again, so that the next scan retries it.
        if (g_spu_neighbour_hooks.task_not_started)
            g_spu_neighbour_hooks.task_not_started(taskset, task);
        return 0;
    }
    // Never joined: the stack goes when the thread ends.
    host_thread_close(t);
    return 1;
}

// A reset finds no task thread running: the unit's stop waited for them.
void task_stop()
{
    host_cs_hold hold(&s_task.live_lock);
    while (s_task.live != 0)
        if (!host_cond_wait_cs(&s_task.live_cond, &s_task.live_lock, 5'000'000))
            break;
}

void task_reset()
{
    {
        host_rwlock_exclusive_hold hold(&s_task.dir);
        for (persist_entry& e : s_task.persist) {
            // A task that never ended (one waiting for good) keeps its store.
            if (!host_rwlock_try_lock_exclusive(&e.lock))
                continue;
            delete[] e.ls;
            e.ls = nullptr;
            e.taskset = 0;
            e.task = 0;
            e.loaded = 0;
            host_rwlock_unlock_exclusive(&e.lock);
        }
    }
    vm_spin_lock(s_task.dump_lock);
    s_task.ndumped = 0;
    s_task.dump_lock.store(0, std::memory_order_release);
    s_task.ctxbuf_done.store(0, std::memory_order_relaxed);
    s_task.video_dma.store(0, std::memory_order_relaxed);
    s_task.persist_lines.reset();
    vm_spin_lock(s_task.spare_lock);
    while (s_task.nspare != 0)
        delete[] s_task.spare[--s_task.nspare];
    while (s_task.nspare_ctx != 0)
        delete s_task.spare_ctx[--s_task.nspare_ctx];
    s_task.spare_lock.store(0, std::memory_order_release);
}

} // namespace

HOST_STATE_UNIT_STOP(spu_task, host_floor::firmware, task_stop, task_reset);

int32_t spu_workload_dispatch_async(const void* image, uint32_t size, uint32_t ctx_ea)
{
    // The kernel's hand-over names no taskset: the task runs without a
    // taskset context and reports no exit.
    return dispatch(image, size, ctx_ea, 0, 0);
}

int32_t spu_workload_dispatch_task(const void* image, uint32_t size, uint32_t ctx_ea, uint32_t taskset_ea,
                                   uint32_t task_id)
{
    return dispatch(image, size, ctx_ea, taskset_ea, task_id);
}

void spu_serial_acquire()
{
    if (s_sw.serial.on() && !t_serial_held) {
        host_rwlock_lock_exclusive(&s_task.serial);
        t_serial_held = true;
    }
}

void spu_serial_release()
{
    if (t_serial_held) {
        t_serial_held = false;
        host_rwlock_unlock_exclusive(&s_task.serial);
    }
}

bool spu_serial_held()
{
    return t_serial_held;
}

void spu_task_note_video_dma()
{
    s_task.video_dma.store(1, std::memory_order_relaxed);
}

bool spu_task_video_dma_seen()
{
    return s_task.video_dma.load(std::memory_order_relaxed) != 0;
}

void tsp_spu_func_00000A00(spu_context*)
{
    host_log(k_log_spu,
             "tsp_spu_func_00000A00 stub called -- this port was built without the zarn lifted taskset policy "
             "module\n");
    host_log_flush(host_log_stream::err);
}

uint64_t spurs_pm_build_context(uint8_t* ls, uint32_t taskset, uint32_t task, uint32_t c, uint32_t d)
{
    // The bit sets change under the lock line (task programs update them
    // with lock-line atomics): the copy is taken under it too.
    uint8_t head[128] = {};
    if (const uint8_t* p = vm_span(taskset, sizeof head)) {
        spu_lockline_lock();
        std::memcpy(head, p, sizeof head);
        spu_lockline_unlock();
    }
    const uint64_t info = uint64_t(taskset) + 0x80 + 48ull * (task & 127);
    uint8_t entry[48] = {};
    if (task < 128 && info + sizeof entry <= 0x100000000ull)
        vm_checked_load_bytes(entry, static_cast<uint32_t>(info), sizeof entry);
    put64(ls, 0x1C0, vm_be32_at(head + 0x64));
    put32(ls, 0x1C8, c);
    put32(ls, 0x1CC, d);
    static constexpr uint8_t kMarker[6] = {0x54, 0x4B, 0x54, 0x4B, 0x54, 0x4B};
    std::memcpy(ls + 0x1E4, kMarker, sizeof kMarker);
    std::memcpy(ls + kCtxBase, head, sizeof head);
    std::memcpy(ls + 0x2780, entry, 16);
    std::memcpy(ls + 0x2790, entry + 16, 8);
    std::memcpy(ls + 0x2798, entry + 24, 8);
    std::memset(ls + 0x27A0, 0xFF, 16);
    put64(ls, 0x27B8, taskset);
    put32(ls, 0x27C0, 0x00000100);
    put32(ls, 0x27C4, 0x00000A70);
    put32(ls, 0x27CC, c);
    put32(ls, 0x27D0, d);
    put32(ls, 0x27D4, task);
    put32(ls, 0x2FB8, kCtxBase);
    put64(ls, 0x2FC0, 0);
    return vm_be64_at(entry + 16);
}

uint32_t spu_task_run_lifted_job_abi(spu_fn entry, uint8_t* ls, uint32_t arg, int32_t image_id, uint32_t flag,
                                     const uint32_t* ctx_words)
{
    if (!entry)
        return 0xFFFFFFFFu;
    // A kept context, handed back after the run (its MFC record and its place
    // among the reservation holders released first, by the guard below).
    const std::unique_ptr<spu_context, ctx_giver> owned(ctx_take());
    spu_context* ctx = owned.get();
    if (!ctx)
        return 0xFFFFFFFFu;
    // The local store is filled from the caller's right after: only the rest is zeroed.
    std::memset(static_cast<void*>(ctx), 0, offsetof(spu_context, ls));
    std::memset(reinterpret_cast<uint8_t*>(ctx) + offsetof(spu_context, ls_ptr), 0,
                sizeof(spu_context) - offsetof(spu_context, ls_ptr));
    ctx->ls_ptr = ctx->ls;
    ctx->image_id = image_id;
    ctx->gpr[1].w[0] = SPU_JOB_ABI_STACK;
    if (spu_lifted_switch_spu_ctx_log().on()) {
        host_log(k_log_spu_ctx, "new job context %p image=%d\n", static_cast<void*>(ctx), image_id);
        host_log_flush(host_log_stream::err);
    }
    if (ls)
        std::memcpy(ctx->ls, ls, SPU_LS_SIZE);
    else
        std::memset(ctx->ls, 0, SPU_LS_SIZE);
    const bool planted = ls32(ctx->ls, 0x27C4) == 0x00000A70;
    spu_reg& r3 = ctx->gpr[3];
    if (flag == 0) {
        r3.w[0] = arg;
    } else if (ctx_words) {
        for (uint32_t i = 0; i < 4; ++i)
            r3.w[i] = ctx_words[i];
        if (r3.w[1] == 0)
            r3.w[1] = arg;
    } else if (image_id == kImageCri || !planted) {
        r3.w[0] = 0x00400000;
        r3.w[1] = arg;
    } else {
        for (uint32_t i = 0; i < 4; ++i)
            r3.w[i] = ls32(ctx->ls, 0x2780 + 4 * i);
    }
    if (flag != 0 && (image_id == kImageCri || planted) && ls32(ctx->ls, 0x2764) != 0) {
        spu_reg& r4 = ctx->gpr[4];
        r4.w[0] = ls32(ctx->ls, 0x2768);
        r4.w[1] = ls32(ctx->ls, 0x276C);
        r4.w[2] = ls32(ctx->ls, 0x2760);
        r4.w[3] = ls32(ctx->ls, 0x2764);
    }
    if (planted && spu_lifted_switch_spurs_taskset_trace().on()) {
        host_log(k_log_taskset_run, "run image=%d r3=%08X %08X %08X %08X r4=%08X %08X %08X %08X\n", image_id, r3.w[0],
                 r3.w[1], r3.w[2], r3.w[3], ctx->gpr[4].w[0], ctx->gpr[4].w[1], ctx->gpr[4].w[2], ctx->gpr[4].w[3]);
        host_log_flush(host_log_stream::err);
    }
    ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_release);
    {
        spu_context_release_guard release(ctx);
        spu_run_with_halt(entry, ctx);
    }
    if (ls)
        std::memcpy(ls, ctx->ls, SPU_LS_SIZE);
    return 0;
}
