#pragma once
// Save data and video-out settings: the context handlers the title port's
// sysPrxForUser registration asks for.

#include "runtime/ppu/ppu_recomp.h"

// The context handler of cellSaveDataListAutoLoad.
void ps3_savedata_list_auto_load(ppu_context* ctx);

// Register the save-data and the video-out context handlers.
void cellSaveData_register_ctx_handlers();
void avconf_register_ctx();
