// The picture decoders: handles, records, colour spaces, JPEG down-scaling,
// PNG pitches, file and buffer sources, and pictures that do not fit.
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/media/cell_imgdec.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"
#include "tests/media/img_fixtures.h"

#include <stb_image.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// The guest addresses the tests share, spaced so that no record reaches the next: a source record
// takes 0x428 bytes at kSrc and kName lies 0x1000 above it. An encoded stream put at kBuf has 2
// MiB before it would reach the output at kPix.
constexpr uint32_t kMain = 0x00900000, kSub = 0x00900010, kInfo = 0x00900100, kIn = 0x00900200,
                   kOut = 0x00900300, kCtrl = 0x00900400, kRec = 0x00900500, kSrc = 0x00901000,
                   kName = 0x00902000, kBuf = 0x00A00000, kPix = 0x00C00000;

// Runs one handler with the arguments a test leaves out set to zero and its standard output
// captured. The captured text is handed back only when the caller passes a string for it.
uint64_t call(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0,
              std::string* log = nullptr)
{
    uint64_t rc = 0;
    auto t = log_capture_run(LOG_CAPTURE_OUT, [&] { rc = fn(a, b, c, d, e, 0, 0, 0); });
    if (log)
        *log = t.out;
    return rc;
}

// One library's handlers and layouts, so that the shared design is tested once.
struct lib {
    const char* name;
    handler create, destroy, open, read_header, set_parameter, decode, close;
    // Error codes are written as this base plus a small number, so one test body can check all
    // three libraries: base + 5 is a full handle table in each of them.
    uint32_t base;
    // Chooses between the two source record forms that source_buffer and source_file write. PNG is
    // the one library here with the short form.
    bool short_source;
};

const lib kGif{"gif", cellGifDecCreate, cellGifDecDestroy, cellGifDecOpen, cellGifDecReadHeader,
               cellGifDecSetParameter, cellGifDecDecodeData, cellGifDecClose, 0x80611400, false};
const lib kJpg{"jpg", cellJpgDecCreate, cellJpgDecDestroy, cellJpgDecOpen, cellJpgDecReadHeader,
               cellJpgDecSetParameter, cellJpgDecDecodeData, cellJpgDecClose, 0x80611300, false};
const lib kPng{"png", cellPngDecCreate, cellPngDecDestroy, cellPngDecOpen, cellPngDecReadHeader,
               cellPngDecSetParameter, cellPngDecDecodeData, cellPngDecClose, 0x80611200, true};

