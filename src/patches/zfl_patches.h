#pragma once
// The title patches: the frame-rate patch, the tweak file and the widescreen
// culling. Their switches (g_zfl_fps and the guarded instruction patches) are
// part of the translated-code contract (ppu_recomp.h).

#include <cstdint>

// Boot hooks, run after the ELF image is in guest memory, in this order.
void zfl_tweaks_boot();
void zfl_widecull_boot();
void zfl_fps_boot();
// The tweak file's per-frame work, first in every cellPadGetData.
void zfl_tweaks_tick();

// Asked before an indirect call while g_zfl_fps is set, with the call site's
// return address: nonzero skips the call (three sites on in-between frames);
// the site 0x009D58BC runs the pacer and may clear the caller's r4.
int zfl_fps_skip_icall(uint32_t return_address, uint64_t* r4);
// The pacer, once per frame the title runs: cellPadGetData calls it first with
// its port (only port 0 counts), the skip site with 0.
void zfl_fps_poll(uint32_t port);
// After cellPadGetData wrote `record` for `port`: on in-between frames the title
// sees the record of the last logic frame again.
void zfl_fps_pad_filter(uint32_t port, uint32_t record);
// The vblank period the frame-rate patch wants, in milliseconds, else 0
// (11.11 at 90 Hz, 8.33 at 120; the normal period at 60).
double zfl_fps_vblank_ms();
// Flip requests less the interpolated frames: the frames of logic steps.
uint32_t zfl_fps_logic_flips();

// What the pacer has counted, copied under its lock.
struct zfl_fps_counts {
    uint64_t frames;    // frames drawn while interpolating
    uint64_t steps;     // of them, logic frames
    uint32_t between;   // in-between frames
    bool on;            // interpolation on
    bool hold;          // the current frame is an in-between frame
    bool slow;          // the host-clock pacer's slow-host rule is in force
};
zfl_fps_counts zfl_fps_counts_now();

// The widescreen culling factor, fed with the window's aspect factor at every
// present; stores the title's culling factor when the patch was armed at boot.
// Returns the factor in use.
float zfl_widecull_set_k(float k);

// Start-up: installs the boot hooks and the call skip into the PPU core's hooks.
void zfl_install_hooks();
