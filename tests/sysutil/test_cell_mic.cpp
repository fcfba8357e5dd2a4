// The microphone, input-method and sub-display libraries: every entry's answer
// with the library down and up, null and unwritable addresses, handles out of
// range, and the input method's buffer limits.
#include "runtime/sysutil/cell_ime_jp.h"
#include "runtime/sysutil/cell_mic.h"
#include "runtime/sysutil/cell_subdisplay.h"
#include "tests/sysutil/services_fixture.h"

#include <cstring>

namespace {

// Calls the microphone, input-method and sub-display entries by name, singly or as tables of
// steps, and compares each answer; peeks at guest memory then show what was written. SetUp paints
// the output area with 0xEE, so a word that still reads 0xEEEEEEEE was left alone. The microphone
// and sub-display tests run one table before Init, after it and after End, while the input-method
// tests drive handles and text to their limits. Order matters inside a test, because library
// state, open handles and painted memory carry over from call to call.
constexpr uint32_t kOut = 0x00A10000;
constexpr uint32_t kPastSpace = 0xFFFFFFFE;   // a word here would leave the guest space
constexpr uint64_t kMicNotInit = fw_err(CELL_MIC_ERROR_NOT_INIT);
constexpr uint64_t kMicParam = fw_err(CELL_MIC_ERROR_PARAM);
constexpr uint64_t kMicNoDevice = fw_err(CELL_MIC_ERROR_NO_DEVICE);
constexpr uint64_t kImeParam = fw_err(CELL_IMEJP_ERROR_PARAM);
constexpr uint64_t kImeFull = fw_err(CELL_IMEJP_ERROR_FULL);
constexpr uint64_t kSubNotInit = fw_err(CELL_SUBDISPLAY_ERROR_NOT_INIT);
constexpr uint64_t kSubParam = fw_err(CELL_SUBDISPLAY_ERROR_PARAM);

class InputLibraries : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        // The 64 bytes reach the highest offset used from kOut, the word at +60. An output placed
        // beyond them would not start from the painted value.
        std::memset(vm_base + kOut, 0xEE, 64);
    }
};

// Read answers no device even when its count address is unwritable, while the getters refuse a bad
// address first. 0xFFFFFFFC would hold a 4-byte word, but the 8-byte identifier would run 4 bytes
// past the end of the space.
TEST_F(InputLibraries, MicAnswersNoDeviceWhetherUpOrDown)
{
    // The same answers before Init and after End, except the notify callback.
    const std::vector<service_step> common = {
        {"cellMicOpen", {0}, kMicNoDevice},
        {"cellMicStart", {0}, kMicNoDevice},
        {"cellMicClose", {0}, 0},
        {"cellMicStop", {0}, 0},
        {"cellMicSetSignalAttr", {0, 1, 2}, 0},
        {"cellMicRead", {0, kOut + 32, 16, 0}, kMicNoDevice},
        {"cellMicRead", {0, kOut + 32, 16, kPastSpace}, kMicNoDevice},
        {"cellMicGetDeviceAttr", {0, 0}, kMicParam},
        {"cellMicGetDeviceAttr", {0, kOut}, kMicNoDevice},
        {"cellMicIsAttached", {0}, 0},
        {"cellMicIsOpen", {0}, 0},
        {"cellMicGetType", {0, 0}, kMicParam},
        {"cellMicGetType", {0, kPastSpace}, kMicParam},
        {"cellMicGetSignalState", {0, 0}, kMicParam},
        {"cellMicGetDeviceGUID", {0, 0}, kMicParam},
        {"cellMicGetDeviceGUID", {0, 0xFFFFFFFC}, kMicParam},
    };
    // Each number replaces the first argument of the copied rows, so the 0 in the table is a
    // placeholder. The pass ends with End, which lets the next one start with the library down
    // again.
    for (uint64_t device : {0ull, 4ull, 8ull, 16ull, 0xFFFFFFFFull}) {
        std::vector<service_step> steps = common;
        for (service_step& s : steps)
            s.args[0] = device;
        run_steps("before Init", steps);
        EXPECT_EQ(run("cellMicSetNotifyCallback", {0x30000, 0}), kMicNotInit);
        ASSERT_EQ(run("cellMicInit", {}), 0u);
        EXPECT_EQ(run("cellMicInit", {}), fw_err(CELL_MIC_ERROR_ALREADY_INIT));
        run_steps("initialised", steps);
        EXPECT_EQ(run("cellMicSetNotifyCallback", {0x30000, 0}), 0u);
        ASSERT_EQ(run("cellMicEnd", {}), 0u);
        run_steps("after End", steps);
        EXPECT_EQ(run("cellMicSetNotifyCallback", {0x30000, 0}), kMicNotInit);
    }
    EXPECT_EQ(peek_be32(kOut + 32), 0xEEEEEEEEu) << "no sample is ever read";
}

