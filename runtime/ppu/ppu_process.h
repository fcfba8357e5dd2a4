#pragma once
// Process-wide values that the launcher sets at start-up and the runtime reads.

#include <atomic>
#include <cstdint>

// Host folder of the guest file system's root (the resolved game root); set
// before the title runs, lives for the whole run.
extern const char* ppu_vfs_root;

// The primary thread's guest stack.
extern uint32_t g_ppu_main_stack_addr;
extern uint32_t g_ppu_main_stack_size;

// Written by sys_process_exit; the launcher's exit code after the entry returns.
extern std::atomic<int32_t> g_sys_process_exit_called;
extern std::atomic<int32_t> g_sys_process_exit_code;

// Calls a guest function descriptor with eight arguments on the current host
// thread and returns r3; null until the launcher installs it.
using ps3_guest_caller_fn = uint64_t (*)(uint32_t opd, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3,
                                         uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7);
extern ps3_guest_caller_fn g_ps3_guest_caller;
