#pragma once
// Guest copies of host record tables: the title is given the guest address of a
// record and reads it there, big-endian, holding what the host record holds.
// The copy is taken from the runtime's guest allocator at its first request and
// rewritten with every change of a host record from then on.

#include "runtime/host/host_critical_section.h"

#include <atomic>
#include <cstdint>

struct gcm_record_copy {
    uint32_t count, words;                           // records and 32-bit words per record
    void (*read)(uint32_t index, uint32_t* words);   // the host record's current words
    std::atomic<uint32_t> ea;                        // 0 until first requested
    host_critical_section lock;                      // orders rewrites after the first fill
};

// The guest address of record `index` (< count), allocating and filling the copy
// at the first request; 0 when no guest memory could be had.
uint32_t gcm_record_copy_address(gcm_record_copy& copy, uint32_t index);
// The same for a getter of the title: an index beyond the table logs
// "[cellGcmSys] WARNING: <name> index <index> out of range" and answers 0.
uint32_t gcm_record_copy_checked(gcm_record_copy& copy, uint32_t index, const char* name);
// Rewrites record `index` from the host record when the copy exists; every
// record when `index` is count or above.
void gcm_record_copy_update(gcm_record_copy& copy, uint32_t index);
// Tests: forget the copy (the allocator starts over).
void gcm_record_copy_forget(gcm_record_copy& copy);
