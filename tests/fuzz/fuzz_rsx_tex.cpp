// Fuzz target of the texture layout, mip chain, cube stride and level decoder:
// a 12-byte header (format byte, levels, rgba, which level to decode, width and
// height as 16-bit words, a 20-bit pitch in a 32-bit word), then the source
// bytes. Oracles: the sanitizers; every chain entry follows from the one
// before and ends inside the guest space, a refused chain is one that would
// not; the cube stride is the chain's end rounded up to 128; a level decoded
// from the source twice, with the bytes after the source span zeros and then
// ones, gives the same picture (nothing is read past the span; under
// AddressSanitizer those bytes are poisoned too); nothing is written past the
// rows the decoder promises, and a refused decode writes nothing.
#include "tests/fuzz/fuzz_rsx_tex.h"

#include "runtime/rsx_shaders/rsx_tex_layout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_TEX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_TEX_ASAN 1
#endif
#if defined(FUZZ_TEX_ASAN)
#include <sanitizer/asan_interface.h>
#endif

void (*g_fuzz_rsx_tex_fail)(const char* what) = nullptr;

namespace {

constexpr size_t HEADER_BYTES = 12;
constexpr size_t SLACK = 4096;                  // bytes after the source span
constexpr size_t GUARD = 64;                    // bytes after the destination rows
constexpr uint64_t DECODE_LIMIT = 8ull << 20;   // destination bytes of a decoded level, for a quick run

void fail(const char* what)
{
    if (g_fuzz_rsx_tex_fail) {
        g_fuzz_rsx_tex_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_rsx_tex oracle failed: %s\n", what);
    std::abort();
}

void poison(uint8_t* p, size_t n, bool on)
{
#if defined(FUZZ_TEX_ASAN)
    if (on)
        ASAN_POISON_MEMORY_REGION(p, n);
    else
        ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p, (void)n, (void)on;
#endif
}

void check_chain(uint32_t format, uint32_t w, uint32_t h, uint32_t levels, uint32_t pitch, rsx_tex_mip* chain,
                 uint32_t* count)
{
    const uint32_t n = rsx_texture_mip_chain(format, w, h, levels, pitch, chain);
    *count = n;
    if (n > RSX_TEX_MAX_LEVELS)
        return fail("chain longer than 14 levels");
    const uint64_t stride = rsx_texture_cube_face_stride(format, w, h, levels, pitch);
    if (n == 0) {
        if (stride != 0)
            fail("a stride for an empty chain");
        if (w && h) {   // refused: level 0 and its followers must pass the guest space
            rsx_tex_layout l0;
            rsx_texture_layout_pitched(format, w, h, pitch, &l0);
            if (levels <= 1 && l0.byte_size <= RSX_TEX_GUEST_SPACE)
                fail("a chain of one level inside the guest space refused");
        }
        return;
    }
    if (chain[0].width != w || chain[0].height != h || chain[0].offset != 0)
        fail("level 0 is not the texture");
    for (uint32_t i = 0; i < n; ++i) {
        const rsx_tex_layout& l = chain[i].layout;
        if (l.byte_size != uint64_t(l.rows) * l.row_pitch)
            fail("byte size is not rows x row pitch");
        if (!l.block_compressed && uint64_t(l.row_pitch) < uint64_t(chain[i].width) * l.src_bpp)
            fail("row pitch below the row's bytes");
        if (l.block_compressed && l.rows != (chain[i].height + 3) / 4)
            fail("block rows");
        if (i > 0) {
            const rsx_tex_mip& p = chain[i - 1];
            if (chain[i].offset != p.offset + p.layout.byte_size)
                fail("a level does not follow the one before");
            if (chain[i].width != (p.width > 1 ? p.width / 2 : 1) || chain[i].height != (p.height > 1 ? p.height / 2 : 1))
                fail("a level is not half the one before");
            if (p.width == 1 && p.height == 1)
                fail("a level after 1x1");
        }
    }
    const uint64_t end = chain[n - 1].offset + chain[n - 1].layout.byte_size;
    if (end > RSX_TEX_GUEST_SPACE)
        fail("a chain past the guest space");
    if (stride < end || stride >= end + 128 || stride % 128)
        fail("cube stride is not the chain's end rounded up to 128");
}

// Decodes one level from [src, src + len) with `fill` in the bytes after it;
// the destination with its guard, or empty when refused.
std::vector<uint8_t> decode_once(const uint8_t* data, size_t len, uint8_t fill, const rsx_tex_mip& m,
                                 uint32_t rgba, bool* ok)
{
    std::vector<uint8_t> src(len + SLACK, fill);
    std::memcpy(src.data(), data, len);
    const rsx_tex_layout& l = m.layout;
    const uint32_t rows = l.block_compressed ? l.rows : m.height;
    const uint32_t pitch = l.decoded_row_pitch + (rgba & 4);   // sometimes a wider destination
    const size_t body = rows ? size_t(rows - 1) * pitch + l.decoded_row_pitch : 0;
    std::vector<uint8_t> dst(body + GUARD, 0xA5);
    poison(src.data() + len, SLACK, true);
    *ok = rsx_texture_decode(dst.data(), pitch, src.data(), len, m.width, m.height, &l, rgba & 1);
    poison(src.data() + len, SLACK, false);
    for (size_t i = *ok ? body : 0; i < dst.size(); ++i)
        if (dst[i] != 0xA5) {
            fail(*ok ? "decode wrote past its rows" : "a refused decode wrote");
            break;
        }
    if (*ok && rsx_texture_source_bytes(l, m.width, m.height) > len)
        fail("decoded a level larger than its span");
    return dst;
}

} // namespace

int fuzz_rsx_tex_one(const uint8_t* data, size_t size)
{
    if (size < HEADER_BYTES)
        return 0;
    const uint32_t format = data[0];
    const uint32_t levels = data[1];
    const uint32_t rgba = data[2];
    const uint32_t pick = data[3];
    const uint32_t w = uint32_t(data[4]) | uint32_t(data[5]) << 8;
    const uint32_t h = uint32_t(data[6]) | uint32_t(data[7]) << 8;
    const uint32_t pitch = (uint32_t(data[8]) | uint32_t(data[9]) << 8 | uint32_t(data[10]) << 16) & 0xFFFFF;
    const uint8_t* src = data + HEADER_BYTES;
    const size_t len = size - HEADER_BYTES;

    rsx_tex_mip chain[RSX_TEX_MAX_LEVELS];
    uint32_t n = 0;
    check_chain(format, w, h, levels, pitch, chain, &n);
    if (n == 0)
        return 0;
    const rsx_tex_mip& m = chain[pick % n];
    const uint64_t rows = m.layout.block_compressed ? m.layout.rows : m.height;
    if (rows * (m.layout.decoded_row_pitch + 4ull) > DECODE_LIMIT)
        return 0;
    // The level at its offset inside the source, or at the start when the
    // source is shorter: both are spans the decoder must keep to.
    const size_t at = m.offset < len ? size_t(m.offset) : 0;
    bool ok0 = false, ok1 = false;
    const std::vector<uint8_t> a = decode_once(src + at, len - at, 0x00, m, rgba, &ok0);
    const std::vector<uint8_t> b = decode_once(src + at, len - at, 0xFF, m, rgba, &ok1);
    if (ok0 != ok1 || a != b)
        fail("the bytes after the source span changed the decoded level");
    return 0;
}
