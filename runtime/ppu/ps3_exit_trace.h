#pragma once
// The exit trace: short unbuffered lines that record how the process ends
// (exit handlers, aborts, unhandled faults, host quits, process detach). Each
// line goes straight to the standard-error handle with one write, past the
// stdio buffers, and is appended to RT_EXIT_TRACE_FILE when that names a file.
// On unless RT_EXIT_TRACE begins with '0'.

#include <cstdint>

#include "runtime/host/host_signal.h"

// Starts the trace (called by ps3_stdio_init, once): notes the start time,
// decides the switch and, when on, opens the trace file, registers
// ps3_exit_trace_atexit and the process-detach line as host_exit_now's
// exit-code handler, adds ps3_exit_trace_veh as the last fault handler and
// writes the line announcing the process id.
void ps3_exit_trace_init();

// Whether the trace is on (deciding RT_EXIT_TRACE on the first call).
bool ps3_exit_trace_enabled();

// Writes one trace line: time of day, milliseconds since start-up, thread id and
// name, then the formatted message.
void ps3_exit_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes one trace line "<label> host-bt rva: ..." with the caller's host return
// addresses, relative to the program image where they lie inside it.
void ps3_exit_trace_bt(const char* label);

// The exit handler (std::atexit) of the trace.
void ps3_exit_trace_atexit();

// The fault handler added after all others (the place of a vectored exception
// handler added last): reports faults no earlier handler resolved, at most 16
// per run, and never handles them.
host_fault_action ps3_exit_trace_veh(const host_fault& fault);

// Process detach. Linux has no detach callback with the exit code: the
// runtime's own exit road (host_exit_now, which ends with _exit) writes the
// line through its exit-code handler, and paths that leave by _Exit call this
// with their code; a destructor hook of this unit also writes the line on the
// C runtime's exit path, after the exit handlers, when an exit code was noted
// beforehand with ps3_exit_trace_note_exit_code. The line is written at most
// once per run.
void ps3_exit_trace_tls(uint32_t exit_code);
// Notes the code the process is about to exit with, for the destructor hook.
void ps3_exit_trace_note_exit_code(uint32_t exit_code);

// Forgets the decision, closes the trace file and clears the counters (tests only).
void ps3_exit_trace_reset_for_tests();
