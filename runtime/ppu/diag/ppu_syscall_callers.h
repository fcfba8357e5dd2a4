#pragma once
// The translated functions behind system calls, named from host return
// addresses with the registry's host-to-guest map: the "[sc]" trace line
// (PS3_SCTRACE), the caller lines of two calls worth watching, and the caller
// of the block profile's lines.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// Decides PS3_SCTRACE; whether the trace is on.
bool ppu_sc_trace_on();
// The trace line of a call the kernel's table served (sc_trace with r4..r6 as they are now).
void ppu_sc_trace_done(uint32_t num, ppu_context* ctx, uint64_t a3);
// Writes one "[sc]" line for a kernel call when PS3_SCTRACE asks for it ("fail":
// only calls whose r3 afterwards is 0x80000000 or more as an unsigned 64-bit
// value); a3 is r3 as it was before the call. The line names up to three
// translated functions on the host stack, innermost first.
void sc_trace(uint32_t num, ppu_context* ctx, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6);

// The translated function whose host code starts nearest at or below `host`
// and the offset of `host` in it; guest 0 and offset 0 when none does.
void ppu_sc_nearest_caller(uintptr_t host, uint32_t* guest, unsigned long long* off);

// The caller line of an event-port send (138) or a sleep (141).
void ppu_sc_caller_lines(ppu_context* ctx, uint32_t num, uintptr_t host_ret, uint32_t lr);
// "[sc-caller]" lines, the first few per process: an event-port send (138) on
// port 1, and a sleep (141) of 100 microseconds; host_ret is the front end's
// return address.
void ppu_sc_port_send_caller_line(ppu_context* ctx, uintptr_t host_ret);
void ppu_sc_usleep_caller_line(ppu_context* ctx, uintptr_t host_ret, uint32_t lr);
