#pragma once
// State shared by the user-memory and mapped-memory halves of the memory calls.

#include "runtime/host/host_rwlock.h"

#include <cstdint>

// Taken exclusively by user-memory allocation and free, the container calls,
// the size queries, reservations and the search-and-map.
extern host_rwlock g_bump_lock;

// Commits [ea, ea + len) of the guest space: false when there is no guest
// space or the range leaves it. The reservation commits pages on first touch,
// so this checks the range and records it as committed.
bool sys_memory_commit(uint64_t ea, uint64_t len);

constexpr uint64_t sys_memory_round_up(uint64_t v, uint64_t align)
{
    return (v + align - 1) & ~(align - 1);
}
