// The policy-module runner: persistent contexts per (instance, wid, SPU), the
// kernel's part of the local store laid out before every run, the releases,
// the taskset policy probe and the diagnostics of one job-manager module.
#include "runtime/spurs/spurs_pm.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_thread.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_lifted.h"
#include "runtime/spu/spu_mfc.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spurs/spurs_instance.h"
#include "runtime/spurs/spurs_log.h"
#include "runtime/spurs/spurs_scheduler.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

struct pm_switches {
    host_switch fresh{"SPURS_PM_FRESH", host_switch_kind::flag, host_floor::spurs, "off",
                      "every policy-module run starts on a fresh context"};
    host_switch claimlog{"SPURS_PM_CLAIMLOG", host_switch_kind::flag, host_floor::spurs, "off",
                         "prints the job-manager module's claims and batch fetches of each run that changed them"};
    host_switch pipe{"SPURS_PM_PIPE", host_switch_kind::flag, host_floor::spurs, "off",
                     "prints the job-manager module's pipeline words before and after its runs on SPU 0"};
    host_switch vesk_all{"SPURS_PM_VESK_ALL", host_switch_kind::flag, host_floor::spurs, "off",
                         "with SPURS_PM_FLOW: every run on SPU 0 is watched, not only those of the watch address"};
};
HOST_SWITCHES(pm_switches) s_sw;

constexpr uint32_t k_dirs = SPURS_INSTANCE_MAX;
constexpr uint32_t k_max_size = 0x3F600;   // from 0xA00 to the end of local store
constexpr uint32_t k_flow_max = 8192;

struct pm_directory;

// One cell per workload and SPU. The context outlives the run, and the last_ fields record what it
// was built from; spu_run_policy_module compares them with the next call to decide between reuse
// and a rebuild.
struct pm_slot {
    host_critical_section lock;   // held for the whole run
    spu_context* context;
    uint64_t last_data;
    pm_directory* directory;
    const uint8_t* last_bytes;
    uint32_t last_size;
    uint32_t wid;
    spu_fn last_entry;
    int32_t last_image;
};

// The contexts of one instance, found by spurs_ea while in_use is set. The flags and counts change
// only under s_pm.lock, and running equals the sum of wid_running. While releasing is set,
// take_directory refuses new runs.
struct pm_directory {
    uint32_t in_use;
    uint32_t releasing;
    uint32_t running;
    uint32_t wid_running[SPURS_WIDS];
    uint32_t spurs_ea;
    pm_slot slots[SPURS_WIDS][SPURS_WORKERS_MAX];
};

// The directories have no initialisers of their own: they rely on static storage starting at zero,
// which is what makes every directory free and every slot's context null at first. An object of
// this type on the stack or heap would lack that.
struct pm_state {
    host_critical_section lock;
    host_cond wake;
    pm_directory dirs[k_dirs];
    host_log_first end_lines{64};
    std::atomic<uint32_t> watchdog_started{0};
    std::atomic<uint32_t> watched{0};   // a run is being flow-recorded
};
pm_state s_pm;

// Per thread: the switches, read at the thread's first run, and the
// diagnostics' counters.
struct pm_thread {
    // Set by read_switches at the thread's first run, so a later change of a switch goes unnoticed
    // by this thread until pm_reset, called on the same thread, renews the whole structure.
    bool read = false;
    bool fresh = false, claim = false, pipe = false, trace = false, flow = false, vesk_all = false, ctx_log_on = false;
    uint64_t runs = 0;
    uint32_t changed_lines = 0;
    uint32_t claim_lines = 0;
    uint32_t arm_lines = 0;
    uint32_t flow_dumps = 0;
    uint64_t pipe_runs[SPURS_WIDS] = {};
};
thread_local pm_thread t_pm;

// The built-in taskset policy image: empty in this build.
constexpr uint8_t k_taskset_policy_bytes[1] = {};
constexpr uint32_t k_taskset_policy_size = 0;

uint32_t ls_word(const spu_context* ctx, uint32_t at)
{
    return vm_be32_at(ctx->ls + at);
}

