#pragma once
// Fuzz entries of the media libraries' header parsers, shared by the libFuzzer
// binaries and the corpus test that runs every seed through them under g++:
// the ATRAC3plus track's RIFF parse and the audio decoder's AC-3 header check.

#include <cstddef>
#include <cstdint>

// Runs one input; 0 always (what libFuzzer wants).
int fuzz_atrac_riff_one(const uint8_t* data, size_t size);
int fuzz_adec_ac3_one(const uint8_t* data, size_t size);
// Called when an oracle fails; null aborts.
extern void (*g_fuzz_media_fail)(const char* what);
