#pragma once
// cellSaveData: the title loads and saves through its callbacks, all on the
// calling guest thread and before the request returns; no dialog is shown.
// The list and fixed forms list the save folders under the save root and let
// the title pick one, the auto and user forms name it; then one run describes
// the folder (funcStat), writes PARAM.SFO and performs the title's file
// operations (funcFile). Every name that becomes a host path is one checked
// path component, every file is written through a temporary file that is
// flushed and renamed over the old one, and a request made while another is
// in progress (from a callback, or another thread) is refused as busy. Once the
// process has begun to end, no new run starts.
//
// Answers: 0, 0x8002B401 a callback reported an error, 0x8002B402 a file
// access failed, 0x8002B403 internal failure, 0x8002B404 bad parameter,
// 0x8002B408 busy, 0x8002B40B no data.

#include "runtime/host/host_switch.h"
#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

#define CELL_SAVEDATA_HANDLER(name)                                                                                \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,      \
                  uint64_t r10)

// version, setList, setBuf, funcList, funcStat, funcFile, container, userdata
CELL_SAVEDATA_HANDLER(cellSaveDataListSave2);
CELL_SAVEDATA_HANDLER(cellSaveDataListLoad2);
// the same, userdata 0
CELL_SAVEDATA_HANDLER(cellSaveDataListSave);
CELL_SAVEDATA_HANDLER(cellSaveDataListLoad);
// version, setList, setBuf, funcFixed, funcStat, funcFile, container, userdata
CELL_SAVEDATA_HANDLER(cellSaveDataFixedSave2);
CELL_SAVEDATA_HANDLER(cellSaveDataFixedLoad2);
CELL_SAVEDATA_HANDLER(cellSaveDataFixedSave);
CELL_SAVEDATA_HANDLER(cellSaveDataFixedLoad);
// version, dirName, errDialog, setBuf, funcStat, funcFile, container, userdata
CELL_SAVEDATA_HANDLER(cellSaveDataAutoSave2);
CELL_SAVEDATA_HANDLER(cellSaveDataAutoSave);
CELL_SAVEDATA_HANDLER(cellSaveDataAutoLoad2);
CELL_SAVEDATA_HANDLER(cellSaveDataAutoLoad);
// container / (ignored), dirName, container: nothing is deleted
CELL_SAVEDATA_HANDLER(cellSaveDataDelete2);
CELL_SAVEDATA_HANDLER(cellSaveDataDelete);
// base, size
CELL_SAVEDATA_HANDLER(cellSaveData_set_scratch_region_plain);
// Registers the context handlers; answers 0.
CELL_SAVEDATA_HANDLER(cellSaveData_register_ctx_handlers_plain);
// The plain rows of the three forms with a ninth argument, reached only when
// their context handlers are not registered: the userdata is 0.
CELL_SAVEDATA_HANDLER(cellSaveDataListAutoLoad_plain);
CELL_SAVEDATA_HANDLER(cellSaveDataUserAutoSave_plain);
CELL_SAVEDATA_HANDLER(cellSaveDataUserAutoLoad_plain);

// Context handlers (the ninth argument, the userdata, on the guest stack).
void ps3_savedata_list_auto_load(ppu_context* ctx);
void ps3_savedata_user_auto_save(ppu_context* ctx);
void ps3_savedata_user_auto_load(ppu_context* ctx);

// Register the save-data context handlers.
void cellSaveData_register_ctx_handlers();

// Moves the scratch region: base non-zero and 16-aligned, size at least
// 0x20000, base + size below 2^32; else 0x8002B404.
int32_t cellSaveData_set_scratch_region(uint32_t base, uint32_t size);

// Runs in progress.
uint32_t ps3_savedata_busy();
// From now on every new run is refused as busy (the process is ending).
void ps3_savedata_refuse_new_runs();
// Refuses new runs, then waits in 50 ms steps, at most `max_steps`, until no
// run other than one of the calling thread is in progress. Answers the
// milliseconds waited; *gave_up (when given) tells whether a run was still
// going at the end.
uint32_t ps3_savedata_end_runs(uint32_t max_steps, bool* gave_up);
// The process is about to end on this thread (the title's process exit, the
// exit to the shelf): refuses new runs and waits up to 10 seconds for those
// of other threads, with a line naming `who` when it had to wait.
void ps3_savedata_before_exit(const char* who);

// PS3_GAMEDATA_ROOT, the host folder that stands for the console's root in the
// save-data paths; the launcher reads it too.
const host_switch& sysutil_switch_ps3_gamedata_root();
