#pragma once
// A flatter form of a translated vertex program for the compiler: the
// program-counter loop goes when every jump leads forward to a later block
// (the blocks then run once, in text order), and register arrays indexed only
// by constants become one scalar variable per element.

#include <cstddef>
#include <cstdint>

// The output buffer's size in vp_get_vs.
inline constexpr uint32_t RSX_VS_SLIM_BYTES = 278528;

struct rsx_vs_slim_result {
    bool loop_dropped;
    bool arrays_split;
    bool rewritten;   // out holds the text (else the translation stands)
};

// Rewrites text into out (capacity bytes with the zero); when nothing can be
// dropped or split, or the result would not fit, out is not the text to use.
rsx_vs_slim_result vs_slim(const char* text, char* out, size_t capacity);