void put_ls_word(spu_context* ctx, uint32_t at, uint32_t v)
{
    vm_put_be32(ctx->ls + at, v);
}

// Also accepts a slot that never ran, whose context is null. Clearing the pointer is what forces
// the next run to build a context; the last_ fields are cleared with it so that they never
// describe one that is gone. The caller keeps runs off the slot.
void free_context(pm_slot& s)
{
    if (s.context) {
        spu_context_release(s.context);
        delete s.context;
    }
    s.context = nullptr;
    s.last_data = 0;
    s.last_bytes = nullptr;
    s.last_size = 0;
    s.last_entry = nullptr;
    s.last_image = 0;
}

// The kernel words and the registers of a call; `spurs` 0 leaves the instance
// copy out.
void lay_out(spu_context* ctx, uint32_t spurs, uint32_t spu, uint32_t wid, uint64_t data)
{
    // An address vm_span cannot resolve skips the copy without an error, and 0x100 then keeps
    // whatever the context held there.
    if (spurs != 0)
        if (const uint8_t* line = vm_span(spurs, 128))
            vm_line_read(ctx->ls + 0x100, line);
    // Written big-endian from 0x1C0 upwards, one word each: the instance address lands at 0x1C4,
    // the SPU number at 0x1C8, the entry 0xA00 at 0x1D4 and wid at both 0x1D8 and 0x1DC. The probe
    // patches 0x1C4 by address, so the order matters.
    const uint32_t words[] = {0, spurs, spu, 8, 0, 0xA00, wid, wid, 0x9C0, 0x9D0};
    for (uint32_t i = 0; i < 10; ++i)
        put_ls_word(ctx, 0x1C0 + 4 * i, words[i]);
    // Register 0 is the link register, so a module that returns from its entry goes to 0x9C0, the
    // pc that diag_after takes as the ordinary end. Register 1 is the stack pointer, near the top
    // of local store.
    ctx->gpr[0] = spu_reg{{0x9C0, 0, 0, 0}};
    ctx->gpr[1] = spu_reg{{0x3FFB0, 0, 0, 0}};
    ctx->gpr[3] = spu_reg{{0x100, 0, 0, 0}};
    // The 64-bit argument is split with the high half first: 0x0000000130001000 gives words
    // 0x00000001 and 0x30001000.
    ctx->gpr[4] = spu_reg{{static_cast<uint32_t>(data >> 32), static_cast<uint32_t>(data), 0, 0}};
    ctx->gpr[5] = spu_reg{};
    // Both are cleared before each run because spu_run_policy_module derives its result from
    // g_spurs_pm_exited afterwards; a value left by the previous run would pass for this one's.
    g_spurs_pm_polls = 0;
    g_spurs_pm_exited = 0;
}

void ls_region(const spu_context* ctx, const char* fmt, const char* name, uint32_t at, uint32_t bytes)
{
    host_log_raw(host_log_stream::err, fmt, name, at);
    for (uint32_t w = 0; w < bytes / 4; ++w) {
        const uint8_t* p = ctx->ls + at + 4 * w;
        host_log_raw(host_log_stream::err, "%s %02X%02X%02X%02X", w != 0 && w % 4 == 0 ? " |" : "", p[0], p[1], p[2],
                     p[3]);
    }
    host_log_raw(host_log_stream::err, "\n");
}

// Folds equal neighbours into one entry with a count: A00, A00, B00 prints as "00A00*2 00B00". The
// line breaks after 16 printed entries, not after 16 inputs, which is why printed is counted apart
// from i.
void print_flow(const uint32_t* pcs, uint32_t n)
{
    uint32_t printed = 0;
    for (uint32_t i = 0; i < n;) {
        const uint32_t pc = pcs[i] & 0x3FFFF;
        uint32_t run = 1;
        while (i + run < n && (pcs[i + run] & 0x3FFFF) == pc)
            ++run;
        host_log_raw(host_log_stream::err, "%s%05X", printed != 0 && printed % 16 == 0 ? "\n  " : " ", pc);
        if (run > 1)
            host_log_raw(host_log_stream::err, "*%u", run);
        ++printed;
        i += run;
    }
    host_log_raw(host_log_stream::err, "\n");
}

