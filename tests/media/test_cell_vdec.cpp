// The video decoder: the no-back-end path (callbacks, items, black pictures of
// each format, a callback that closes or reopens the decoder), conversions
// hand-computed for both matrices, a fake back end behind the interface (queue
// order, the oldest dropped at 32, refusal at 16, time stamps, the item's
// codec bytes), size hints from sequence headers, and the Divx family.
#include "runtime/media/cell_vdec.h"
#include "runtime/media/cell_vdec_probe.h"
#include "runtime/media/vdec_picture.h"
#include "runtime/media/vdec_sequence.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_hooks.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// Guest addresses of the records the tests fill, spaced so that none runs into the next: the type
// record, the callback record 0x10 behind it, the handle word at +0x20, the 32-byte AU record at
// +0x40, the format record at +0x80 and the item pointer at +0xC0.
constexpr uint32_t kType = 0x00900000, kCbRec = 0x00900010, kHandleW = 0x00900020, kInfo = 0x00900040;
// kOpd stands for a guest function: FakeGuestCaller answers calls to that address, so no guest
// code has to exist there. kArg is the callback's own argument and has to come back unchanged.
constexpr uint32_t kFormat = 0x00900080, kItemW = 0x009000C0, kOpd = 0x00930000, kArg = 0xCAFE0002;
constexpr uint32_t kAu = 0x00940000, kOut = 0x01000000;

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Runs a handler with its output captured and hands the result out through the reference in the
// lambda. Arguments left out are 0, which the handlers see as a null address. Tests that check the
// log call the handler inside their own capture instead.
uint64_t call(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0,
              uint64_t f = 0)
{
    uint64_t rc = 0;
    log_capture_run(LOG_CAPTURE_OUT, [&] { rc = fn(a, b, c, d, e, f, 0, 0); });
    return rc;
}

// A back end that completes the pictures the test queued for each decode call.
struct fake_backend {
    // One entry is used up by each decode call, front first. An empty entry is a call that
    // completes no picture, as with a decoder that holds pictures back; once the queue has run
    // dry, decode calls complete none either.
    std::deque<std::vector<vdec_picture_report>> per_decode;
    std::vector<vdec_picture_report> on_drain;
    uint32_t decodes = 0, resets = 0, closes = 0;
};
// The open function of the interface takes just a number, so this global is how it finds the
// test's fake. It must be set before a decoder is opened.
fake_backend* g_fake = nullptr;

// Builds a picture of one flat colour as three planes without padding, Y then U then V. The malloc
// buffer leaves inside a picture report, and the fake keeps no claim on it.
uint8_t* planar(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v)
{
    // Chroma sizes round up, so an odd last column or row still has a sample: 3 x 3 gives 9 luma
    // bytes and 2 x 2 = 4 for each chroma plane, 17 in all. The size_t operands keep the products
    // out of 32-bit arithmetic.
    const size_t luma = size_t{w} * h, chroma = size_t{(w + 1) / 2} * ((h + 1) / 2);
    auto* p = static_cast<uint8_t*>(std::malloc(luma + 2 * chroma));
    std::memset(p, y, luma);
    std::memset(p + luma, u, chroma);
    std::memset(p + luma + chroma, v, chroma);
    return p;
}

// The entries are positional: open, decode, drain, reset, close. The lambdas capture nothing,
// since they must convert to plain function pointers, so their state travels in the context that
// open returned.
const vdec_backend_ops k_fake_ops{
    [](uint32_t) -> void* { return g_fake; },
    [](void* ctx, const uint8_t*, uint32_t, vdec_on_picture_fn on, void* rec) -> int32_t {
        auto* f = static_cast<fake_backend*>(ctx);
        ++f->decodes;
        if (!f->per_decode.empty()) {
            for (const vdec_picture_report& r : f->per_decode.front())
                on(rec, r);
            // Popped after the loop, because the loop walks references into this front entry.
            f->per_decode.pop_front();
        }
        return 0;
    },
    [](void* ctx, vdec_on_picture_fn on, void* rec) {
        auto* f = static_cast<fake_backend*>(ctx);
        for (const vdec_picture_report& r : f->on_drain)
            on(rec, r);
        // Cleared so that a second drain reports nothing; otherwise the same plane buffers would
        // be handed over twice.
        f->on_drain.clear();
    },
    [](void* ctx) { ++static_cast<fake_backend*>(ctx)->resets; },
    [](void* ctx) { ++static_cast<fake_backend*>(ctx)->closes; },
};

