#pragma once
// The graphics runtime's switches that more than one of its files reads (and
// those other floors read too): one handle each, declared in gcm_switches.cpp.
// A file that alone reads a switch declares it in its own table.

#include "runtime/host/host_switch.h"

// Read by the alternative renderers as well.
const host_switch& gcm_switch_rsx_live_draw();
// Read by the renderer as well.
const host_switch& gcm_switch_dravelin_blinkdbg();
const host_switch& gcm_switch_rsx_live_feed_dbg();
const host_switch& gcm_switch_rsx_prof();
const host_switch& gcm_switch_rtt_dump();
// Read by several files of the graphics runtime.
const host_switch& gcm_switch_gcm_recdbg();
const host_switch& gcm_switch_gcm_word_stats();
const host_switch& gcm_switch_rsx_trace();
const host_switch& gcm_switch_tconst_fifo();
const host_switch& gcm_switch_gcm_flipcount();
const host_switch& gcm_switch_gcm_marker_dbg();
