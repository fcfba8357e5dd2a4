#pragma once
// Fuzz entry of Matching2's answer and push handlers, shared by the libFuzzer
// binary and the corpus test: the input is what the service sends a context.

#include <cstddef>
#include <cstdint>

// Runs one input; 0 always (what libFuzzer wants).
int fuzz_np_matching2_one(const uint8_t* data, size_t size);
// Called when an oracle fails; null aborts.
extern void (*g_fuzz_np_matching2_fail)(const char* what);