// The helpers write their arguments into the shared guest records and then call the handler, so a
// later call overwrites what an earlier one left there. The usual order is open, decode,
// get_picture, with the handle from open passed along.
class CellVdec : public GuestMemoryTest {
protected:
    uint32_t open(uint32_t codec = 1, bool with_callback = true)
    {
        poke_be32(kType, codec);
        poke_be32(kCbRec, kOpd);
        poke_be32(kCbRec + 4, kArg);
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand
        // in a function that returns one. Passing 0 for the callback record opens a decoder that
        // calls nobody.
        EXPECT_EQ(call(cellVdecOpen, kType, 0, with_callback ? kCbRec : 0, kHandleW), 0u);
        return peek_be32(kHandleW);
    }
    // Fills the AU record: address at +0, size at +4, PTS at +8, DTS at +16 and a user value at
    // +24, which the picture item later shows at +0x30.
    uint64_t decode(uint32_t h, const std::vector<uint8_t>& bytes, uint64_t pts = 9000, uint64_t dts = 8000)
    {
        // An empty vector may have a null data pointer, so nothing is copied then; the AU still
        // goes in with its address and size 0.
        if (!bytes.empty())
            poke_bytes(kAu, bytes.data(), bytes.size());
        poke_be32(kInfo, kAu);
        poke_be32(kInfo + 4, static_cast<uint32_t>(bytes.size()));
        poke_be64(kInfo + 8, pts);
        poke_be64(kInfo + 16, dts);
        poke_be64(kInfo + 24, 0xABCD);
        return call(cellVdecDecodeAu, h, 0, kInfo);
    }
    uint64_t get_picture(uint32_t h, uint32_t format, uint32_t matrix, uint8_t alpha, uint32_t out = kOut,
                         handler fn = cellVdecGetPicture)
    {
        poke_be32(kFormat, format);
        poke_be32(kFormat + 4, matrix);
        // The two calls take alpha from different bytes, +8 for GetPicture and +12 for
        // GetPictureExt. The byte not meant to be read gets 0x11, so an adapter that reads the
        // wrong one shows up in the picture's alpha.
        vm_base[kFormat + 8] = fn == cellVdecGetPicture ? alpha : 0x11;
        vm_base[kFormat + 12] = fn == cellVdecGetPicture ? 0x11 : alpha;
        return call(fn, h, kFormat, out);
    }
    // Handles start at 1 and each has a 256-byte slot for its item: handle 1 is at the start of
    // the area, handle 2 at +256.
    static uint32_t item_of(uint32_t h) { return ppu_hle_inject_base + CELL_VDEC_ITEM_AREA + (h - 1) * 256; }
    void TearDown() override
    {
        // A null pointer takes a back end set by a test out again, so the next test starts on the
        // path without one.
        vdec_use_backend_for_tests(nullptr);
        GuestMemoryTest::TearDown();
    }
};

// Without a back end a decode call reports the AU as done and then a picture as out. GetPicItem
// describes the waiting picture without taking it; GetPicture takes it, so asking twice ends in
// EMPTY.
TEST_F(CellVdec, DecodeAuCallsBackTwiceAndTheItemShowsTheAu)
{
    FakeGuestCaller guest;
    std::vector<uint64_t> msgs;
    guest.on(kOpd, [&](const fake_guest_call& c) {
        EXPECT_EQ(c.args[2], 0u);
        EXPECT_EQ(c.args[3], kArg);
        msgs.push_back(c.args[1]);
        return 0;
    });
    const uint32_t h = open();
    ASSERT_EQ(h, 1u);
    EXPECT_EQ(call(cellVdecGetPicItem, h, kItemW), CELL_VDEC_ERROR_EMPTY);
    // The PTS needs more than 32 bits, so that both halves are seen in the item: 0x123456789
    // splits into 1 at +0x10 and 0x23456789 at +0x14.
    ASSERT_EQ(decode(h, {1, 2, 3}, 0x123456789ull), 0u);
    EXPECT_EQ(msgs, (std::vector<uint64_t>{CELL_VDEC_MSG_AU_DONE, CELL_VDEC_MSG_PIC_OUT}));
    ASSERT_EQ(call(cellVdecGetPicItem, h, kItemW), 0u);
    const uint32_t item = item_of(h);
    EXPECT_EQ(peek_be32(kItemW), item);
    EXPECT_EQ(peek_be32(item + 0x00), 1u);
    EXPECT_EQ(peek_be32(item + 0x04), kAu);
    EXPECT_EQ(peek_be32(item + 0x08), 3u);
    EXPECT_EQ(vm_base[item + 0x0C], 1u);
    EXPECT_EQ(peek_be32(item + 0x10), 0x1u);
    EXPECT_EQ(peek_be32(item + 0x14), 0x23456789u);
    // All ones means no time stamp. The item has room for a second PTS at +0x18 and a second DTS
    // at +0x28, and one AU fills just the first of each.
    EXPECT_EQ(peek_be64(item + 0x18), ~0ull);
    EXPECT_EQ(peek_be64(item + 0x20), 8000u);
    EXPECT_EQ(peek_be64(item + 0x28), ~0ull);
    EXPECT_EQ(peek_be64(item + 0x30), 0xABCDu);
    // The codec's own information lies in the same slot, at +0x80, and the item points to it. Its
    // first word packs width and height as two halves, here 0x050002D0 for 1280 x 720.
    EXPECT_EQ(peek_be32(item + 0x48), item + 0x80);
    EXPECT_EQ(peek_be32(item + 0x80), (1280u << 16) | 720u);
    EXPECT_EQ(get_picture(h, VDEC_FORMAT_RGBA, 0, 0xFF), 0u);
    EXPECT_EQ(get_picture(h, VDEC_FORMAT_RGBA, 0, 0xFF), CELL_VDEC_ERROR_EMPTY);

    msgs.clear();
    ASSERT_EQ(call(cellVdecEndSeq, h), 0u);
    EXPECT_EQ(msgs, (std::vector<uint64_t>{CELL_VDEC_MSG_SEQ_DONE}));
    // Without callback record or guest caller the picture is still made.
    const uint32_t quiet = open(1, false);
    ASSERT_EQ(decode(quiet, {}), 0u);
    EXPECT_EQ(call(cellVdecGetPicItem, quiet, kItemW), 0u);
}

