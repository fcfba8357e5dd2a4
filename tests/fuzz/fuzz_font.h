#pragma once
// Fuzz entry of the font library, shared by the libFuzzer binary and the
// corpus test: the input is a font file held in guest memory.

#include <cstddef>
#include <cstdint>

// Runs one input; 0 always (what libFuzzer wants).
int fuzz_font_one(const uint8_t* data, size_t size);
// Called when an oracle fails; null aborts.
extern void (*g_fuzz_font_fail)(const char* what);
