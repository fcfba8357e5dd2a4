#pragma once
// The 64-bit hash the vertex caches and the texture cache key their contents
// with: seeded, four lanes over 32-byte stripes. Its values are its own (not
// XXH64's), and caches compare them across frames, so they never change.

#include <cstdint>

uint64_t rsx_hash64(const void* data, uint64_t length, uint64_t seed);
