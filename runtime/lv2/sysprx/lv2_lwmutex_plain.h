#pragma once
// The plain handlers of the lightweight mutex and condition NIDs (r3..r10 in,
// result out): slot-based, one host critical section per mutex slot and one host
// condition per condition slot. They serve only while no context row has the NID.

#include <cstdint>

inline constexpr uint32_t LWM_PLAIN_SLOTS = 256;

uint64_t sys_lwmutex_create_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
uint64_t sys_lwmutex_destroy_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t r9, uint64_t r10);
uint64_t sys_lwmutex_lock_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                uint64_t r9, uint64_t r10);
uint64_t sys_lwmutex_trylock_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                   uint64_t r9, uint64_t r10);
uint64_t sys_lwmutex_unlock_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
uint64_t sys_lwcond_create_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                 uint64_t r9, uint64_t r10);
uint64_t sys_lwcond_destroy_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                  uint64_t r9, uint64_t r10);
uint64_t sys_lwcond_signal_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                 uint64_t r9, uint64_t r10);
uint64_t sys_lwcond_signal_all_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                                     uint64_t r9, uint64_t r10);
uint64_t sys_lwcond_wait_plain(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);

// Frees every plain mutex slot (its host lock included) and rewinds their cursor.
uint64_t sys_lwmutex_reset_all(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8,
                               uint64_t r9, uint64_t r10);
