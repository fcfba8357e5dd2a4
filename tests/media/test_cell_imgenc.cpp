// The picture encoders: handles, the colour-space layouts, the stream placed
// where the output record says, round trips, and pictures that do not fit.
#include "runtime/media/cell_imgenc.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/media/img_fixtures.h"

#include <stb_image.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Guest addresses of the parameter record, the returned handle, the output record, the source
// picture and the encoded stream.
constexpr uint32_t kParam = 0x00900000, kHandle = 0x00900040, kOut = 0x00900080, kPic = 0x00A00000,
                   kStream = 0x00C00000;
// The capacity offered by default, 1 MiB, which is ample for the small pictures here.
constexpr uint32_t kCap = 0x100000;

uint64_t call(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0)
{
    uint64_t rc = 0;
    log_capture_run(LOG_CAPTURE_OUT, [&] { rc = fn(a, b, c, 0, 0, 0, 0, 0); });
    return rc;
}

struct enc {
    const char* name;
    handler query, create, destroy, reset, encode;
    // The three error codes the shared tests need: a bad argument or handle, a full handle table,
    // and a picture or a destination that cannot be used.
    uint32_t e_arg, e_busy, e_encode;
};

const enc kJpg{"jpg", cellJpgEncQueryAttr, cellJpgEncCreate, cellJpgEncDestroy, cellJpgEncReset, cellJpgEncEncode,
               CELL_JPGENC_ERROR_ARG, CELL_JPGENC_ERROR_BUSY, CELL_JPGENC_ERROR_ENCODE};
const enc kPng{"png", cellPngEncQueryAttr, cellPngEncCreate, cellPngEncDestroy, cellPngEncReset, cellPngEncEncode,
               CELL_PNGENC_ERROR_ARG, CELL_PNGENC_ERROR_BUSY, CELL_PNGENC_ERROR_ENCODE};

class ImgEnc : public GuestMemoryTest {
protected:
    // Fills the parameter record and returns the new handle. The sides are not judged here: even 0
    // or 0x10000 must be accepted, as they are refused only when a picture is encoded.
    uint32_t create(const enc& E, uint32_t w, uint32_t h, uint32_t space, uint32_t quality = 90)
    {
        std::memset(vm_base + kParam, 0, 32);
        poke_be32(kParam, w);
        poke_be32(kParam + 4, h);
        poke_be32(kParam + 8, space);
        poke_be32(kParam + 12, quality);
        EXPECT_EQ(call(E.create, kParam, kHandle), 0u);
        return peek_be32(kHandle);
    }

    // Encodes the picture at kPic into the stream buffer; the stream's bytes.
    uint64_t encode(const enc& E, uint32_t h, std::vector<uint8_t>* stream, uint32_t dst = kStream,
                    uint32_t cap = kCap)
    {
        // In the output record, +4 and +12 are inputs, the destination and its capacity, while +0
        // and +8 are the status and length written back. The fill shows whether the encoder wrote
        // them.
        std::memset(vm_base + kOut, 0xEE, 16);
        poke_be32(kOut + 4, dst);
        poke_be32(kOut + 12, cap);
        const uint64_t rc = call(E.encode, h, kPic, kOut);
        // The bytes are fetched from kStream whatever `dst` is, so ask for the stream only
        // together with the default destination.
        if (rc == 0 && stream) {
            EXPECT_EQ(peek_be32(kOut), 0u);
            const uint32_t len = peek_be32(kOut + 8);
            stream->assign(vm_base + kStream, vm_base + kStream + len);
        }
        return rc;
    }
};

TEST_F(ImgEnc, HandlesAttributesAndReset)
{
    for (const enc* E : {&kJpg, &kPng}) {
        SCOPED_TRACE(E->name);
        EXPECT_EQ(call(E->query, 0, kOut), 0u);
        EXPECT_EQ(peek_be32(kOut), CELL_IMGENC_ATTR_MEMORY);
        EXPECT_EQ(call(E->query, 0, 0), E->e_arg);
        // Handle 0 is within the table but has not been created yet, and being in range is not
        // enough.
        EXPECT_EQ(call(E->reset, 0), E->e_arg) << "never created";
        for (uint32_t k = 0; k < CELL_IMGENC_HANDLES; ++k)
            EXPECT_EQ(create(*E, 4, 4, 2), k);
        EXPECT_EQ(call(E->create, kParam, kHandle), E->e_busy) << "a fifth Create";
        EXPECT_EQ(call(E->create, 0, kHandle), E->e_arg);
        EXPECT_EQ(call(E->create, kParam, 0), E->e_arg);
        // Handle 3 is the last of the four, so it can be reset while 4 further down is already
        // outside the table.
        EXPECT_EQ(call(E->reset, 3), 0u);
        EXPECT_EQ(call(E->destroy, 2), 0u);
        EXPECT_EQ(call(E->destroy, 2), E->e_arg);
        EXPECT_EQ(call(E->encode, 2, kPic, kOut), E->e_arg);
        EXPECT_EQ(call(E->encode, 1, 0, kOut), E->e_arg);
        EXPECT_EQ(call(E->encode, 1, kPic, 0), E->e_arg);
        EXPECT_EQ(call(E->destroy, 4), E->e_arg);
        // Handles 0, 1 and 3 are still in use, so the slot freed above is the one handed out
        // again.
        EXPECT_EQ(create(*E, 4, 4, 2), 2u);
    }
}

