// Attaches the diagnostic families to the core's observation points. Each
// family fills a table of its own; a slot that one family watches gets that
// family's function, a slot that several watch gets a function that calls
// them in turn, and a slot nobody watches stays null.
#include "runtime/ppu/diag/ppu_diag.h"

#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/ppu/diag/ppu_hang.h"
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
#include <cstdlib>
#include <cstring>

namespace {

enum family : uint32_t { kIcall, kHang, kImportReports, kMilestone, kFrameTrace, kSyscall, kGuard, kSampler, kFamilies };

// The families' tables of the current run; filled at attach, emptied with
// the observers.
ppu_observers s_fam[kFamilies];

// --- Milestones: first occurrences of imports and system calls ---

void ms_import_served(ppu_context*, uint32_t, const char* name, bool)
{
    if (ms_enabled())
        ps3_msf("hle:%s", name ? name : "?");
}

void ms_import_unresolved(ppu_context*, uint32_t nid)
{
    if (ms_enabled())
        ps3_msf("hle:unresolved:0x%08X", nid);
}

void ms_import_module(uint32_t nid)
{
    if (ms_enabled())
        ps3_msf("prx:0x%08X", nid);
}

void ms_syscall_enter(ppu_context*, uint32_t num)
{
    if (ms_enabled()) [[unlikely]]
        ps3_msf("sys:%u", num);
}

void attach_milestones(ppu_observers& obs)
{
    if (!ps3_env_nonempty("PS3_MILESTONE_OUT"))
        return;
    obs.import_served = ms_import_served;
    obs.import_unresolved = ms_import_unresolved;
    obs.import_module = ms_import_module;
    obs.syscall_enter = ms_syscall_enter;
}

// --- Frame trace: timed spans of imports, system calls and sleeps ---

constexpr uint32_t kScUsleep = 141;

bool ft_span_begin(uint64_t* begin)
{
    if (!ps3_ft_recording())
        return false;
    *begin = ps3_ft_now();
    return true;
}

void ft_import_span(uint32_t nid, uint32_t lr, uint32_t thread, uint64_t begin)
{
    ps3_ft_span_thread(PS3_FT_KIND_HLE, nid, lr, thread, begin, ps3_ft_now());
}

void ft_syscall_span(uint32_t num, uint32_t lr, uint32_t thread, uint64_t begin)
{
    const uint64_t end = ps3_ft_now();
    if (num == kScUsleep)
        ps3_ft_merge_sleep(thread, lr, begin, end);
    else
        ps3_ft_span_thread(PS3_FT_KIND_SYSCALL, num, lr, thread, begin, end);
}

void ft_thread_named(uint64_t tid, const char* name)
{
    if (ps3_ft_recording())
        ps3_ft_name_thread(static_cast<uint32_t>(tid), name);
}

void attach_frame_trace(ppu_observers& obs)
{
    if (!ps3_env_nonempty("PS3_FTRACE"))
        return;
    obs.span_begin = ft_span_begin;
    obs.import_span = ft_import_span;
    obs.syscall_span = ft_syscall_span;
    obs.thread_named = ft_thread_named;
}

// --- System calls: caller lines, the block profile, the trace ---

void attach_syscalls(ppu_observers& obs)
{
    obs.syscall_handoff = ppu_sc_caller_lines;
    if (ppu_sc_profile_on())
        obs.syscall_dispatch = ppu_sc_profiled_dispatch;
    if (ppu_sc_trace_on())
        obs.syscall_done = ppu_sc_trace_done;
}

// --- The write guard of PPU_GUARD_EA, armed at the first system call ---

void guard_syscall_enter(ppu_context*, uint32_t)
{
    ppu_guard_arm_from_switch();
}

void attach_guard(ppu_observers& obs)
{
    if (ps3_env_nonempty("PPU_GUARD_EA"))
        obs.syscall_enter = guard_syscall_enter;
    obs.image_loaded = ppu_load_diag_switches;
}

// --- Indirect calls ---

void attach_icall(ppu_observers& obs)
{
    if (ps3_env_is_set("BCTRL_RING") || ps3_env_is_set("PS3_BREADCRUMB") || ps3_env_is_set("PPU_TOCWATCH"))
        obs.icall_enter = ppu_icall_record;
    if (ps3_env_is_set("PS3_CALLTRACE") || ps3_env_is_set("PS3_CALLTRACE_TO") || ps3_env_is_set("PS3_CALLTRACE_FROM"))
        obs.icall_target = ppu_icall_trace;
    if (ps3_env_is_set("SPURS_TRACE") || ps3_env_is_set("PS3_PRX_CALLTRACE"))
        obs.icall_resolved = ppu_icall_lib_trace;
    if (ps3_env_is_set("PS3_ICALL_GATE"))
        obs.icall_around = icall_hist;
    if (ps3_env_is_set("PPU_RETWATCH"))
        obs.icall_return = ppu_icall_retwatch;
    obs.icall_garbage = ppu_icall_garbage_bt;
    obs.icall_unresolved = ppu_icall_unresolved_record;
}

// --- Hang reports: the guest stacks and host chains of the core's own reports ---

void attach_hang(ppu_observers& obs)
{
    obs.guest_stack = ppu_dump_guest_stack;
    obs.host_chain = ppu_log_host_chain;
}

// --- The sampler ---

void sampler_entry_run()
{
    ps3_sampler_start();
}

void attach_sampler(ppu_observers& obs)
{
    if (ps3_env_is_set("PS3_SAMPLE"))
        obs.entry_run = sampler_entry_run;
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
    attach_icall(s_fam[kIcall]);
    attach_hang(s_fam[kHang]);
    hle_report_attach(s_fam[kImportReports]);
    attach_milestones(s_fam[kMilestone]);
    attach_frame_trace(s_fam[kFrameTrace]);
    attach_syscalls(s_fam[kSyscall]);
    attach_guard(s_fam[kGuard]);
    attach_sampler(s_fam[kSampler]);

    compose(&ppu_observers::icall_enter, obs, {});
    compose(&ppu_observers::icall_target, obs, {});
    compose(&ppu_observers::icall_resolved, obs, {});
    compose(&ppu_observers::icall_around, obs, {});
    compose(&ppu_observers::icall_return, obs, {});
    compose(&ppu_observers::icall_garbage, obs, {});
    compose(&ppu_observers::icall_unresolved, obs, {});
    compose(&ppu_observers::import_enter, obs, {});
    compose(&ppu_observers::import_served, obs, &fan_import_served);
    compose(&ppu_observers::import_unresolved, obs, &fan_import_unresolved);
    compose(&ppu_observers::import_module, obs, {});
    compose(&ppu_observers::import_process_exit, obs, {});
    compose(&ppu_observers::syscall_enter, obs, &fan_syscall_enter);
    compose(&ppu_observers::syscall_handoff, obs, {});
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
