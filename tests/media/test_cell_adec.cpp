// cellAdec with the kit's fake guest caller: the AC-3 channel count from frame
// headers, the callback order, callbacks that close or reopen the decoder in
// AU done, the item and PCM block states, a reserved line in the PCM block,
// and the Atrac3p and Celp8 families' checks.
#include "runtime/media/cell_adec.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_hooks.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Guest addresses shared by the tests below. The callback record at kCbRec is two words, the
// function address and then the argument, and kInfo has room for the 24-byte AU description that
// decode() writes.
constexpr uint32_t kType = 0x00900000, kCbRec = 0x00900010, kHandleW = 0x00900020, kInfo = 0x00900040;
// kOpd is only the key under which the fake caller finds its handler. kArg has its top bit set, so
// an argument sign-extended on its way to the callback would not equal it in a 64-bit comparison.
constexpr uint32_t kAu = 0x00910000, kOut = 0x00920000, kWord = 0x00900100, kOpd = 0x00930000, kArg = 0xCAFE0001;

// The entry points take eight 64-bit arguments, like a PPU call with its eight argument registers;
// what a test leaves out goes in as 0.
uint64_t call(uint64_t (*fn)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t),
              uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0, uint64_t f = 0)
{
    return fn(a, b, c, d, e, f, 0, 0);
}

// The defaulted comparison lets a test compare whole vectors, which checks the number, the order
// and the arguments of the callbacks at once.
struct seen_call {
    uint64_t handle, msg, data, arg;
    bool operator==(const seen_call&) const = default;
};

class CellAdec : public GuestMemoryTest {
protected:
    // Opens a decoder of `codec` with the callback record; its handle.
    uint32_t open(uint32_t codec, bool with_callback = true)
    {
        // The type and record are written even without a callback, when only the record's address
        // is held back. Tests that call cellAdecOpen directly afterwards rely on kType still
        // holding this codec.
        poke_be32(kType, codec);
        poke_be32(kCbRec, kOpd);
        poke_be32(kCbRec + 4, kArg);
        uint64_t rc = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] {
            rc = call(cellAdecOpen, kType, 0, with_callback ? kCbRec : 0, kHandleW);
        });
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a
        // failed open the returned handle is whatever the word held before.
        EXPECT_EQ(rc, 0u);
        return peek_be32(kHandleW);
    }

    // One AU of `bytes` at kAu described at kInfo; DecodeAu's code.
    uint64_t decode(uint32_t h, const std::vector<uint8_t>& bytes)
    {
        // The AU always goes to the same address, so a second decode overwrites the first one's
        // bytes and description.
        poke_bytes(kAu, bytes.data(), bytes.size());
        poke_be32(kInfo, kAu);
        poke_be32(kInfo + 4, static_cast<uint32_t>(bytes.size()));
        poke_be32(kInfo + 8, 0x1);
        poke_be32(kInfo + 12, 0x2345);
        poke_be64(kInfo + 16, 0x1122334455667788ull);
        uint64_t rc = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { rc = call(cellAdecDecodeAu, h, kInfo); });
        return rc;
    }

    // A handle doubles as the index into the item and PCM areas, so handle 0 has its item right at
    // the start of the area.
    static uint32_t item_ea(uint32_t h) { return ppu_hle_inject_base + CELL_ADEC_ITEM_AREA + h * CELL_ADEC_ITEM_STRIDE; }
    static uint32_t pcm_ea(uint32_t h) { return ppu_hle_inject_base + CELL_ADEC_PCM_AREA + h * CELL_ADEC_PCM_STRIDE; }

    // The handler keeps only the pointer, so the vector has to outlive the last callback. It
    // stores four of the call's arguments and returns 0 to the decoder.
    void record(FakeGuestCaller& guest, std::vector<seen_call>* seen)
    {
        guest.on(kOpd, [seen](const fake_guest_call& c) {
            seen->push_back({c.args[0], c.args[1], c.args[2], c.args[3]});
            return 0;
        });
    }
};

