#pragma once
// The vocabulary the PPU core shares with the kernel above it: the kernel's
// result codes, the system-call handler type and the event record that event
// queues carry. The core's own system calls (threads) answer in these codes.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Result codes. 0 is success; handlers return errors sign-extended to 64 bits
// (lv2_error), so 0x80010005 reaches r3 as 0xFFFFFFFF80010005.

inline constexpr uint32_t LV2_OK = 0;
inline constexpr uint32_t LV2_EAGAIN = 0x80010001;      // no free slot; host object not created
inline constexpr uint32_t LV2_EINVAL = 0x80010002;      // invalid argument
inline constexpr uint32_t LV2_ENOSYS = 0x80010003;      // not implemented
inline constexpr uint32_t LV2_ENOMEM = 0x80010004;      // out of memory or address space
inline constexpr uint32_t LV2_ESRCH = 0x80010005;       // no such object
inline constexpr uint32_t LV2_ENOENT = 0x80010006;      // no such file
inline constexpr uint32_t LV2_EDEADLK = 0x80010008;     // owner locks a non-recursive lock again
inline constexpr uint32_t LV2_EPERM = 0x80010009;       // not the owner
inline constexpr uint32_t LV2_EBUSY = 0x8001000A;       // busy, would block, full, overflow
inline constexpr uint32_t LV2_ETIMEDOUT = 0x8001000B;   // timed out
inline constexpr uint32_t LV2_EFAULT = 0x8001000D;      // bad address
inline constexpr uint32_t LV2_EISDIR = 0x80010012;      // is a directory
inline constexpr uint32_t LV2_ECANCELED = 0x80010013;   // wait cancelled (queue destroyed or cancelled)
inline constexpr uint32_t LV2_EEXIST = 0x80010014;      // already exists
inline constexpr uint32_t LV2_EISCONN = 0x80010015;     // event port already connected
inline constexpr uint32_t LV2_ENOTCONN = 0x80010016;    // event port not connected
inline constexpr uint32_t LV2_EBADF = 0x8001002A;       // bad file descriptor
inline constexpr uint32_t LV2_EIO = 0x8001002B;         // input/output error
inline constexpr uint32_t LV2_EMFILE = 0x8001002C;      // too many open files or directories
inline constexpr uint32_t LV2_ENOTDIR = 0x8001002E;     // not a directory
inline constexpr uint32_t LV2_ENAMETOOLONG = 0x80010034; // a translated host path does not fit its buffer
inline constexpr uint32_t LV2_ENOTEMPTY = 0x80010036;   // directory not empty
inline constexpr uint32_t LV2_EINTR_NULL_OUT = 0x80010803;  // interrupt bookkeeping: zero out-pointer
inline constexpr uint32_t LV2_EINTR_FULL = 0x80010804;      // interrupt bookkeeping: table full
inline constexpr uint32_t LV2_EINTR_NO_SUCH = 0x80010805;   // interrupt bookkeeping: no such tag or thread

// A result code as a handler returns it: sign-extended to 64 bits.
constexpr int64_t lv2_error(uint32_t code)
{
    return static_cast<int64_t>(static_cast<int32_t>(code));
}

// ---------------------------------------------------------------------------
// A system-call handler: reads its arguments from r3 upward and returns the
// signed 64-bit value that the table's dispatch stores whole into r3. It may
// write further registers, or r3 itself; the stored return value is what the
// guest sees.
using lv2_syscall_fn = int64_t (*)(ppu_context* ctx);

// ---------------------------------------------------------------------------
// One event, the unit of every event queue; a receive delivers it in r4..r7
// and, when asked, as four big-endian 64-bit words in guest memory.
struct lv2_event {
    uint64_t source;
    uint64_t data1;
    uint64_t data2;
    uint64_t data3;
};
