#pragma once
// The peripheral imports: firmware functions of the HTTP, NP, font, motion
// controller, camera, crash-dump, real-time clock and address-conversion
// libraries, registered by name right after the generated table. Most are plain
// rows; twelve are context adapters that unpack what a plain handler cannot
// receive: single-precision floats in f1.., integer arguments behind them, a
// renderer handle read from guest memory, a week count turned into microseconds.

#include "runtime/ppu/ppu_recomp.h"

// Start-up step after ppu_hle_init, on the main thread.
void ps3_register_peripheral_imports();

// cellRtcTickAddWeeks: r3 destination tick, r4 source tick, r5 weeks (signed
// 32-bit). Both ticks must be 8 committed bytes (writable / readable), else r3 =
// 0x80010602 sign-extended.
void hle_rtc_tick_add_weeks(ppu_context* ctx);
