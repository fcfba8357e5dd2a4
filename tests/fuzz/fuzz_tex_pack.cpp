// Fuzz targets of the texture pack's loaders. Oracles: the sanitizers; the
// inflater never writes past its capacity (guard bytes after it stay as they
// were) and, where zlib inflates the same stream whole into the same room, it
// produces zlib's bytes; a loaded DDS or PNG image is consistent (levels
// halve, totals add up, every level is there) and its bytes can all be read.
#include "tests/fuzz/fuzz_tex_pack.h"

#include "runtime/rsx_shaders/rsx_tex_replace_load.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

void (*g_fuzz_tex_pack_fail)(const char* what) = nullptr;

namespace {

constexpr size_t GUARD = 64;
constexpr uint64_t PNG_CAP = 64ull << 20;

void fail(const char* what)
{
    if (g_fuzz_tex_pack_fail) {
        g_fuzz_tex_pack_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_tex_pack oracle failed: %s\n", what);
    std::abort();
}

void check_image(const trp_image& img)
{
    if (!img.mips || img.mips > TRP_IMAGE_LEVELS || !img.width || !img.height)
        return fail("a loaded image without levels or sides");
    uint64_t total = 0, sum = 0;
    for (uint32_t i = 0; i < TRP_IMAGE_LEVELS; ++i) {
        if ((i < img.mips) != (img.pixels[i] != nullptr))
            return fail("levels present and pixels disagree");
        if (i >= img.mips)
            continue;
        const uint64_t n = uint64_t(img.row_bytes[i]) * img.rows[i];
        total += n;
        for (uint64_t k = 0; k < n; k += 61)
            sum += img.pixels[i][k];
        if (i && (img.level_width[i] != std::max(img.level_width[i - 1] / 2, 1u) ||
                  img.level_height[i] != std::max(img.level_height[i - 1] / 2, 1u)))
            return fail("a level does not halve the one before");
    }
    if (total != img.total)
        fail("the total is not the levels' sum");
    (void)sum;
}

} // namespace

int fuzz_trp_inflate_one(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the room (up to 64 KiB), the rest is the stream.
    const size_t cap = (size_t(data[0]) << 8 | data[1]) + 1;
    const uint8_t* z = data + 2;
    const size_t n = size - 2;
    std::vector<uint8_t> out(cap + GUARD, 0xA5);
    const int64_t r = trp_inflate(z, n, out.data(), cap);
    if (r > static_cast<int64_t>(cap))
        fail("more bytes written than the room");
    for (size_t i = cap; i < out.size(); ++i)
        if (out[i] != 0xA5)
            return fail("a byte past the room was written"), 0;
    // zlib as the oracle where it inflates the whole stream into the same room.
    std::vector<uint8_t> ref(cap);
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return 0;
    s.next_in = const_cast<Bytef*>(z);
    s.avail_in = static_cast<uInt>(n);
    s.next_out = ref.data();
    s.avail_out = static_cast<uInt>(cap);
    const int zr = inflate(&s, Z_FINISH);
    const uint64_t made = s.total_out;
    inflateEnd(&s);
    if (zr == Z_STREAM_END) {
        if (r != static_cast<int64_t>(made))
            fail("a stream zlib inflates gives another length");
        else if (std::memcmp(out.data(), ref.data(), made) != 0)
            fail("a stream zlib inflates gives other bytes");
    }
    return 0;
}

int fuzz_trp_dds_one(const uint8_t* data, size_t size)
{
    trp_image img{};
    if (trp_dds_parse(data, size, &img)) {
        check_image(img);
        uint64_t need = 0;
        for (uint32_t i = 0; i < img.mips; ++i)
            need += uint64_t(img.row_bytes[i]) * img.rows[i];
        if (need + 128 > size)
            fail("levels larger than the file");
    }
    trp_img_free(&img);
    return 0;
}

int fuzz_trp_png_one(const uint8_t* data, size_t size)
{
    trp_image img{};
    if (trp_png_parse(data, size, PNG_CAP, &img)) {
        check_image(img);
        if (img.mips != 1 || img.total != uint64_t(img.width) * img.height * 4 || img.format != TRP_FMT_RGBA8)
            fail("a PNG image is not one RGBA8 level");
    }
    trp_img_free(&img);
    return 0;
}
