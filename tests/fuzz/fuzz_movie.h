#pragma once
// Fuzz entries of the movie libraries' parsers, shared by the libFuzzer
// binaries and the corpus test: the PAMF reader over a file in guest memory,
// and the video decoder's sequence-header parse.

#include <cstddef>
#include <cstdint>

// Runs one input; 0 always (what libFuzzer wants).
int fuzz_pamf_reader_one(const uint8_t* data, size_t size);
int fuzz_vdec_sequence_one(const uint8_t* data, size_t size);
// Called when an oracle fails; null aborts.
extern void (*g_fuzz_movie_fail)(const char* what);
