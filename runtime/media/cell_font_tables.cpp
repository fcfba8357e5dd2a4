// Each check below mirrors what stb_truetype (1.26) reads in the matching
// place: the same first-match table search, the same cmap record choice (the
// last usable record wins), the same binary-search walk of a format-4 cmap,
// the same flag and coordinate decoding of a simple glyph and the same
// component walk of a composite one. Offsets are summed in 64 bits and
// compared with the buffer's size.
#include "runtime/media/cell_font_tables.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Font files are big-endian. The bytes 0x01 0x02 give 0x0102. No reader here checks a bound, so
// the caller must first have proved the bytes present.
uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

int16_t s16(const uint8_t* p)
{
    return static_cast<int16_t>(be16(p));
}

uint32_t be32(const uint8_t* p)
{
    // Each byte is widened before its shift, because a promoted int would overflow at << 24 for a
    // byte of 0x80 or more.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool fits(uint64_t at, uint64_t n, size_t size)
{
    // Testing at first keeps size - at from wrapping. An empty range that starts exactly at the
    // end passes.
    return at <= size && n <= size - at;
}

struct table {
    uint32_t off = 0;
    uint32_t len = 0;
};

// stb takes the first directory entry with the tag and treats offset 0 as
// no table.
bool find_table(const uint8_t* d, size_t size, uint32_t start, const char* tag, table* out)
{
    // The directory is read unchecked here. font_tables_check has to prove the 12-byte header and
    // all n records of 16 bytes before the first call.
    const uint32_t n = be16(d + start + 4);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = d + start + 12 + 16 * i;
        if (std::memcmp(e, tag, 4) != 0)
            continue;
        out->off = be32(e + 8);
        out->len = be32(e + 12);
        // The first match settles the answer: if its range is bad the lookup fails, and a later
        // entry with the same tag is not tried.
        return out->off != 0 && fits(out->off, out->len, size);
    }
    return false;
}

bool cmap_format4_ok(const uint8_t* d, size_t size, uint64_t im)
{
    if (!fits(im, 14, size))
        return false;
    // The header stores these values doubled, so a stored 6 means 3 segments.
    const uint64_t segcount = be16(d + im + 6) >> 1;
    const uint32_t search_range = be16(d + im + 8) >> 1;
    const uint32_t entry_selector = be16(d + im + 10);
    const uint64_t range_shift = be16(d + im + 12) >> 1;
    // Sixteen halvings already bring a 16-bit range to zero, so a larger count is refused and the
    // loop below stays short.
    if (entry_selector > 16)
        return false;
    const uint64_t end_count = im + 14;
    // The walk's farthest reach: every step of the search taken to the right.
    if (!fits(end_count + range_shift * 2, 2, size))
        return false;
    uint64_t search = end_count + range_shift * 2 - 2;
    uint32_t sr = search_range;
    // Example with 3 segments (stored 6, 4, 1, 2): range_shift is 1, so search starts at
    // end_count. One step with sr = 1 moves it to end_count + 2, the final += 2 gives end_count +
    // 4, and max_item is 2, the last segment.
    for (uint32_t k = 0; k < entry_selector; ++k) {
        sr >>= 1;
        if (!fits(search + sr * 2ull, 2, size))
            return false;
        search += sr * 2ull;
    }
    search += 2;
    const uint64_t max_item = std::min<uint64_t>(0xFFFF, (search - end_count) >> 1);
    // start, end, delta and range-offset arrays up to that item.
    const uint64_t ranges = im + 14 + segcount * 6 + 2;
    // Only the start and range-offset arrays need testing at max_item. The end codes lie before
    // the start codes and the deltas before the range offsets, so proving these two covers the
    // loop's reads.
    if (!fits(ranges + 2 * max_item, 2, size) || !fits(im + 14 + segcount * 2 + 2 + 2 * max_item, 2, size))
        return false;
    for (uint64_t item = 0; item <= max_item; ++item) {
        const uint32_t start = be16(d + im + 14 + segcount * 2 + 2 + 2 * item);
        const uint32_t last = be16(d + end_count + 2 * item);
        const uint32_t offset = be16(d + ranges + 2 * item);
        // With offset 0 the glyph comes from the delta alone and no glyph array is read. A segment
        // whose start is above its end holds no character.
        if (offset == 0 || start > last)
            continue;
        // A range offset counts from its own position, and the segment's last character reads
        // farthest. For item 1, offset 4 and characters 0x41 to 0x43, that read is at ranges + 2 +
        // 4 + 4.
        if (!fits(ranges + 2 * item + offset + (last - start) * 2ull, 2, size))
            return false;
    }
    return true;
}

