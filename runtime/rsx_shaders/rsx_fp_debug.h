#pragma once
// The fragment pipeline build's diagnostics and debugging switches: reports of
// why a program is built again (HASHDBG, PSOMISSDBG, CUBEKEYDBG), of window
// position reads (RSX_WPOS_DBG), build lists and text dumps (FP_LIST, FP_DUMP,
// FP_PICK), and replacements of a program's output (FP_ONE, FP_KILL, FP_SHOW,
// FP_IDCOLOR, FP_TEX, FP_FORCE). Every replacement is made only when the edited
// text still fits its buffer. Frame-clock thread only.

#include "runtime/rsx_shaders/rsx_fp_format.h"
#include "runtime/rsx_shaders/rsx_pso_key.h"

#include <cstdint>

// A build of key is about to start (the cache and the jobs had none).
void fp_debug_miss(const pso_key& key);
// After the fix-ups: the window-position report, the depth-compare debug view,
// the list, the dumps and the replacements FP_ONE, FP_KILL and FP_SHOW.
void fp_debug_after_fixups(char* text, uint32_t cap, uint32_t fp, const rsx_fp_guest_bytes& program, int32_t instrs);
// Last, after the cube declarations: FP_IDCOLOR, FP_TEX and FP_FORCE.
void fp_debug_last(char* text, uint32_t cap, uint32_t fp);
