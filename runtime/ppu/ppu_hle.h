#pragma once
// Firmware imports: NIDs, the three handler tables and the dispatcher that
// translated import stubs call (ps3_hle_call, declared in ppu_recomp.h).
//
// A plain handler takes r3..r10 and returns r3; a context handler works on the
// guest registers itself; a fast handler may finish a hot import before any
// bookkeeping and answers 0 to fall back to the normal dispatch. Lookups take
// the first matching row: a context row shadows every plain row of its NID.
//
// The tables are filled on the main thread at start-up, before any guest thread
// runs, and only read afterwards (without locks). Each thread keeps its own
// lookup cache, keyed by NID and the table sizes at the time of the lookup, so
// any later registration forces a fresh scan.

#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ps3_nid.h"

#include <cstdint>

using ps3_hle_fn = uint64_t (*)(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                uint64_t r9, uint64_t r10);
using ps3_hle_ctx_fn = void (*)(ppu_context* ctx);
using ps3_hle_fast_fn = int (*)(ppu_context* ctx);

inline constexpr uint32_t PS3_HLE_PLAIN_ROWS = 4096;
inline constexpr uint32_t PS3_HLE_CTX_ROWS = 256;
inline constexpr uint32_t PS3_HLE_FAST_SLOTS = 64;
inline constexpr uint32_t PS3_HLE_INFLIGHT = 64;
inline constexpr uint32_t PS3_HLE_CACHE_SLOTS = 1024;

// The NID of a firmware function name (SHA-1 of name + the platform suffix,
// first 4 digest bytes little-endian); ps3_nid.h has the compile-time form.
uint32_t ps3_compute_nid(const char* name);

// Appends a plain row; dropped silently when the table is full.
void ps3_hle_register(uint32_t nid, const char* name, ps3_hle_fn fn);
// Appends a context row (a null name becomes "?"); dropped silently when full.
void ps3_hle_register_ctx(uint32_t nid, const char* name, ps3_hle_ctx_fn fn);
// Puts a fast handler into the fast table; registering a NID again replaces
// its handler; dropped silently when the probe sequence finds no free slot.
void ps3_hle_register_fast(uint32_t nid, ps3_hle_fast_fn fn);
// Number of plain rows (0 before the first registration).
uint32_t ps3_hle_count();
// Whether a context row or a first plain row with a handler serves the NID.
bool ps3_hle_has(uint32_t nid);
// Number of context rows, and the label of row i in registration order (null
// past the end); for coverage reports.
uint32_t ps3_hle_ctx_count();
const char* ps3_hle_ctx_label(uint32_t i);

// Fast-table slot of a NID (0..63), where its probe sequence starts.
constexpr uint32_t ps3_hle_fast_home(uint32_t nid)
{
    return (nid * 0x9E3779B1u) >> 26;
}

// Start-up: registers the title's table (ppu_hle_set_title_table), with a
// warning when it registered nothing.
void ppu_hle_init();

// Name of the handler each guest thread 0..63 runs right now, or null (hang reports).
extern const char* volatile g_hle_inflight[PS3_HLE_INFLIGHT];

// Tests: empty all tables, counters and cached switches (reset the cached
// reader of ps3_env.h first when the environment changed) and the calling
// thread's lookup cache; other threads' caches are not reachable, so tests that
// dispatch on other threads start fresh ones.
void ps3_hle_reset_for_tests();