bool cmap_subtable_ok(const uint8_t* d, size_t size, uint64_t im)
{
    if (!fits(im, 4, size))
        return false;
    switch (be16(d + im)) {
    case 0: {
        const uint32_t bytes = be16(d + im + 2);
        // The length includes the 6-byte header, so a length of 6 or less leaves no glyph entry to
        // look up.
        return bytes <= 6 || fits(im, bytes, size);
    }
    case 4:
        return cmap_format4_ok(d, size, im);
    case 6:
        return fits(im, 10, size) && fits(im + 10, 2ull * be16(d + im + 8), size);
    case 12:
    case 13:
        // A 16-byte header is followed by groups of 12 bytes. The 64-bit product keeps a huge
        // group count from wrapping to a small one.
        return fits(im, 16, size) && fits(im + 16, 12ull * be32(d + im + 12), size);
    default:
        // Format 2 and unknown formats trip an assertion inside stb.
        return false;
    }
}

// The box of every coordinate an outline's vertices hold (control points
// included, and 0, which lines carry as their control point).
struct coord_box {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    void add(int32_t x, int32_t y)
    {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
};

// One walk is shared by the whole recursion for a glyph. components is a running total, not a
// count per level, so a shallow glyph with very many parts is stopped as well as a deep one.
struct outline_walk {
    const uint8_t* d;
    const font_tables& t;
    uint32_t components = 0;
};

// The depth limit also ends a composite that names itself, directly or through another glyph.
constexpr uint32_t kMaxDepth = 8;
constexpr uint32_t kMaxComponents = 256;

// Works in two passes: the first decodes flags and coordinates to prove that every byte is in
// range, the second replays the conversion to count vertices. contours must be positive, since the
// last end point is read from entry contours - 1.
bool simple_ok(const uint8_t* g, uint32_t len, int32_t contours, coord_box* box)
{
    // The fixed header, one end point per contour and the instruction length: 2 contours need 10 +
    // 4 + 2 = 16 bytes.
    const uint64_t header = 10 + 2ull * contours + 2;
    if (header > len)
        return false;
    const uint32_t ins = be16(g + 10 + 2 * contours);
    uint64_t p = header + ins;
    if (p > len)
        return false;
    // The last end point is an index, so the point count is one more. It can reach 65536, which
    // needs more than 16 bits, and is at least 1.
    const uint32_t n = 1 + be16(g + 10 + 2 * contours - 2);
    std::vector<uint8_t> flags(n);
    uint8_t f = 0, repeat = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (repeat == 0) {
            if (p + 1 > len)
                return false;
            f = g[p++];
            // Bit 8 says a repeat count follows. A flag with count 3 covers four points: the one
            // that read it and the next three. A count that runs past n is cut off by the loop.
            if (f & 8) {
                if (p + 1 > len)
                    return false;
                repeat = g[p++];
            }
        } else {
            --repeat;
        }
        flags[i] = f;
    }
    // All x deltas come before all y deltas, so p carries on from one axis to the next.
    for (int axis = 0; axis < 2; ++axis) {
        const uint8_t short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 16 : 32;
        int32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // For a one-byte delta same_bit is the sign, set for plus. Without short_bit, a set
            // same_bit means the coordinate repeats and takes no bytes, while a clear one means a
            // signed two-byte delta follows.
            if (flags[i] & short_bit) {
                if (p + 1 > len)
                    return false;
                const int32_t dv = g[p++];
                v += (flags[i] & same_bit) ? dv : -dv;
            } else if (!(flags[i] & same_bit)) {
                if (p + 2 > len)
                    return false;
                v += s16(g + p);
                p += 2;
            }
            // The box must hold the value as stored in 16 bits, not the running sum: a sum of
            // 40000 becomes -25536.
            const int32_t c = static_cast<int16_t>(v);
            if (axis == 0)
                box->add(c, 0);
            else
                box->add(0, c);
        }
    }
    // stb's conversion pass: it looks one point ahead when a contour starts
    // off the curve, reads the next end point at each contour start and writes
    // into an array of n + 2 x contours vertices.
    const uint64_t room = n + 2ull * contours;
    uint64_t vertices = 0;
    uint32_t next_move = 0, j = 0;
    bool was_off = false, start_off = false;
    // A contour that both starts and ends off the curve needs two closing curves; otherwise one
    // line or curve closes it.
    auto close = [&] { vertices += start_off && was_off ? 2 : 1; };
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t fl = flags[i];
        if (next_move == i) {
            if (i != 0)
                close();
            start_off = !(fl & 1);
            if (start_off) {
                if (i + 1 >= n)
                    return false;
                // When the point after an off-curve start is on the curve, it becomes the
                // contour's start and is used up here. When it is off too, the start is the
                // midpoint of the two and that point is still to be visited.
                if (flags[i + 1] & 1)
                    ++i;
            }
            ++vertices;
            was_off = false;
            if (10 + 2ull * j + 2 > len)
                return false;
            // A next_move that i has already passed can never match again, so the points after it
            // count toward the contour already open.
            next_move = 1 + be16(g + 10 + 2 * j);
            ++j;
        } else if (!(fl & 1)) {
            // Two off-curve points in a row imply an on-curve point between them, which ends a
            // curve. The contour on, off, off, on counts 1 + 0 + 1 + 1, plus 1 to close: 4
            // vertices in a room of 4 + 2.
            if (was_off)
                ++vertices;
            was_off = true;
        } else {
            ++vertices;
            was_off = false;
        }
    }
    // The loop closes a contour only when the next one starts, so the last is closed here.
    close();
    return vertices <= room;
}

