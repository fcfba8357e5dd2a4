#pragma once
// Pieces of the firmware-import dispatcher kept in files of their own: the
// reports it writes and the road to a loaded module's export.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// sys_process_exit: code, link register, stack pointer, the code-looking words
// of the caller's stack and the host back-trace.
void hle_exit_chain_report(const ppu_context* ctx);
// The save-data list calls: registers, the callbacks' code addresses and the folder name.
void hle_savedata_trace(uint32_t nid, const ppu_context* ctx);
// HLE_BT_EVERY: the thread's guest stack and indirect-branch ring.
void hle_bt_dump(ppu_context* ctx, uint32_t count, uint32_t nid);

// Serves an import from the module export whose function descriptor is at
// `opd`. False when ZARN_FORCE_HLE sends the import to the host tables instead.
bool hle_serve_from_module(uint32_t nid, ppu_context* ctx, uint32_t opd);

void hle_report_reset_for_tests();
void hle_module_reset_for_tests();
