#pragma once
// The task read-only-area pattern reader's fuzz entry, shared by the libFuzzer
// binary and the corpus test that runs every seed through it under g++.

#include <cstddef>
#include <cstdint>

// Runs one input; 0 always (what libFuzzer wants).
int fuzz_task_pattern_one(const uint8_t* data, size_t size);
// Called when an oracle fails; null aborts.
extern void (*g_fuzz_task_pattern_fail)(const char* what);