bool outline_ok(outline_walk& w, uint32_t glyph, uint32_t depth, coord_box* box, bool* any);

bool composite_ok(outline_walk& w, const uint8_t* g, uint32_t len, uint32_t depth, coord_box* box, bool* any)
{
    // The top glyph has depth 0, so composites pass at depths 0 to 7. A simple glyph may still sit
    // at depth 8, because this test is made for composites only.
    if (depth >= kMaxDepth)
        return false;
    uint64_t p = 10;
    for (bool more = true; more;) {
        if (p + 4 > len)
            return false;
        const uint32_t flags = be16(g + p);
        const uint32_t index = be16(g + p + 2);
        p += 4;
        // Components placed by matching points trip an assertion inside stb.
        if (!(flags & 2))
            return false;
        // Starts as the identity with no offset. x uses m[0], m[2] and m[4]; y uses m[1], m[3] and
        // m[5].
        double m[6] = {1, 0, 0, 1, 0, 0};
        if (flags & 1) {
            if (p + 4 > len)
                return false;
            m[4] = s16(g + p);
            m[5] = s16(g + p + 2);
            p += 4;
        } else {
            if (p + 2 > len)
                return false;
            m[4] = static_cast<int8_t>(g[p]);
            m[5] = static_cast<int8_t>(g[p + 1]);
            p += 2;
        }
        // The scale forms are tried in this order and the first set bit wins, which decides how
        // many bytes p skips. Values are 2.14 fixed point: 0x4000 is 1.0 and 0xC000 is -1.0.
        if (flags & 8) {
            if (p + 2 > len)
                return false;
            m[0] = m[3] = s16(g + p) / 16384.0;
            p += 2;
        } else if (flags & 64) {
            if (p + 4 > len)
                return false;
            m[0] = s16(g + p) / 16384.0;
            m[3] = s16(g + p + 2) / 16384.0;
            p += 4;
        } else if (flags & 128) {
            if (p + 8 > len)
                return false;
            for (int k = 0; k < 4; ++k)
                m[k] = s16(g + p + 2 * k) / 16384.0;
            p += 8;
        }
        // Counted before the descent, so the limit bounds the work done: the 256th component
        // passes and the 257th fails the glyph.
        if (++w.components > kMaxComponents)
            return false;
        coord_box child;
        bool child_any = false;
        if (!outline_ok(w, index, depth + 1, &child, &child_any))
            return false;
        // An empty component has no vertices to place. Its all-zero box must not be transformed,
        // or its offset would widen the parent's box.
        if (child_any) {
            // The placement is linear: its extremes lie at the box's corners.
            const double sx = std::sqrt(m[0] * m[0] + m[1] * m[1]), sy = std::sqrt(m[2] * m[2] + m[3] * m[3]);
            for (int32_t cx : {child.x0, child.x1}) {
                for (int32_t cy : {child.y0, child.y1}) {
                    // The row length multiplies the offset too, as in stb. With a uniform scale of
                    // 0.5, cx = 100 and an offset of 20, x is 0.5 * (50 + 20) = 35.
                    const double x = sx * (m[0] * cx + m[2] * cy + m[4]);
                    const double y = sy * (m[1] * cx + m[3] * cy + m[5]);
                    // The limit lies just inside the 16-bit range, so a truncated corner still
                    // fits when a parent places this box again. The negated form also refuses NaN.
                    if (!(std::fabs(x) < 32766.0) || !(std::fabs(y) < 32766.0))
                        return false;
                    box->add(static_cast<int32_t>(x), static_cast<int32_t>(y));
                }
            }
            *any = true;
        }
        more = flags & 32;
    }
    return true;
}

