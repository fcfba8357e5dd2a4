#pragma once
// The start of the title's C runtime: TLS blocks, the system time, the stack
// test and the at-exit-spawn hooks. The handlers read their arguments from r3
// onward and write r3 themselves.

#include <cstdint>

struct ppu_context;

inline constexpr uint32_t SYSPRX_TLS_END = 0x0F800000;       // TLS blocks stop below the runtime area
inline constexpr uint32_t SYSPRX_TLS_SLACK = 0x8000;         // every block is memory size + this, 4 KiB units

// r4 TLS image address, r5 image size, r6 memory size: hands out the next TLS
// block from 0x0E000000, copies the image and zeroes the rest, sets r13 = block
// + 0x7000; r3 = 0. Refused (r3 = LV2_EINVAL, r13 untouched) when the image is
// larger than the memory size or leaves the guest space; LV2_ENOMEM when the
// block would pass 0x0F800000.
void sys_initialize_tls(ppu_context* ctx);
// r3 = microseconds since the first call.
void sys_time_get_system_time(ppu_context* ctx);
// r3 address: 1 for an address in a guest stack the runtime hands out (the
// primary stack's window 0x0E000000..0x0FFFFFFF, the created threads' stacks,
// the callback stacks), else 0.
void sys_process_is_stack(ppu_context* ctx);
// The same question for host callers.
bool sysprx_is_stack(uint32_t ea);
// r3 = 0, nothing else.
void crt_ok(ppu_context* ctx);
