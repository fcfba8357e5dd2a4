#pragma once
// The texture pack loaders' fuzz entries (the inflater, the DDS and the PNG
// readers), shared by the libFuzzer binaries and the corpus test that runs
// every seed through them under g++.

#include <cstddef>
#include <cstdint>

// Each runs one input; 0 always (what libFuzzer wants).
int fuzz_trp_inflate_one(const uint8_t* data, size_t size);
int fuzz_trp_dds_one(const uint8_t* data, size_t size);
int fuzz_trp_png_one(const uint8_t* data, size_t size);
// Called when an oracle fails; null aborts.
extern void (*g_fuzz_tex_pack_fail)(const char* what);