// Dispatches on the contour count and recurses through composite_ok. True with *any still false
// means an accepted glyph without vertices; false anywhere below fails the whole glyph.
bool outline_ok(outline_walk& w, uint32_t glyph, uint32_t depth, coord_box* box, bool* any)
{
    // stb answers no outline for a glyph past the count; so do we.
    if (glyph >= w.t.num_glyphs)
        return true;
    uint32_t off = 0, len = 0;
    if (!font_glyph_range(w.d, w.t, glyph, &off, &len))
        return false;
    if (len == 0)
        return true;
    const uint8_t* g = w.d + off;
    // A non-empty range holds at least 10 bytes, so the count can be read without another test.
    const int32_t contours = s16(g);
    if (contours > 0) {
        if (!simple_ok(g, len, contours, box))
            return false;
        *any = true;
        return true;
    }
    if (contours < 0)
        return composite_ok(w, g, len, depth, box, any);
    return true;
}

} // namespace

int64_t font_offset_for_index(const uint8_t* data, size_t size, uint32_t index)
{
    if (!data || size < 4)
        return -1;
    static constexpr uint8_t kTrueType[4] = {0, 1, 0, 0};
    // A file with one of these tags is a single font, so only index 0 exists.
    if (std::memcmp(data, kTrueType, 4) == 0 || std::memcmp(data, "1\0\0\0", 4) == 0 ||
        std::memcmp(data, "typ1", 4) == 0 || std::memcmp(data, "OTTO", 4) == 0 || std::memcmp(data, "true", 4) == 0)
        return index == 0 ? 0 : -1;
    if (std::memcmp(data, "ttcf", 4) != 0 || size < 12)
        return -1;
    const uint32_t version = be32(data + 4);
    if (version != 0x00010000 && version != 0x00020000)
        return -1;
    // The count is taken as signed: 0x80000000 or more turns negative, and then no index is below
    // it.
    const int32_t fonts = static_cast<int32_t>(be32(data + 8));
    if (static_cast<int64_t>(index) >= fonts || !fits(12 + 4ull * index, 4, size))
        return -1;
    const uint32_t off = be32(data + 12 + 4 * index);
    return off < size ? off : -1;
}

