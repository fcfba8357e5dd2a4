#pragma once
// The synchronisation methods of the 3D class that the method decoder hands on:
// SET_REFERENCE, the notify context and NOTIFY, and the 3D semaphores (context,
// offset and the two releases). Their context words live for the process, shared
// by every decoder state.

#include <cstdint>

inline constexpr uint32_t RSX_M_SET_REFERENCE = 0x50;
inline constexpr uint32_t RSX_M_NOTIFY = 0x104;
inline constexpr uint32_t RSX_M_NOTIFY_CONTEXT = 0x180;
inline constexpr uint32_t RSX_M_SEMAPHORE_CONTEXT = 0x1A4;
inline constexpr uint32_t RSX_M_SEMAPHORE_OFFSET = 0x1D6C;
inline constexpr uint32_t RSX_M_BACK_END_RELEASE = 0x1D70;
inline constexpr uint32_t RSX_M_TEXTURE_RELEASE = 0x1D74;

// The semaphore context of a label in main memory, reached through the IO map.
inline constexpr uint32_t RSX_SEMAPHORE_MAIN_MEMORY = 0xFEED0001;

// Carries out one of the methods above.
void rsx_sync_method(uint32_t method, uint32_t data);
// The contexts, the offset, the last reference and the log counts back to a
// fresh process.
void rsx_sync_reset_for_tests();
