// The replacement loaders' inflater: stored, fixed and dynamic deflate blocks
// with canonical Huffman codes. Codes of up to 10 bits decode through one
// table look-up, longer ones bit by bit; every output step is checked
// against the capacity and every read against the input.
#include "runtime/host/host_state.h"
#include "runtime/rsx_shaders/rsx_tex_replace_load.h"

#include <cstring>

HOST_STATE_NONE(rsx_tex_inflate, "constant tables only");

namespace {

constexpr int k_max_bits = 15;
constexpr int k_fast_bits = 10;
constexpr int k_max_lit = 288;
constexpr int k_max_dist = 32;

// A canonical code: counts per length and the symbols in canonical order,
// and a table of the codes up to k_fast_bits long.
struct huffman {
    int16_t count[k_max_bits + 1];
    int16_t symbol[k_max_lit];
    // (symbol << 4) | length, indexed by the next k_fast_bits bits; 0: longer or unused.
    uint16_t fast[1u << k_fast_bits];
};

// Counts the lengths and lists the symbols: 0 for a complete code, above 0
// for an incomplete one, below 0 for an over-subscribed one.
int construct(huffman* h, const uint16_t* length, int n)
{
    std::memset(h->count, 0, sizeof h->count);
    for (int s = 0; s < n; ++s)
        h->count[length[s]]++;
    if (h->count[0] == n) {
        std::memset(h->fast, 0, sizeof h->fast);
        return 0;
    }
    int left = 1;
    for (int len = 1; len <= k_max_bits; ++len) {
        left <<= 1;
        left -= h->count[len];
        if (left < 0)
            return left;
    }
    int16_t offs[k_max_bits + 1];
    offs[1] = 0;
    for (int len = 1; len < k_max_bits; ++len)
        offs[len + 1] = static_cast<int16_t>(offs[len] + h->count[len]);
    for (int s = 0; s < n; ++s)
        if (length[s])
            h->symbol[offs[length[s]]++] = static_cast<int16_t>(s);
    // The fast table: walk the codes in canonical order.
    std::memset(h->fast, 0, sizeof h->fast);
    uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= k_fast_bits; ++len) {
        for (int i = 0; i < h->count[len]; ++i, ++code, ++index) {
            uint32_t rev = 0;
            for (int b = 0; b < len; ++b)
                rev |= ((code >> b) & 1u) << (len - 1 - b);
            const uint16_t e = static_cast<uint16_t>(h->symbol[index] << 4 | len);
            for (uint32_t fill = rev; fill < (1u << k_fast_bits); fill += 1u << len)
                h->fast[fill] = e;
        }
        code <<= 1;
    }
    return left;
}

struct inflater {
    const uint8_t* in;
    const uint8_t* end;
    uint64_t buf = 0;
    uint32_t cnt = 0;    // bits in buf
    uint32_t pad = 0;    // of them, zero bits past the input
    uint8_t* out;
    uint64_t cap;
    uint64_t pos = 0;

    void refill()
    {
        if (cnt <= 56 && end - in >= 8) {
            uint64_t w;
            std::memcpy(&w, in, 8);
            buf |= w << cnt;
            const uint32_t take = (63 - cnt) >> 3;
            in += take;
            cnt += take * 8;
            return;
        }
        while (cnt <= 56) {
            if (in < end)
                buf |= uint64_t(*in++) << cnt;
            else
                pad += 8;
            cnt += 8;
        }
    }
    // False once more bits were taken than the input holds.
    bool ok() const { return cnt >= pad; }
    uint32_t bits(uint32_t n)
    {
        if (cnt < n)
            refill();
        const uint32_t v = static_cast<uint32_t>(buf & ((uint64_t(1) << n) - 1));
        buf >>= n;
        cnt -= n;
        return v;
    }
    // A symbol, or -1 for a code the table does not hold.
    int decode(const huffman& h)
    {
        if (cnt < k_max_bits)
            refill();
        const uint16_t e = h.fast[buf & ((1u << k_fast_bits) - 1)];
        if (e) {
            const uint32_t len = e & 15;
            buf >>= len;
            cnt -= len;
            return e >> 4;
        }
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= k_max_bits; ++len) {
            code |= static_cast<int>(buf & 1);
            buf >>= 1;
            --cnt;
            const int count = h.count[len];
            if (code - count < first)
                return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return -1;
    }
};

