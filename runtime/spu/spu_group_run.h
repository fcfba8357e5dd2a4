#pragma once
// SPU thread group execution: start, terminate and join (system calls 173,
// 177 and 178). Each started SPU thread runs on a host thread of its own, as
// translated code when its entry has a translation, else through a fallback.

#include "runtime/host/host_switch.h"
#include "runtime/ppu/ppu_kernel_abi.h"

#include <cstdint>

int64_t sys_spu_thread_group_start_handler(ppu_context* ctx);       // 173
int64_t sys_spu_thread_group_terminate_handler(ppu_context* ctx);   // 177
int64_t sys_spu_thread_group_join_handler(ppu_context* ctx);        // 178

inline constexpr uint32_t LV2_ESTAT = 0x8001000F;   // a thread of the group still runs

// The host stand-in of the SPURS kernel (ZARN_SPURSKERNEL): the result of
// g_zarn_spurs_kernel_run when something installed it, else it sleeps 60 s
// and answers 0. As a fallback function its data is not read.
uint32_t zarn_hle_spurs_kernel(uint32_t tid, uint32_t arg_ea);
uint32_t zarn_hle_spurs_kernel_fallback(uint32_t tid, uint32_t arg_ea, uint32_t reserved, uint64_t data);
// Null until a SPURS kernel runner is installed.
extern uint32_t (*g_zarn_spurs_kernel_run)(uint32_t tid, uint32_t arg_ea);

// RD_SPU_INTERP, read by the group start and the interpreted threads' re-runs.
const host_switch& spu_group_switch_rd_spu_interp();
