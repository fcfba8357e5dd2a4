#pragma once
// Shared by the files of the system-call front end (dispatch, console write)
// and the diagnostics that watch it: the front end's switches, read once, and
// the per-process message limits.

#include <atomic>
#include <cstdint>

struct ppu_sc_switches {
    std::atomic<int32_t> decided;
    bool no_dedupe;          // TTY_NO_DEDUPE
    const char* tty_bt;      // TTY_BT; null when unset or empty
    bool tty_watch;          // VESK_TTYWATCH
};
extern ppu_sc_switches g_ppu_sc_switches;

// Reads the switches from the cached environment (once; concurrent first calls wait).
void ppu_sc_switches_decide();

inline const ppu_sc_switches& ppu_sc_switches_read()
{
    if (!g_ppu_sc_switches.decided.load(std::memory_order_acquire)) [[unlikely]]
        ppu_sc_switches_decide();
    return g_ppu_sc_switches;
}
