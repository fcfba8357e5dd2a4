#pragma once
// Guest-memory fixture: the process reserves the guest space once; every test
// starts and ends with the whole runtime reset (tests/kit/runtime_reset.h), so
// all guest memory reads zero again and the accessor switches and coherence
// state are as a fresh run has them.

#include "runtime/vm/vm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

// Reserves the guest space once per process (idempotent); false on failure.
bool kit_guest_memory_ensure();
// Drops every page of guest memory (reads zero again), empties the environment
// cache and resets guest memory's floor (watch windows, switches, the coherence
// bitmap, the memory diagnostics); the guest-memory step of
// runtime_reset_for_tests, for tests that start guest memory over within a step.
void kit_guest_memory_clear();

class GuestMemoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Raw big-endian helpers that bypass the accessors.
    static void poke_be32(uint32_t ea, uint32_t v)
    {
        v = __builtin_bswap32(v);
        std::memcpy(vm_base + ea, &v, 4);
    }
    static uint32_t peek_be32(uint32_t ea)
    {
        uint32_t v;
        std::memcpy(&v, vm_base + ea, 4);
        return __builtin_bswap32(v);
    }
    static void poke_be64(uint32_t ea, uint64_t v)
    {
        v = __builtin_bswap64(v);
        std::memcpy(vm_base + ea, &v, 8);
    }
    static uint64_t peek_be64(uint32_t ea)
    {
        uint64_t v;
        std::memcpy(&v, vm_base + ea, 8);
        return __builtin_bswap64(v);
    }
    static void poke_bytes(uint32_t ea, const void* p, size_t n) { std::memcpy(vm_base + ea, p, n); }
};
