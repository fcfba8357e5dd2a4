#pragma once
// The live-draw renderer's submission diagnostics: the report written when a
// submission step fails, and the drain of the debug layer's messages.

#include "runtime/host/gpu/gpu.h"

// After a failed submission step ("Close", "Signal", "fence wait", ...).
void ld_dump_dred(const char* step, gpu_result result);
// Prints and clears the messages the debug layer stored (with the layer on).
void ld_drain_info_queue(const char* step);