// Handles run from 1 to 4 and a fifth open is BUSY. A null type record gives ARG even while the
// four are in use, so the arguments are tested before the search for a free slot.
TEST_F(CellVdec, HandlesAndArguments)
{
    for (uint32_t k = 1; k <= 4; ++k)
        EXPECT_EQ(open(), k);
    EXPECT_EQ(call(cellVdecOpen, kType, 0, 0, kHandleW), CELL_VDEC_ERROR_BUSY);
    EXPECT_EQ(call(cellVdecOpen, 0, 0, 0, kHandleW), CELL_VDEC_ERROR_ARG);
    // 0 and 5 lie just outside the valid range on either side. The three calls after this loop use
    // the open handle 1, so their null address is the one thing wrong.
    for (handler fn : {cellVdecClose, cellVdecStartSeq, cellVdecEndSeq})
        for (uint64_t h : {0ull, 5ull})
            EXPECT_EQ(call(fn, h), CELL_VDEC_ERROR_ARG) << h;
    EXPECT_EQ(call(cellVdecDecodeAu, 1, 0, 0), CELL_VDEC_ERROR_ARG);
    EXPECT_EQ(call(cellVdecGetPicItem, 1, 0), CELL_VDEC_ERROR_ARG);
    EXPECT_EQ(call(cellVdecGetPicture, 1, 0, kOut), CELL_VDEC_ERROR_ARG);
    // A closed handle is refused at once, and the next open gets 2 again: the freed number is
    // reused, so a number alone does not identify a decoder over time.
    ASSERT_EQ(call(cellVdecClose, 2), 0u);
    EXPECT_EQ(call(cellVdecSetFrameRate, 2, 3), CELL_VDEC_ERROR_ARG);
    EXPECT_EQ(open(), 2u);
    EXPECT_EQ(call(cellVdecSetFrameRate, 2, 3), 0u);
    poke_be32(kType, 1);
    ASSERT_EQ(call(cellVdecQueryAttr, kType, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0x100000u);
    EXPECT_EQ(vm_base[kOut + 4], 4u);
    EXPECT_EQ(peek_be32(kOut + 8), 0x10000u);
    EXPECT_EQ(call(cellVdecQueryAttrEx, kType, 0), CELL_VDEC_ERROR_ARG);
}

// Each format's bytes of a black 1280 x 720 picture, through GetPicture and
// through GetPictureExt (alpha at +12), which without a back end answered 0 and
// wrote nothing.
TEST_F(CellVdec, BlackPicturesOfEachFormat)
{
    struct {
        // Format 7 is expected to give the same bytes as YUV420.
        uint32_t format;
        std::vector<uint8_t> head;   // repeats over the first part
        // 1280 x 720 is 921600 pixels: at 4 bytes that is 3686400, at 2 bytes 1843200, and planar
        // 4:2:0 takes one and a half, 1382400, with chroma from byte 921600 on.
        uint64_t bytes;
        std::vector<uint8_t> tail;   // repeats over the rest (the chroma planes)
        // 0 means that the picture has no second part, and the head pattern then covers it whole.
        uint64_t tail_at;
    } cases[] = {
        {VDEC_FORMAT_ARGB, {0xFF, 0, 0, 0}, 3686400, {}, 0},
        {VDEC_FORMAT_RGBA, {0, 0, 0, 0xFF}, 3686400, {}, 0},
        {VDEC_FORMAT_UYVY, {0x80, 0x10}, 1843200, {}, 0},
        {VDEC_FORMAT_YUV420, {16}, 1382400, {128}, 921600},
        {7, {16}, 1382400, {128}, 921600},
    };
    for (handler fn : {cellVdecGetPicture, cellVdecGetPictureExt}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << (fn == cellVdecGetPicture ? "" : " (Ext)"));
            // Clearing comes first, since it would wipe the 0xEE filling. 0xEE occurs in none of
            // the patterns, so an unwritten byte cannot pass for a written one, and the 16 extra
            // bytes show a write past the end.
            kit_guest_memory_clear();
            std::memset(vm_base + kOut, 0xEE, c.bytes + 16);
            const uint32_t h = open();
            ASSERT_EQ(decode(h, {}), 0u);
            ASSERT_EQ(get_picture(h, c.format, 0, 0xFF, kOut, fn), 0u);
            bool same = true;
            // Stops at the first wrong byte, which gives one failure with its position instead of
            // millions.
            for (uint64_t i = 0; i < c.bytes && same; ++i) {
                // The pattern starts anew at the tail: in YUV420, byte 921600 is compared with
                // tail[0], 128. Black is Y 16 with U and V 128.
                const bool in_tail = c.tail_at && i >= c.tail_at;
                const std::vector<uint8_t>& pat = in_tail ? c.tail : c.head;
                same = vm_base[kOut + i] == pat[(in_tail ? i - c.tail_at : i) % pat.size()];
                EXPECT_TRUE(same) << "byte " << i;
            }
            EXPECT_EQ(vm_base[kOut + c.bytes], 0xEE) << "nothing past the picture";
            // Ten rounds run through four handles, so each round has to give its handle back or
            // the fifth open would be refused.
            call(cellVdecClose, h);
        }
    }
    // Handle 3 was not opened in this test, and the Ext call must refuse it like the plain one.
    EXPECT_EQ(get_picture(3, VDEC_FORMAT_RGBA, 0, 0xFF, kOut, cellVdecGetPictureExt), CELL_VDEC_ERROR_ARG);
}

TEST_F(CellVdec, APictureThatWouldLeaveTheGuestSpaceIsRefusedWhole)
{
    const uint32_t h = open();
    ASSERT_EQ(decode(h, {}), 0u);
    // From here the picture's last byte would fall on 0x100000000. One address lower it falls on
    // 0xFFFFFFFF, which is accepted below and holds the last pixel's alpha, 0xFF.
    const uint32_t near_end = 0xFFFFFFFFu - 3686400 + 2;   // one byte short
    EXPECT_EQ(get_picture(h, VDEC_FORMAT_RGBA, 0, 0xFF, near_end), CELL_VDEC_ERROR_ARG);
    EXPECT_EQ(vm_base[near_end], 0u);
    // A new AU makes sure that a picture is waiting, whatever the refused call did with the first
    // one.
    ASSERT_EQ(decode(h, {}), 0u);
    EXPECT_EQ(get_picture(h, VDEC_FORMAT_RGBA, 0, 0xFF, near_end - 1), 0u);
    EXPECT_EQ(vm_base[0xFFFFFFFFu], 0xFFu);
}

