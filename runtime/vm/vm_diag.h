#pragma once
// The memory diagnostics that watch the slow-path accessors' observation points
// (vm_observe.h): out-of-bounds and null-area reports, read and store watches,
// the null-write sweep, hot-read detection and the read-value diagnostics. Each
// switch is off unless its environment variable is set; the out-of-range and
// null-area reports and hot-read detection are on by default. All lines go to
// standard error.

#include "runtime/vm/vm_observe.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Attaches the diagnostics to the accessors' observation points, each where its
// switch is on; once, at start-up, before guest code runs.
void vm_diag_install();

// The gates (vm_observe.h): the install shuts g_vm_read_watch when the read
// watch stays detached, else the watch decides it at its first call, as the
// store watches decide g_vm_store_watch at theirs; g_vm_diag_active is decided
// from the presence of the value switches before the first access (and again
// by the tests' reset).

// The families' entries, which the install attaches to the points.
void vm_oob_report(uint32_t ea, int width);
void ppu_rwatch_hit_slow(uint32_t ea, int width, uintptr_t host_ret);
void barrier_watch_hit_slow(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
// Nonzero when the store is to be dropped.
int vm_null_store_report(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
int vm_null_sweep(uint32_t ea);
void ppu_null_read_report(uint32_t ea, int width, uintptr_t host_ret);
// After the load of each reader on its full path: hot-read detection, the hot
// map and the read value diagnostics of that width (widths in bytes).
void vm_read_diag(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
// Truncation tracking of the 8- and 32-bit writers.
void vm_write_diag(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
// Logs a runtime store into the write-watch window (first 64 per process).
void ps3_ww_report_inline(uint32_t ea, uint64_t value, int width);

// The registers of the calling thread's active guest context, as the reports
// print them.
struct vm_diag_regs {
    uint32_t gpr[32];
    uint32_t lr;
    uint32_t cia;
    uint32_t tid;
};

// What the diagnostics ask of the PPU core above this floor; installed at
// start-up. Uninstalled hooks answer as a process with no translated code and
// no guest thread (guest-fn 0, no context, no stack dump, no guard page).
struct vm_diag_hooks {
    // The guest address of the translated function holding a host code address, 0 when none.
    uint32_t (*resolve_host)(uintptr_t host);
    // The translated function whose host code starts nearest at or below `host`:
    // its guest address and the host byte offset into it; false when none.
    bool (*host_function)(uintptr_t host, uint32_t* guest, uint64_t* offset);
    // The calling thread's active context; false when it has none.
    bool (*active_regs)(vm_diag_regs* out);
    // Dumps the guest stack of the calling thread's active context under `tag`.
    void (*dump_guest_stack)(const char* tag);
    // Arms the write guard on a guest address (once per process).
    void (*guard_page)(uint32_t ea);
};
extern vm_diag_hooks g_vm_diag_hooks;

// Renders " func_%08X+0x%llX" for each of the calling thread's host frames
// (after skipping `skip`, up to `max_frames` of them) that lie within `reach`
// bytes after the start of a translated function, at most `max_shown`, into
// buf; returns the length written (buf is always terminated).
size_t vm_diag_guest_frames(char* buf, size_t size, uint32_t max_frames, uint64_t reach, uint32_t max_shown);
// Renders " %llX" (offsets from the program's load address) for up to
// `max_frames` host frames of the calling thread; returns the length written.
size_t vm_diag_host_rvas(char* buf, size_t size, uint32_t max_frames);
// Guest function of a host return address through the hook, 0 without it.
uint32_t vm_diag_guest_fn(uintptr_t host_ret);

// Tests that change the diagnostics' switches within a test: forget every
// decision, counter, record and the sweep of the diagnostics alone, decide
// g_vm_diag_active again and attach anew from the environment.
void vm_diag_reset_for_tests();
