// The PPU core's hooks: the table the upper floors fill (what the core installs
// into the guest-memory floor below it is in ppu_hooks_install.cpp).
#include "runtime/ppu/ppu_hooks.h"

#include "runtime/host/host_state.h"

#include <atomic>

ppu_upper_hooks g_ppu_hooks{};

// The title patches' switches that translated code and the indirect-call path read.
std::atomic<int32_t> g_zfl_fps{0};
std::atomic<int32_t> g_zfl_tw_insn_0001C0C8{0};
std::atomic<int32_t> g_zfl_tw_insn_0001C4C8{0};

HOST_STATE_NONE(ppu_hooks, "hook tables and the title patches' switches, wired once at start-up");