// The callback runs in the middle of DecodeAu, so the decoder can be gone, or replaced under the
// same number, when the call goes on. The picture must then be dropped, and DecodeAu still answers
// 0.
TEST_F(CellVdec, ACallbackThatClosesOrReopensInAuDoneMakesNoPicture)
{
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "reopen" : "close");
        kit_guest_memory_clear();
        FakeGuestCaller guest;
        std::vector<uint64_t> msgs;
        guest.on(kOpd, [&](const fake_guest_call& c) {
            msgs.push_back(c.args[1]);
            if (c.args[1] == CELL_VDEC_MSG_AU_DONE) {
                cellVdecClose(c.args[0], 0, 0, 0, 0, 0, 0, 0);
                // The second open passes no callback record, so a stray picture in the new decoder
                // would send no message. That is why GetPicItem is asked as well: EMPTY for the
                // new decoder, ARG when the handle is just closed.
                if (reopen)
                    cellVdecOpen(kType, 0, 0, kHandleW, 0, 0, 0, 0);
            }
            return 0;
        });
        const uint32_t h = open();
        log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(decode(h, {}), 0u); });
        EXPECT_EQ(msgs, (std::vector<uint64_t>{CELL_VDEC_MSG_AU_DONE}));
        EXPECT_EQ(call(cellVdecGetPicItem, h, kItemW), reopen ? CELL_VDEC_ERROR_EMPTY : CELL_VDEC_ERROR_ARG)
            << "the reopened decoder has no picture of the closed one's AU";
        call(cellVdecClose, h);
    }
}

// The expected colours follow BT.601 for matrix 0 and BT.709 for matrix 1. For 81, 90, 240 in
// matrix 0, luma gives 1.164 * 65 = 75.7 and red adds 1.596 * 112 = 178.8, so 254; blue falls
// below 0 and is clamped.
TEST(VdecConvert, BothMatricesHandComputed)
{
    struct {
        uint8_t y, u, v;
        // The last row passes 2 and expects the result of matrix 0.
        uint32_t matrix;
        uint8_t r, g, b;
    } cases[] = {
        {16, 128, 128, 0, 0, 0, 0},         {16, 128, 128, 1, 0, 0, 0},       {235, 128, 128, 0, 255, 255, 255},
        {235, 128, 128, 1, 255, 255, 255},  {126, 128, 128, 0, 128, 128, 128}, {81, 90, 240, 0, 254, 0, 0},
        {81, 90, 240, 1, 255, 24, 0},       {145, 54, 34, 0, 0, 255, 1},      {145, 54, 34, 1, 0, 216, 0},
        {41, 240, 110, 0, 0, 0, 255},       {41, 240, 110, 1, 0, 15, 255},    {0, 0, 0, 0, 0, 136, 0},
        {255, 255, 255, 1, 255, 184, 255},  {81, 90, 240, 2, 254, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.u) << "," << int(c.v) << " m" << c.matrix);
        uint8_t argb[4], rgba[4];
        // The flag picks the byte order: true puts alpha first, false puts it last. 0x7F occurs in
        // none of the expected colours, so a misplaced alpha is seen.
        vdec_row_rgb(&c.y, &c.u, &c.v, 1, true, c.matrix, 0x7F, argb);
        vdec_row_rgb(&c.y, &c.u, &c.v, 1, false, c.matrix, 0x7F, rgba);
        EXPECT_EQ(std::vector<uint8_t>(argb, argb + 4), (std::vector<uint8_t>{0x7F, c.r, c.g, c.b}));
        EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 4), (std::vector<uint8_t>{c.r, c.g, c.b, 0x7F}));
    }
}

TEST(VdecConvert, OddWidthsShareTheLastChromaColumn)
{
    // Pixels 0 and 1 share the first U and V, and pixel 2 has the second pair to itself: Y 126
    // with 90 and 240 gives 255, 52, 51, where the first pair would give grey.
    const uint8_t y[3] = {16, 235, 126}, u[2] = {128, 90}, v[2] = {128, 240};
    uint8_t rgba[12], uyvy[6];
    vdec_row_rgb(y, u, v, 3, false, 0, 1, rgba);
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 12), (std::vector<uint8_t>{0, 0, 0, 1, 255, 255, 255, 1, 255, 52, 51, 1}));
    // The bytes run U0 Y0 V0 Y1 U1 Y2. The second V, 240, has no place in a row of three pixels.
    vdec_row_uyvy(y, u, v, 3, uyvy);
    EXPECT_EQ(std::vector<uint8_t>(uyvy, uyvy + 6), (std::vector<uint8_t>{128, 16, 128, 235, 90, 126}))
        << "the odd last pixel keeps its U and Y: the row stays 2 bytes a pixel";
}