class ImgDec : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        root_ = tmp_.path() + "/pics";
        std::filesystem::create_directories(root_);
        // Guest paths under /pics/ lead to the temporary directory. A test that resets the runtime
        // and then opens another file has to add this mapping again.
        cellfs_add_path_mapping("/pics/", root_.c_str());
    }

    void write_file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // Binary mode keeps the bytes as they are. The stream is a temporary, so it is flushed and
        // closed at the end of this statement and the file is complete before a decoder opens it.
        std::ofstream(root_ + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The source record of a buffer or a file, in the library's form.
    void source_buffer(const lib& L, uint32_t addr, uint32_t size)
    {
        // Both forms fit in these 0x428 bytes, as the last field ends at 0x424. Clearing the whole
        // record keeps fields of an earlier source from leaking into this one.
        std::memset(vm_base + kSrc, 0, 0x428);
        // The first word selects the kind of source: 1 is a buffer, and the 0 that source_file
        // leaves there is a file.
        poke_be32(kSrc, 1);
        if (L.short_source) {
            // The short form holds a 32-bit address at 0x14. The long form has a 64-bit one at
            // 0x418, behind the space for an embedded path.
            poke_be32(kSrc + 0x14, addr);
            poke_be32(kSrc + 0x18, size);
        } else {
            poke_be64(kSrc + 0x418, addr);
            poke_be32(kSrc + 0x420, size);
        }
    }

    // Describes a file from `offset` on. A size of 0 takes the rest of the file, as the first case
    // of FileSources relies on.
    void source_file(const lib& L, const std::string& guest, uint64_t offset = 0, uint32_t size = 0)
    {
        std::memset(vm_base + kSrc, 0, 0x428);
        if (L.short_source) {
            // The short form points to the name, so the string needs a place of its own in guest
            // memory. The long form embeds it at +4 and has to end before the offset field at
            // 0x408.
            std::memcpy(vm_base + kName, guest.c_str(), guest.size() + 1);
            poke_be32(kSrc + 4, kName);
            poke_be64(kSrc + 0x08, offset);
            poke_be32(kSrc + 0x10, size);
        } else {
            std::memcpy(vm_base + kSrc + 4, guest.c_str(), guest.size() + 1);
            poke_be64(kSrc + 0x408, offset);
            poke_be32(kSrc + 0x410, size);
        }
    }

    // Create and Open: the sub-handle.
    uint32_t open(const lib& L)
    {
        // These are EXPECTs because gtest's fatal assertions cannot be used in a function that
        // returns a value. Each call takes one more main handle, so loops over cases reset the
        // runtime between passes.
        EXPECT_EQ(call(L.create, kMain, 0, 0), 0u);
        EXPECT_EQ(call(L.open, peek_be32(kMain), kSub, kSrc, 0), 0u);
        return peek_be32(kSub);
    }

    // Only the address goes into the source record, so the bytes at kBuf must stay in place until
    // the picture is decoded.
    uint32_t open_buffer(const lib& L, const std::vector<uint8_t>& bytes)
    {
        poke_bytes(kBuf, bytes.data(), bytes.size());
        source_buffer(L, kBuf, static_cast<uint32_t>(bytes.size()));
        return open(L);
    }

    // Builds the input record for SetParameter and leaves the library's answer at kOut. The
    // library is recognised by address, so L must be one of the three constants above and not a
    // copy.
    uint64_t set_space(const lib& L, uint32_t sub, uint32_t space, uint32_t scale = 0)
    {
        std::memset(vm_base + kIn, 0, 0x20);
        // The GIF record has the colour space at +4, the other two have it at +8.
        poke_be32(kIn + (&L == &kGif ? 4 : 8), space);
        poke_be32(kIn + 0x0C, &L == &kJpg ? scale : 0);
        return call(L.set_parameter, 0, sub, kIn, kOut);
    }

    // PNG takes a control record with the row pitch before its output record, which moves kRec to
    // the fifth argument. For GIF and JPEG the pitch is ignored.
    uint64_t decode(const lib& L, uint32_t sub, uint32_t pitch = 0)
    {
        if (&L == &kPng) {
            poke_be64(kCtrl, pitch);
            return call(L.decode, 0, sub, kPix, kCtrl, kRec);
        }
        return call(L.decode, 0, sub, kPix, kRec, 0);
    }

    TempDir tmp_;
    std::string root_;
};