// The expected sizes are 1536 samples per frame times the channels times 4 bytes: six channels
// give 1536 * 6 * 4 = 36864, two give 12288. Two channels are also the answer when the header
// can't be used.
TEST(AdecAc3, PcmSizeFromTheFrameHeader)
{
    // Byte 5 holds bsid in its top five bits: 0x40 is 8, 87 is 10, 88 is 11. Byte 6 starts with
    // the three-bit channel mode, and the LFE bit moves with the mix fields between them: 0xE1 is
    // mode 7 with LFE in bit 0, 0x44 is mode 2 with LFE in bit 2, 0x10 is mode 0 with LFE in bit
    // 4.
    struct {
        const char* what;
        std::vector<uint8_t> au;
        uint32_t size;
    } cases[] = {
        {"3/2 with LFE (bsid 8)", {0x0B, 0x77, 0, 0, 0, 0x40, 0xE1, 0}, 36864},
        {"3/2 without LFE", {0x0B, 0x77, 0, 0, 0, 0x40, 0xE0, 0}, 30720},
        {"2/0 without LFE", {0x0B, 0x77, 0, 0, 0, 0x40, 0x40, 0}, 12288},
        {"2/0 with LFE", {0x0B, 0x77, 0, 0, 0, 0x40, 0x44, 0}, 18432},
        {"1+1 with LFE", {0x0B, 0x77, 0, 0, 0, 0x40, 0x10, 0}, 18432},
        {"1/0 with LFE", {0x0B, 0x77, 0, 0, 0, 0x40, 0x21, 0x00}, 6144},
        {"bsid 10 is still AC-3", {0x0B, 0x77, 0, 0, 0, 87, 0xE1, 0}, 36864},
        {"bsid 11 is not", {0x0B, 0x77, 0, 0, 0, 88, 0xE1, 0}, 12288},
        {"no sync word", {0x0B, 0x78, 0, 0, 0, 0x40, 0xE1, 0}, 12288},
        {"7 bytes", {0x0B, 0x77, 0, 0, 0, 0x40, 0xE1}, 12288},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adec_ac3_pcm_size(c.au.data(), c.au.size()), c.size) << c.what;
}

TEST_F(CellAdec, DecodeAuWritesTheItemAndSilenceAndCallsBackInOrder)
{
    FakeGuestCaller guest;
    std::vector<seen_call> seen;
    record(guest, &seen);
    const uint32_t h = open(CELL_ADEC_CODEC_AC3);
    ASSERT_EQ(h, 0u);
    // The fill reaches beyond the 36864 bytes expected, so the checks can tell zeroed bytes from
    // untouched ones on both sides of the block's end.
    std::memset(vm_base + pcm_ea(h), 0xAB, 0x10000);
    ASSERT_EQ(decode(h, {0x0B, 0x77, 0, 0, 0, 0x40, 0xE1, 0, 9, 9}), 0u);
    // Message 0 comes first and carries the address of the AU description; message 1 follows with
    // no data. The callback argument is passed through unchanged.
    EXPECT_EQ(seen, (std::vector<seen_call>{{0, 0, kInfo, kArg}, {0, 1, 0, kArg}}));
    const uint32_t item = item_ea(h);
    EXPECT_EQ(peek_be32(item + 0x00), h);
    EXPECT_EQ(peek_be32(item + 0x04), 0u);
    EXPECT_EQ(peek_be32(item + 0x08), pcm_ea(h));
    EXPECT_EQ(peek_be32(item + 0x0C), 36864u);
    // The item points at a second record 0x40 bytes into itself, and the block size appears again
    // at 0x14 in that record, which is item + 0x54.
    EXPECT_EQ(peek_be32(item + 0x10), item + 0x40);
    EXPECT_EQ(peek_be32(item + 0x18), kAu);
    EXPECT_EQ(peek_be32(item + 0x1C), 10u);
    EXPECT_EQ(peek_be64(item + 0x28), 0x1122334455667788ull);
    EXPECT_EQ(peek_be32(item + 0x54), 36864u);
    EXPECT_EQ(peek_be32(item + 0x40), 0u);
    EXPECT_EQ(vm_base[pcm_ea(h) + 36863], 0);
    EXPECT_EQ(vm_base[pcm_ea(h) + 36864], 0xAB);   // only the block is zeroed

    // Without the clear, the two messages of the decode would still stand in front of EndSeq's
    // message 3.
    seen.clear();
    log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call(cellAdecEndSeq, h), 0u); });
    EXPECT_EQ(seen, (std::vector<seen_call>{{0, 3, 0, kArg}}));

    // The same AC-3 bytes under codec 7 give 8192: the codec type decides whether the frame header
    // is read, not the bytes.
    const uint32_t other = open(7);
    ASSERT_EQ(decode(other, {0x0B, 0x77, 0, 0, 0, 0x40, 0xE1, 0}), 0u);
    EXPECT_EQ(peek_be32(item_ea(other) + 0x0C), 8192u);
}

