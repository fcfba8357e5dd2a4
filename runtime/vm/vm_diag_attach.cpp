// Attaches the memory diagnostics to the observation points of the slow-path
// accessors (vm_observe.h) and keeps the gates that send accesses to the full
// path: the start-up decisions of the inline access of translated code and of
// the value diagnostics, the install, and their reset for tests.
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_diag.h"
#include "runtime/vm/vm_diag_internal.h"
#include "runtime/vm/vm_observe.h"

#include "runtime/host/host_state.h"

#include <atomic>
#include <initializer_list>

vm_gate_word<int32_t, VM_READ_GATE_WATCH> g_vm_read_watch{-1};
vm_gate_word<int32_t, VM_STORE_GATE_WATCH> g_vm_store_watch{-1};
vm_gate_word<int32_t, VM_STORE_GATE_VALUES | VM_READ_GATE_VALUES> g_vm_diag_active{0};

const vm_diag_switch_table& vm_diag_sw()
{
    HOST_SWITCHES(vm_diag_switch_table) s_sw;
    return s_sw;
}

namespace {

// Presence with any value, also empty: the start-up decisions read the
// environment as it is, before the cache exists.
bool present(const host_switch& s)
{
    return s.live() != nullptr;
}

bool any_present(std::initializer_list<const host_switch*> list)
{
    for (const host_switch* s : list)
        if (present(*s))
            return true;
    return false;
}

// The switches of the value diagnostics that send every read through the full path.
bool any_value_switch()
{
    const vm_diag_switch_table& sw = vm_diag_sw();
    return any_present({&sw.zarn_rwatch, &sw.ppu_rval, &sw.ppu_rval64, &sw.ppu_hotmap, &sw.ppu_hotread,
                        &sw.ppu_spinbt, &sw.pt});
}

// Set once by the install; the resets attach again only in a process that installed.
std::atomic<bool> s_installed{false};

bool null_store(uint32_t ea, uint64_t value, int width, uintptr_t host_ret)
{
    return vm_null_store_report(ea, value, width, host_ret) != 0;
}

bool sweep_store(uint32_t ea)
{
    return vm_null_sweep(ea) != 0;
}

template <typename F>
void attach_entry(F vm_access_observers::*entry, const vm_access_observers& wanted)
{
    if (g_vm_observers.*entry != wanted.*entry)
        g_vm_observers.*entry = wanted.*entry;
}

// Which diagnostics watch which point, from the switches as the environment
// holds them; the reports that are on by default always attach, and the store
// watches do too (their gate also opens for the synchronisation-object watch,
// which another floor arms at run time).
void attach()
{
    const vm_diag_switch_table& sw = vm_diag_sw();
    vm_access_observers o{};
    o.out_of_range = vm_oob_report;
    const char* rwatch = sw.ppu_rwatch.live();
    if (rwatch && *rwatch)
        o.read_begin = ppu_rwatch_hit_slow;
    o.read_done = vm_read_diag;
    const char* null_read = sw.ps3_null_read.live();
    if (!null_read || null_read[0] != '0')
        o.null_read = ppu_null_read_report;
    o.store_begin = barrier_watch_hit_slow;
    const char* pt = sw.pt.live();
    if (pt && *pt)
        o.store_made = vm_write_diag;
    o.null_store = null_store;
    o.sweep_store = sweep_store;
    o.window_store = ps3_ww_report_inline;
    // Only the entries that change are written: a reset between tests that
    // leaves the switches as they were writes nothing an accessor reads.
    attach_entry(&vm_access_observers::out_of_range, o);
    attach_entry(&vm_access_observers::read_begin, o);
    attach_entry(&vm_access_observers::read_done, o);
    attach_entry(&vm_access_observers::null_read, o);
    attach_entry(&vm_access_observers::store_begin, o);
    attach_entry(&vm_access_observers::store_made, o);
    attach_entry(&vm_access_observers::null_store, o);
    attach_entry(&vm_access_observers::sweep_store, o);
    attach_entry(&vm_access_observers::window_store, o);
    // A detached read watch leaves the reads' gate closed; an attached one
    // decides it at its first read.
    g_vm_read_watch.store(o.read_begin ? -1 : 0, std::memory_order_release);
}

// The gates as a fresh process has them, and the diagnostics attached again
// where the process installed them.
void reset_gates_and_attach()
{
    g_vm_read_watch.store(-1);
    g_vm_store_watch.store(-1);
    g_vm_diag_active.store(any_value_switch() ? 1 : 0);
    if (s_installed.load(std::memory_order_acquire))
        attach();
}

struct decide_at_start_t {
    decide_at_start_t()
    {
        VmInlineInit();
        g_vm_diag_active.store(any_value_switch() ? 1 : 0, std::memory_order_relaxed);
    }
} s_decide_at_start;

} // namespace

HOST_STATE_UNIT(vm_diag_attach, host_floor::vm, reset_gates_and_attach);

void VmInlineInit()
{
    const vm_diag_switch_table& sw = vm_diag_sw();
    vm_inline_ok = !present(vm_switch_ppu_force_read_addr()) &&
                   !any_present({&sw.ppu_rwatch, &sw.zarn_rwatch, &sw.ppu_rval, &sw.ppu_rval64, &sw.ppu_hotmap,
                                 &sw.ppu_hotread, &sw.ppu_spinbt});
    vm_inline_st_ok = !any_present({&sw.ppu_wval, &sw.ppu_wwatch, &sw.pt});
}

void vm_diag_install()
{
    s_installed.store(true, std::memory_order_release);
    attach();
}

void vm_diag_reset_for_tests()
{
    vm_read_diag_forget();
    vm_mem_diag_forget();
    reset_gates_and_attach();
}