// Five seconds after the first watched run: whether a watched run is still
// under way. It reads the flow recording only (the count of what the running
// context recorded): the context itself may have been freed by a release.
void flow_watchdog(void*)
{
    host_sleep_ms(5000);
    if (spu_flow_record_context() == nullptr) {
        host_log_raw(host_log_stream::err, "[pm-flow] watchdog: run returned (no hang)\n");
        return;
    }
    host_log_raw(host_log_stream::err, "[pm-flow] HUNG-RUN PARTIAL: a watched run has not returned\n");
}

// What diag_before decided and sampled for one run. diag_after subtracts the samples from the new
// readings, so the two calls must bracket the same run on the same context.
struct run_diag {
    bool trace, claim, pipe, flow;
    uint32_t claims0, stages0, load_state0;
    uint32_t sync0;
};

void read_switches()
{
    if (t_pm.read)
        return;
    t_pm.read = true;
    t_pm.fresh = s_sw.fresh.on();
    t_pm.claim = s_sw.claimlog.on();
    t_pm.pipe = s_sw.pipe.on();
    t_pm.trace = spu_switch_spurs_pm_trace().on();
    t_pm.flow = spu_switch_spurs_pm_flow().on();
    t_pm.vesk_all = s_sw.vesk_all.on();
    t_pm.ctx_log_on = spu_lifted_switch_spu_ctx_log().on();
}

void diag_before(run_diag& d, spu_context* ctx, uint32_t wid, uint32_t spu, uint64_t data, uint32_t spurs,
                 int32_t image, uint32_t size)
{
    ++t_pm.runs;
    // Prints the thread's first 64 runs, then one in 4096: run 64 is printed, run 65 is not, run
    // 4096 is.
    d.trace = t_pm.trace && (t_pm.runs <= 64 || t_pm.runs % 4096 == 0);
    if (d.trace)
        host_log_raw(host_log_stream::err,
                     "[spurs-pm] RUN#%lu wid=%u data=0x%llX spurs=0x%08X image=%d entry=0xA00 size=%u\n",
                     static_cast<unsigned long>(t_pm.runs), wid, static_cast<unsigned long long>(data), spurs, image,
                     size);
    d.claim = t_pm.claim;
    d.claims0 = spu_mfc_putllc_sync_hits();
    d.stages0 = spu_mfc_jqm_batch_gets();
    d.sync0 = d.claims0;
    // The counter moves only when the switch is on and the SPU is 0, because && stops earlier
    // otherwise. Runs 1 to 299 of a wid are printed on each thread.
    d.pipe = t_pm.pipe && spu == 0 && ++t_pm.pipe_runs[wid] < 300;
    d.load_state0 = vm_be32_at(ctx->ls + 0x12A0) & 0xFFFF;
    const uint32_t watch = g_barrier_sync_watch.load(std::memory_order_relaxed);
    d.flow = false;
    // The watch address is compared with the low 32 bits of data only, and a watch of 0 matches
    // nothing unless vesk_all is on.
    if (t_pm.flow && spu == 0 &&
        (t_pm.vesk_all || (watch != 0 && static_cast<uint32_t>(data) == watch))) {
        uint32_t expected = 0;
        // Only one run in the process records at a time. A run that loses the exchange goes on
        // unrecorded with d.flow false, so its diag_after neither ends the recording nor clears
        // the flag of the run that won.
        if (s_pm.watched.compare_exchange_strong(expected, 1)) {
            d.flow = true;
            spu_flow_record_begin(ctx);
            if (t_pm.arm_lines++ < 8)
                host_log_raw(host_log_stream::err, "[pm-flow] ARM wid=%u spu=%u (watch=0x%08X)\n", wid, spu, watch);
            // The flag is raised before the thread is created and pm_reset leaves it set, so
            // creation is attempted once per process, even if it fails.
            if (s_pm.watchdog_started.exchange(1) == 0) {
                host_thread_options opt;
                opt.name = "pm flow watch";
                if (host_thread* t = host_thread_create(flow_watchdog, nullptr, opt))
                    host_thread_close(t);
            }
        }
    }
}

