// The dump's PNG encoder and block decoder.
#include "runtime/rsx_shaders/rsx_png_encode.h"

#include "runtime/host/host_state.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

// Turns an RGBA picture into a PNG in memory, and unpacks DXT blocks into the RGBA that encoding
// starts from. Encoding runs in three steps: each row is filtered into a second buffer, that
// buffer is deflated into a zlib stream by a greedy matcher with fixed codes, and the stream is
// wrapped in checksummed chunks. Output bits go through one writer that remembers a failed growth,
// so the compressor tests for failure once per step instead of after each write. Failed
// allocations in the encoder come back as false rather than as exceptions.
HOST_STATE_NONE(rsx_png_encode, "constant tables only");

namespace {

// Entry n is the CRC of the single byte n, worked out bit by bit in reflected form: the low bit
// leaves first and, when set, folds the polynomial in. Being constexpr, the table exists before
// any code runs.
constexpr std::array<uint32_t, 256> make_crc_tab()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> k_crc = make_crc_tab();

// Bits least significant first; whole bytes leave from the low end. The
// output grows by doubling; a growth that fails sets the flag and drops bytes.
struct bit_writer {
    std::vector<uint8_t>* out;
    uint64_t acc = 0;
    uint32_t count = 0;
    // Kept apart from the vector's size, which runs ahead of it as spare room until finish() trims
    // it.
    size_t at = 0;   // bytes written into *out
    bool failed = false;

    // Makes sure n more bytes fit at the write position. Growth takes at least 64 KiB beyond the
    // need, so single-byte writes seldom reallocate. After one failure no further growth is tried.
    bool room(size_t n)
    {
        if (at + n <= out->size())
            return true;
        if (failed)
            return false;
        try {
            out->resize(std::max<size_t>(out->size() * 2, at + n + 65536));
        } catch (const std::bad_alloc&) {
            failed = true;
            return false;
        }
        return true;
    }
    // The value must have no bits set above n, since it is or-ed in without a mask. At most 31
    // bits wait between calls and the longest request here is 13, so 44 bits at most sit in the
    // 64-bit accumulator and one 4-byte spill per call is enough.
    void put(uint32_t bits, uint32_t n)
    {
        acc |= uint64_t(bits) << count;
        count += n;
        if (count >= 32) {
            if (room(4)) {
                uint8_t* o = out->data() + at;
                o[0] = static_cast<uint8_t>(acc);
                o[1] = static_cast<uint8_t>(acc >> 8);
                o[2] = static_cast<uint8_t>(acc >> 16);
                o[3] = static_cast<uint8_t>(acc >> 24);
                at += 4;
            }
            // Done even when the bytes were dropped, so count stays below 32 and later shifts stay
            // in range.
            acc >>= 32;
            count -= 32;
        }
    }
    // Bypasses the bit accumulator, so it keeps stream order only when no bits are pending: before
    // the first put() or from flush() on.
    void byte(uint8_t b)
    {
        if (room(1))
            (*out)[at++] = b;
    }
    // Whole bytes out, then zero bits up to a byte boundary.
    void flush()
    {
        while (count >= 8) {
            byte(static_cast<uint8_t>(acc));
            acc >>= 8;
            count -= 8;
        }
        if (count) {
            byte(static_cast<uint8_t>(acc));
            acc = 0;
            count = 0;
        }
    }
    // A failed stream is emptied, so truncated output can't pass for a complete one.
    void finish() { out->resize(failed ? 0 : at); }
};

// Huffman codes are sent from their top bit while the writer emits low bits first, so codes are
// mirrored before put(). Extra bits of lengths and distances go in as they are.
uint32_t reverse_bits(uint32_t v, uint32_t n)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < n; ++i)
        r |= ((v >> i) & 1u) << (n - 1 - i);
    return r;
}

