#pragma once
// SHA-1 (FIPS 180-4). Everything here is constexpr so that firmware-import IDs
// can be computed from function names at compile time; the same code serves run
// time. The char overloads exist because a string literal cannot be viewed as
// bytes in a constant expression.

#include <array>
#include <cstdint>
#include <string_view>

struct host_sha1_ctx {
    uint32_t h[5];
    uint64_t total;      // bytes absorbed so far
    uint8_t block[64];   // partial block; total % 64 bytes of it are in use
};

namespace host_sha1_detail {

constexpr uint32_t rotl(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

constexpr void compress(uint32_t h[5], const uint8_t* p)
{
    uint32_t w[80] = {};
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
               uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 80; ++i)
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

template <typename Byte>
constexpr void absorb(host_sha1_ctx& ctx, const Byte* data, uint64_t n)
{
    uint32_t used = uint32_t(ctx.total % 64);
    ctx.total += n;
    while (n > 0) {
        if (used == 0 && n >= 64) {
            uint8_t tmp[64] = {};
            for (int i = 0; i < 64; ++i)
                tmp[i] = uint8_t(data[i]);
            compress(ctx.h, tmp);
            data += 64;
            n -= 64;
            continue;
        }
        ctx.block[used++] = uint8_t(*data++);
        --n;
        if (used == 64) {
            compress(ctx.h, ctx.block);
            used = 0;
        }
    }
}

} // namespace host_sha1_detail

constexpr void host_sha1_init(host_sha1_ctx& ctx)
{
    ctx.h[0] = 0x67452301;
    ctx.h[1] = 0xEFCDAB89;
    ctx.h[2] = 0x98BADCFE;
    ctx.h[3] = 0x10325476;
    ctx.h[4] = 0xC3D2E1F0;
    ctx.total = 0;
    for (uint8_t& b : ctx.block)
        b = 0;
}

constexpr void host_sha1_update(host_sha1_ctx& ctx, const uint8_t* data, uint64_t n)
{
    host_sha1_detail::absorb(ctx, data, n);
}

constexpr void host_sha1_update(host_sha1_ctx& ctx, const char* data, uint64_t n)
{
    host_sha1_detail::absorb(ctx, data, n);
}

constexpr void host_sha1_final(host_sha1_ctx& ctx, uint8_t out[20])
{
    uint64_t bits = ctx.total * 8;
    const uint8_t pad = 0x80;
    host_sha1_update(ctx, &pad, 1);
    const uint8_t zero = 0;
    while (ctx.total % 64 != 56)
        host_sha1_update(ctx, &zero, 1);
    uint8_t len[8] = {};
    for (int i = 0; i < 8; ++i)
        len[i] = uint8_t(bits >> (56 - 8 * i));
    host_sha1_update(ctx, len, 8);
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = uint8_t(ctx.h[i] >> 24);
        out[4 * i + 1] = uint8_t(ctx.h[i] >> 16);
        out[4 * i + 2] = uint8_t(ctx.h[i] >> 8);
        out[4 * i + 3] = uint8_t(ctx.h[i]);
    }
}

constexpr void host_sha1(const uint8_t* data, uint64_t n, uint8_t out[20])
{
    host_sha1_ctx ctx{};
    host_sha1_init(ctx);
    host_sha1_update(ctx, data, n);
    host_sha1_final(ctx, out);
}

// The digest of a text, as a value (usable in constant expressions).
constexpr std::array<uint8_t, 20> host_sha1_of(std::string_view text)
{
    host_sha1_ctx ctx{};
    host_sha1_init(ctx);
    host_sha1_update(ctx, text.data(), text.size());
    std::array<uint8_t, 20> out{};
    host_sha1_final(ctx, out.data());
    return out;
}

// Run-time convenience for any bytes.
void host_sha1_bytes(const void* data, uint64_t n, uint8_t out[20]);