void diag_after(const run_diag& d, spu_context* ctx, uint32_t wid, uint32_t spu, bool fresh, uint32_t halted)
{
    const uint32_t pc = ctx->pc & SPU_LS_ADDR_MASK;
    if (d.trace)
        host_log_raw(host_log_stream::err, "[spurs-pm] END wid=%u status=0x%X pc=0x%05X polls=%u exited=%u\n", wid,
                     ctx->status.load(), pc, g_spurs_pm_polls, g_spurs_pm_exited);
    // lay_out put 0x9C0 in the link register, so a different final pc means the module stopped
    // somewhere other than its return address. The recent pcs then show how it got there.
    if (pc != 0x9C0 && s_pm.end_lines.take()) {
        host_log_raw(host_log_stream::err,
                     "[pm-end] lane %u ctx=%p halted=%d status=0x%X pc=0x%05X lr=0x%05X r3=0x%08X depth=%u recent:", spu,
                     static_cast<void*>(ctx), static_cast<int>(halted), ctx->status.load(), pc,
                     ctx->gpr[0].w[0] & SPU_LS_ADDR_MASK, ctx->gpr[3].w[0], static_cast<uint32_t>(ctx->call_depth));
        uint32_t recent[32];
        const uint32_t n = spu_recent_pcs(recent, 32);
        for (uint32_t i = 0; i < n; ++i)
            host_log_raw(host_log_stream::err, " %05X", recent[i]);
        host_log_raw(host_log_stream::err, "\n");
    }
    if (d.claim) {
        // Unsigned subtraction gives the right count even across a wrap of the counter: 0xFFFFFFFF
        // before and 1 after is 2.
        const uint32_t claims = spu_mfc_putllc_sync_hits() - d.claims0;
        const uint32_t stages = spu_mfc_jqm_batch_gets() - d.stages0;
        if ((claims != 0 || stages != 0) && t_pm.claim_lines++ < 64)
            host_log_raw(host_log_stream::err,
                         "[pm-claim] wid=%u spu=%u first=%d claims=%u stages=%u%s halt_pc=0x%05X nextLoad=0x%X "
                         "loadJob=0x%X runJob=0x%X storeJob=0x%X q13F0=%08X q14E0=%08X\n",
                         wid, spu, fresh ? 1 : 0, claims, stages, claims != 0 && stages == 0 ? " <-- CLAIM EATEN" : "", pc,
                         ls_word(ctx, 0x12C0), ls_word(ctx, 0x12D0), ls_word(ctx, 0x12E0), ls_word(ctx, 0x12F0),
                         ls_word(ctx, 0x13F0), ls_word(ctx, 0x14E0));
    }
    if (d.pipe) {
        const uint32_t ea_wl = ls_word(ctx, 0x13F0);
        host_log_raw(host_log_stream::err,
                     "[pm-pipe] wid=%u run#%lu first=%d halt_pc=0x%05X loadState=%u->%u nextLoad=0x%X loadJob=0x%X "
                     "runJob=0x%X storeJob=0x%X lastStore=0x%X\n",
                     wid, static_cast<unsigned long>(t_pm.pipe_runs[wid]), fresh ? 1 : 0, pc, d.load_state0,
                     vm_be32_at(ctx->ls + 0x12A0) & 0xFFFF, ls_word(ctx, 0x12C0), ls_word(ctx, 0x12D0),
                     ls_word(ctx, 0x12E0), ls_word(ctx, 0x12F0), ls_word(ctx, 0x1300));
        host_log_raw(host_log_stream::err, "         jobIndex=0x%X jobHeader=0x%08X(cmd=%u) eaWL=0x%08X\n",
                     ls_word(ctx, 0x1410), ls_word(ctx, 0x1420), ls_word(ctx, 0x1420) & 0xFFFF, ea_wl);
        // The job list's 160 guest bytes, through the checked span.
        if (ea_wl != 0)
            if (const uint8_t* jl = vm_span(ea_wl, 160))
                for (uint32_t row = 0; row < 10; ++row)
                    host_log_raw(host_log_stream::err, "         jl+%02X: %08X %08X %08X %08X\n", row * 16,
                                 vm_be32_at(jl + 16 * row), vm_be32_at(jl + 16 * row + 4), vm_be32_at(jl + 16 * row + 8),
                                 vm_be32_at(jl + 16 * row + 12));
    }
    if (d.flow) {
        // The buffer is 32 KiB, so it is static per thread rather than on the stack of the worker.
        static thread_local uint32_t flow[k_flow_max];
        const uint32_t n = spu_flow_record_end(flow, k_flow_max);
        // The recording is ended and the flag dropped before deciding whether to print. Skipping
        // this for an unprinted run would keep all later runs from being recorded.
        s_pm.watched.store(0);
        bool marked = false;
        // A dump is worth its lines only if the run left a nonzero byte in 0xDF0..0xE0F or
        // 0xC00..0xC5F; otherwise the recording is discarded and does not count towards the
        // thread's six dumps.
        for (uint32_t i = 0xDF0; i < 0xE10 && !marked; ++i)
            marked = ctx->ls[i] != 0;
        for (uint32_t i = 0xC00; i < 0xC60 && !marked; ++i)
            marked = ctx->ls[i] != 0;
        if (marked && t_pm.flow_dumps < 6) {
            host_log_raw(host_log_stream::err, "[pm-flow] dump#%d wid=%u %u transfers (sync-PUTLLC delta %u):",
                         static_cast<int>(++t_pm.flow_dumps), wid, n, spu_mfc_putllc_sync_hits() - d.sync0);
            print_flow(flow, n);
            const struct {
                const char* name;
                uint32_t at, bytes;
            } regions[] = {{"cmds", 0xC00, 96},  {"rec", 0xDF0, 64},  {"ring", 0xEB0, 96},  {"mark", 0x11B0, 32},
                           {"busy", 0x1270, 32}, {"st12A0", 0x12A0, 16}, {"state", 0x12C0, 64}};
            for (const auto& r : regions)
                ls_region(ctx, "[pm-ls] %-6s 0x%04X:", r.name, r.at, r.bytes);
        }
    }
}

