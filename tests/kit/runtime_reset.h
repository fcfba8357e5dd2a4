#pragma once
// One reset of every subsystem's process-wide state, through the lifecycle
// register (runtime/host/host_state.h): every unit's stop, then every unit's
// reset, floors top down, so that a test starts as in a fresh process: no guest
// threads, empty kernel, library and file tables, an empty PPU registry and
// empty firmware tables, diagnostics undecided, guest memory reading zero, and
// the environment read anew. What a suite installs itself stays installed:
// the system-call table (g_lv2_syscalls), the guest caller
// (g_ps3_guest_caller, see fake_guest_caller.h), the clock source
// (fake_clock.h), the random source, the thread entry trampoline, the sleep
// hooks and ppu_vfs_root. The PPU thread table's stop waits for the guest
// threads first; no other thread may run guest code or read switches meanwhile.
//
// GuestMemoryTest calls it in SetUp and TearDown; other fixtures call it in
// theirs.

void runtime_reset_for_tests();

#include <gtest/gtest.h>

// A fixture for suites without guest memory: the runtime is reset around each test.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_reset_for_tests(); }
    void TearDown() override { runtime_reset_for_tests(); }
};
