#pragma once
// System-utility, real-time clock and motion-controller services used before
// their libraries are built (see pending.cpp). Each stand-in logs its name once,
// records its arguments and answers 0.

#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_recomp.h"

#include <atomic>
#include <cstdint>

// Adds `microseconds` to the big-endian tick at `src` and stores the sum at `dst`.
int32_t cellRtcTickAddMicroseconds(uint32_t dst, uint32_t src, int64_t microseconds);
// Prepares the camera for the motion controller.
int32_t cellGemPrepareCamera(uint32_t max_exposure, float image_quality);
// Forces the colour of controller `num`'s sphere.
int32_t cellGemForceRGB(uint32_t num, float red, float green, float blue);

// The context handler of cellSaveDataListAutoLoad. Stand-in: r3 = 0.
void ps3_savedata_list_auto_load(ppu_context* ctx);

// The last call of the stand-ins above (ps3_savedata_list_auto_load records the
// context's address as its one argument).
extern hle_pending_args g_sysutil_pending_last;

// --- Registrars called by the title port's sysPrxForUser registration ---
// Register the save-data and video-out context handlers. Stand-ins: register
// nothing, counted.
void cellSaveData_register_ctx_handlers();
void avconf_register_ctx();
extern std::atomic<uint32_t> g_sysutil_pending_registrars;
