#pragma once
// The title patches: the frame-rate patch, the tweak file and the widescreen
// culling. Their switches (g_zfl_fps and the guarded instruction patches) are
// part of the translated-code contract (ppu_recomp.h).

#include <cstdint>

// Boot hooks, run after the ELF image is in guest memory, in this order.
void zfl_tweaks_boot();
void zfl_widecull_boot();
void zfl_fps_boot();

// Asked before an indirect call while g_zfl_fps is set: nonzero skips the call.
int zfl_fps_skip_icall(uint32_t return_address, uint64_t* r4);
// The vblank period the frame-rate patch wants, in milliseconds, else 0.
uint32_t zfl_fps_vblank_ms();

// The widescreen culling factor, fed with the window's aspect factor at every
// present; stores the title's culling factor when the patch was armed at boot.
// Returns the factor in use.
float zfl_widecull_set_k(float k);

// Start-up: installs the boot hooks and the call skip into the PPU core's hooks.
void zfl_install_hooks();