// No reset stands between the libraries, and each pass still expects handle 0 first although the
// library before it keeps main handles open. Each library therefore has to keep a table of its
// own.
TEST_F(ImgDec, HandlesAreTakenLowestFirstAndRunOut)
{
    for (const lib* L : {&kGif, &kJpg, &kPng}) {
        SCOPED_TRACE(L->name);
        for (uint32_t k = 0; k < CELL_IMGDEC_MAIN_HANDLES; ++k) {
            ASSERT_EQ(call(L->create, kMain, 0, kOut), 0u);
            EXPECT_EQ(peek_be32(kMain), k);
            EXPECT_EQ(peek_be32(kOut), 0x00010000u);
        }
        EXPECT_EQ(call(L->create, kMain, 0, 0), L->base + 5);
        // The table is still full here, yet the answer is the argument error: a null place for the
        // handle is noticed before a free slot is looked for.
        EXPECT_EQ(call(L->create, 0, 0, 0), L->base + 3);
        // Nothing has been written at kBuf. Open succeeds all the same, because it does not look
        // at the picture; that happens in ReadHeader.
        source_buffer(*L, kBuf, 16);
        for (uint32_t k = 0; k < CELL_IMGDEC_SUB_HANDLES; ++k) {
            ASSERT_EQ(call(L->open, 1, kSub, kSrc, kInfo), 0u);
            EXPECT_EQ(peek_be32(kSub), k);
        }
        EXPECT_EQ(call(L->open, 1, kSub, kSrc, 0), L->base + 5) << "a ninth Open";
        // All sub-handles are taken at this point, so base + 4 instead of base + 5 shows that the
        // main handle is checked before the slots.
        EXPECT_EQ(call(L->open, 4, kSub, kSrc, 0), L->base + 4) << "a main handle above 3";
        EXPECT_EQ(call(L->open, 1, 0, kSrc, 0), L->base + 3);
        // Destroy closes the main handle's sub-handles.
        ASSERT_EQ(call(L->destroy, 1), 0u);
        // Sub-handle 3 belonged to main handle 1 and was never closed by the test, so a refused
        // Close proves that Destroy has released it.
        EXPECT_EQ(call(L->close, 0, 3), L->base + 4);
        EXPECT_EQ(call(L->destroy, 1), L->base + 3);
        EXPECT_EQ(call(L->destroy, 4), L->base + 3);
        EXPECT_EQ(call(L->open, 1, kSub, kSrc, 0), L->base + 4) << "a destroyed main handle";
    }
}

// One sub-handle is taken through Open, ReadHeader, SetParameter, DecodeData and Close, with a
// call tried too early or too late at each stage. A refused call must not disturb the state, since
// the right call that follows has to succeed.
TEST_F(ImgDec, CallsOutOfOrderAreRefused)
{
    const auto png = img_png(img_pattern(4, 4, 3), 4, 4, 3);
    const uint32_t sub = open_buffer(kPng, png);
    EXPECT_EQ(set_space(kPng, sub, 2), CELL_PNGDEC_ERROR_SEQ) << "SetParameter before ReadHeader";
    ASSERT_EQ(call(cellPngDecReadHeader, 0, sub, kInfo), 0u);
    EXPECT_EQ(decode(kPng, sub), CELL_PNGDEC_ERROR_SEQ) << "DecodeData before SetParameter";
    ASSERT_EQ(set_space(kPng, sub, 2), 0u);
    // The state is right for decoding here, so the null pointers are what is refused, with the
    // argument error and not the sequence error.
    EXPECT_EQ(call(cellPngDecDecodeData, 0, sub, 0, 0, 0), CELL_PNGDEC_ERROR_ARG);
    EXPECT_EQ(decode(kPng, sub), 0u);
    ASSERT_EQ(call(cellPngDecClose, 0, sub), 0u);
    EXPECT_EQ(decode(kPng, sub), CELL_PNGDEC_ERROR_SEQ) << "a closed sub-handle";
    EXPECT_EQ(call(cellPngDecReadHeader, 0, sub, kInfo), CELL_PNGDEC_ERROR_SEQ);
    // Sub-handles run from 0 to 7, so 8 is the first number outside the table.
    EXPECT_EQ(call(cellPngDecClose, 0, 8), CELL_PNGDEC_ERROR_SEQ);
    EXPECT_EQ(call(cellGifDecDecodeData, 0, 0, kPix, 0, 0), CELL_GIFDEC_ERROR_SEQ);
}

