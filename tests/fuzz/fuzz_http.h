#pragma once
// Fuzz entry of the HTTP client's text handling, shared by the libFuzzer
// binary and the corpus test: the first byte picks URI parsing, unescaping,
// Base64 decoding or the response head; the rest is the text.

#include <cstddef>
#include <cstdint>

// Runs one input; 0 always (what libFuzzer wants).
int fuzz_http_one(const uint8_t* data, size_t size);
// Called when an oracle fails; null aborts.
extern void (*g_fuzz_http_fail)(const char* what);
