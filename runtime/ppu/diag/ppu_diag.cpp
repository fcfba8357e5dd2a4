// Attaches the diagnostic families to the core's observation points. Each
// family fills a table of its own; a slot that one family watches gets that
// family's function, a slot that several watch gets a function that calls
// them in turn, and a slot nobody watches stays null.
#include "runtime/ppu/diag/ppu_diag.h"

#include "runtime/host/host_state.h"
#include "runtime/ppu/diag/ppu_call_trace.h"
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/ppu/diag/ppu_hang.h"
#include "runtime/ppu/diag/ppu_sampler.h"
#include "runtime/ppu/diag/ppu_hle_report.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/diag/ppu_poke.h"
#include "runtime/ppu/diag/ppu_syscall_callers.h"
#include "runtime/ppu/diag/ppu_syscall_profile.h"
#include "runtime/ppu/diag/ps3_frame_trace.h"
#include "runtime/ppu/diag/ps3_milestone.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_diag.h"

#include <cstdint>
#include <cstring>

namespace {

enum family : uint32_t {
    kIcall,
    kHang,
    kImportReports,
    kMilestone,
    kFrameTrace,
    kSyscall,
    kGuard,
    kCallTrace,
    kPokes,
    kSampler,
    kFamilies,
};

// The families' tables of the current run; filled at attach, emptied with
// the observers.
ppu_observers s_fam[kFamilies];

// --- System calls: caller lines, the block profile, the trace ---

void attach_syscalls(ppu_observers& obs)
{
    obs.syscall_handoff = ppu_sc_caller_lines;
    if (ppu_sc_profile_on())
        obs.syscall_dispatch = ppu_sc_profiled_dispatch;
    if (ppu_sc_trace_on())
        obs.syscall_done = ppu_sc_trace_done;
}

// --- The pokes and the guard of the loaded image (PPU_GUARD_EA, PPU_POKE8,
// PPU_POKE, PPU_KEEP_EA) ---

void attach_pokes(ppu_observers& obs)
{
    obs.image_loaded = ppu_load_diag_switches;
}

// --- Hang reports: the guest stacks and host chains of the core's own reports ---

void attach_hang(ppu_observers& obs)
{
    obs.guest_stack = ppu_dump_guest_stack;
    obs.host_chain = ppu_log_host_chain;
}

// Fan-outs of the slots that several families watch.
void fan_import_served(ppu_context* ctx, uint32_t nid, const char* name, bool plain)
{
    for (const ppu_observers& f : s_fam)
        if (f.import_served)
            f.import_served(ctx, nid, name, plain);
}

void fan_import_unresolved(ppu_context* ctx, uint32_t nid)
{
    for (const ppu_observers& f : s_fam)
        if (f.import_unresolved)
            f.import_unresolved(ctx, nid);
}

void fan_syscall_enter(ppu_context* ctx, uint32_t num)
{
    for (const ppu_observers& f : s_fam)
        if (f.syscall_enter)
            f.syscall_enter(ctx, num);
}

// One slot of the composed table: the only watcher, the fan-out, or null.
// A slot without a fan-out has one watcher at most.
template <typename Fn>
void compose(Fn ppu_observers::*slot, ppu_observers& out, Fn fan)
{
    Fn only = nullptr;
    uint32_t n = 0;
    for (const ppu_observers& f : s_fam)
        if (f.*slot) {
            only = f.*slot;
            ++n;
        }
    out.*slot = n > 1 && fan ? fan : only;
}

void diag_attach(ppu_observers& obs)
{
    std::memset(static_cast<void*>(s_fam), 0, sizeof s_fam);
    ppu_icall_diag_attach(s_fam[kIcall]);
    attach_hang(s_fam[kHang]);
    hle_report_attach(s_fam[kImportReports]);
    ps3_ms_attach(s_fam[kMilestone]);
    ps3_ft_attach(s_fam[kFrameTrace]);
    attach_syscalls(s_fam[kSyscall]);
    ppu_guard_attach(s_fam[kGuard]);
    ppu_call_trace_attach(s_fam[kCallTrace]);
    attach_pokes(s_fam[kPokes]);
    ppu_samp_attach(s_fam[kSampler]);

    compose(&ppu_observers::icall_enter, obs, {});
    compose(&ppu_observers::icall_target, obs, {});
    compose(&ppu_observers::icall_resolved, obs, {});
    compose(&ppu_observers::icall_around, obs, {});
    compose(&ppu_observers::icall_return, obs, {});
    compose(&ppu_observers::icall_garbage, obs, {});
    compose(&ppu_observers::icall_unresolved, obs, {});
    compose(&ppu_observers::icall_null, obs, {});
    compose(&ppu_observers::import_enter, obs, {});
    compose(&ppu_observers::import_served, obs, &fan_import_served);
    compose(&ppu_observers::import_unresolved, obs, &fan_import_unresolved);
    compose(&ppu_observers::import_args, obs, {});
    compose(&ppu_observers::import_result, obs, {});
    compose(&ppu_observers::import_module, obs, {});
    compose(&ppu_observers::import_process_exit, obs, {});
    compose(&ppu_observers::syscall_enter, obs, &fan_syscall_enter);
    compose(&ppu_observers::syscall_handoff, obs, {});
    compose(&ppu_observers::syscall_kernel, obs, {});
    compose(&ppu_observers::syscall_dispatch, obs, {});
    compose(&ppu_observers::syscall_done, obs, {});
    compose(&ppu_observers::span_begin, obs, {});
    compose(&ppu_observers::import_span, obs, {});
    compose(&ppu_observers::syscall_span, obs, {});
    compose(&ppu_observers::thread_named, obs, {});
    compose(&ppu_observers::image_loaded, obs, {});
    compose(&ppu_observers::entry_run, obs, {});
    compose(&ppu_observers::guest_stack, obs, {});
    compose(&ppu_observers::host_chain, obs, {});
}

void diag_dump_guest_stack(const char* tag)
{
    if (ppu_context* ctx = g_active_ctx)
        ppu_dump_guest_stack(ctx, tag);
}

} // namespace

// The families' tables live only between an attach and the next detach of the
// observers, which rebuilds them; nothing else reads them.
HOST_STATE_NONE(ppu_diag, "the families' tables are rebuilt at every attach of the observers");

void ppu_diag_install()
{
    ppu_observe_set_attach(diag_attach);
    g_vm_diag_hooks.dump_guest_stack = diag_dump_guest_stack;
    g_vm_diag_hooks.guard_page = ppu_guard_page;
}