TEST_F(ImgDec, GifRecordsAndPixelsInBothOrders)
{
    write_file("two.gif", img_gif_2x2());
    source_file(kGif, "/pics/two.gif");
    const uint32_t sub = open(kGif);
    std::string log;
    ASSERT_EQ(call(cellGifDecReadHeader, 0, sub, kInfo, 0, 0, &log), 0u);
    // The load message appears in the output captured around ReadHeader, so this is the call that
    // reads the file, not Open.
    EXPECT_NE(log.find("[cellGifDec] Loaded 42 bytes from '/pics/two.gif'"), std::string::npos) << log;
    const uint32_t info[8] = {2, 2, 1, 1, 0, 4, 0, 0};
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(peek_be32(kInfo + 4 * k), info[k]) << k;

    // The space asked for, the code reported back and the byte order of the pixels. 0 is reported
    // as 10, an unknown 3 is passed through as it is, and both give R, G, B, A; only 20 puts alpha
    // first.
    struct {
        uint32_t space;
        uint32_t reported;
        bool argb;
    } const cases[] = {{0, 10, false}, {10, 10, false}, {20, 20, true}, {3, 3, false}};
    const uint8_t rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space);
        // The same sub-handle goes through SetParameter and decoding once per case, so the
        // parameters must be changeable after a picture has been decoded.
        ASSERT_EQ(set_space(kGif, sub, c.space), 0u);
        EXPECT_EQ(peek_be64(kOut), 8u);
        EXPECT_EQ(peek_be32(kOut + 0x10), 4u);
        EXPECT_EQ(peek_be32(kOut + 0x14), c.reported);
        // Two rows of two pixels with four bytes each are 16 bytes, twice the row length of 8
        // checked above.
        EXPECT_EQ(peek_be32(kOut + 0x18), 16u);
        std::memset(vm_base + kPix, 0xEE, 32);
        ASSERT_EQ(decode(kGif, sub), 0u);
        EXPECT_EQ(peek_be32(kRec + 4), 0u);
        // For alpha first, the index is rotated within its pixel: byte 4 takes rgba[4 + 3], the
        // alpha of pixel 1, and byte 5 takes rgba[4 + 0], its red.
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(vm_base[kPix + i], c.argb ? rgba[(i & ~3u) + ((i + 3) & 3)] : rgba[i]) << i;
        EXPECT_EQ(vm_base[kPix + 16], 0xEE);
    }
}

// When stb cannot read the header, the decoder parses the 13 leading GIF bytes itself. The three
// cases are a stream one byte too short, one that passes on its "GIF" letters alone, and one with
// enough bytes but the wrong letters.
TEST_F(ImgDec, GifHeadersStbCannotRead)
{
    struct {
        std::vector<uint8_t> bytes;
        uint64_t rc;
        uint32_t width;
    } const cases[] = {
        {{'P', 'I', 'F', '8', '9', 'a', 7, 0, 5, 0, 0, 0}, CELL_GIFDEC_ERROR_HEADER, 0},   // 12 bytes: length first
        {{'G', 'I', 'F', '8', '8', 'a', 7, 0, 5, 0, 0xF3, 9, 1}, 0, 7},                   // no version stb knows
        {{'P', 'I', 'F', '8', '9', 'a', 7, 0, 5, 0, 0xF3, 9, 1}, CELL_GIFDEC_ERROR_STREAM_FORMAT, 0},
    };
    for (const auto& c : cases) {
        const uint32_t sub = open_buffer(kGif, c.bytes);
        std::string log;
        EXPECT_EQ(call(cellGifDecReadHeader, 0, sub, kInfo, 0, 0, &log), c.rc);
        EXPECT_NE(log.find("stbi_info failed"), std::string::npos);
        if (c.rc == 0) {
            EXPECT_NE(log.find("7x5 (header parse)"), std::string::npos) << log;
            // The flag byte 0xF3 gives four of these values: the top bit is the global colour
            // table (1), the next three bits hold 7 for a depth of 8, the sort bit is 0, and the
            // low three bits hold 3 for 2^(3+1) = 16 colours. The 9 and the 1 are the two bytes
            // after it.
            const uint32_t info[8] = {7, 5, 1, 8, 0, 16, 9, 1};
            for (uint32_t k = 0; k < 8; ++k)
                EXPECT_EQ(peek_be32(kInfo + 4 * k), info[k]) << k;
            ASSERT_EQ(set_space(kGif, sub, 0), 0u);
            // The header parse is enough for ReadHeader and SetParameter, but there are no pixels
            // behind these 13 bytes, so the decode itself fails.
            EXPECT_EQ(decode(kGif, sub), CELL_GIFDEC_ERROR_STREAM_FORMAT);
            EXPECT_EQ(peek_be32(kRec + 4), 1u) << "the status of a failed decode";
        }
        runtime_reset_for_tests();
    }
}

