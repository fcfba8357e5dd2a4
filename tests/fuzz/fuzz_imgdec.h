#pragma once
// Fuzz entries of the picture decoders, shared by the libFuzzer binaries and
// the corpus test: the input is a picture held in a guest buffer.

#include <cstddef>
#include <cstdint>

// Runs one input; 0 always (what libFuzzer wants).
int fuzz_gif_dec_one(const uint8_t* data, size_t size);
int fuzz_jpg_dec_one(const uint8_t* data, size_t size);
int fuzz_png_dec_one(const uint8_t* data, size_t size);
// Called when an oracle fails; null aborts.
extern void (*g_fuzz_imgdec_fail)(const char* what);