// Each colour space's picture layout: the stream is stb's own for the pixels
// the layout gives (the JPEG writer always writes three components).
TEST_F(ImgEnc, ColourSpacesGiveTheirLayouts)
{
    struct {
        uint32_t space;
        // Bytes per pixel in the picture and channels in the stream. Spaces 2 and 3 mean different
        // things to the two libraries: three bytes and one byte for JPEG, but one and two for PNG.
        // The unknown 7 is treated like 2 by both.
        int jpg_bpp, jpg_channels, png_bpp, png_channels;
    } const cases[] = {{0, 4, 3, 4, 4}, {1, 4, 3, 4, 4}, {2, 3, 3, 1, 1}, {3, 1, 1, 2, 2}, {7, 3, 3, 1, 1}};
    const int w = 6, h = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space);
        for (const enc* E : {&kJpg, &kPng}) {
            const bool png = E == &kPng;
            const int bpp = png ? c.png_bpp : c.jpg_bpp, ch = png ? c.png_channels : c.jpg_channels;
            const auto px = img_pattern(w, h, bpp);
            poke_bytes(kPic, px.data(), px.size());
            // What stb is handed: A, R, G, B loses A (JPEG) or becomes R, G, B, A
            // (PNG); R, G, B, A loses A for JPEG.
            std::vector<uint8_t> given(static_cast<size_t>(w) * h * ch);
            for (int i = 0; i < w * h; ++i)
                for (int k = 0; k < ch; ++k) {
                    // For alpha first, PNG channels 0 to 3 come from bytes 1, 2, 3, 0 and JPEG
                    // channels 0 to 2 from bytes 1, 2, 3. In the other layouts a trailing alpha is
                    // dropped simply because `ch` is smaller than `bpp`.
                    int from = k;
                    if (c.space == 0)
                        from = png ? (k + 1) % 4 : k + 1;
                    given[i * ch + k] = px[i * bpp + from];
                }
            std::vector<uint8_t> s;
            ASSERT_EQ(encode(*E, create(*E, w, h, c.space, 90), &s), 0u);
            EXPECT_EQ(s, png ? img_png(given, w, h, ch) : img_jpg(given, w, h, ch, 90));
            // Five spaces per library would need more than the four handles there are.
            runtime_reset_for_tests();
        }
    }
}

TEST_F(ImgEnc, PngRoundTripIsExactAndArgbIsRotated)
{
    // PNG is lossless and space 1 keeps R, G, B, A as it is, so the decoded picture must equal the
    // source byte for byte.
    const int w = 7, h = 3;
    const auto px = img_pattern(w, h, 4);
    poke_bytes(kPic, px.data(), px.size());
    std::vector<uint8_t> s;
    ASSERT_EQ(encode(kPng, create(kPng, w, h, 1), &s), 0u);
    int x, y, n;
    uint8_t* back = stbi_load_from_memory(s.data(), static_cast<int>(s.size()), &x, &y, &n, 4);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(back, px.data(), px.size()), 0);
    stbi_image_free(back);

    // One pixel with alpha 10 in front. It must come back as 20, 30, 40, 10, with alpha moved to
    // the end and the colours kept in order.
    const uint8_t argb[4] = {10, 20, 30, 40};
    poke_bytes(kPic, argb, 4);
    ASSERT_EQ(encode(kPng, create(kPng, 1, 1, 0), &s), 0u);
    back = stbi_load_from_memory(s.data(), static_cast<int>(s.size()), &x, &y, &n, 4);
    ASSERT_TRUE(back);
    EXPECT_EQ(back[0], 20);
    EXPECT_EQ(back[1], 30);
    EXPECT_EQ(back[2], 40);
    EXPECT_EQ(back[3], 10);
    stbi_image_free(back);
}