bool font_tables_check(const uint8_t* d, size_t size, uint32_t start, font_tables* out)
{
    // stb keeps offsets in int, so data larger than INT_MAX is refused outright.
    if (!d || size > INT_MAX || !fits(start, 12, size))
        return false;
    if (!fits(start + 12ull, 16ull * be16(d + start + 4), size))
        return false;
    font_tables t;
    t.start = start;
    table cmap, head, hhea, hmtx, maxp, loca, glyf;
    if (!find_table(d, size, start, "cmap", &cmap) || !find_table(d, size, start, "head", &head) ||
        !find_table(d, size, start, "hhea", &hhea) || !find_table(d, size, start, "hmtx", &hmtx) ||
        !find_table(d, size, start, "maxp", &maxp) || !find_table(d, size, start, "loca", &loca) ||
        !find_table(d, size, start, "glyf", &glyf))
        return false;
    // Each minimum reaches past the last field read below: head's loca format at 50, hhea's metric
    // count at 34, maxp's glyph count at 4 and cmap's record count at 2.
    if (head.len < 54 || hhea.len < 36 || maxp.len < 6 || cmap.len < 4)
        return false;
    t.head = head.off;
    t.hhea = hhea.off;
    t.hmtx = hmtx.off;
    t.loca = loca.off;
    t.glyf = glyf.off;
    t.glyf_len = glyf.len;
    t.loc_format = be16(d + head.off + 50);
    if (t.loc_format > 1)
        return false;
    t.ascender = s16(d + hhea.off + 4);
    t.descender = s16(d + hhea.off + 6);
    t.line_gap = s16(d + hhea.off + 8);
    // Scaling to a pixel height divides by this difference. An ascender of 800 and a descender of
    // -200 give 1000.
    if (t.ascender - t.descender <= 0)
        return false;
    t.num_hmetrics = be16(d + hhea.off + 34);
    t.num_glyphs = be16(d + maxp.off + 4);
    // Glyphs past the full metrics reuse the advance of the last one, so there must be at least
    // one.
    if (t.num_hmetrics == 0)
        return false;
    // A full metric takes 4 bytes and each further glyph 2, for its bearing. 100 glyphs with 10
    // metrics need 40 + 180 = 220 bytes.
    const uint64_t hmtx_need =
        4ull * t.num_hmetrics + (t.num_glyphs > t.num_hmetrics ? 2ull * (t.num_glyphs - t.num_hmetrics) : 0);
    if (hmtx_need > hmtx.len)
        return false;
    // loca has one entry more than there are glyphs, since a glyph ends where the next begins: 100
    // glyphs need 202 bytes in the short form. font_glyph_range relies on this to read entry glyph
    // + 1.
    if ((t.num_glyphs + 1ull) * (t.loc_format ? 4 : 2) > loca.len)
        return false;

    const uint32_t records = be16(d + cmap.off + 2);
    if (4ull + 8ull * records > cmap.len)
        return false;
    uint64_t index_map = 0;
    for (uint32_t i = 0; i < records; ++i) {
        const uint8_t* r = d + cmap.off + 4 + 8 * i;
        const uint32_t platform = be16(r), encoding = be16(r + 2);
        // There is no break, so a later usable record replaces an earlier one. Only the final
        // choice is checked.
        if ((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0)
            index_map = static_cast<uint64_t>(cmap.off) + be32(r + 4);
    }
    if (index_map == 0 || !cmap_subtable_ok(d, size, index_map))
        return false;
    // Nothing is lost by narrowing: the subtable was just shown to start inside data no larger
    // than INT_MAX.
    t.index_map = static_cast<uint32_t>(index_map);
    *out = t;
    return true;
}

// t must come from font_tables_check on the same data, because the loca reads rest on its length
// test.
bool font_glyph_range(const uint8_t* d, const font_tables& t, uint32_t glyph, uint32_t* off, uint32_t* len)
{
    if (glyph >= t.num_glyphs)
        return false;
    uint64_t a = 0, b = 0;
    if (t.loc_format == 0) {
        // Short entries store half the offset, so an entry of 50 means byte 100.
        a = 2ull * be16(d + t.loca + 2 * glyph);
        b = 2ull * be16(d + t.loca + 2 * glyph + 2);
    } else {
        a = be32(d + t.loca + 4 * glyph);
        b = be32(d + t.loca + 4 * glyph + 4);
    }
    // Equal offsets mark an empty glyph and pass with length 0; lengths of 1 to 9 cannot hold the
    // glyph header and fail.
    if (a > b || b > t.glyf_len || (b > a && b - a < 10))
        return false;
    *off = static_cast<uint32_t>(t.glyf + a);
    *len = static_cast<uint32_t>(b - a);
    return true;
}

bool font_glyph_outline_ok(const uint8_t* d, const font_tables& t, uint32_t glyph)
{
    // Each glyph gets a fresh walk, so the component count starts at 0. The box and any only serve
    // the recursion and are dropped.
    outline_walk w{d, t};
    coord_box box;
    bool any = false;
    return outline_ok(w, glyph, 0, &box, &any);
}
