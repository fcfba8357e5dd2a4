#pragma once
// The MFC engine's own operations, shared by the lock-line atomics and tests.

#include <cstdint>

struct spu_context;

// The architecture's longest DMA list.
inline constexpr uint32_t SPU_MFC_LIST_MAX = 2048;

// 0 when done, rejected as malformed, or zero-filled; -1 when it failed.
int mfc_do_transfer(spu_context* ctx, uint32_t lsa, uint64_t ea, uint32_t size, uint32_t cmd);
// A PUT's copy of size bytes (at most 16 KiB, ea checked by the caller) into
// guest memory under the lock-line protocol, so reservations on the lines
// break; ctx (or null) keeps its own reservation.
void spu_mfc_put_lines(spu_context* ctx, uint32_t ea, const uint8_t* src, uint32_t size);
// 0 when the list finished or parked, -1 when an element failed.
int mfc_run_list(spu_context* ctx, uint32_t list, uint32_t count, uint32_t dest, uint64_t hi, uint32_t cmd,
                 uint32_t tag);
// Whether a guest range may be transferred: inside the 4 GiB, no guard page at
// either end (using a page commits it).
bool spu_mfc_range_usable(uint64_t ea, uint32_t size);
// Frees the engine records of contexts that lie in [low, high).
void spu_mfc_forget_range(const void* low, const void* high);
// The context's completed tag groups, and the number of engine records.
uint32_t spu_mfc_done_tags(spu_context* ctx);
uint32_t spu_mfc_engine_count();
// PUTLLC commands issued in the process.
uint32_t spu_mfc_putllc_count();
// Calls fn for every engine record that has a context, newest first, with its
// position in the list, under the engine list's shared lock.
void spu_mfc_for_each_engine(void (*fn)(uint32_t slot, const spu_context* ctx, void* data), void* data);
