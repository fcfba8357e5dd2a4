#pragma once
// The kernel's remaining process, tty and device calls: the process ID, the SDK
// version, the lock-line reservation query, the tty read and write, the USB
// event receive and the open PSID. None of them keeps state. (Process exit is in
// sys_process_exit.h; the crash-dump areas in lv2_crashdump.h; the interrupt
// bookkeeping in lv2_interrupt.h.)

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// The process ID every process call answers (system call 1 and the library's
// sys_process_getpid).
inline constexpr uint32_t LV2_PROCESS_PID = 1001;

// The SDK version the process reports unless PS3_SDK_VERSION overrides it.
inline constexpr uint32_t LV2_SDK_VERSION_BUILTIN = 0x00350001;

// What system call 14 answers for a guest address and the query's flags (1..3):
// 0 for plain memory (user, image, RSX local, raw SPU, and the top window when
// flags lack bit 0), LV2_EPERM for stacks, the top window with bit 0 and areas
// of the virtual-memory window in use, LV2_EINVAL for bad flags and addresses
// that nothing backs.
uint32_t lv2_spu_lock_line_classify(uint32_t ea, uint64_t flags);

// The open PSID as four words, word 0 first: from PS3_OPEN_PSID (32 hex digits),
// else hashed from the relay client's online identity, else zeros.
void lv2_open_psid(uint32_t words[4]);

// System calls. Each reads its arguments from r3 upward and returns the result
// for r3.
int64_t sys_process_getpid_handler(ppu_context* ctx);            // 1: the process ID
int64_t sys_process_get_sdk_version_handler(ppu_context* ctx);   // 25: r4 version out (u32)
// 14: r3 address, r4 flags. (The sysPrxForUser import of the same name, in
// sys_libc.h, is a plain firmware handler and a different overload.)
int64_t sys_process_is_spu_lock_line_reservation_address(ppu_context* ctx);
int64_t sys_tty_read(ppu_context* ctx);                    // 402: r6 count out (u32); nothing is read
// 403, 988: r4 buffer, r5 length, r6 count out. The system-call front end serves
// both numbers itself; this plain console write only runs when the table is
// called directly.
int64_t sys_tty_write(ppu_context* ctx);
int64_t sys_usbd_receive_event_handler(ppu_context* ctx);  // 540: r4..r6 outs (u64); no event, ~20 ms
int64_t sys_ss_get_open_psid_handler(ppu_context* ctx);    // 872: r3 out (16 bytes)
