#pragma once
// The function registry: guest address -> translated host function.
//
// An open-addressing hash of 2^18 slots (address x 227761, masked, linear
// probing), filled on the main thread from `function_table` before the title
// runs and extended rarely afterwards. Lookups take no lock: a slot's address is
// stored before its function and readers test the function first. Every insert
// or replace bumps `g_fn_gen`, which invalidates every thread's indirect-call
// cache at once.

#include "runtime/ppu/ppu_recomp.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t PPU_FN_HASH_BITS = 18;
inline constexpr uint32_t PPU_FN_HASH_SLOTS = 1u << PPU_FN_HASH_BITS;
inline constexpr uint32_t PPU_FN_HASH_MASK = PPU_FN_HASH_SLOTS - 1;

extern std::atomic<ppu_recomp_fn> g_fn[PPU_FN_HASH_SLOTS];
extern std::atomic<uint32_t> g_addr[PPU_FN_HASH_SLOTS];
extern std::atomic<uint32_t> g_fn_count;
extern std::atomic<uint32_t> g_fn_gen;

inline uint32_t ppu_fn_slot(uint32_t addr)
{
    return (addr * 227761u) & PPU_FN_HASH_MASK;
}

// The host function registered at addr, or null (one probe sequence, no cache).
// The one probe routine: indirect calls, the loader and guest calls all use it.
ppu_recomp_fn ppu_lookup_function(uint32_t addr);

// Inserts every row of the title's function table (`function_table` of the
// translated code) in table order, then applies the ZARN_MEMFIX override. Called
// once by the launcher after the ELF is loaded.
void ppu_recomp_register(const ppu_function_entry* table, uint32_t count);
// Inserts or replaces one mapping (a null function is ignored: null marks an
// empty slot).
void ppu_register_function(uint32_t addr, ppu_recomp_fn fn);
uint32_t ppu_function_count();

// The one host-to-guest map: every translated function by the start of its
// host code, rebuilt when the registry changed (a host function registered at
// several guest addresses is named after the lowest). Diagnostics name host
// code addresses with it.
struct ppu_host_function {
    uintptr_t host;    // start of its host code
    uint32_t guest;    // its guest address
    uintptr_t next;    // host start of the function above it, 0 for the last
};
// The function whose host code starts nearest at or below `host`; false, with
// *out untouched, when none does.
bool ppu_registry_function_at_host(uintptr_t host, ppu_host_function* out);
// The same answer for a fault or signal handler: no lock, no allocation, no
// thread-local memo. It reads the published map when that is of the current
// registry generation and otherwise walks the registry hash itself (slow, but
// right), so code that arms a handler publishes the map first.
bool ppu_registry_function_at_host_async(uintptr_t host, ppu_host_function* out);
// Publishes the map of the registry as it is now (for the handlers above).
void ppu_registry_publish_host_map();
// Its guest address, 0 when none: the profilers' stamp of every system and
// firmware call, kept cheap by a per-thread memo.
uint32_t ppu_prof_resolve_host(uintptr_t host_address);

// Writes "func_%08X+0x%llX" for the nearest translated function among the host
// return addresses of the current stack (24 frames, within 128 KiB after a
// function's start), or "?".
void ppu_guest_caller(char* buf, size_t size);
// Low 32 bits of lr of the thread's active context, 0 without one.
uint32_t ppu_active_lr();
int32_t* ps3_ppu_dispatch_depth_slot();
int32_t* ps3_ppu_vcall_sp_slot();
// Placeholder body for a guest function that has no translation.
void ppu_unlifted_stub(uint32_t addr);
// Host memmove standing at guest 0x0036FA74 under ZARN_MEMFIX.
void zarn_memmove_0036FA74(ppu_context* ctx);

struct ppu_host_guest_pair {
    uintptr_t host;
    uint32_t guest;
};
// Copies up to `cap` (host function, guest address) pairs of the registry hash;
// returns how many the registry holds.
uint32_t ppu_registry_snapshot(ppu_host_guest_pair* out, uint32_t cap);

// The indirect call itself, after the title-patch skip and the histogram and
// callee-saved wrappers of ps3_indirect_call.
void ps3_indirect_call_impl(ppu_context* ctx);

// How many firmware-import handlers are registered: the indirect path names an
// unresolved call a likely firmware import while there are none. The import
// dispatcher installs its count during static initialisation; without one the
// answer is 0. Never reset.
using ppu_import_census_fn = uint32_t (*)();
void ppu_indirect_set_import_census(ppu_import_census_fn census);

// Nesting cap of indirect calls on one thread.
inline constexpr int32_t PPU_DISPATCH_DEPTH_CAP = 4001;
// Entries of the per-thread indirect-call cache.
inline constexpr uint32_t PPU_ICALL_CACHE_SIZE = 512;

// Tests: empty the registry.
void ppu_registry_reset_for_tests();
// Tests: take and give back the lock that rebuilders of the host map hold.
void ppu_registry_lock_map_rebuild_for_tests();
void ppu_registry_unlock_map_rebuild_for_tests();
// Tests: forget the indirect-call path's per-process counters, the stuck-call
// state and its switches (reset the cached reader of ps3_env.h first when the
// environment changed); the calling thread's cache, explicit target and depth
// are reset too.
void ppu_indirect_reset_for_tests();
