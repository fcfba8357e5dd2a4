#pragma once
// The content hash both alternative renderers key their textures, pictures
// and pipelines with: FNV-1a 64 with its own basis, over 8-byte little-endian
// words while a whole one remains, then byte by byte.

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint64_t RSX_ALT_FNV_BASIS = 0x14650FB0739D0383ull;
inline constexpr uint64_t RSX_ALT_FNV_PRIME = 0x100000001B3ull;

inline uint64_t rsx_alt_fnv1a_bytes(const uint8_t* p, size_t n, uint64_t hash)
{
    for (size_t i = 0; i < n; ++i)
        hash = (hash ^ p[i]) * RSX_ALT_FNV_PRIME;
    return hash;
}

inline uint64_t rsx_alt_fnv1a_words(const uint8_t* p, size_t n)
{
    uint64_t hash = RSX_ALT_FNV_BASIS;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        hash = (hash ^ w) * RSX_ALT_FNV_PRIME;
    }
    return rsx_alt_fnv1a_bytes(p + i, n - i, hash);
}
