#pragma once
// The kernel's object-ID rule every object table follows, beside the shared
// vocabulary of the PPU core (result codes, the handler type, the event record).

#include "runtime/ppu/ppu_kernel_abi.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/vm/vm.h"

#include <cstdint>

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