// The caller holds s_pm.lock. All directories are searched for the address before a free one is
// claimed, so an instance cannot end up with two. Null means that the instance is being released
// or that the table is full.
pm_directory* take_directory(uint32_t spurs)
{
    for (pm_directory& d : s_pm.dirs)
        if (d.in_use && d.spurs_ea == spurs)
            return d.releasing ? nullptr : &d;
    for (pm_directory& d : s_pm.dirs)
        if (!d.in_use) {
            d.in_use = 1;
            d.spurs_ea = spurs;
            return &d;
        }
    return nullptr;
}

// Ends the accounting begun in spu_run_policy_module, and must run exactly once on each path that
// raised the counts. It broadcasts because releases of different instances may wait on the same
// condition, each for its own directory.
void end_count(pm_directory* dir, uint32_t wid)
{
    host_cs_hold hold(&s_pm.lock);
    --dir->running;
    --dir->wid_running[wid];
    host_cond_broadcast(&s_pm.wake);
}

} // namespace

// Returns 0 when the module set g_spurs_pm_exited, -2 when it halted without doing so, and -1 when
// nothing was run: bad arguments, no directory, or no memory for a context.
int32_t spu_run_policy_module(spu_fn entry, int32_t image_id, const uint8_t* bytes, uint32_t size, uint64_t data,
                              uint32_t wid, uint32_t spurs, uint32_t spu)
{
    if (!entry || !bytes || size < 1 || size > k_max_size || wid >= SPURS_WIDS || spu >= SPURS_WORKERS_MAX)
        return -1;
    pm_directory* dir = nullptr;
    {
        host_cs_hold hold(&s_pm.lock);
        dir = take_directory(spurs);
        if (!dir)
            return -1;
        // Counted before s_pm.lock is dropped, so a release cannot free or recycle the directory
        // while this thread is still waiting for the slot lock.
        ++dir->running;
        ++dir->wid_running[wid];
    }
    pm_slot& slot = dir->slots[wid][spu];
    host_cs_hold slot_hold(&slot.lock);
    slot.directory = dir;
    slot.wid = wid;
    read_switches();
    const bool force_fresh = t_pm.fresh;
    bool fresh = false;
    // The context is kept only if the data, image and entry all match the last run. The image is
    // compared by address and size, not by content.
    if (!slot.context || force_fresh || slot.last_data != data || slot.last_bytes != bytes || slot.last_size != size ||
        slot.last_entry != entry || slot.last_image != image_id) {
        fresh = true;
        if (slot.context) {
            if (!force_fresh && t_pm.changed_lines++ < 8)
                host_log(k_log_spurs_pm_run,
                         "wid=%u spu=%u workload data changed 0x%llX -> 0x%llX: fresh PM context\n", wid, spu,
                         static_cast<unsigned long long>(slot.last_data), static_cast<unsigned long long>(data));
            // Rebuilt in place, so the slot keeps its address and this path has no allocation that
            // could fail.
            spu_context_release(slot.context);
            slot.context->~spu_context();
            new (slot.context) spu_context();
        } else {
            slot.context = new (std::nothrow) spu_context();
            if (!slot.context) {
                // Without this, running would stay above zero and spurs_policy_release_instance
                // would wait forever.
                end_count(dir, wid);
                return -1;
            }
            if (t_pm.ctx_log_on)
                host_log_raw(host_log_stream::err, "[spu-ctx] new POLICY context %p wid=%u spu_num=%u\n",
                             static_cast<void*>(slot.context), wid, spu);
        }
        slot.context->ls_ptr = slot.context->ls;
    }
    spu_context* ctx = slot.context;
    slot.last_data = data;
    slot.last_bytes = bytes;
    slot.last_size = size;
    slot.last_entry = entry;
    slot.last_image = image_id;
    ctx->image_id = image_id;
    ctx->pm_mode = 1;
    // A reused context keeps its local store as the module left it, including changes the module
    // made to its own image. The size check at the top keeps the copy inside local store.
    if (fresh)
        std::memcpy(ctx->ls + 0xA00, bytes, size);
    lay_out(ctx, spurs, spu, wid, data);
    run_diag diag{};
    diag_before(diag, ctx, wid, spu, data, spurs, image_id, size);
    // Needed on reuse too, since pc and status still hold the values of the previous halt.
    ctx->pc = 0xA00;
    ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_relaxed);
    const uint32_t halted = spu_run_with_halt(entry, ctx);
    diag_after(diag, ctx, wid, spu, fresh, halted);
    const int32_t rc = g_spurs_pm_exited ? 0 : -2;
    end_count(dir, wid);
    return rc;
}

