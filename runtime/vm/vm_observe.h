#pragma once
// The observation points of the slow-path accessors: what they show of an
// access to whoever watches guest memory (the memory diagnostics, a test).
// An observer is attached at start-up (vm_diag_install for the diagnostics)
// when its switch is on; the accessors raise a point only through its entry
// here, so a detached observer costs one predicted branch on a null entry and
// changes nothing. Widths are in bytes; host_ret is the accessor's return
// address (the translated code that made the access).

#include "runtime/vm/vm_gates.h"

#include <atomic>
#include <cstdint>

struct vm_access_observers {
    // An access that would end beyond the accessor limit: the read answers 0,
    // the store is dropped.
    void (*out_of_range)(uint32_t ea, int width);
    // A slow-path read of 1, 2 or 4 bytes before its load, while the read gate
    // below is not 0.
    void (*read_begin)(uint32_t ea, int width, uintptr_t host_ret);
    // The value a full-path read loaded (after the null-area report of the
    // 32-bit reader, before that of the 8- and 64-bit readers).
    void (*read_done)(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
    // A full-path read of the null area (below VM_NULL_AREA_END) by the 8-, 32-
    // or 64-bit reader; the read goes on.
    void (*null_read)(uint32_t ea, int width, uintptr_t host_ret);
    // A slow-path or atomic store before its rules, while the store gate below
    // (or the synchronisation-object watch) is not 0; an 8-byte store shows as
    // its two 4-byte halves.
    void (*store_begin)(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
    // A 1- or 4-byte store that passed its rules, just before it is made.
    void (*store_made)(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
    // A slow-path store below VM_NULL_STORE_END (value: the high word of an
    // 8-byte store): true drops it. Without an observer it is dropped.
    bool (*null_store)(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
    // A slow-path store at or above VM_NULL_STORE_END while a null-write sweep
    // runs (g_null_sweep_hi): true drops it. Without an observer it is made.
    bool (*sweep_store)(uint32_t ea);
    // A runtime store (vm_rt) into the write-watch window [g_ww_lo, g_ww_hi).
    void (*window_store)(uint32_t ea, uint64_t value, int width);
};
extern vm_access_observers g_vm_observers;

// The gates that the accessors' common case tests in one combined test (vm.cpp,
// vm_store_inline.h), set by the observers that need every access of a kind:
// -1 not yet decided, 0 off, 1 armed. While the read gate is not 0 every read
// takes the full path and raises read_begin; likewise the store gate for
// stores and store_begin.
extern vm_gate_word<int32_t, VM_READ_GATE_WATCH> g_vm_read_watch;
extern vm_gate_word<int32_t, VM_STORE_GATE_WATCH> g_vm_store_watch;
// Nonzero while a value diagnostic of the reads or stores is on: every read and
// store takes the full path.
extern vm_gate_word<int32_t, VM_STORE_GATE_VALUES | VM_READ_GATE_VALUES> g_vm_diag_active;
