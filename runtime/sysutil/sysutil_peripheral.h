#pragma once
// The system utilities' peripheral imports (motion controller, camera, real-time
// clock) and their context adapters.

#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/ppu/ppu_recomp.h"

ppu_hle_table sysutil_peripheral_table();

// cellRtcTickAddWeeks: r3 destination tick, r4 source tick, r5 weeks (signed
// 32-bit). Both ticks must be 8 committed bytes (writable / readable), else r3 =
// 0x80010602 sign-extended.
void hle_rtc_tick_add_weeks(ppu_context* ctx);