// The wide road of the RGB conversion gives the one-pixel road's bytes: every
// width up to 40 (whole eights and the tails), both matrices and both orders.
TEST(VdecConvert, TheWideRoadMatchesThePixelRoad)
{
    uint8_t y[40], u[20], v[20];
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The generator
    // relies on unsigned wrap-around, and bits 16 to 23 are used because the low bits of such a
    // sequence repeat after a short period.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int round = 0; round < 4; ++round) {
        for (uint8_t& b : y)
            b = round == 0 ? 0 : round == 1 ? 255 : next();
        for (uint32_t i = 0; i < 20; ++i) {
            // The first two rounds drive the clamping from both ends: Y 0 with U 0 and V 255, then
            // Y 255 with U 255 and V 0. The other two rounds use the generator.
            u[i] = round < 2 ? static_cast<uint8_t>(round * 255) : next();
            v[i] = round < 2 ? static_cast<uint8_t>(255 - round * 255) : next();
        }
        for (uint32_t w = 1; w <= 40; ++w)
            for (uint32_t matrix : {0u, 1u})
                for (bool argb : {false, true}) {
                    uint8_t wide[160], plain[160];
                    vdec_row_rgb(y, u, v, w, argb, matrix, 0x42, wide);
                    vdec_row_rgb_scalar_for_tests(y, u, v, w, argb, matrix, 0x42, plain);
                    // Compares just the 4 * w bytes the row has; the rest of both buffers is
                    // uninitialised.
                    ASSERT_EQ(std::memcmp(wide, plain, 4 * w), 0) << "round " << round << " width " << w
                                                                  << " matrix " << matrix << " argb " << argb;
                }
    }
}

// At namespace scope because the hook is a plain function pointer, so its lambda cannot capture a
// local list.
std::vector<uint32_t> s_lines;

// A picture is one block write: a line a reservation marks is notified, once.
TEST_F(CellVdec, AReservedLineInThePictureIsNotified)
{
    // The hook table is shared by the whole program, so the old entry is kept here and put back at
    // the end.
    const auto saved = g_vm_hooks.spu_line_written;
    g_vm_hooks.spu_line_written = [](uint32_t ea) {
        s_lines.push_back(ea);
        return 0;
    };
    s_lines.clear();
    const uint32_t h = open();
    ASSERT_TRUE(spu_coh_mark_line(kOut + 0x10000));
    // 3686400 bytes is a whole number of 128-byte lines, so this line starts exactly where the
    // picture ends and must not be reported.
    ASSERT_TRUE(spu_coh_mark_line(kOut + 3686400));   // just past the picture
    ASSERT_EQ(decode(h, {}), 0u);
    ASSERT_EQ(get_picture(h, VDEC_FORMAT_ARGB, 0, 0xFF), 0u);
    EXPECT_EQ(s_lines, std::vector<uint32_t>{kOut + 0x10000});
    const uint8_t pic[6] = {16, 16, 16, 16, 128, 128};
    s_lines.clear();
    // A 2 x 2 RGBA picture is 16 bytes, so this one starts 4 bytes before the marked line and ends
    // 12 bytes into it. The mark set above still counts: the earlier notification did not use it
    // up.
    ASSERT_TRUE(vdec_store_picture(kOut + 0x10000 - 4, pic, 2, 2, VDEC_FORMAT_RGBA, 0, 0));
    EXPECT_EQ(s_lines, std::vector<uint32_t>{kOut + 0x10000});
    g_vm_hooks.spu_line_written = saved;
}

TEST_F(CellVdec, PlanarAndConvertedPicturesIntoGuestMemory)
{
    // 3 x 3: chroma planes of 2 x 2.
    const uint8_t pic[9 + 4 + 4] = {16, 235, 126, 16, 235, 126, 16, 235, 126, 128, 128, 128, 90, 128, 128, 128, 240};
    std::memset(vm_base + kOut, 0xEE, 64);
    ASSERT_TRUE(vdec_store_picture(kOut, pic, 3, 3, VDEC_FORMAT_YUV420, 0, 0));
    // The planar format is a plain copy of the 17 source bytes, odd sizes included.
    EXPECT_EQ(std::memcmp(vm_base + kOut, pic, sizeof pic), 0);
    EXPECT_EQ(vm_base[kOut + sizeof pic], 0xEE);
    ASSERT_TRUE(vdec_store_picture(kOut, pic, 3, 3, VDEC_FORMAT_ARGB, 1, 9));
    EXPECT_EQ(peek_be32(kOut + 4 * 4), 0x09FFFFFFu) << "row 1, pixel 1";
    // The last pixel has Y 126, U 90, V 240. Matrix 1 gives red above 255, green 76 (0x4C) and
    // blue 48 (0x30), behind the alpha 9.
    EXPECT_EQ(peek_be32(kOut + 9 * 4 - 4), 0x09FF4C30u) << "row 2 takes chroma row 1";
    // 3 x 3 at 4 bytes needs 36 bytes, and just 16 are left up to the end of the guest space.
    EXPECT_FALSE(vdec_store_picture(0xFFFFFFF0u, pic, 3, 3, VDEC_FORMAT_RGBA, 0, 0));
    // The source has 17 bytes, so a width of 4097 has to be refused before the planes are read.
    EXPECT_FALSE(vdec_store_picture(kOut, pic, 4097, 1, VDEC_FORMAT_RGBA, 0, 0));
}