TEST_F(InputLibraries, MicZeroesWhatItIsAskedForAndLogsItsCalls)
{
    std::string lines;
    EXPECT_EQ(run("cellMicInit", {}, &lines), 0u);
    // The argument arrives as 64 one bits and is logged as a signed number, hence Open(-1) below.
    EXPECT_EQ(run("cellMicOpen", {static_cast<uint64_t>(-1)}, &lines), kMicNoDevice);
    EXPECT_EQ(run("cellMicEnd", {}, &lines), 0u);
    EXPECT_EQ(lines, "[cellMic] Init()\n[cellMic] Open(-1) - no device\n[cellMic] End()\n");

    // The library is down again here, so these zeroes also show that the getters need no Init.
    EXPECT_EQ(run("cellMicGetType", {0, kOut}), 0u);
    EXPECT_EQ(run("cellMicGetSignalState", {0, kOut + 4}), 0u);
    EXPECT_EQ(run("cellMicGetDeviceGUID", {0, kOut + 8}), 0u);
    // The fourth argument is the address of the read count, which is zeroed although the call
    // fails.
    EXPECT_EQ(run("cellMicRead", {0, 0, 0, kOut + 16}), kMicNoDevice);
    for (uint32_t at = 0; at < 20; at += 4)
        EXPECT_EQ(peek_be32(kOut + at), 0u) << at;
    EXPECT_EQ(peek_be32(kOut + 20), 0xEEEEEEEEu) << "the 64-bit identifier and the read count end at +20";
}

