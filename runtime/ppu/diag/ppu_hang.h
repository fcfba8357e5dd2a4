#pragma once
// Where guest threads are: the hang report of every guest thread (the flip
// watchdog's), its shorter form, and the host back-traces named by translated
// function. The guest stack, ring and breadcrumb dumps are declared with the
// indirect-call diagnostics (ppu_icall_diag.h), which feed their rings.
//
// Every guest word these read goes through the checked span and skips guard
// pages: a corrupt stack pointer ends a dump, it never faults.

#include <cstdint>

// For each of the first 128 contexts registered for reservation breaking:
// "[WATCHDOG]   guest-tid ..." with lr, r3, r4, r1, the firmware function and
// the kernel call in flight; flushes standard error.
void ppu_report_hang();
// The shorter report (lr, r3, sp), and the thread's ring when BCTRL_RING is set.
void ppu_report_guest_lrs();

// "[HOSTBT tag]" with guest address and offset of the frames in translated code.
void zarn_host_bt(const char* tag);
// "[GCS:tag] host rva:" (module offsets, with the translated function of the
// registry's reverse map) and "[GCS:tag] host-bt->guest:" (translated functions).
void ppu_guest_callstack(const char* tag);

// The highest guest address of a registered translated function plus 0x10000
// (0x600000 when none is registered): guest code lies below it.
uint32_t ppu_code_hi();
// The translated function that starts nearest at or below guest address `ea`:
// its start, or 0 when none starts below.
uint32_t ppu_guest_function_start(uint32_t ea);
// The translated function whose host code starts nearest at or below `host`, no
// more than `limit` bytes before it: its guest address and the offset; false
// when none does.
bool ppu_host_function_near(uintptr_t host, uintptr_t limit, uint32_t* guest, uintptr_t* offset);

// The system-call name the hang report gives number `n`, "?" for others.
const char* ppu_hang_syscall_name(uint32_t n);

// Tests: the ring output is chosen again and the function tables rebuilt.
void ppu_hang_reset_for_tests();

// The folder diagnostic files are written in (the launcher's log folder). Files
// there have fixed names: "bctrl_ring.txt" (BCTRL_RING) and "samp_rvas.txt"
// (PS3_SAMPLE_RVAS). Without a folder those outputs fall back to standard error
// or are left out.
void ppu_diag_set_log_dir(const char* dir);
// The full path of fixed file `name` in the log folder; false without a folder
// or when it does not fit `size`.
bool ppu_diag_log_path(const char* name, char* out, uint32_t size);
