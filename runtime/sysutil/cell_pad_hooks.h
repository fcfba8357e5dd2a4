#pragma once
// What cellPadGetData, the title's per-frame heartbeat, calls in the title
// patches, installed at start-up (the patches sit above every firmware
// library). Empty entries do nothing.

#include <cstdint>

struct cell_pad_hooks {
    // First thing in every cellPadGetData, before its checks: the tweak
    // file's tick, then the frame-rate pacer with the port asked for.
    void (*tweak_tick)();
    void (*pace)(uint32_t port);
    // After cellPadGetData wrote the record of `port` at `record`.
    void (*filter)(uint32_t port, uint32_t record);
    // Flip requests less the interpolated frames, the clock of scripted input.
    uint32_t (*logic_flips)();
};
// Installs the patches' entries (start-up; tests put their own in and back).
void cell_pad_set_hooks(const cell_pad_hooks& hooks);
// The entries installed now.
cell_pad_hooks cell_pad_installed_hooks();