TEST_F(InputLibraries, ImeHandlesAreTheFourSlotsAndNothingElse)
{
    // A refused open must not use up a slot: the loop below still gets handle 0 first.
    EXPECT_EQ(run("cellImeJpOpen", {0, 0}), kImeParam);
    EXPECT_EQ(run("cellImeJpOpen", {0, kPastSpace}), kImeParam);
    for (uint32_t h = 0; h < IMEJP_HANDLES; ++h) {
        ASSERT_EQ(run("cellImeJpOpen", {0, kOut}), 0u);
        EXPECT_EQ(peek_be32(kOut), h);
    }
    EXPECT_EQ(run("cellImeJpOpen", {0, kOut + 4}), kImeFull);
    EXPECT_EQ(peek_be32(kOut + 4), 0xEEEEEEEEu);
    // Closing a handle in the middle gives the checks below a free slot inside the range, and
    // leaves the reopen at the end just one slot to take.
    ASSERT_EQ(run("cellImeJpClose", {2}), 0u);

    // Handles above 3 and the closed one, for every entry taking a handle.
    for (uint64_t h : {2ull, 4ull, 8ull, 16ull, 0xFFFFFFFFull, 0x100000000ull + 4}) {
        // The output addresses are good, so only the handle can cause the error. 0x100000004 keeps
        // 4 in its low 32 bits and is out of range with or without the upper half.
        const std::vector<service_step> steps = {
            {"cellImeJpClose", {h}, kImeParam},
            {"cellImeJpReset", {h}, kImeParam},
            {"cellImeJpSetInputMode", {h, 1}, kImeParam},
            {"cellImeJpGetInputMode", {h, kOut + 8}, kImeParam},
            {"cellImeJpAddChar", {h, 0x3042}, kImeParam},
            {"cellImeJpBackspace", {h}, kImeParam},
            {"cellImeJpConfirm", {h}, kImeParam},
            {"cellImeJpGetInputString", {h, kOut + 16, kOut + 12}, kImeParam},
            {"cellImeJpGetConvertedString", {h, kOut + 16, kOut + 12}, kImeParam},
        };
        run_steps(std::to_string(h).c_str(), steps);
    }
    EXPECT_EQ(peek_be32(kOut + 8), 0xEEEEEEEEu);
    // The freed slot is the next one handed out.
    ASSERT_EQ(run("cellImeJpOpen", {0, kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 2u);
}

TEST_F(InputLibraries, ImeBufferHolds255CodesAndReadsWhatTheLengthAllows)
{
    poke_be32(kOut + 60, 7);   // the input mode
    ASSERT_EQ(run("cellImeJpOpen", {kOut + 60, kOut}), 0u);
    const uint64_t h = peek_be32(kOut);
    EXPECT_EQ(run("cellImeJpGetInputMode", {h, 0}), kImeParam);
    ASSERT_EQ(run("cellImeJpGetInputMode", {h, kOut + 4}), 0u);
    EXPECT_EQ(peek_be32(kOut + 4), 7u);
    // Consecutive codes make every position different, so a shifted or repeated code fails the
    // comparison below.
    for (uint32_t i = 0; i < IMEJP_MAX_CHARS; ++i)
        ASSERT_EQ(run("cellImeJpAddChar", {h, 0x3041 + i}), 0u) << i;
    EXPECT_EQ(run("cellImeJpAddChar", {h, 0x20}), kImeFull);

    const uint32_t buf = 0x00A20000, len = kOut + 8;
    const struct {
        uint32_t asked;
        uint32_t got;
    } reads[] = {{10, 10}, {0, 0}, {255, 255}, {0xFFFFFFFF, 255}};
    // The length word goes in as the room offered, in codes, and comes back as the number copied:
    // 0xFFFFFFFF is held to the 255 stored. Reading does not use up the text, since each row
    // starts again at the first code.
    for (const auto& r : reads) {
        // 255 codes of two bytes take 510 bytes, so the paint also covers the byte after the
        // longest read.
        std::memset(vm_base + buf, 0xEE, 600);
        poke_be32(len, r.asked);
        ASSERT_EQ(run("cellImeJpGetInputString", {h, buf, len}), 0u);
        EXPECT_EQ(peek_be32(len), r.got);
        for (uint32_t i = 0; i < r.got; ++i)
            ASSERT_EQ(vm_base[buf + 2 * i] << 8 | vm_base[buf + 2 * i + 1], static_cast<int>(0x3041 + i)) << i;
        EXPECT_EQ(vm_base[buf + 2 * r.got], 0xEE) << "nothing past the codes read";
    }
    EXPECT_EQ(run("cellImeJpGetInputString", {h, 0, len}), kImeParam);
    EXPECT_EQ(run("cellImeJpGetConvertedString", {h, buf, 0}), kImeParam);

    // Backspace takes the last code, Reset the rest; the converted string is the typed one.
    ASSERT_EQ(run("cellImeJpReset", {h}), 0u);
    EXPECT_EQ(run("cellImeJpBackspace", {h}), 0u) << "an empty buffer";
    for (uint64_t c : {0x61, 0x62, 0x63})
        ASSERT_EQ(run("cellImeJpAddChar", {h, c}), 0u);
    ASSERT_EQ(run("cellImeJpBackspace", {h}), 0u);
    ASSERT_EQ(run("cellImeJpConfirm", {h}), 0u);
    // Three codes less one leave 2, although there is room for 10. 0x0061 and 0x0062 then read as
    // one big-endian word.
    poke_be32(len, 10);
    ASSERT_EQ(run("cellImeJpGetConvertedString", {h, buf, len}), 0u);
    EXPECT_EQ(peek_be32(len), 2u);
    EXPECT_EQ(peek_be32(buf), 0x00610062u);
}

TEST_F(InputLibraries, SubdisplayAnswersWithTheLibraryDownAndUp)
{
    // The parameter is the answer of the entries that need Init: the error while down, 0 while up.
    // Touch data checks the state before the address, while GetRequiredMemory refuses a bad
    // address in either state. From 0xFFFFFFF0 only 16 bytes remain, too few for the 36-byte
    // record.
    const auto steps = [](uint64_t not_init) {
        return std::vector<service_step>{
            {"cellSubdisplayStart", {}, not_init},
            {"cellSubdisplayStop", {}, not_init},
            {"cellSubdisplayIsConnected", {}, not_init},
            {"cellSubdisplayGetTouchData", {0}, not_init ? not_init : kSubParam},
            {"cellSubdisplayGetTouchData", {0xFFFFFFF0}, not_init ? not_init : kSubParam},
            {"cellSubdisplayGetRequiredMemory", {0}, kSubParam},
            {"cellSubdisplayGetRequiredMemory", {kPastSpace}, kSubParam},
        };
    };
    run_steps("before Init", steps(kSubNotInit));
    EXPECT_EQ(run("cellSubdisplayGetTouchData", {kOut}), kSubNotInit);
    EXPECT_EQ(peek_be32(kOut), 0xEEEEEEEEu);
    ASSERT_EQ(run("cellSubdisplayInit", {0, 0, 0}), 0u);
    EXPECT_EQ(run("cellSubdisplayInit", {}), fw_err(CELL_SUBDISPLAY_ERROR_ALREADY_INIT));
    run_steps("initialised", steps(0));
    // The record starts one word in, so untouched words on both sides, at +0 and +40, bound it
    // exactly.
    ASSERT_EQ(run("cellSubdisplayGetTouchData", {kOut + 4}), 0u);
    EXPECT_EQ(peek_be32(kOut), 0xEEEEEEEEu);
    for (uint32_t at = 4; at < 40; at += 4)
        EXPECT_EQ(peek_be32(kOut + at), 0u) << at;
    EXPECT_EQ(peek_be32(kOut + 40), 0xEEEEEEEEu) << "36 bytes";
    ASSERT_EQ(run("cellSubdisplayGetRequiredMemory", {kOut + 44}), 0u);
    EXPECT_EQ(peek_be32(kOut + 44), 1048576u);
    ASSERT_EQ(run("cellSubdisplayEnd", {}), 0u);
    run_steps("after End", steps(kSubNotInit));
}

} // namespace