// The output colour spaces of JPEG and PNG: components, the code reported,
// and the decoded bytes (nothing past them).
TEST_F(ImgDec, ColourSpacesGiveTheirComponents)
{
    const int w = 5, h = 3;
    const auto rgb = img_pattern(w, h, 3);
    struct {
        uint32_t space;
        // Components and reported code for each library. They differ in the last row only: for the
        // unknown space 5, JPEG falls back to three components with code 2 and PNG to four with
        // code 10.
        uint32_t jpg_comps, jpg_code, png_comps, png_code;
    } const cases[] = {{1, 1, 1, 1, 1}, {2, 3, 2, 3, 2}, {10, 4, 10, 4, 10}, {20, 4, 20, 4, 20}, {5, 3, 2, 4, 10}};
    const auto png = img_png(rgb, w, h, 3);
    const auto jpg = img_jpg(rgb, w, h, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space);
        for (const lib* L : {&kJpg, &kPng}) {
            const bool is_png = L == &kPng;
            const uint32_t comps = is_png ? c.png_comps : c.jpg_comps, code = is_png ? c.png_code : c.jpg_code;
            const uint32_t sub = open_buffer(*L, is_png ? png : jpg);
            ASSERT_EQ(call(L->read_header, 0, sub, kInfo), 0u);
            EXPECT_EQ(peek_be32(kInfo + 8), 3u);
            EXPECT_EQ(peek_be32(kInfo + 12), 2u);
            ASSERT_EQ(set_space(*L, sub, c.space), 0u);
            EXPECT_EQ(peek_be64(kOut), comps * w);
            EXPECT_EQ(peek_be32(kOut + 0x10), comps);
            // The code stands four bytes further on in the PNG record. In the JPEG record, 0x1C is
            // the down-scale factor.
            EXPECT_EQ(peek_be32(kOut + (is_png ? 0x1C : 0x18)), code);
            EXPECT_EQ(peek_be32(kOut + 0x20), comps * w * h);
            // The largest picture is 5 * 3 * 4 = 60 bytes, so 128 bytes of fill leave a guard byte
            // behind it in every case.
            std::memset(vm_base + kPix, 0xEE, 128);
            ASSERT_EQ(decode(*L, sub), 0u);
            EXPECT_EQ(vm_base[kPix + comps * w * h], 0xEE);
            if (is_png) {
                // Lossless: the pixels as stb gives them for that channel count, rotated for 20.
                int x, y, n;
                uint8_t* ref = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &x, &y, &n,
                                                     static_cast<int>(comps));
                for (uint32_t i = 0; i < comps * w * h; ++i) {
                    const uint32_t from = code == 20 ? (i & ~3u) + ((i + 3) & 3) : i;
                    ASSERT_EQ(vm_base[kPix + i], ref[from]) << i;
                }
                stbi_image_free(ref);
            }
            // Five spaces would need five main handles per library and there are only four, so
            // each pass has to start from empty tables.
            runtime_reset_for_tests();
        }
    }
}

