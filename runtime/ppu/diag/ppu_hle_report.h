#pragma once
// Reports of the firmware-import dispatcher, written from its observation
// points: the exit chain of sys_process_exit, the save-data trace, the periodic
// top report (PS3_HLE_TOP) and the HLE_BT_EVERY dumps.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

struct ppu_observers;

// sys_process_exit: code, link register, stack pointer, the code-looking words
// of the caller's stack and the host back-trace.
void hle_exit_chain_report(const ppu_context* ctx);
// The save-data list calls: registers, the callbacks' code addresses and the folder name.
void hle_savedata_trace(uint32_t nid, const ppu_context* ctx);
// HLE_BT_EVERY: the thread's guest stack and indirect-branch ring.
void hle_bt_dump(ppu_context* ctx, uint32_t count, uint32_t nid);
// Counts one plain-handler call for the periodic report of PS3_HLE_TOP (every
// `seconds` seconds the ten most called imports are printed).
void hle_top_note(uint32_t nid, const char* name, const ppu_context* ctx, long seconds);

// Attaches the reports to the import observation points: the exit chain and
// the save-data trace always, the dumps and the top report while their
// switches are on.
void hle_report_attach(ppu_observers& obs);