// Never waits: a workload with a run under way, or an instance being released, gives -1 and the
// caller may try again. An unknown instance gives 0, as there is nothing to free. The directory
// itself stays in use.
int32_t spurs_policy_release_workload(uint32_t spurs, uint32_t wid)
{
    if (wid >= SPURS_WIDS)
        return -1;
    host_cs_hold hold(&s_pm.lock);
    pm_directory* dir = nullptr;
    for (pm_directory& d : s_pm.dirs)
        if (d.in_use && d.spurs_ea == spurs)
            dir = &d;
    if (!dir)
        return 0;
    if (dir->releasing || dir->wid_running[wid] != 0)
        return -1;
    for (pm_slot& s : dir->slots[wid]) {
        // A run takes s_pm.lock in end_count while holding its slot lock, the reverse of the order
        // here. That cannot deadlock, because a wid count of zero means that any run still holding
        // the slot is past end_count.
        host_cs_hold slot_hold(&s.lock);
        free_context(s);
    }
    return 0;
}

// Closes the directory to new runs, waits for the current ones, frees the contexts and only then
// gives the directory back. Called from inside a run of the same instance it would wait for
// itself. A second call during a release returns at once, without waiting for the first.
void spurs_policy_release_instance(uint32_t spurs)
{
    pm_directory* dir = nullptr;
    {
        host_cs_hold hold(&s_pm.lock);
        for (pm_directory& d : s_pm.dirs)
            if (d.in_use && d.spurs_ea == spurs)
                dir = &d;
        if (!dir || dir->releasing)
            return;
        dir->releasing = 1;
        // The wait gives up s_pm.lock, which end_count needs to lower the count, and the loop
        // rechecks because any directory's run wakes it.
        while (dir->running != 0)
            host_cond_wait_cs(&s_pm.wake, &s_pm.lock, -1);
    }
    for (auto& per_wid : dir->slots)
        for (pm_slot& s : per_wid) {
            // A run lowers its count before it lets go of its slot lock, so the lock may still be
            // held for a moment after running reaches zero.
            host_cs_hold slot_hold(&s.lock);
            free_context(s);
        }
    host_cs_hold hold(&s_pm.lock);
    // Cleared last: until here the directory still matches its address with releasing set, so a
    // run for that instance is refused instead of claiming a second directory.
    dir->in_use = 0;
    dir->releasing = 0;
    dir->spurs_ea = 0;
    std::memset(dir->wid_running, 0, sizeof dir->wid_running);
}