TEST(VdecSequence, SizesFromSequenceHeaders)
{
    // SPS of 1920 x 1080 (120 x 68 macroblocks, cropped by 8 rows), main profile.
    const std::vector<uint8_t> sps_1080 = {0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x28, 0x95, 0xA0, 0x1E, 0x00, 0x89, 0xF9, 0x60};
    // High profile 1280 x 720, frame cropping off.
    const std::vector<uint8_t> sps_720 = {0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50, 0x05, 0xBB, 0x01};
    struct {
        const char* what;
        uint32_t codec;
        // In MPEG-2 the start code 00 00 01 B3 is followed by 12 bits of width and 12 of height,
        // so 2D 01 E0 reads as 0x2D0 = 720 and 0x1E0 = 480. The parser must search for the start
        // code, as a stream may have other bytes before it.
        std::vector<uint8_t> au;
        bool ok;
        uint32_t w, h;
    } cases[] = {
        {"MPEG-2 720 x 480", VDEC_CODEC_MPEG2, {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24}, true, 720, 480},
        {"MPEG-2 behind other bytes", VDEC_CODEC_MPEG2, {9, 9, 0, 0, 1, 0xB3, 0x78, 0x04, 0x38, 0}, true, 1920, 1080},
        {"MPEG-2 width 0", VDEC_CODEC_MPEG2, {0, 0, 1, 0xB3, 0x00, 0x01, 0xE0, 0x24}, false, 0, 0},
        {"MPEG-2 cut short", VDEC_CODEC_MPEG2, {0, 0, 1, 0xB3, 0x2D, 0x01}, false, 0, 0},
        {"MPEG-2 header read as AVC", VDEC_CODEC_AVC, {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24}, false, 0, 0},
        {"AVC 1920 x 1080", VDEC_CODEC_AVC, sps_1080, true, 1920, 1080},
        {"AVC 1280 x 720, high profile", VDEC_CODEC_AVC, sps_720, true, 1280, 720},
        {"AVC cut short", VDEC_CODEC_AVC, std::vector<uint8_t>(sps_1080.begin(), sps_1080.begin() + 10), false, 0, 0},
        {"no header", VDEC_CODEC_AVC, {0, 0, 1, 0x65, 0x88}, false, 0, 0},
        {"Divx", 5, sps_1080, false, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t w = 0, h = 0;
        EXPECT_EQ(vdec_sequence_size(c.codec, c.au.data(), c.au.size(), &w, &h), c.ok) << c.what;
        // Width and height are compared only after a success; a refusal makes no promise about
        // them here.
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.what;
            EXPECT_EQ(h, c.h) << c.what;
        }
    }
}

// The PAMF info gives the title its stream's size; the picture now has that
// size too instead of always 1280 x 720, which overran buffers sized from it.
TEST_F(CellVdec, TheSequenceHeaderSizesThePicture)
{
    const uint32_t h = open(VDEC_CODEC_MPEG2);
    // There is no back end here, so the picture is black, yet its size comes from the header in
    // the AU.
    ASSERT_EQ(decode(h, {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x24}), 0u);   // 320 x 240
    ASSERT_EQ(call(cellVdecGetPicItem, h, kItemW), 0u);
    EXPECT_EQ(peek_be32(item_of(h) + 0x80), (320u << 16) | 240u);
    // 320 x 240 at 4 bytes is 307200; the 4 bytes behind it are the guard.
    std::memset(vm_base + kOut, 0xEE, 320 * 240 * 4 + 4);
    ASSERT_EQ(get_picture(h, VDEC_FORMAT_RGBA, 0, 0xFF), 0u);
    EXPECT_EQ(peek_be32(kOut + 320 * 240 * 4 - 4), 0x000000FFu);
    EXPECT_EQ(vm_base[kOut + 320 * 240 * 4], 0xEE) << "a buffer sized from the stream is not overrun";
    // The first picture was taken above, so the item read next describes this AU's picture.
    ASSERT_EQ(decode(h, {1, 2, 3}), 0u);
    ASSERT_EQ(call(cellVdecGetPicItem, h, kItemW), 0u);
    EXPECT_EQ(peek_be32(item_of(h) + 0x80), (320u << 16) | 240u) << "later AUs keep the size";
}

