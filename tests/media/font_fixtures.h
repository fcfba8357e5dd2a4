#pragma once
// Font fixtures: the build's DejaVu copies (its dev_flash), read whole, and
// the few TrueType fields the tests read or damage themselves.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef TOVARIN_BIN_DIR
#error "font fixtures need the build's bin folder"
#endif

inline std::string font_fixture_path(const char* file = "SCE-PS3-RD-R-LATIN.TTF")
{
    return std::string(TOVARIN_BIN_DIR) + "/dev_flash/data/font/" + file;
}

inline std::vector<uint8_t> font_fixture_bytes(const char* file = "SCE-PS3-RD-R-LATIN.TTF")
{
    std::ifstream in(font_fixture_path(file), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint16_t font_u16(const std::vector<uint8_t>& b, uint32_t at)
{
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

inline int16_t font_s16(const std::vector<uint8_t>& b, uint32_t at)
{
    return static_cast<int16_t>(font_u16(b, at));
}

inline uint32_t font_u32(const std::vector<uint8_t>& b, uint32_t at)
{
    return static_cast<uint32_t>(font_u16(b, at)) << 16 | font_u16(b, at + 2);
}

inline void font_put_u16(std::vector<uint8_t>& b, uint32_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

inline void font_put_u32(std::vector<uint8_t>& b, uint32_t at, uint32_t v)
{
    font_put_u16(b, at, static_cast<uint16_t>(v >> 16));
    font_put_u16(b, at + 2, static_cast<uint16_t>(v));
}

// The directory entry of a table (its offset at +8, length at +12), 0 when absent.
inline uint32_t font_dir_entry(const std::vector<uint8_t>& b, const char* tag)
{
    const uint32_t n = font_u16(b, 4);
    for (uint32_t i = 0; i < n; ++i)
        if (std::memcmp(&b[12 + 16 * i], tag, 4) == 0)
            return 12 + 16 * i;
    return 0;
}

inline uint32_t font_table(const std::vector<uint8_t>& b, const char* tag)
{
    const uint32_t e = font_dir_entry(b, tag);
    return e ? font_u32(b, e + 8) : 0;
}

// The glyf offset and length of a glyph, from loca.
inline void font_glyph_span(const std::vector<uint8_t>& b, uint32_t glyph, uint32_t* off, uint32_t* len)
{
    const uint32_t loca = font_table(b, "loca"), glyf = font_table(b, "glyf");
    const bool long_offsets = font_u16(b, font_table(b, "head") + 50) != 0;
    const uint32_t a = long_offsets ? font_u32(b, loca + 4 * glyph) : 2u * font_u16(b, loca + 2 * glyph);
    const uint32_t z = long_offsets ? font_u32(b, loca + 4 * glyph + 4) : 2u * font_u16(b, loca + 2 * glyph + 2);
    *off = glyf + a;
    *len = z - a;
}

// Points the loca entry after a glyph at `end` (bytes from glyf's start).
inline void font_set_glyph_end(std::vector<uint8_t>& b, uint32_t glyph, uint32_t end)
{
    const uint32_t loca = font_table(b, "loca");
    if (font_u16(b, font_table(b, "head") + 50) != 0)
        font_put_u32(b, loca + 4 * glyph + 4, end);
    else
        font_put_u16(b, loca + 2 * glyph + 2, static_cast<uint16_t>(end / 2));
}