constexpr uint16_t k_len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t k_len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t k_dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t k_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One block's symbols: 0 at the end-of-block code, -1 on any fault.
int codes(inflater& s, const huffman& lit, const huffman& dist)
{
    for (;;) {
        const int sym = s.decode(lit);
        if (sym < 0 || !s.ok())
            return -1;
        if (sym < 256) {
            if (s.pos >= s.cap)
                return -1;
            s.out[s.pos++] = static_cast<uint8_t>(sym);
            continue;
        }
        if (sym == 256)
            return 0;
        const int li = sym - 257;
        if (li >= 29)
            return -1;   // 286 and 287
        const uint32_t len = k_len_base[li] + s.bits(k_len_extra[li]);
        const int ds = s.decode(dist);
        if (ds < 0 || ds >= 30 || !s.ok())
            return -1;
        const uint64_t d = k_dist_base[ds] + s.bits(k_dist_extra[ds]);
        if (!s.ok() || d > s.pos || len > s.cap - s.pos)
            return -1;
        uint8_t* o = s.out + s.pos;
        const uint8_t* from = o - d;
        if (d >= len) {
            std::memcpy(o, from, len);
        } else {
            for (uint32_t i = 0; i < len; ++i)
                o[i] = from[i];
        }
        s.pos += len;
    }
}

struct fixed_tables {
    huffman lit, dist;
    fixed_tables()
    {
        uint16_t l[k_max_lit];
        int s = 0;
        for (; s < 144; ++s)
            l[s] = 8;
        for (; s < 256; ++s)
            l[s] = 9;
        for (; s < 280; ++s)
            l[s] = 7;
        for (; s < k_max_lit; ++s)
            l[s] = 8;
        construct(&lit, l, k_max_lit);
        for (s = 0; s < 30 + 2; ++s)
            l[s] = 5;
        construct(&dist, l, 30 + 2);
    }
};

int dynamic(inflater& s, huffman& lit, huffman& dist)
{
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int nlen = static_cast<int>(s.bits(5)) + 257;
    const int ndist = static_cast<int>(s.bits(5)) + 1;
    const int ncode = static_cast<int>(s.bits(4)) + 4;
    if (nlen > 286 || ndist > 30)
        return -1;
    uint16_t lengths[k_max_lit + k_max_dist] = {};
    for (int i = 0; i < ncode; ++i)
        lengths[order[i]] = static_cast<uint16_t>(s.bits(3));
    if (!s.ok())
        return -1;
    huffman lencode;
    if (construct(&lencode, lengths, 19) != 0)
        return -1;
    int index = 0;
    while (index < nlen + ndist) {
        int sym = s.decode(lencode);
        if (sym < 0 || !s.ok())
            return -1;
        if (sym < 16) {
            lengths[index++] = static_cast<uint16_t>(sym);
            continue;
        }
        uint16_t len = 0;
        int repeat;
        if (sym == 16) {
            if (index == 0)
                return -1;
            len = lengths[index - 1];
            repeat = 3 + static_cast<int>(s.bits(2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(s.bits(3));
        } else {
            repeat = 11 + static_cast<int>(s.bits(7));
        }
        if (!s.ok() || index + repeat > nlen + ndist)
            return -1;
        while (repeat--)
            lengths[index++] = len;
    }
    if (lengths[256] == 0)
        return -1;
    if (construct(&lit, lengths, nlen) < 0)
        return -1;
    if (construct(&dist, lengths + nlen, ndist) < 0)
        return -1;
    return codes(s, lit, dist);
}

int stored(inflater& s)
{
    // Whole bytes from here: give back the bytes the bit buffer read ahead.
    const uint32_t drop = s.cnt & 7;
    s.buf >>= drop;
    s.cnt -= drop;
    if (!s.ok())
        return -1;
    const uint32_t whole = (s.cnt - s.pad) / 8;
    s.in -= whole;
    s.buf = 0;
    s.cnt = 0;
    s.pad = 0;
    if (s.end - s.in < 4)
        return -1;
    const uint32_t len = uint32_t(s.in[0]) | uint32_t(s.in[1]) << 8;
    s.in += 4;   // NLEN is not checked
    if (uint64_t(s.end - s.in) < len || len > s.cap - s.pos)
        return -1;
    std::memcpy(s.out + s.pos, s.in, len);
    s.in += len;
    s.pos += len;
    return 0;
}

} // namespace

int64_t trp_inflate(const uint8_t* src, uint64_t length, uint8_t* dst, uint64_t capacity)
{
    static const fixed_tables fixed;
    if (!src || length < 2)
        return -1;
    inflater s;
    s.in = src + 2;
    s.end = src + length;
    s.out = dst;
    s.cap = dst ? capacity : 0;
    // Dynamic tables live here, not in the inflater, so a stored block's
    // resetting of the bit buffer touches none of them.
    huffman lit, dist;
    for (;;) {
        const uint32_t last = s.bits(1);
        const uint32_t type = s.bits(2);
        if (!s.ok())
            return -1;
        int r;
        switch (type) {
        case 0: r = stored(s); break;
        case 1: r = codes(s, fixed.lit, fixed.dist); break;
        case 2: r = dynamic(s, lit, dist); break;
        default: return -1;
        }
        if (r < 0 || !s.ok())
            return -1;
        if (last)
            return static_cast<int64_t>(s.pos);
    }
}