// The callback runs in the middle of DecodeAu, so the decoder may be gone, or replaced under the
// same handle, when it returns. DecodeAu must still answer 0, send no further message and leave no
// block behind.
TEST_F(CellAdec, ACallbackThatClosesOrReopensInAuDoneEndsTheAu)
{
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "reopen" : "close");
        FakeGuestCaller guest;
        std::vector<uint64_t> msgs;
        guest.on(kOpd, [&](const fake_guest_call& c) {
            msgs.push_back(c.args[1]);
            if (c.args[1] == CELL_ADEC_MSG_AU_DONE) {
                EXPECT_EQ(call(cellAdecClose, c.args[0]), 0u);
                if (reopen) {
                    // The new decoder has no callback record, so a message sent after this point
                    // could only come from the old decoder's state.
                    EXPECT_EQ(call(cellAdecOpen, kType, 0, 0, kHandleW), 0u);
                }
            }
            return 0;
        });
        const uint32_t h = open(CELL_ADEC_CODEC_AC3);
        log_capture_run(LOG_CAPTURE_OUT, [&] {
            EXPECT_EQ(decode(h, std::vector<uint8_t>(4000, 0x0B)), 0u);
        });
        EXPECT_EQ(msgs, std::vector<uint64_t>{CELL_ADEC_MSG_AU_DONE});
        log_capture_run(LOG_CAPTURE_OUT, [&] {
            // A closed handle is an argument error. A reopened one is valid but empty, which shows
            // that the rest of the old AU did not land in the new decoder.
            EXPECT_EQ(call(cellAdecGetPcmItem, h, kWord), reopen ? CELL_ADEC_ERROR_EMPTY : CELL_ADEC_ERROR_ARG);
            if (reopen) {
                EXPECT_EQ(call(cellAdecClose, h), 0u);
            }
        });
    }
}

TEST_F(CellAdec, PcmAndItemStates)
{
    const uint32_t h = open(1, false);
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(call(cellAdecGetPcmItem, h, kWord), CELL_ADEC_ERROR_EMPTY);
        EXPECT_EQ(call(cellAdecGetPcm, h, kOut), CELL_ADEC_ERROR_EMPTY);
        // Handle 4 is past the four decoders, while handle 1 on the next line is in range but was
        // never opened; both get the same code.
        EXPECT_EQ(call(cellAdecGetPcmItem, 4, kWord), CELL_ADEC_ERROR_ARG);
        EXPECT_EQ(call(cellAdecGetPcm, 1, kOut), CELL_ADEC_ERROR_ARG);
    });
    ASSERT_EQ(decode(h, {1, 2, 3}), 0u);
    // The sixteen bytes past the 8192-byte block show whether GetPcm copies too much.
    std::memset(vm_base + kOut, 0xCD, 8192 + 16);
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(call(cellAdecGetPcmItem, h, kWord), 0u);
        EXPECT_EQ(call(cellAdecGetPcmItem, h, 0), 0u);   // does not take the block
        EXPECT_EQ(call(cellAdecGetPcm, h, kOut), 0u);
        EXPECT_EQ(call(cellAdecGetPcm, h, kOut), CELL_ADEC_ERROR_EMPTY);
    });
    EXPECT_EQ(peek_be32(kWord), item_ea(h));
    EXPECT_EQ(vm_base[kOut], 0);
    EXPECT_EQ(vm_base[kOut + 8191], 0);
    EXPECT_EQ(vm_base[kOut + 8192], 0xCD);
    ASSERT_EQ(decode(h, {1}), 0u);
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(call(cellAdecGetPcm, h, 0), 0u);   // no copy, still taken
        EXPECT_EQ(call(cellAdecGetPcm, h, 0), CELL_ADEC_ERROR_EMPTY);
    });
}

