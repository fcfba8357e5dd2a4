#pragma once
// Bounds for TrueType data that stb_truetype will read. stb trusts every
// offset and count in a font; these checks walk the same fields stb walks, with
// the buffer's size, so that a font or glyph they accept cannot make stb read
// outside the buffer (or assert, or recurse without end). A font that fails
// is "not valid"; a glyph that fails is drawn as if it had no outline.

#include <cstddef>
#include <cstdint>

// What the checks found, as offsets from the start of the data.
struct font_tables {
    uint32_t start = 0;        // the font's table directory
    uint32_t head = 0;
    uint32_t hhea = 0;
    uint32_t hmtx = 0;
    uint32_t loca = 0;
    uint32_t glyf = 0;
    uint32_t glyf_len = 0;
    uint32_t index_map = 0;    // the cmap subtable stb will use
    uint32_t num_glyphs = 0;
    uint32_t num_hmetrics = 0;
    uint32_t loc_format = 0;   // 0 short offsets, 1 long
    int32_t ascender = 0;
    int32_t descender = 0;
    int32_t line_gap = 0;
};

// The offset of sub-font `index` (a single font or a collection), -1 when the
// data has no such font or its header runs past `size`.
int64_t font_offset_for_index(const uint8_t* data, size_t size, uint32_t index);

// Checks the table directory at `start` and every table stb_truetype's set-up,
// glyph lookup, metrics and boxes read (head, hhea, maxp, hmtx against
// numberOfHMetrics, loca, the chosen cmap subtable); a font with outlines in a
// table other than glyf is refused. True with *out filled when stb may be
// given this font; ascender - descender is positive then.
bool font_tables_check(const uint8_t* data, size_t size, uint32_t start, font_tables* out);

// The glyf range of a glyph: true with its offset and length when its loca
// entries lie in order inside glyf (length 0 for an empty glyph); a glyph
// with bytes has at least its 10-byte header.
bool font_glyph_range(const uint8_t* data, const font_tables& t, uint32_t glyph, uint32_t* off, uint32_t* len);

// Whether stb_truetype may build the outline of a glyph: its points, flags and
// coordinates inside its range, components inside theirs at a depth of at
// most 8 and 256 components in all, every coordinate the composition makes
// inside 16 bits.
bool font_glyph_outline_ok(const uint8_t* data, const font_tables& t, uint32_t glyph);
