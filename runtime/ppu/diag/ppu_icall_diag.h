#pragma once
// Diagnostics that the indirect-call path feeds: per-thread rings and
// breadcrumbs of recent targets, call traces, library traces, the call
// histogram, the return watch, the investigation record of unresolved calls and
// the host call chain, and the hang reports' dumps of guest stacks and rings.
// Only printing and recording happens here; nothing changes what a call does.
//
// They watch the indirect-call observation points (ppu_observe.h) and attach
// there only while one of their switches is on, so the common path does not
// see them.

#include <cstdint>

struct ppu_context;
class host_switch;

// PS3_BREADCRUMB (the per-thread breadcrumbs of recent targets; the kernel's
// wait reports dump them) and BCTRL_RING (the rings of recent targets).
const host_switch& ppu_switch_ps3_breadcrumb();
const host_switch& ppu_icall_switch_bctrl_ring();

// Per-call records before the target is chosen (BCTRL_RING, PS3_BREADCRUMB,
// PPU_TOCWATCH).
void ppu_icall_record(ppu_context* ctx);
// Call trace after the target is chosen (PS3_CALLTRACE and its filters; called
// while PS3_CALLTRACE, PS3_CALLTRACE_TO, PS3_CALLTRACE_FROM or VESK_FORCE_RTCFG is
// present). Returns whether the PS3_CALLTRACE_TO and PS3_CALLTRACE_FROM filters
// admit the call (true without those filters).
bool ppu_icall_trace(ppu_context* ctx, uint32_t target);
// Library traces of a non-null target (SPURS_TRACE, PS3_PRX_CALLTRACE).
void ppu_icall_lib_trace(ppu_context* ctx, uint32_t target);
// Call histogram (PS3_ICALL_GATE): phase 0 before the call, 1 after it.
void icall_hist(ppu_context* ctx, uint32_t target, int phase);
// Host back trace of a garbage call (PPU_VCALL_BT, looked up here at every
// garbage call).
void ppu_icall_garbage_bt(ppu_context* ctx);
// Return watch after a dispatched call (PPU_RETWATCH).
void ppu_icall_retwatch(ppu_context* ctx, uint32_t target);
// The investigation record of one of the first unresolved calls.
void ppu_icall_unresolved_record(ppu_context* ctx);
// The report of a call through a null pointer (PS3_NULL_CALL, on unless it
// starts with '0'): the first four of each thread, then one line that the
// rest are not shown; true at a thread's first, whose guest stack follows.
bool ppu_icall_null_report(ppu_context* ctx);
// Tests: forget the switches, counters and the histogram (the rings are a unit
// of their own).
void ppu_icall_diag_reset_for_tests();

// "[CHAIN:tag]" with the guest functions among the host return addresses.
void ppu_log_host_chain(const char* tag);

// --- Dumps of the hang reports (the firmware-import dispatcher's HLE_BT_EVERY,
// the kernel's wait diagnostics) ---
// Prints the guest registers and stack of ctx under `tag`.
void ppu_dump_guest_stack(ppu_context* ctx, const char* tag);
// Prints the ring of recent indirect-call targets of thread `tid` under `tag`.
void ppu_dump_bctrl_ring(uint32_t tid, const char* tag);
// Dumps the per-thread breadcrumbs of recent indirect-call targets under `tag`
// (semaphore-wait diagnostics, PS3_BREADCRUMB).
void pomr_breadcrumb_dump(const char* tag);

struct ppu_observers;
// Attaches the per-call diagnostics while their switches are on, and the
// garbage-call and unresolved-call records.
void ppu_icall_diag_attach(ppu_observers& obs);