// Zero is not matched by distance but gives code 4. 3752 is 2 away from both 3754 and 3750, so the
// earlier code 1 wins, while 3751 is nearer to 3750 and gives 2. Values beyond either end take the
// end's code.
TEST(VdecFrameRate, NearestDurationWinsEarlierOnATie)
{
    struct {
        uint32_t d, code;
    } cases[] = {{0, 4}, {3754, 1}, {3752, 1}, {3751, 2}, {3003, 4}, {3001, 5}, {1501, 7}, {1, 8}, {90000, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(vdec_frame_rate_code(c.d), c.code) << c.d;
}

// Puts the fake behind the decoder for these tests. A test loads the fake's lists first and then
// calls the guest functions, which pull the pictures out through k_fake_ops.
class CellVdecBackend : public CellVdec {
protected:
    void SetUp() override
    {
        CellVdec::SetUp();
        g_fake = &fake;
        vdec_use_backend_for_tests(&k_fake_ops);
    }
    void TearDown() override
    {
        // The base class takes the back end out first, and then the pointer is cleared, because
        // the fake is a member and dies with the fixture.
        CellVdec::TearDown();
        g_fake = nullptr;
    }
    // The au argument is the number of the AU, counted from 1, whose time stamps the picture
    // carries. U and V stay at 128, so y alone sets the grey level and tells pictures apart.
    static vdec_picture_report pic(uint32_t au, uint8_t y, uint32_t w = 4, uint32_t h = 2, uint32_t p = 1,
                                   uint32_t q = 0, uint32_t dur = 0)
    {
        return {planar(w, h, y, 128, 128), w, h, au, p, q, dur};
    }
    fake_backend fake;
};

TEST_F(CellVdecBackend, PicturesQueueInOrderWithTheirAusTimeStamps)
{
    FakeGuestCaller guest;
    std::vector<uint64_t> msgs;
    guest.on(kOpd, [&](const fake_guest_call& c) {
        msgs.push_back(c.args[1]);
        return 0;
    });
    const uint32_t h = open(VDEC_CODEC_AVC);
    ASSERT_EQ(call(cellVdecStartSeq, h), 0u);
    EXPECT_EQ(fake.resets, 1u);
    // The first decode call completes nothing and the second completes two pictures, one of them
    // for AU 1. Time stamps therefore have to be looked up by AU number and not taken from the
    // current call.
    fake.per_decode = {{}, {pic(1, 16), pic(2, 235, 4, 2, 2, 0, 1500)}};
    ASSERT_EQ(decode(h, {1}, 90000, 80000), 0u);
    EXPECT_EQ(msgs, (std::vector<uint64_t>{CELL_VDEC_MSG_AU_DONE}));
    EXPECT_EQ(call(cellVdecGetPicItem, h, kItemW), CELL_VDEC_ERROR_EMPTY);
    msgs.clear();
    ASSERT_EQ(decode(h, {2}, ~0ull, ~0ull), 0u);   // an AU without time stamps
    EXPECT_EQ(msgs, (std::vector<uint64_t>{CELL_VDEC_MSG_AU_DONE, CELL_VDEC_MSG_PIC_OUT, CELL_VDEC_MSG_PIC_OUT}));

    // The oldest first: AU 1's time stamps, then AU 2's, which has none: next_pts.
    ASSERT_EQ(call(cellVdecGetPicItem, h, kItemW), 0u);
    const uint32_t item = item_of(h);
    EXPECT_EQ(peek_be64(item + 0x10), 90000u);
    EXPECT_EQ(peek_be64(item + 0x20), 80000u);
    EXPECT_EQ(peek_be32(item + 0x80), (4u << 16) | 2u);
    EXPECT_EQ(std::vector<uint8_t>(vm_base + item + 0x84, vm_base + item + 0x87), (std::vector<uint8_t>{0, 3, 0}));
    // Taking the picture moves the queue on, so the next GetPicItem describes the second one. Y 16
    // comes out as black, 0x000000FF in RGBA.
    ASSERT_EQ(get_picture(h, VDEC_FORMAT_RGBA, 0, 0xFF), 0u);
    EXPECT_EQ(peek_be32(kOut), 0x000000FFu);
    ASSERT_EQ(call(cellVdecGetPicItem, h, kItemW), 0u);
    // The first picture's duration was 0, which counts as 3003, so a picture without its own PTS
    // gets 90000 + 3003.
    EXPECT_EQ(peek_be64(item + 0x10), 93003u) << "the first picture's PTS plus its 3003";
    EXPECT_EQ(peek_be64(item + 0x20), 93003u) << "no DTS: the PTS";
    EXPECT_EQ(vm_base[item + 0x84], 1u) << "P 2";
    ASSERT_EQ(get_picture(h, VDEC_FORMAT_RGBA, 0, 0xFF), 0u);
    EXPECT_EQ(peek_be32(kOut), 0xFFFFFFFFu);
    EXPECT_EQ(get_picture(h, VDEC_FORMAT_RGBA, 0, 0xFF), CELL_VDEC_ERROR_EMPTY);

    // EndSeq drains what the back end holds, then says the sequence is done.
    fake.on_drain = {pic(2, 16)};
    msgs.clear();
    ASSERT_EQ(call(cellVdecEndSeq, h), 0u);
    EXPECT_EQ(msgs, (std::vector<uint64_t>{CELL_VDEC_MSG_PIC_OUT, CELL_VDEC_MSG_SEQ_DONE}));
    ASSERT_EQ(call(cellVdecClose, h), 0u);
    EXPECT_EQ(fake.closes, 1u);
}

// One decode call can deliver more than the queue holds, so the limit of 32 drops pictures. The
// limit of 16 works earlier, on the next call, and keeps new AUs out until fewer are waiting.
TEST_F(CellVdecBackend, TheQueueDropsTheOldestAt32AndDecodeAuRefusesAt16)
{
    const uint32_t h = open(VDEC_CODEC_AVC);
    std::vector<vdec_picture_report> many;
    // Y runs from 16 to 48, one value for each of the 33 pictures, so the first byte of a planar
    // picture tells which one it is.
    for (uint32_t k = 0; k < 33; ++k)
        many.push_back(pic(1, static_cast<uint8_t>(16 + k)));
    fake.per_decode = {many};
    // The AU record is written by hand because the decode helper captures the log for itself, and
    // the message is checked here.
    poke_be32(kInfo, kAu);
    poke_be32(kInfo + 4, 1);
    std::string log = log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(cellVdecDecodeAu(h, 0, kInfo, 0, 0, 0, 0, 0), 0u);
    }).out;
    EXPECT_NE(log.find("[cellVdec] picture queue full; dropping the oldest\n"), std::string::npos);
    EXPECT_EQ(decode(h, {1}), CELL_VDEC_ERROR_BUSY) << "32 waiting";
    // Still 1: the refused call did not reach the back end, so the title can offer the same AU
    // again.
    EXPECT_EQ(fake.decodes, 1u);
    // The oldest left is the second made (Y 17); take down to 16 waiting.
    for (uint32_t k = 0; k < 16; ++k) {
        // YUV420 leaves Y unconverted. The pictures taken here have Y 17 to 32, which leaves 16.
        ASSERT_EQ(get_picture(h, VDEC_FORMAT_YUV420, 0, 0), 0u);
        EXPECT_EQ(vm_base[kOut], 17 + k);
    }
    EXPECT_EQ(decode(h, {1}), CELL_VDEC_ERROR_BUSY) << "16 waiting";
    ASSERT_EQ(get_picture(h, VDEC_FORMAT_YUV420, 0, 0), 0u);
    EXPECT_EQ(decode(h, {1}), 0u) << "15 waiting";
    ASSERT_EQ(call(cellVdecStartSeq, h), 0u);
    EXPECT_EQ(call(cellVdecGetPicItem, h, kItemW), CELL_VDEC_ERROR_EMPTY) << "StartSeq empties the queue";
}

