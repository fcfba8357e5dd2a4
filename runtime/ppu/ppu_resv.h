#pragma once
// Load-reserve / store-conditional. Translated code keeps its reservation in
// its own context (resv_addr, resv_val) and calls the runtime only at stwcx.,
// which succeeds exactly when the reservation is intact and the word still holds
// the reserved value. The store is a locked compare-and-swap on the big-endian
// guest word under one of 1024 address-striped spin locks; lines that SPUs hold
// or watch are also taken under the lock line (order: stripe, then lock line).
//
// Live contexts are registered so that a successful store-conditional, a store
// into a line SPUs watch, or (with PPU_RESV_STORE) a runtime host store can
// break other threads' reservations: breaking writes PPU_RESV_BROKEN into the
// context's resv_addr, which no guest address ever equals. A break does not
// scan the registry: each of 1024 line buckets keeps the set of recorded
// contexts that have it among the last four buckets they reserved in (a
// 128-bit mask of registry indexes, changed only by the context's own
// ppu_lwarx when it reserves in a bucket it is not listed in), and a break
// looks only at the contexts listed for the lines it concerns. Its cost follows the number of threads reserving
// there, not the number registered.

#include <atomic>
#include <cstdint>

class host_switch;
// SPU_PUTLLC_WHY: read here and by the SPU lock-line commands above this floor.
const host_switch& ppu_resv_switch_putllc_why();

struct ppu_context;

inline constexpr uint32_t PPU_RESV_STRIPES = 1024;
inline constexpr uint32_t PPU_RESV_MAX_CTXS = 128;

// 0 free, 1 held.
extern std::atomic<uint32_t> g_resv_locks[PPU_RESV_STRIPES];
// The first 128 registered contexts; later registrations are counted, not recorded.
extern std::atomic<ppu_context*> g_resv_ctxs[PPU_RESV_MAX_CTXS];
// Registrations made (saturates at INT32_MAX); scans visit min(n, 128) slots.
extern std::atomic<int32_t> g_resv_ctx_n;

// 16-byte granules of one 16 KiB span map to distinct stripes.
inline uint32_t ppu_resv_stripe(uint32_t ea)
{
    return (ea >> 4) & (PPU_RESV_STRIPES - 1);
}

// Enters ctx in the registry (called by every PPU thread before it runs guest
// code, and by the primary thread's start). The first call decides
// g_resv_store_active from PPU_RESV_STORE. A context already recorded takes no
// new index, so a thread slot reused by later threads does not fill the table;
// it gets its registry index and holder listing back in resv_holder.
void ppu_resv_register(ppu_context* ctx);

// stwcx. / stdcx. of the calling thread (its g_active_ctx): 1 when the value was
// stored, 0 otherwise. A misaligned address fails.
int ppu_stwcx32(uint64_t ea, uint32_t reserved, uint32_t value);
int ppu_stdcx64(uint64_t ea, uint64_t reserved, uint64_t value);

// Breaks every registered context's live reservation on the 4-byte word of ea.
void ppu_resv_break_store(uint32_t ea);
// Breaks every registered context's live reservation on a word that overlaps
// [ea, ea + len): the runtime store writers' 8-byte stores cover two words.
void ppu_resv_break_store_range(uint32_t ea, uint32_t len);
// Breaks the live reservations inside ea's 128-byte line of every registered
// context except the calling thread's active one (coherence notification).
void ppu_resv_break_line(uint32_t ea);

// Hands an atomic store to the store watch when it is armed (g_barrier_sync_watch
// or the store-watch switch nonzero).
void ppu_ww_note_atomic(uint32_t ea, uint64_t value, int width, uintptr_t host_ret);

// RESV_DIAG: logs a store-conditional by a context that is not registered, once
// per context (the first 64 such contexts).
void resv_check_reg(ppu_context* ctx);

// Tests: empty the registry, release every stripe, forget the switches and
// counters, and make g_resv_store_active undecided again.
void ppu_resv_reset_for_tests();