// A down-scale factor reduces the picture by a box filter to the sizes
// SetParameter reported, and the copy stays within them.
TEST_F(ImgDec, JpegScalesFilterDownToTheReportedSizes)
{
    // The left half is 40 and the right half 200, with the edge at column 8. That is also a JPEG
    // block edge, so each 8x8 block is flat and survives compression nearly unchanged.
    const int w = 16, h = 8;
    std::vector<uint8_t> grey(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            grey[y * w + x] = static_cast<uint8_t>(x < 8 ? 40 : 200);
    const auto jpg = img_jpg(grey, w, h, 1, 100);
    struct {
        // The factor and the size expected from it. 0 counts as 1, and a side never drops below
        // one pixel: 16 / 32 would be 0 but is reported as 1.
        uint32_t scale, ow, oh;
    } const cases[] = {{0, 16, 8}, {1, 16, 8}, {2, 8, 4}, {4, 4, 2}, {32, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        const uint32_t sub = open_buffer(kJpg, jpg);
        ASSERT_EQ(call(cellJpgDecReadHeader, 0, sub, kInfo), 0u);
        ASSERT_EQ(set_space(kJpg, sub, 1, c.scale), 0u);
        EXPECT_EQ(peek_be32(kOut + 0x08), c.ow);
        EXPECT_EQ(peek_be32(kOut + 0x0C), c.oh);
        EXPECT_EQ(peek_be32(kOut + 0x1C), c.scale ? c.scale : 1);
        EXPECT_EQ(peek_be32(kOut + 0x20), c.ow * c.oh);
        std::memset(vm_base + kPix, 0xEE, 256);
        ASSERT_EQ(decode(kJpg, sub), 0u);
        EXPECT_EQ(vm_base[kPix + c.ow * c.oh], 0xEE) << "nothing past the reported picture";
        // With factor 4, the first output pixel averages columns 0 to 3, all 40, and the last
        // averages columns 12 to 15, all 200, so the corners keep their values.
        if (c.ow > 1) {
            EXPECT_NEAR(vm_base[kPix], 40, 4);
            EXPECT_NEAR(vm_base[kPix + c.ow - 1], 200, 4);
        } else {
            // One pixel now covers both halves: (40 + 200) / 2 = 120. Picking a single source
            // pixel would give 40 or 200 instead.
            EXPECT_NEAR(vm_base[kPix], 120, 4) << "the average of the whole picture";
        }
        runtime_reset_for_tests();
    }
}

TEST_F(ImgDec, PngRowsFollowTheTitlesPitch)
{
    const int w = 3, h = 4;
    const auto px = img_pattern(w, h, 4);
    const auto png = img_png(px, w, h, 4);
    struct {
        // The pitch asked for and the one that must be used. A row is 3 * 4 = 12 bytes, so 0 and 5
        // are too small and fall back to 12, while 20 leaves a gap of 8 bytes after a row.
        uint64_t pitch, used;
    } const cases[] = {{0, 12}, {5, 12}, {12, 12}, {20, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        const uint32_t sub = open_buffer(kPng, png);
        ASSERT_EQ(call(cellPngDecReadHeader, 0, sub, kInfo), 0u);
        ASSERT_EQ(set_space(kPng, sub, 10), 0u);
        std::memset(vm_base + kPix, 0xEE, 128);
        std::memset(vm_base + kRec, 0xEE, 16);
        ASSERT_EQ(decode(kPng, sub, static_cast<uint32_t>(c.pitch)), 0u);
        for (uint32_t r = 0; r < h; ++r) {
            EXPECT_EQ(std::memcmp(vm_base + kPix + r * c.used, px.data() + r * 12, 12), 0) << r;
            // The bytes between two rows belong to the title and must keep their fill. Behind the
            // last row there is no gap to check.
            for (uint64_t g = 12; g < c.used && r + 1 < h; ++g)
                EXPECT_EQ(vm_base[kPix + r * c.used + g], 0xEE) << "gap byte " << g;
        }
        // The record was filled with 0xEE before the call, so a zero here was written by the
        // decoder and is not left over.
        EXPECT_EQ(peek_be32(kRec + 12), 0u);
        EXPECT_EQ(peek_be32(kRec), 0u);
        runtime_reset_for_tests();
    }
}

TEST_F(ImgDec, FileSources)
{
    const auto png = img_png(img_pattern(2, 2, 3), 2, 2, 3);
    // A hundred zero bytes precede the picture. Offset 100 lands on the PNG signature, while
    // offset 0 loads the file without trouble but finds no header stb can read.
    std::vector<uint8_t> padded(100, 0);
    padded.insert(padded.end(), png.begin(), png.end());
    write_file("p.png", padded);
    struct {
        const char* guest;
        uint64_t offset;
        uint32_t size;
        uint64_t rc;
        const char* line;
    } const cases[] = {
        {"/pics/p.png", 100, 0, 0, "Loaded"},
        {"/pics/p.png", 100, static_cast<uint32_t>(png.size()), 0, "Loaded"},
        {"/pics/p.png", 100000, 0, CELL_PNGDEC_ERROR_OPEN_FILE, "File is empty or offset past end: /pics/p.png"},
        {"/pics/none.png", 0, 0, CELL_PNGDEC_ERROR_OPEN_FILE, "Cannot open file: /pics/none.png"},
        {"/pics/../../etc/passwd", 0, 0, CELL_PNGDEC_ERROR_OPEN_FILE, "Cannot translate path"},
        {"/pics/p.png", 0, 0, CELL_PNGDEC_ERROR_HEADER, "stbi_info failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guest);
        source_file(kPng, c.guest, c.offset, c.size);
        // Open has to succeed even for a missing file or a path that cannot be translated; the
        // error comes from ReadHeader.
        const uint32_t sub = open(kPng);
        std::string log;
        EXPECT_EQ(call(cellPngDecReadHeader, 0, sub, kInfo, 0, 0, &log), c.rc);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        runtime_reset_for_tests();
        // The next case needs the mapping that SetUp made, so it is put back after the reset.
        cellfs_add_path_mapping("/pics/", root_.c_str());
    }
}

// A buffer source is a checked span: one that runs past the guest space is
// not loadable, and stb never reads past it.
TEST_F(ImgDec, ABufferPastTheGuestSpaceIsNotLoaded)
{
    for (const lib* L : {&kGif, &kJpg, &kPng}) {
        SCOPED_TRACE(L->name);
        // 0xFFFFFF00 + 0x1000 is 0x100000F00. Cut to 32 bits it would be 0xF00, and the span would
        // look as if it ended low in the guest space.
        source_buffer(*L, 0xFFFFFF00u, 0x1000);
        const uint32_t sub = open(*L);
        EXPECT_EQ(call(L->read_header, 0, sub, kInfo), L->base + 7);
        runtime_reset_for_tests();
    }
}

// The title sized its output from the header; a buffer that decodes to other
// sizes later is refused, and nothing is written.
TEST_F(ImgDec, ABufferThatChangedSizeIsRefusedNotCopied)
{
    const auto small = img_png(img_pattern(2, 2, 3), 2, 2, 3);
    const auto big = img_png(img_pattern(40, 40, 3), 40, 40, 3);
    // The JPEG library is given the PNG streams too. stb recognises a format by its content, so
    // the header reads as usual and the size check can be tested with the same data.
    for (const lib* L : {&kPng, &kJpg}) {
        SCOPED_TRACE(L->name);
        // The buffer is as long as the larger stream; the smaller one is read first.
        poke_bytes(kBuf, small.data(), small.size());
        source_buffer(*L, kBuf, static_cast<uint32_t>(big.size()));
        const uint32_t sub = open(*L);
        ASSERT_EQ(call(L->read_header, 0, sub, kInfo), 0u);
        ASSERT_EQ(peek_be32(kInfo), 2u);
        ASSERT_EQ(set_space(*L, sub, 2), 0u);
        // The bytes are swapped after SetParameter has reported 2 * 2 * 3 = 12 bytes. Decoding
        // reads the buffer afresh and now finds 40 * 40 * 3 = 4800, far more than the title has
        // made room for.
        poke_bytes(kBuf, big.data(), big.size());
        std::memset(vm_base + kPix, 0xEE, 64);
        EXPECT_EQ(decode(*L, sub), L->base + 2);
        EXPECT_EQ(vm_base[kPix], 0xEE);
        runtime_reset_for_tests();
    }
}

// Output that would leave the guest space is refused before anything is
// stored: a contiguous picture at the end of the space and a pitch that
// carries the last row past it.
TEST_F(ImgDec, OutputPastTheGuestSpaceIsRefused)
{
    const auto png = img_png(img_pattern(8, 8, 3), 8, 8, 3);
    const uint32_t sub = open_buffer(kPng, png);
    ASSERT_EQ(call(cellPngDecReadHeader, 0, sub, kInfo), 0u);
    ASSERT_EQ(set_space(kPng, sub, 2), 0u);
    struct {
        // A row is 24 bytes. Seven steps of 0x40000000 leave the 32-bit space, seven steps of ~0
        // would wrap to 7 bytes before the start even in 64 bits, and the last address has 16
        // bytes left for a 192-byte picture.
        uint32_t data;
        uint64_t pitch;
    } const cases[] = {{kPix, 0x40000000u}, {kPix, ~0ull}, {0xFFFFFFF0u, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        // The pitch is written directly because the decode helper takes only 32 bits of it.
        poke_be64(kCtrl, c.pitch);
        std::memset(vm_base + kPix, 0xEE, 32);
        EXPECT_EQ(call(cellPngDecDecodeData, 0, sub, c.data, kCtrl, kRec), CELL_PNGDEC_ERROR_ARG);
        EXPECT_EQ(vm_base[kPix], 0xEE);
        EXPECT_EQ(peek_be32(kRec + 12), 1u);
    }
    const uint32_t gsub = open_buffer(kGif, img_gif_2x2());
    ASSERT_EQ(call(cellGifDecReadHeader, 0, gsub, kInfo), 0u);
    ASSERT_EQ(set_space(kGif, gsub, 0), 0u);
    // The GIF picture needs 16 bytes and only 8 are left from this address to the end of the
    // space.
    EXPECT_EQ(call(cellGifDecDecodeData, 0, gsub, 0xFFFFFFF8u, kRec, 0), CELL_GIFDEC_ERROR_ARG);
}

// Many threads open and close sub-handles of one main handle: no slot is
// handed to two of them at once.
TEST_F(ImgDec, ThreadsOpeningAndClosingShareNoSlot)
{
    ASSERT_EQ(call(cellPngDecCreate, kMain, 0, 0), 0u);
    source_buffer(kPng, kBuf, 16);
    // One mark per slot: 0 when nobody holds it, otherwise the holder's thread number plus one.
    std::atomic<int> owner[CELL_IMGDEC_SUB_HANDLES] = {};
    std::atomic<int> faults{0};
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        std::vector<std::thread> threads;
        // There are as many threads as slots and each holds one slot at a time, so Open has no
        // reason to run out and any error counts as a fault.
        for (int t = 0; t < static_cast<int>(CELL_IMGDEC_SUB_HANDLES); ++t)
            threads.emplace_back([&, t] {
                // Each thread receives its handle at its own guest address; with a shared one, a
                // thread could read back another's handle.
                const uint32_t out = kSub + 0x100 + 4 * t;
                for (int i = 0; i < 300; ++i) {
                    // The handlers are called directly, since the helper would start a capture in
                    // every thread. One capture around the whole run takes its place.
                    if (cellPngDecOpen(0, out, kSrc, 0, 0, 0, 0, 0) != 0) {
                        ++faults;
                        continue;
                    }
                    const uint32_t s = peek_be32(out);
                    int none = 0;
                    // The exchange succeeds only if the slot was unmarked. If two threads were
                    // given the same slot, the second would find the first one's mark.
                    if (s >= CELL_IMGDEC_SUB_HANDLES || !owner[s].compare_exchange_strong(none, t + 1))
                        ++faults;
                    else
                        owner[s] = 0;
                    // The mark is cleared before Close, not after it: once the slot is free,
                    // another thread may get it at once and would take a stale mark for a double
                    // owner.
                    if (cellPngDecClose(0, s, 0, 0, 0, 0, 0, 0) != 0)
                        ++faults;
                }
            });
        for (auto& th : threads)
            th.join();
    });
    EXPECT_EQ(faults.load(), 0);
}

} // namespace
