#pragma once
// The sample's texture pack: three key-named images for the textures scene
// (samples/sample_title.h), which the generator writes beside the game folder
// (kSamplePackDir) for TEX_REPLACE:
// - "<key>_checker_2x.png": the swizzled 64x64 checker at twice its size, a
//   checker of 16-texel squares in new colours;
// - "<key>_dxt1_mips.dds": BC1 for the 8x8 DXT1 texture at 16x16 with three
//   levels, each level one colour of its own;
// - "<key>_strip_square.png": a 64x64 picture for the 64x8 R5G6B5 strip,
//   refused since its aspect is not the strip's.
// A key is XXH64 of the texture's level-0 bytes as they lie in guest memory
// (rows x pitch; block rows for DXT), seeded with height ^ (width << 28) ^
// (format byte << 56). The tests read the same builders.
#include "samples/sample_title.h"

#include <xxhash.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The pack's folder beside the game folder.
inline constexpr const char* kSamplePackDir = "sample_pack";

// A texture of the textures scene by where its level 0 lies in the file.
struct sample_pack_texture {
    uint32_t at;       // byte offset in the texture file
    uint32_t bytes;    // its level 0's bytes
    uint32_t width, height;
    uint32_t format;   // the format byte the scene's sampler block gives
};
inline constexpr sample_pack_texture kSamplePackChecker = {kSampleTexCheckerAt, 64 * 64 * 4, 64, 64, 0x85};
inline constexpr sample_pack_texture kSamplePackDxt1 = {kSampleTexDxt1At, 2 * 2 * 8, 8, 8, 0x86};
inline constexpr sample_pack_texture kSamplePackStrip = {kSampleTexStripAt, 8 * kSampleTexStripPitch, 64, 8, 0xA4};

inline uint64_t sample_pack_key(const std::vector<uint8_t>& file, const sample_pack_texture& t)
{
    const uint64_t seed = uint64_t(t.height) ^ uint64_t(t.width) << 28 ^ uint64_t(t.format) << 56;
    return XXH64(file.data() + t.at, t.bytes, seed);
}

inline std::string sample_pack_name(uint64_t key, const char* rest)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(key));
    return std::string(hex) + rest;
}
inline constexpr const char* kSamplePackCheckerRest = "_checker_2x.png";
inline constexpr const char* kSamplePackDxt1Rest = "_dxt1_mips.dds";
inline constexpr const char* kSamplePackStripRest = "_strip_square.png";

// The checker's replacement: 128x128 RGBA8 rows, squares of 16 texels.
inline constexpr uint32_t kSamplePackCheckerSide = 128;
inline constexpr uint32_t kSamplePackCheckerColors[2] = {0xFF20D0C0, 0xFF301040};   // A8R8G8B8
// The strip's refused picture: 64x64.
inline constexpr uint32_t kSamplePackStripSide = 64;
inline constexpr uint32_t kSamplePackStripColor = 0xFFFFFFFF;
// The DXT1 replacement's levels: 16x16, 8x8 and 4x4, one R5G6B5 colour each.
inline constexpr uint32_t kSamplePackDxt1Side = 16;
inline constexpr uint32_t kSamplePackDxt1Levels = 3;
inline constexpr uint16_t kSamplePackDxt1Colors[kSamplePackDxt1Levels] = {0xFD20, 0x801F, 0xFFFF};

inline void sample_pack_put_rgba(std::vector<uint8_t>& px, uint32_t i, uint32_t argb)
{
    px[4 * i] = uint8_t(argb >> 16), px[4 * i + 1] = uint8_t(argb >> 8), px[4 * i + 2] = uint8_t(argb);
    px[4 * i + 3] = uint8_t(argb >> 24);
}

// R, G, B, A rows of a side x side picture.
inline std::vector<uint8_t> sample_pack_checker_rgba()
{
    const uint32_t n = kSamplePackCheckerSide;
    std::vector<uint8_t> px(size_t(n) * n * 4);
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
            sample_pack_put_rgba(px, y * n + x, kSamplePackCheckerColors[(x / 16 + y / 16) % 2]);
    return px;
}

inline std::vector<uint8_t> sample_pack_strip_rgba()
{
    const uint32_t n = kSamplePackStripSide;
    std::vector<uint8_t> px(size_t(n) * n * 4);
    for (uint32_t i = 0; i < n * n; ++i)
        sample_pack_put_rgba(px, i, kSamplePackStripColor);
    return px;
}

// The DDS file: the 128-byte header with the DXT1 code and three levels of
// blocks whose two colours are the level's (every index 0).
inline std::vector<uint8_t> sample_pack_dxt1_dds()
{
    std::vector<uint8_t> f(128, 0);
    auto put32 = [&](uint32_t at, uint32_t v) {
        for (uint32_t b = 0; b < 4; ++b)
            f[at + b] = uint8_t(v >> (8 * b));
    };
    const uint32_t side = kSamplePackDxt1Side;
    f[0] = 'D', f[1] = 'D', f[2] = 'S', f[3] = ' ';
    put32(4, 124);
    put32(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);   // caps, height, width, format, mips, linear size
    put32(12, side);
    put32(16, side);
    put32(20, (side / 4) * (side / 4) * 8);
    put32(28, kSamplePackDxt1Levels);
    put32(76, 32);
    put32(80, 0x4);   // a four-character code
    f[84] = 'D', f[85] = 'X', f[86] = 'T', f[87] = '1';
    put32(108, 0x1000 | 0x400000 | 0x8);   // texture, mipmap, complex
    for (uint32_t k = 0; k < kSamplePackDxt1Levels; ++k) {
        const uint32_t blocks = ((side >> k) / 4) * ((side >> k) / 4);
        const uint16_t c = kSamplePackDxt1Colors[k];
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint8_t block[8] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0};
            f.insert(f.end(), block, block + 8);
        }
    }
    return f;
}
