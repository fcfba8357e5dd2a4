#pragma once
// The title patches' hooks and switches that the PPU core reads. The patches are
// not built yet: every switch answers "off" and every hook does nothing.

#include <cstdint>

extern int32_t g_zfl_fps;                 // nonzero while the frame-rate patch is on
extern int32_t g_zfl_tw_insn_0001C0C8;    // guarded instruction patches of the tweak file
extern int32_t g_zfl_tw_insn_0001C4C8;

// Boot hooks, run by the ELF loader after the image is in guest memory, in this order.
void zfl_tweaks_boot();
void zfl_widecull_boot();
void zfl_fps_boot();

// Asked before an indirect call while g_zfl_fps is set: nonzero skips the call.
int zfl_fps_skip_icall(uint32_t return_address, uint64_t* r4);
// The vblank period the frame-rate patch wants, in milliseconds, else 0.
uint32_t zfl_fps_vblank_ms();