// The fixed literal/length code of RFC 1951 block type 1.
void put_sym(bit_writer& bw, uint32_t sym)
{
    if (sym <= 143)
        bw.put(reverse_bits(0x30 + sym, 8), 8);
    else if (sym <= 255)
        bw.put(reverse_bits(0x190 + sym - 144, 9), 9);
    else if (sym <= 279)
        bw.put(reverse_bits(sym - 256, 7), 7);
    else
        bw.put(reverse_bits(0xC0 + sym - 280, 8), 8);
}

constexpr uint16_t k_len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t k_len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t k_dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t k_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Needs len 3 to 258 and dist 1 to 32768; the searches from the top stop at the largest base not
// above the value. Length 20 picks base 19, so symbol 269 with 1 in two extra bits; distance 100
// picks base 97, so code 13 with 3 in five extra bits.
void put_match(bit_writer& bw, uint32_t len, uint32_t dist)
{
    // Starting at the last entry gives 258 its own code without extra bits, while 257 falls to
    // base 227 plus 30.
    uint32_t lc = 28;
    while (k_len_base[lc] > len)
        --lc;
    put_sym(bw, 257 + lc);
    if (k_len_extra[lc])
        bw.put(len - k_len_base[lc], k_len_extra[lc]);
    uint32_t dc = 29;
    while (k_dist_base[dc] > dist)
        --dc;
    bw.put(reverse_bits(dc, 5), 5);
    if (k_dist_extra[dc])
        bw.put(dist - k_dist_base[dc], k_dist_extra[dc]);
}

constexpr uint32_t k_window = 32768;
constexpr uint32_t k_max_match = 258;
constexpr uint32_t k_max_candidates = 24;

// Reads three bytes, so callers check that many remain. The result has 15 bits and so always
// indexes the 32768-entry head table.
uint32_t hash3(const uint8_t* p)
{
    return ((uint32_t(p[0]) & 0x1F) << 10) ^ (uint32_t(p[1]) << 5) ^ p[2];
}

// Compares eight bytes at a time; on a little-endian machine the lowest set bit of the xor lies in
// the first differing byte, and dividing its position by 8 gives that byte's index. No read passes
// max, and the two ranges may overlap.
uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t max)
{
    uint32_t len = 0;
    while (len + 8 <= max) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y)
            return len + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
        len += 8;
    }
    while (len < max && a[len] == b[len])
        ++len;
    return len;
}

uint32_t put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
    return 4;
}

// Widens 5:6:5 to 8 bits per channel, rounding down: 31 and 63 both reach 255, while a red of 16
// becomes 131.
void expand(uint32_t c16, uint8_t out[4])
{
    const uint32_t r = (c16 >> 11) & 31, g = (c16 >> 5) & 63, b = c16 & 31;
    out[0] = static_cast<uint8_t>(r * 255 / 31);
    out[1] = static_cast<uint8_t>(g * 255 / 63);
    out[2] = static_cast<uint8_t>(b * 255 / 31);
    out[3] = 255;
}

uint32_t le16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t le32(const uint8_t* p)
{
    return le16(p) | le16(p + 2) << 16;
}

} // namespace

const uint32_t trp_crc_tab[256] = {
#define ROW(i) k_crc[i], k_crc[i + 1], k_crc[i + 2], k_crc[i + 3], k_crc[i + 4], k_crc[i + 5], k_crc[i + 6], k_crc[i + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),  ROW(64),  ROW(72),  ROW(80),
    ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120), ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168),
    ROW(176), ROW(184), ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

// Partial blocks count as whole ones: a 5 x 5 DXT1 picture takes 2 x 2 blocks of 8 bytes, 32 in
// all. The product is formed in 64 bits.
uint64_t trp_dump_bytes(uint32_t kind, uint32_t width, uint32_t height)
{
    if (kind == trp_kind_rgba8)
        return uint64_t(width) * height * 4;
    const uint64_t blocks = ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4);
    return blocks * (kind == trp_kind_dxt1 ? 8 : 16);
}