uint32_t spurs_run_taskset_policy_probe(uint32_t taskset, uint32_t task, uint32_t spurs, uint64_t data, uint32_t wid,
                                        uint8_t* out, uint32_t out_len)
{
    spu_context* ctx = new (std::nothrow) spu_context();
    if (!ctx)
        return 0xFFFFFFFFu;
    ctx->ls_ptr = ctx->ls;
    ctx->image_id = 100;
    ctx->pm_mode = 1;
    if (k_taskset_policy_size < 1 || k_taskset_policy_size > k_max_size) {
        delete ctx;
        return 0xFFFFFFFFu;
    }
    std::memcpy(ctx->ls + 0xA00, k_taskset_policy_bytes, k_taskset_policy_size);
    lay_out(ctx, 0, 0, wid, data);
    // lay_out was given 0 to leave out the instance copy, which also stored 0 at 0x1C4; the real
    // address must therefore be written after it.
    put_ls_word(ctx, 0x1C4, spurs);
    host_log_raw(host_log_stream::err, "[real-pm] RUN taskset=0x%08X task=%u spurs=0x%08X wkl=0x%llX wid=%u\n", taskset,
                 task, spurs, static_cast<unsigned long long>(data), wid);
    ctx->pc = 0xA00;
    ctx->status.store(SPU_STATUS_RUNNING, std::memory_order_relaxed);
    spu_run_with_halt(tsp_spu_func_00000A00, ctx);
    host_log_raw(host_log_stream::err, "[real-pm] END status=0x%X pc=0x%05X polls=%u exited=%u\n", ctx->status.load(),
                 ctx->pc & SPU_LS_ADDR_MASK, g_spurs_pm_polls, g_spurs_pm_exited);
    // 0x3D900 is what remains of local store above 0x2700, so a larger out_len is cut there and
    // the rest of out stays untouched.
    if (out && out_len)
        std::memcpy(out, ctx->ls + 0x2700, std::min<uint32_t>(out_len, 0x3D900));
    const uint32_t status = ctx->status.load();
    spu_context_release(ctx);
    delete ctx;
    return status;
}

namespace {

// Frees every context the runs left: a fresh process has none.
void pm_reset()
{
    // Expects no run under way: the counts are zeroed, not waited for, and a later end_count would
    // take them below zero.
    host_cs_hold hold(&s_pm.lock);
    for (pm_directory& d : s_pm.dirs) {
        for (auto& per_wid : d.slots)
            for (pm_slot& s : per_wid) {
                free_context(s);
                s.directory = nullptr;
                s.wid = 0;
            }
        d.in_use = d.releasing = d.running = d.spurs_ea = 0;
        std::memset(d.wid_running, 0, sizeof d.wid_running);
    }
    s_pm.end_lines.reset();
    s_pm.watched.store(0);
    t_pm = pm_thread{};
}

} // namespace

HOST_STATE_UNIT(spurs_pm, host_floor::spurs, pm_reset);
