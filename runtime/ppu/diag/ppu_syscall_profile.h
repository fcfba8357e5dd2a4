#pragma once
// The block profile of kernel calls (PS3_SCBLOCK_PROF): every dispatch is
// timed in milliseconds; a call longer than 149 ms (an event-queue receive,
// 130, from 8 ms) writes a "[BLOCK]" line naming its translated caller, up to
// the switch's count (40 by default) and only once PS3_SCBLOCK_FROM seconds
// have passed since the first profiled call; every 2 s a "[BLOCKSUM]" line is
// written for each number that blocked 300 ms or more in that window.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// Runs the table's handler of `num` (lv2_dispatch_syscall) timed; its answer.
// host_ret is the front end's return address, lr the caller's link register.
int ppu_sc_profiled_dispatch(uint32_t num, ppu_context* ctx, uintptr_t host_ret, uint32_t lr);
// Decides PS3_SCBLOCK_PROF and PS3_SCBLOCK_FROM; whether the profile is on.
bool ppu_sc_profile_on();