TEST_F(CellAdec, OpenCloseAndTheArgumentChecks)
{
    EXPECT_EQ(call(cellAdecQueryAttr, 0, kWord), CELL_ADEC_ERROR_ARG);
    EXPECT_EQ(call(cellAdecQueryAttr, kType, kWord), 0u);
    EXPECT_EQ(peek_be32(kWord), 0x40000u);
    EXPECT_EQ(peek_be32(kWord + 4), 0x10000u);
    log_capture_text t = log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(call(cellAdecOpen, 0, 0, 0, kHandleW), CELL_ADEC_ERROR_ARG);
        EXPECT_EQ(call(cellAdecOpen, kType, 0, 0, 0), CELL_ADEC_ERROR_ARG);
        // A four-byte handle written at 0xFFFFFFFE would run past the end of the 32-bit guest
        // space.
        EXPECT_EQ(call(cellAdecOpen, kType, 0, 0, 0xFFFFFFFE), CELL_ADEC_ERROR_ARG);
    });
    // The first line logged belongs to the refused open with type address 0, so the log is written
    // for failing calls too. The 58 characters stop inside the handle address.
    EXPECT_EQ(t.out.substr(0, 58), "[cellAdec] Open(codecType=0, cb=0x00000000, handle=0x00900");
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(open(k), k);
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        // Four decoders are open, so a fifth is refused as busy. Closing 2 then leaves a hole, on
        // which the sequence and decode calls must fail.
        EXPECT_EQ(call(cellAdecOpen, kType, 0, 0, kHandleW), CELL_ADEC_ERROR_BUSY);
        EXPECT_EQ(call(cellAdecClose, 2), 0u);
        EXPECT_EQ(call(cellAdecClose, 2), CELL_ADEC_ERROR_ARG);
        EXPECT_EQ(call(cellAdecClose, 4), CELL_ADEC_ERROR_ARG);
        EXPECT_EQ(call(cellAdecStartSeq, 2), CELL_ADEC_ERROR_ARG);
        EXPECT_EQ(call(cellAdecEndSeq, 2), CELL_ADEC_ERROR_ARG);
        EXPECT_EQ(call(cellAdecDecodeAu, 2, kInfo), CELL_ADEC_ERROR_ARG);
        EXPECT_EQ(call(cellAdecDecodeAu, 1, 0), CELL_ADEC_ERROR_ARG);
    });
    EXPECT_EQ(open(5), 2u);   // the lowest free handle
}

// No FakeGuestCaller exists here, so the callback can't run; the log line with caller=0 is its
// only trace. The decode still fills in the item, with the 12288 bytes of the two-channel
// fallback.
TEST_F(CellAdec, WithoutACallerTheSequenceRunsSilently)
{
    const uint32_t h = open(CELL_ADEC_CODEC_AC3);
    log_capture_text t = log_capture_run(LOG_CAPTURE_OUT, [&] {
        EXPECT_EQ(call(cellAdecStartSeq, h), 0u);
        EXPECT_EQ(call(cellAdecDecodeAu, h, kInfo), 0u);
        EXPECT_EQ(call(cellAdecEndSeq, h), 0u);
    });
    EXPECT_NE(t.out.find("[cellAdec] notify h=0 msg=0 data=0x900040 cb=0x00930000 arg=0xCAFE0001 caller=0\n"),
              std::string::npos);
    EXPECT_EQ(peek_be32(item_ea(h) + 0x0C), 12288u);
}

// At namespace scope because the hook lambda below captures nothing.
std::vector<uint32_t> s_lines;

TEST_F(CellAdec, AReservedLineInThePcmBlockIsNotified)
{
    // The hook table is global, so the former hook is kept and put back at the end for the tests
    // that follow.
    const auto saved = g_vm_hooks.spu_line_written;
    g_vm_hooks.spu_line_written = [](uint32_t ea) {
        s_lines.push_back(ea);
        return 0;
    };
    s_lines.clear();
    const uint32_t h = open(3, false);
    ASSERT_TRUE(spu_coh_mark_line(pcm_ea(h) + 0x1000));
    ASSERT_TRUE(spu_coh_mark_line(pcm_ea(h) + 0x2000));   // past the 8192 bytes
    ASSERT_EQ(decode(h, {1}), 0u);
    // The block covers offsets 0 to 0x1FFF. Only the reserved line at 0x1000 lies in it; the one
    // at 0x2000 is the first byte after it and must stay unreported.
    EXPECT_EQ(s_lines, std::vector<uint32_t>{pcm_ea(h) + 0x1000});
    g_vm_hooks.spu_line_written = saved;
}

