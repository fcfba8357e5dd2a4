#pragma once
// The kernel's shared vocabulary: result codes, the object-ID rule every object
// table follows, and the event record that event queues carry.

#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm.h"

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
// Object IDs. Every kernel object lives in a fixed per-type table of slots; its
// ID is its slot number plus 1. Create calls take the lowest free slot (under
// the type's table lock where it has one) and answer LV2_EAGAIN when the table
// is full; every call that takes an ID checks it first and answers LV2_ESRCH
// for an ID outside 1..size or a slot not in use.

constexpr uint32_t lv2_id_of_slot(uint32_t slot)
{
    return slot + 1;
}

// The lowest slot below `size` for which in_use(slot) is false, or -1.
template <typename InUse>
int32_t lv2_lowest_free_slot(uint32_t size, InUse&& in_use)
{
    for (uint32_t s = 0; s < size; ++s)
        if (!in_use(s))
            return static_cast<int32_t>(s);
    return -1;
}

// The slot of `id` when id lies in 1..size and its slot is in use, else -1.
template <typename InUse>
int32_t lv2_slot_of_id(uint32_t id, uint32_t size, InUse&& in_use)
{
    if (id == 0 || id > size)
        return -1;
    const uint32_t slot = id - 1;
    return in_use(slot) ? static_cast<int32_t>(slot) : -1;
}

// Stores an ID big-endian at guest address `out` when that is not 0 (a plain
// store, as kernel results are).
inline void lv2_store_id(uint32_t out, uint32_t id)
{
    vm_plain_result32(out, id);
}

// ---------------------------------------------------------------------------
// One event, the unit of every event queue; a receive delivers it in r4..r7
// and, when asked, as four big-endian 64-bit words in guest memory.
struct lv2_event {
    uint64_t source;
    uint64_t data1;
    uint64_t data2;
    uint64_t data3;
};
