/*
 * Computes SHA-256 in a stream: init sets the starting state, update absorbs data in pieces of any
 * size, and final pads and writes the digest. Whole blocks go through blocks, which picks the x86
 * SHA instructions or the portable rounds; a partial block waits in ctx.block, with total % 64
 * telling how much of it is in use. Both routines take and leave the state as the same eight
 * words, so the choice may change between calls without disturbing a running hash.
 */
#include "runtime/host/host_sha256.h"

#include "runtime/host/host_state.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define HOST_SHA256_X86 1
#endif

namespace {

// The 16-byte alignment is required by the aligned loads of four constants at a time in
// blocks_shani.
alignas(16) constexpr uint32_t K[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// Relaxed access is enough for both fields: neither publishes other data, and threads that race to
// fill accel_present store the same answer.
struct sha256_state {
    std::atomic<int> accel_present{-1};   // -1 not asked yet
    std::atomic<bool> accel_allowed{true};
};
sha256_state s_sha256;

inline uint32_t rotr(uint32_t v, int n)
{
    return (v >> n) | (v << (32 - n));
}

void blocks_portable(uint32_t h[8], const uint8_t* p, uint64_t blocks)
{
    for (; blocks > 0; --blocks, p += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
                   uint32_t(p[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // k is the eighth working word, since h already names the state array; the round constants
        // are the capital K.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += k;
    }
}

#if HOST_SHA256_X86
// Asks for the three features blocks_shani is compiled with; running it without one of them would
// raise an illegal instruction. A processor that lacks either CPUID leaf counts as having none.
bool cpu_has_sha_extensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// Four rounds per step. The state is kept as ABEF / CDGH, the layout the
// instructions work on; the message schedule rotates through four registers.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_shani(uint32_t h[8], const uint8_t* p, uint64_t blocks)
{
    // Reverses the bytes inside each 32-bit lane, because the message words are big-endian and the
    // processor is little-endian.
    const __m128i swap = _mm_set_epi64x(0x0C0D0E0F08090A0Bll, 0x0405060700010203ll);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);               // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);         // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);      // CDGH

    for (; blocks > 0; --blocks, p += 64) {
        // The state before the block is kept because it is added back after the 64 rounds.
        const __m128i abef = state0, cdgh = state1;
        __m128i m[4];
#pragma GCC unroll 16
        // Step i runs rounds 4i to 4i+3, with their message words in m[i & 3]; step 15 runs rounds
        // 60 to 63.
        for (int i = 0; i < 16; ++i) {
            if (i < 4)
                m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
            __m128i msg = _mm_add_epi32(m[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&K[4 * i])));
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // Finishes the words for the next step. At i = 3, t holds words 9 to 12, the terms
            // seven back from words 16 to 19, and the result replaces words 0 to 3 in m[0].
            if (i >= 3 && i <= 14) {
                __m128i t = _mm_alignr_epi8(m[i & 3], m[(i + 3) & 3], 4);
                m[(i + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(i + 1) & 3], t), m[i & 3]);
            }
            // The round instruction reads the two low lanes of msg, so the upper two are moved
            // down for the second pair of rounds.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // Begins the schedule update of the previous step's register. This must follow the
            // block above, which still needs that register's unmodified words for t.
            if (i >= 1 && i <= 12)
                m[(i + 3) & 3] = _mm_sha256msg1_epu32(m[(i + 3) & 3], m[i & 3]);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    // Undoes the ABEF / CDGH layout so that h is again in plain order for the portable code and
    // for final.
    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}
#endif

bool accel_present()
{
    int present = s_sha256.accel_present.load(std::memory_order_relaxed);
    if (present < 0) {
#if HOST_SHA256_X86
        present = cpu_has_sha_extensions() ? 1 : 0;
#else
        present = 0;
#endif
        s_sha256.accel_present.store(present, std::memory_order_relaxed);
    }
    return present != 0;
}

void blocks(uint32_t h[8], const uint8_t* p, uint64_t n)
{
#if HOST_SHA256_X86
    if (s_sha256.accel_allowed.load(std::memory_order_relaxed) && accel_present()) {
        blocks_shani(h, p, n);
        return;
    }
#endif
    blocks_portable(h, p, n);
}

} // namespace

void host_sha256_init(host_sha256_ctx& ctx)
{
    static constexpr uint32_t IV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                       0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    std::memcpy(ctx.h, IV, sizeof IV);
    ctx.total = 0;
    std::memset(ctx.block, 0, sizeof ctx.block);
}

void host_sha256_update(host_sha256_ctx& ctx, const void* data, uint64_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t used = ctx.total % 64;
    ctx.total += n;
    // A waiting partial block is filled first. With 70 bytes absorbed and 100 more coming, used is
    // 6: 58 bytes complete the block, and the other 42 are buffered below.
    if (used) {
        uint64_t take = 64 - used < n ? 64 - used : n;
        std::memcpy(ctx.block + used, p, take);
        p += take;
        n -= take;
        if (used + take < 64)
            return;
        blocks(ctx.h, ctx.block, 1);
    }
    if (n >= 64) {
        // Whole blocks are hashed straight from the caller's memory, without a copy through
        // ctx.block.
        blocks(ctx.h, p, n / 64);
        p += n & ~uint64_t(63);
        n %= 64;
    }
    // The buffer holds nothing unprocessed at this point, so the tail goes to its start, matching
    // total % 64 on the next call.
    if (n)
        std::memcpy(ctx.block, p, n);
}

void host_sha256_final(host_sha256_ctx& ctx, uint8_t out[32])
{
    // The message length is taken in bits; the padding is written directly to the block and does
    // not count towards total.
    uint64_t bits = ctx.total * 8;
    uint64_t used = ctx.total % 64;
    ctx.block[used++] = 0x80;
    // The last 8 bytes of the final block hold the length. With 55 bytes waiting, the 0x80 marker
    // brings used to 56 and one block is enough; with 56 it becomes 57, so this block is
    // zero-filled and hashed, and the length goes in another.
    if (used > 56) {
        std::memset(ctx.block + used, 0, 64 - used);
        blocks(ctx.h, ctx.block, 1);
        used = 0;
    }
    std::memset(ctx.block + used, 0, 56 - used);
    // The length is stored most significant byte first.
    for (int i = 0; i < 8; ++i)
        ctx.block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    blocks(ctx.h, ctx.block, 1);
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(ctx.h[i] >> 24);
        out[4 * i + 1] = uint8_t(ctx.h[i] >> 16);
        out[4 * i + 2] = uint8_t(ctx.h[i] >> 8);
        out[4 * i + 3] = uint8_t(ctx.h[i]);
    }
}

void host_sha256(const void* data, uint64_t n, uint8_t out[32])
{
    host_sha256_ctx ctx;
    host_sha256_init(ctx);
    host_sha256_update(ctx, data, n);
    host_sha256_final(ctx, out);
}

bool host_sha256_set_accel(bool allow)
{
    s_sha256.accel_allowed.store(allow, std::memory_order_relaxed);
    // Tells whether hashing will now use the instructions: false when refused, otherwise the
    // processor's answer.
    return allow && accel_present();
}

HOST_STATE_NONE(host_sha256, "whether the processor has SHA instructions is asked once; refusing them is a test seam that its test sets and clears");
