#pragma once
// The memory diagnostics that the slow-path accessors call: out-of-bounds and
// null-area reports, read and store watches, the null-write sweep, hot-read
// detection and the read-value diagnostics. Each switch is off unless its
// environment variable is set.

#include <atomic>
#include <cstdint>

// -1 not yet decided, 0 off, 1 armed. The accessors call the watch while it is
// armed or undecided; the watch decides on its first call.
extern std::atomic<int32_t> g_vm_read_watch;
extern std::atomic<int32_t> g_vm_store_watch;
// Nonzero while a value diagnostic of vm_read_diag or vm_write_diag is on; while
// it is 0 the accessors' common case skips both.
extern std::atomic<int32_t> g_vm_diag_active;

void vm_oob_report(uint32_t ea, int width);
void ppu_rwatch_hit_slow(uint32_t ea, int width, uintptr_t host_ret);
void barrier_watch_hit_slow(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
// Nonzero when the store is to be dropped.
int vm_null_store_report(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
int vm_null_sweep(uint32_t ea);
void ppu_null_read_report(uint32_t ea, int width, uintptr_t host_ret);
// After the load of each reader: hot-read detection, the hot map and the read
// value diagnostics of that width (widths in bytes).
void vm_read_diag(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);
// Truncation tracking of the 8- and 32-bit writers.
void vm_write_diag(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);

void vm_diag_reset_for_tests();
