#pragma once
// The definition head of the offline NP libraries' plain handlers: every
// handler takes r3..r10 and reads the ones its entry point has.

#include <cstdint>

#define NP_OFFLINE_DEFINE(name)                                                                                      \
    uint64_t name([[maybe_unused]] uint64_t r3, [[maybe_unused]] uint64_t r4, [[maybe_unused]] uint64_t r5,        \
                  [[maybe_unused]] uint64_t r6, [[maybe_unused]] uint64_t r7, [[maybe_unused]] uint64_t r8,        \
                  [[maybe_unused]] uint64_t r9, [[maybe_unused]] uint64_t r10)