TEST_F(ImgEnc, JpegRoundTripIsCloseAndQualityZeroMeans85)
{
    const int w = 16, h = 16;
    std::vector<uint8_t> rgb(w * h * 3);
    // Red rises along the rows and green down the columns, each up to 15 * 12 = 180. So smooth a
    // picture loses little in JPEG, which lets the tolerance stay at 12.
    for (int i = 0; i < w * h; ++i) {
        rgb[i * 3] = static_cast<uint8_t>(i % w * 12);
        rgb[i * 3 + 1] = static_cast<uint8_t>(i / w * 12);
        rgb[i * 3 + 2] = 128;
    }
    poke_bytes(kPic, rgb.data(), rgb.size());
    std::vector<uint8_t> s;
    ASSERT_EQ(encode(kJpg, create(kJpg, w, h, 2, 95), &s), 0u);
    int x, y, n;
    uint8_t* back = stbi_load_from_memory(s.data(), static_cast<int>(s.size()), &x, &y, &n, 3);
    ASSERT_TRUE(back);
    for (size_t i = 0; i < rgb.size(); ++i)
        ASSERT_NEAR(back[i], rgb[i], 12) << i;
    stbi_image_free(back);

    // A quality of 0 has to give exactly the stream that stb writes at 85, not its worst quality.
    ASSERT_EQ(encode(kJpg, create(kJpg, w, h, 2, 0), &s), 0u);
    EXPECT_EQ(s, img_jpg(rgb, w, h, 3, 85));
}

// The stream reaches guest memory where the record says; without a place only
// its length is reported, and a place too small takes nothing.
TEST_F(ImgEnc, TheStreamGoesWhereTheRecordSays)
{
    const auto px = img_pattern(8, 8, 1);
    poke_bytes(kPic, px.data(), px.size());
    const std::vector<uint8_t> expect = img_png(px, 8, 8, 1);
    for (const enc* E : {&kJpg, &kPng}) {
        SCOPED_TRACE(E->name);
        // One byte per pixel is space 2 for PNG and 3 for JPEG, so both encode the same 64 bytes.
        const uint32_t h = create(*E, 8, 8, E == &kPng ? 2 : 3);
        std::vector<uint8_t> s;
        ASSERT_EQ(encode(*E, h, &s), 0u);
        const uint32_t len = peek_be32(kOut + 8);
        ASSERT_GT(len, 0u);
        if (E == &kPng) {
            EXPECT_EQ(s, expect);
        }
        std::memset(vm_base + kStream, 0x5A, 16);
        // A null destination asks for the length alone. The call succeeds, and a title can size
        // its buffer from the answer before encoding again.
        ASSERT_EQ(encode(*E, h, nullptr, 0, 0), 0u);
        EXPECT_EQ(peek_be32(kOut + 8), len);
        EXPECT_EQ(vm_base[kStream], 0x5A);
        // One byte too little is enough to refuse the whole stream. The 0x5A fill shows that no
        // first part of it was copied.
        EXPECT_EQ(encode(*E, h, nullptr, kStream, len - 1), E->e_encode);
        EXPECT_EQ(vm_base[kStream], 0x5A);
        EXPECT_EQ(peek_be32(kOut + 8), 0xEEEEEEEEu) << "no record for a failed encode";
        // The record claims nearly 4 GiB of room, but only 16 bytes are left before the end of the
        // space, so the capacity alone must not decide.
        EXPECT_EQ(encode(*E, h, nullptr, 0xFFFFFFF0u, 0xFFFFFFFFu), E->e_encode) << "a place past the space";
    }
}

// The picture is one checked span, sized in 64 bits; sides stb or the stream
// cannot hold are refused.
TEST_F(ImgEnc, PicturesThatDoNotFitAreRefused)
{
    struct {
        const enc* e;
        // In the first two cases 16 * 16 * 4 = 1024 bytes are needed and 256 are left from
        // 0xFFFFFF00. The third needs 2^34 bytes, which would be 0 in 32 bits; it gives the encode
        // error, so the sides are judged before the span.
        uint32_t w, h, space, pic;
        uint64_t rc;
    } const cases[] = {
        {&kPng, 16, 16, 1, 0xFFFFFF00u, CELL_PNGENC_ERROR_ARG},
        {&kJpg, 16, 16, 1, 0xFFFFFF00u, CELL_JPGENC_ERROR_ARG},
        {&kPng, 0x10000, 0x10000, 1, kPic, CELL_PNGENC_ERROR_ENCODE},   // 16 GiB: past int
        {&kJpg, 0x10000, 1, 2, kPic, CELL_JPGENC_ERROR_ENCODE},         // wider than a JPEG frame
        {&kJpg, 0, 4, 2, kPic, CELL_JPGENC_ERROR_ENCODE},
        {&kPng, 4, 0, 2, kPic, CELL_PNGENC_ERROR_ENCODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        const uint32_t h = create(*c.e, c.w, c.h, c.space);
        // No destination is set, so the refusal comes from the picture and not from the place for
        // the stream.
        poke_be32(kOut + 4, 0);
        EXPECT_EQ(call(c.e->encode, h, c.pic, kOut), c.rc);
        runtime_reset_for_tests();
    }
}

} // namespace
