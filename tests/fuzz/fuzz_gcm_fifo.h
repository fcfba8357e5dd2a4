#pragma once
// The FIFO walker's fuzz entry, shared by the libFuzzer binary and the corpus
// test that runs every seed through it under g++.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Called when an oracle fails; null aborts (what libFuzzer wants).
extern void (*g_fuzz_gcm_fifo_fail)(const char* what);
