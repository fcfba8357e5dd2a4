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

// The fragment programs found reading the window position while RSX_WPOS_DBG
// was set, in the order they were first built; the replay reports their draws.
inline constexpr uint32_t RSX_FP_WPOS_PROGRAMS = 64;
struct rsx_fp_wpos_list {
    uint32_t fp[RSX_FP_WPOS_PROGRAMS];
    uint32_t count;
};
const rsx_fp_wpos_list& rsx_fp_wpos_view();

// A build of key is about to start (the cache and the jobs had none).
void fp_debug_miss(const pso_key& key);
// After the fix-ups: the window-position report, the depth-compare debug view,
// the list, the dumps and the replacements FP_ONE, FP_KILL and FP_SHOW.
void fp_debug_after_fixups(char* text, uint32_t cap, uint32_t fp, const rsx_fp_guest_bytes& program, int32_t instrs);
// Last, after the cube declarations: FP_IDCOLOR, FP_TEX and FP_FORCE.
void fp_debug_last(char* text, uint32_t cap, uint32_t fp);