// The inversion on entry undoes the one on exit, so passing an earlier result as crc continues it
// over the next piece, as if both were one buffer. With n zero, crc comes back unchanged and data
// isn't read.
uint32_t trp_crc32(const uint8_t* data, uint64_t n, uint32_t crc)
{
    uint32_t c = ~crc;
    for (uint64_t i = 0; i < n; ++i)
        c = trp_crc_tab[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t trp_adler32(const uint8_t* data, uint64_t n)
{
    uint32_t a = 1, b = 0;
    while (n) {
        // 5552 bytes is the longest run whose sums can't overflow 32 bits before they are reduced,
        // which spares a modulo per byte.
        const uint64_t chunk = std::min<uint64_t>(n, 5552);
        for (uint64_t i = 0; i < chunk; ++i) {
            a += data[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        data += chunk;
        n -= chunk;
    }
    return b << 16 | a;
}

// Blocks lie row by row, with 16 texels each. The output is tightly packed and must hold width x
// height x 4 bytes.
void trp_dxt_to_rgba(uint32_t kind, const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba)
{
    const uint32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
    const uint32_t bytes = kind == trp_kind_dxt1 ? 8 : 16;
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const uint8_t* b = blocks + (uint64_t(by) * bw + bx) * bytes;
            // The 16-byte kinds put eight bytes of alpha ahead of the colour half.
            const uint8_t* cb = kind == trp_kind_dxt1 ? b : b + 8;
            const uint32_t c0 = le16(cb), c1 = le16(cb + 2);
            uint8_t pal[4][4];
            expand(c0, pal[0]);
            expand(c1, pal[1]);
            for (int ch = 0; ch < 3; ++ch) {
                const uint32_t a = pal[0][ch], z = pal[1][ch];
                // Only DXT1 reads the endpoint order as a mode: c0 not above c1 means one midpoint
                // plus transparent black. The other kinds always blend two thirds and one third.
                if (kind == trp_kind_dxt1 && c0 <= c1) {
                    pal[2][ch] = static_cast<uint8_t>((a + z) / 2);
                    pal[3][ch] = 0;
                } else {
                    pal[2][ch] = static_cast<uint8_t>((2 * a + z) / 3);
                    pal[3][ch] = static_cast<uint8_t>((a + 2 * z) / 3);
                }
            }
            pal[2][3] = 255;
            pal[3][3] = kind == trp_kind_dxt1 && c0 <= c1 ? 0 : 255;
            const uint32_t idx = le32(cb + 4);
            uint8_t alpha[16];
            if (kind == trp_kind_dxt3) {
                // Four bits per texel, low nibble first; times 17 spreads 0..15 over 0..255
                // exactly.
                for (int k = 0; k < 16; ++k)
                    alpha[k] = static_cast<uint8_t>(((b[k / 2] >> (4 * (k & 1))) & 15) * 17);
            } else if (kind == trp_kind_dxt5) {
                const uint32_t a0 = b[0], a1 = b[1];
                uint8_t ap[8] = {static_cast<uint8_t>(a0), static_cast<uint8_t>(a1)};
                // With a0 = 0 and a1 = 100 the steps are 20, 40, 60 and 80, followed by fixed 0
                // and 255. The other order fills all six places with sevenths.
                if (a0 <= a1) {
                    for (uint32_t i = 1; i <= 4; ++i)
                        ap[1 + i] = static_cast<uint8_t>(((5 - i) * a0 + i * a1) / 5);
                    ap[6] = 0;
                    ap[7] = 255;
                } else {
                    for (uint32_t i = 1; i <= 6; ++i)
                        ap[1 + i] = static_cast<uint8_t>(((7 - i) * a0 + i * a1) / 7);
                }
                // Sixteen 3-bit indices span byte borders, so the six bytes are joined into one
                // 48-bit number first.
                uint64_t bits = 0;
                for (int i = 0; i < 6; ++i)
                    bits |= uint64_t(b[2 + i]) << (8 * i);
                for (int k = 0; k < 16; ++k)
                    alpha[k] = ap[(bits >> (3 * k)) & 7];
            }
            for (uint32_t k = 0; k < 16; ++k) {
                const uint32_t x = bx * 4 + (k & 3), y = by * 4 + (k >> 2);
                // Blocks on the right and bottom edges may reach past the picture; those texels
                // are dropped.
                if (x >= width || y >= height)
                    continue;
                uint8_t* t = rgba + (uint64_t(y) * width + x) * 4;
                std::memcpy(t, pal[(idx >> (2 * k)) & 3], 4);
                if (kind != trp_kind_dxt1)
                    t[3] = alpha[k];
            }
        }
}

// Picks a filter per row by the smallest sum of absolute signed bytes, a cheap guess at what
// compresses best: 250 counts as 6. Each output row is one filter byte plus the row. Differences
// use the unfiltered neighbours, so out must not overlap rgba.
void trp_png_filter(const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out)
{
    const uint64_t row = uint64_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* x = rgba + y * row;
        const uint8_t* up = y ? x - row : nullptr;
        uint64_t none = 0, sub = 0, upc = 0;
        for (uint64_t i = 0; i < row; ++i) {
            const int8_t n = static_cast<int8_t>(x[i]);
            const int8_t s = static_cast<int8_t>(x[i] - (i >= 4 ? x[i - 4] : 0));
            none += static_cast<uint32_t>(n < 0 ? -n : n);
            sub += static_cast<uint32_t>(s < 0 ? -s : s);
            if (up) {
                const int8_t u = static_cast<int8_t>(x[i] - up[i]);
                upc += static_cast<uint32_t>(u < 0 ? -u : u);
            }
        }
        uint8_t* o = out + y * (row + 1);
        // Up must beat both others and sub must beat none, so ties fall to the simpler filter. The
        // first row has no row above and never uses up.
        if (up && upc < std::min(none, sub)) {
            o[0] = 2;
            for (uint64_t i = 0; i < row; ++i)
                o[1 + i] = static_cast<uint8_t>(x[i] - up[i]);
        } else if (sub < none) {
            o[0] = 1;
            for (uint64_t i = 0; i < row; ++i)
                o[1 + i] = static_cast<uint8_t>(x[i] - (i >= 4 ? x[i - 4] : 0));
        } else {
            o[0] = 0;
            std::memcpy(o + 1, x, row);
        }
    }
}

// Writes the whole input as one final block. The contents of out count only when true is returned.
// Empty input still gives a valid stream: header, end symbol and checksum.
bool trp_zlib_fixed(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out)
{
    out->clear();
    try {
        out->resize(65536);
    } catch (const std::bad_alloc&) {
        return false;
    }
    bit_writer bw{out};
    // Zlib header: deflate with a 32 KiB window. Read as one number the two bytes are 30721 = 31 x
    // 991, and the format demands a multiple of 31.
    bw.byte(0x78);
    bw.byte(0x01);
    bw.put(1, 1);   // BFINAL
    bw.put(1, 2);   // BTYPE 01
    std::vector<int32_t> head, chain;
    try {
        // head holds the newest position for each hash, chain the previous one with the same hash,
        // in a ring indexed by the position's low 15 bits; -1 ends a chain.
        head.assign(k_window, -1);
        chain.assign(k_window, -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto insert = [&](uint64_t p) {
        const uint32_t h = hash3(data + p);
        chain[p & (k_window - 1)] = head[h];
        head[h] = static_cast<int32_t>(p);
    };
    // Positions are below 2^31 here: the caller refuses larger pictures.
    uint64_t pos = 0;
    while (pos < n && !bw.failed) {
        uint32_t best = 0, dist = 0;
        const uint64_t left = n - pos;
        if (left >= 3) {
            const uint32_t max = static_cast<uint32_t>(std::min<uint64_t>(left, k_max_match));
            int64_t cand = head[hash3(data + pos)];
            // Distance may be exactly 32768: that slot of the ring is overwritten only when pos
            // itself is inserted, after the search. The cap on tries bounds the time spent on
            // repetitive data.
            for (uint32_t tries = 0; tries < k_max_candidates && cand >= 0 && uint64_t(cand) < pos &&
                                     pos - uint64_t(cand) <= k_window;
                 ++tries) {
                const uint8_t* a = data + cand;
                const uint8_t* b = data + pos;
                // Only a longer match counts: one that differs at the best
                // length so far cannot be.
                const uint32_t len = best < max && a[best] != b[best] ? 0 : match_length(a, b, max);
                if (len > best) {
                    best = len;
                    dist = static_cast<uint32_t>(pos - uint64_t(cand));
                    if (len == max)
                        break;
                }
                const int64_t next = chain[uint64_t(cand) & (k_window - 1)];
                // Links must run strictly backwards; anything else ends the walk.
                if (next >= cand)
                    break;
                cand = next;
            }
        }
        uint32_t covered = 1;
        if (best >= 3) {
            put_match(bw, best, dist);
            covered = best;
        } else {
            put_sym(bw, data[pos]);
        }
        // Positions inside a match are entered too, so later matches can start there. The last two
        // bytes of the input are skipped, as the hash needs three.
        for (uint32_t i = 0; i < covered; ++i)
            if (n - (pos + i) >= 3)
                insert(pos + i);
        pos += covered;
    }
    put_sym(bw, 256);
    // Must come before the checksum, which starts on a byte boundary and is written past the
    // accumulator.
    bw.flush();
    // Taken over the uncompressed input and stored high byte first.
    const uint32_t adler = trp_adler32(data, n);
    for (int s = 24; s >= 0; s -= 8)
        bw.byte(static_cast<uint8_t>(adler >> s));
    const bool ok = !bw.failed;
    bw.finish();
    return ok;
}

bool trp_png_encode(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>* out)
{
    // h x (1 + 4w) in 64 bits: 65535-square pictures pass 2^32.
    const uint64_t filtered_size = uint64_t(height) * (1 + 4 * uint64_t(width));
    if (filtered_size > TRP_PNG_CHUNK_MAX)
        return false;
    std::vector<uint8_t> filtered, z;
    try {
        filtered.resize(filtered_size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    trp_png_filter(rgba, width, height, filtered.data());
    // The compressed size is checked as well, because fixed codes can enlarge data: literals from
    // 144 up cost 9 bits each.
    if (!trp_zlib_fixed(filtered.data(), filtered.size(), &z) || z.size() > TRP_PNG_CHUNK_MAX)
        return false;
    try {
        out->clear();
        // Signature, 25 bytes of IHDR (13 of data plus 12 of framing), IDAT framing and data, and
        // an empty IEND; reserved at once, so the inserts below don't reallocate.
        out->reserve(8 + 25 + 12 + z.size() + 12);
        static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out->insert(out->end(), sig, sig + 8);
        auto chunk = [&](const char* type, const uint8_t* data, uint64_t len) {
            uint8_t hdr[8];
            put_be32(hdr, static_cast<uint32_t>(len));
            std::memcpy(hdr + 4, type, 4);
            out->insert(out->end(), hdr, hdr + 8);
            if (len)
                out->insert(out->end(), data, data + len);
            // The CRC covers type and data but not the length, so it starts at the type and is
            // carried on over the data.
            uint32_t crc = trp_crc32(hdr + 4, 4);
            crc = trp_crc32(data, len, crc);
            uint8_t c[4];
            put_be32(c, crc);
            out->insert(out->end(), c, c + 4);
        };
        uint8_t ihdr[13];
        put_be32(ihdr, width);
        put_be32(ihdr + 4, height);
        // Eight bits per channel, colour type 6 (RGBA), then standard compression and filtering
        // without interlace.
        ihdr[8] = 8;
        ihdr[9] = 6;
        ihdr[10] = ihdr[11] = ihdr[12] = 0;
        chunk("IHDR", ihdr, 13);
        chunk("IDAT", z.data(), z.size());
        chunk("IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