TEST_F(CellAdec, Atrac3pAndCelp8)
{
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        // A channel count whose block would wrap 32 bits is refused, not zeroed as 0 bytes.
        poke_be32(kType, 0x00100000);
        poke_be32(kType + 4, 44100);
        ASSERT_EQ(call(cellAdecAtrac3pOpen, kType, kHandleW), 0u);
        const uint32_t wide = peek_be32(kHandleW);
        // 0x00100000 channels * 2048 samples * 2 bytes is exactly 2^32, which is 0 in 32 bits and
        // would pass the 8192-byte size check.
        EXPECT_EQ(call(cellAdecAtrac3pDecode, wide, 0, 0, kOut, 8192, kWord), CELL_ADEC_ATRAC3P_ERROR_ARG);
        // Without a parameter address the decoder takes its defaults, the two channels and 48000
        // Hz read back below. Its block is 2048 * 2 * 2 = 8192 bytes, so a buffer of 8191 is
        // refused.
        ASSERT_EQ(call(cellAdecAtrac3pOpen, 0, kHandleW), 0u);
        const uint32_t h = peek_be32(kHandleW);
        EXPECT_EQ(h, wide + 1);
        std::memset(vm_base + kOut, 0xEE, 8200);
        EXPECT_EQ(call(cellAdecAtrac3pDecode, h, 0, 0, kOut, 8191, kWord), CELL_ADEC_ATRAC3P_ERROR_ARG);
        EXPECT_EQ(call(cellAdecAtrac3pDecode, h, 0, 0, kOut, 8192, kWord), 0u);
        EXPECT_EQ(vm_base[kOut + 8191], 0);
        EXPECT_EQ(vm_base[kOut + 8192], 0xEE);
        EXPECT_EQ(peek_be32(kWord), 2u);
        EXPECT_EQ(peek_be32(kWord + 4), 48000u);
        EXPECT_EQ(peek_be32(kWord + 8), 2048u);
        EXPECT_EQ(peek_be32(kWord + 12), 16u);
        // Only 4096 bytes remain from here to the end of the guest space, half of what the block
        // needs.
        const uint32_t end = static_cast<uint32_t>(VM_GUEST_SPACE - 4096);
        EXPECT_EQ(call(cellAdecAtrac3pDecode, h, 0, 0, end, 8192, 0), CELL_ADEC_ATRAC3P_ERROR_ARG);
        // 8 is the first handle out of range, 7 is in range but not open, and the larger ones
        // would index far outside the table. The Celp8 calls get the same list before any Celp8
        // decoder is open.
        for (uint64_t bad : {8ull, 100ull, 0xFFFFFFFFull, 7ull}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(call(cellAdecAtrac3pClose, bad), CELL_ADEC_ATRAC3P_ERROR_ARG);
            EXPECT_EQ(call(cellAdecAtrac3pReset, bad), CELL_ADEC_ATRAC3P_ERROR_ARG);
            EXPECT_EQ(call(cellAdecAtrac3pDecode, bad, 0, 0, kOut, 8192, 0), CELL_ADEC_ATRAC3P_ERROR_ARG);
            EXPECT_EQ(call(cellAdecAtrac3pGetPcmInfo, bad, kWord), CELL_ADEC_ATRAC3P_ERROR_ARG);
            EXPECT_EQ(call(cellAdecCelp8Close, bad), CELL_ADEC_CELP8_ERROR_ARG);
            EXPECT_EQ(call(cellAdecCelp8Reset, bad), CELL_ADEC_CELP8_ERROR_ARG);
            EXPECT_EQ(call(cellAdecCelp8Decode, bad, 0, 0, kOut, kWord), CELL_ADEC_CELP8_ERROR_ARG);
        }
        EXPECT_EQ(call(cellAdecAtrac3pReset, h), 0u);
        EXPECT_EQ(call(cellAdecAtrac3pClose, h), 0u);
        EXPECT_EQ(call(cellAdecAtrac3pOpen, 0, 0), CELL_ADEC_ATRAC3P_ERROR_ARG);
        // `wide` is still open and `h` is closed, so seven more fill the eight slots and the next
        // open is refused.
        for (uint32_t k = 0; k < 7; ++k)
            EXPECT_EQ(call(cellAdecAtrac3pOpen, 0, kHandleW), 0u);
        EXPECT_EQ(call(cellAdecAtrac3pOpen, 0, kHandleW), CELL_ADEC_ATRAC3P_ERROR_BUSY);

        ASSERT_EQ(call(cellAdecCelp8Open, 0, kHandleW), 0u);
        const uint32_t c = peek_be32(kHandleW);
        // A Celp8 block is 160 samples of 2 bytes, so byte 319 is the last one zeroed and byte 320
        // keeps the fill.
        std::memset(vm_base + kOut, 0xEE, 400);
        EXPECT_EQ(call(cellAdecCelp8Decode, c, 0, 0, kOut, kWord), 0u);
        EXPECT_EQ(vm_base[kOut + 319], 0);
        EXPECT_EQ(vm_base[kOut + 320], 0xEE);
        EXPECT_EQ(peek_be32(kWord), 160u);
        // Unlike cellAdecGetPcm, which accepts address 0 and skips the copy, this call needs an
        // output address.
        EXPECT_EQ(call(cellAdecCelp8Decode, c, 0, 0, 0, kWord), CELL_ADEC_CELP8_ERROR_ARG);
        EXPECT_EQ(call(cellAdecCelp8Reset, c), 0u);
        EXPECT_EQ(call(cellAdecCelp8Close, c), 0u);
        EXPECT_EQ(call(cellAdecCelp8Close, c), CELL_ADEC_CELP8_ERROR_ARG);
    });
}

} // namespace
