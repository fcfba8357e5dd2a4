#pragma once
// Shared by the files of the system-call front end (dispatch, console write,
// block profile, caller lines): the diagnostic switches, read once, and the
// per-process message limits.

#include <atomic>
#include <cstdint>

enum : int32_t { PPU_SC_TRACE_OFF = 0, PPU_SC_TRACE_ALL = 1, PPU_SC_TRACE_FAIL = 2 };

struct ppu_sc_switches {
    std::atomic<int32_t> decided;
    bool no_dedupe;          // TTY_NO_DEDUPE
    const char* tty_bt;      // TTY_BT; null when unset or empty
    bool tty_watch;          // VESK_TTYWATCH
    int32_t trace;           // PS3_SCTRACE
    bool trace_tid;          // PS3_SCTRACE_TID
    bool enter;              // PS3_SCENTER
    bool block_prof;         // PS3_SCBLOCK_PROF
    uint32_t block_max;
    uint64_t block_from_ms;  // PS3_SCBLOCK_FROM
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

// Whether a message of which at most `n` are written per process may be
// written now (counted in `c`; not exact under concurrent calls).
inline bool ppu_sc_first_n(std::atomic<uint32_t>& c, uint32_t n)
{
    return c.load(std::memory_order_relaxed) < n && c.fetch_add(1, std::memory_order_relaxed) < n;
}