TEST_F(CellVdecBackend, Mpeg2ItemBytes)
{
    const uint32_t h = open(VDEC_CODEC_MPEG2);
    // The two pictures differ in shape and duration: 32 x 18 is exactly 16:9 and gives 3 at +0x84,
    // 30 x 20 is 3:2 and gives 2. At +0x85 stand 3 for 3600 ticks and 4 for a duration of 0.
    fake.per_decode = {{pic(1, 16, 32, 18, 2, 0, 3600), pic(1, 16, 30, 20, 7, 0, 0)}};
    ASSERT_EQ(decode(h, {1}), 0u);
    const uint32_t item = item_of(h);
    ASSERT_EQ(call(cellVdecGetPicItem, h, kItemW), 0u);
    EXPECT_EQ(std::vector<uint8_t>(vm_base + item + 0x84, vm_base + item + 0x87), (std::vector<uint8_t>{3, 3, 1}));
    EXPECT_EQ(vm_base[item + 0x92], 2u);
    ASSERT_EQ(get_picture(h, VDEC_FORMAT_UYVY, 0, 0), 0u);
    ASSERT_EQ(call(cellVdecGetPicItem, h, kItemW), 0u);
    EXPECT_EQ(std::vector<uint8_t>(vm_base + item + 0x84, vm_base + item + 0x87), (std::vector<uint8_t>{2, 4, 1}));
    // The fifth argument of pic was 7 here and comes out as 0, while the 2 of the first picture
    // was stored as it was.
    EXPECT_EQ(vm_base[item + 0x92], 0u);
}

// When no AU arrives for a while, the sweep drains the back end without waiting for EndSeq, and
// the title gets PIC_OUT as usual.
TEST_F(CellVdecBackend, TheIdleDrainDeliversWhatTheBackEndHolds)
{
    FakeGuestCaller guest;
    uint32_t outs = 0;
    guest.on(kOpd, [&](const fake_guest_call& c) {
        outs += c.args[1] == CELL_VDEC_MSG_PIC_OUT;
        return 0;
    });
    const uint32_t h = open(VDEC_CODEC_AVC);
    ASSERT_EQ(call(cellVdecStartSeq, h), 0u);
    ASSERT_EQ(decode(h, {1}), 0u);
    fake.on_drain = {pic(1, 16)};
    // Far in the future and past any idle time: one sweep drains once.
    const uint64_t later = ~uint64_t{0} / 2;
    std::string log = log_capture_run(LOG_CAPTURE_OUT, [&] { vdec_idle_sweep_for_tests(later, 1500); }).out;
    EXPECT_EQ(log, "[cellVdec] handle 1 idle 1500 ms: drained to 1 of 1 pictures\n");
    EXPECT_EQ(outs, 1u);
    // The fake is loaded again, so a second drain would deliver a picture and raise the count.
    fake.on_drain = {pic(1, 16)};
    log_capture_run(LOG_CAPTURE_OUT, [&] { vdec_idle_sweep_for_tests(later, 1500); });
    EXPECT_EQ(outs, 1u) << "drained once, and a picture waits";
}

// These decoders have handles of their own, numbered from 0 to 3. Decoding clears the output
// buffer and reports the size given at open.
TEST_F(CellVdec, TheDivxFamily)
{
    EXPECT_EQ(call(cellVdecDivxOpen, 0, 0), CELL_VDEC_DIVX_ERROR_ARG);
    poke_be32(kType + 4, 640);
    poke_be32(kType + 8, 360);
    for (uint32_t k = 0; k < 4; ++k) {
        // The first open passes the type record with 640 x 360 and the other three pass none,
        // which is why decoder 1 reports a width of 1920 below.
        ASSERT_EQ(call(cellVdecDivxOpen, k ? 0 : kType, kHandleW), 0u);
        EXPECT_EQ(peek_be32(kHandleW), k);
    }
    EXPECT_EQ(call(cellVdecDivxOpen, 0, kHandleW), CELL_VDEC_DIVX_ERROR_BUSY);
    std::memset(vm_base + kOut, 0xEE, 40);
    ASSERT_EQ(call(cellVdecDivxDecode, 0, 0, 0, kOut, 16, kInfo), 0u);
    EXPECT_EQ(vm_base[kOut + 15], 0u);
    EXPECT_EQ(vm_base[kOut + 16], 0xEE);
    EXPECT_EQ(peek_be32(kInfo), 640u);
    EXPECT_EQ(peek_be32(kInfo + 4), 360u);
    ASSERT_EQ(call(cellVdecDivxDecode, 1, 0, 0, 0, 0, kInfo), 0u);
    EXPECT_EQ(peek_be32(kInfo), 1920u);
    // Zeroing that would run past the guest space is refused, nothing zeroed.
    vm_base[0xFFFFFFF0u] = 0xEE;
    // 16 bytes are left from this address on, so 17 are one too many, and the marked first byte
    // must survive.
    EXPECT_EQ(call(cellVdecDivxDecode, 0, 0, 0, 0xFFFFFFF0u, 17, 0), CELL_VDEC_DIVX_ERROR_ARG);
    EXPECT_EQ(vm_base[0xFFFFFFF0u], 0xEE);
    ASSERT_EQ(call(cellVdecDivxClose, 2), 0u);
    EXPECT_EQ(call(cellVdecDivxReset, 2), CELL_VDEC_DIVX_ERROR_ARG);
    EXPECT_EQ(call(cellVdecDivxClose, 4), CELL_VDEC_DIVX_ERROR_ARG);
}

} // namespace
