// The on-screen keyboard: the load and unload rules, the text it answers with
// (the default response over the initial text), UTF-16 kept as it came, the
// field's limit cutting what reaches the title's buffer, bounded reads.
#include "runtime/sysutil/cell_osk_dialog.h"

#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each test lays big-endian records and texts into guest memory, calls the dialog's functions by
// name through the firmware import table, and reads back the result record and the text buffer.
// The fixture resets that memory before every test, so a test writes just the fields it needs.
// Init has to come before a load, and a load before the text can be fetched or the dialog
// unloaded. The buffer starts out filled with a sentinel, which shows how far a call wrote.
constexpr uint32_t kField = 0x00A40000, kResult = 0x00A40020, kBuffer = 0x00A40100;
constexpr uint32_t kInit = 0x00A41000, kPrompt = 0x00A42000, kDefault = 0x00A43000;
// The codes are 32-bit values sign-extended to 64 bits, because run compares the whole of r3.
constexpr uint64_t kUninit = 0xFFFFFFFF8002B301ull, kAlreadyInit = 0xFFFFFFFF8002B302ull;
constexpr uint64_t kParam = 0xFFFFFFFF8002B303ull, kNotLoaded = 0xFFFFFFFF8002B304ull;
constexpr uint64_t kAlreadyLoaded = 0xFFFFFFFF8002B305ull;

class CellOskDialog : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the lines below already write through vm_base.
        FirmwareImportsTest::SetUp();
        std::memset(vm_base + kField, 0, 0x100);
        // The fill runs to 0x00A41100, over the first 0x100 bytes at kInit, so a test must write
        // its initial text after SetUp.
        std::memset(vm_base + kBuffer, 0xEE, 0x1000);
        // The third word of the result record is an input: it tells the library where to put the
        // text.
        poke_be32(kResult + 8, kBuffer);
    }
    static void put_utf16(uint32_t ea, const std::u16string& s)
    {
        // The loop runs one step past the text to write the terminating zero; U+65E5 is stored as
        // the bytes 65 E5.
        for (size_t i = 0; i <= s.size(); ++i) {
            const char16_t c = i < s.size() ? s[i] : 0;
            vm_base[ea + 2 * i] = static_cast<uint8_t>(c >> 8);
            vm_base[ea + 2 * i + 1] = static_cast<uint8_t>(c);
        }
    }
    static std::u16string buffer_text(uint32_t count)
    {
        // The count decides the length and a zero does not end the read, so callers can compare
        // the terminator as well.
        std::u16string s;
        for (uint32_t i = 0; i < count; ++i)
            s.push_back(static_cast<char16_t>(vm_base[kBuffer + 2 * i] << 8 | vm_base[kBuffer + 2 * i + 1]));
        return s;
    }
    static uint16_t buffer_char(uint32_t i)
    {
        return static_cast<uint16_t>(vm_base[kBuffer + 2 * i] << 8 | vm_base[kBuffer + 2 * i + 1]);
    }
    static std::string run(const char* call, std::initializer_list<uint64_t> args, uint64_t expect)
    {
        // A wrong answer is a non-fatal failure labelled with the call's name, and the captured
        // console text is still returned.
        return log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call_r3(call, args), expect) << call; }).out;
    }
    static void field(uint32_t prompt, uint32_t init, uint32_t limit)
    {
        // The words are prompt address, initial text address and character limit; zero stands for
        // no text or no limit.
        poke_be32(kField, prompt);
        poke_be32(kField + 4, init);
        poke_be32(kField + 8, limit);
    }
};

TEST_F(CellOskDialog, LifecycleAnswers)
{
    run("cellOskDialogLoadAsync", {0, 0, kField}, kUninit);
    run("cellOskDialogUnloadAsync", {kResult}, kUninit);
    run("cellOskDialogGetInputText", {kResult}, kUninit);
    run("cellOskDialogEnd", {}, kUninit);
    run("cellOskDialogInit", {}, 0);
    run("cellOskDialogInit", {}, kAlreadyInit);
    run("cellOskDialogUnloadAsync", {kResult}, kNotLoaded);
    run("cellOskDialogAbort", {}, kNotLoaded);
    run("cellOskDialogLoadAsync", {0, 0, kField}, 0);
    run("cellOskDialogLoadAsync", {0, 0, kField}, kAlreadyLoaded);
    // GetInputText insists on a result record, while UnloadAsync below accepts a null one.
    run("cellOskDialogGetInputText", {0}, kParam);
    run("cellOskDialogAbort", {}, 0);
    // This load succeeds because Abort has unloaded the dialog; it also shows that a null field
    // record is accepted.
    run("cellOskDialogLoadAsync", {0, 0, 0}, 0);
    run("cellOskDialogUnloadAsync", {0}, 0) ;   // no record: just unloads
    run("cellOskDialogUnloadAsync", {0}, kNotLoaded);
    run("cellOskDialogEnd", {}, 0);
    poke_be32(kBuffer, 0);
    // The size query needs both output addresses, and it answers even after End.
    run("cellOskDialogGetSize", {kBuffer, 0}, kParam);
    run("cellOskDialogGetSize", {kBuffer, kBuffer + 4}, 0);
    EXPECT_EQ(peek_be32(kBuffer), 640u);
    EXPECT_EQ(peek_be32(kBuffer + 4), 240u);
}

TEST_F(CellOskDialog, InitialTextComesBackWithoutADefaultResponse)
{
    run("cellOskDialogInit", {}, 0);
    put_utf16(kInit, u"ABC");
    put_utf16(kPrompt, u"Name \u00e9t\u00e9");
    field(kPrompt, kInit, 0);
    const std::string out = run("cellOskDialogLoadAsync", {0, 0, kField}, 0);
    // Each character outside ASCII becomes one question mark in the console line.
    EXPECT_EQ(out, "[cellOskDialog] LoadAsync - Prompt: \"Name ?t?\"\n"
                   "[cellOskDialog] Initial text: \"ABC\"\n");
    run("cellOskDialogUnloadAsync", {kResult}, 0);
    EXPECT_EQ(peek_be32(kResult), 0u);
    EXPECT_EQ(peek_be32(kResult + 4), 3u);
    // The explicit length 4 keeps the terminator in the expected string.
    EXPECT_EQ(buffer_text(4), std::u16string(u"ABC\0", 4));
    EXPECT_EQ(buffer_char(4), 0xEEEE) << "count + 1 characters, no more";
}

TEST_F(CellOskDialog, DefaultResponseWinsAndNonAsciiIsKept)
{
    run("cellOskDialogInit", {}, 0);
    // The default response is a byte string: seven letters and the zero make 8 bytes.
    std::memcpy(vm_base + kDefault, "Corvane", 8);
    run("cellOskDialogSetDefaultResponse", {kDefault}, 0);
    put_utf16(kInit, u"ABC");
    field(0, kInit, 0);
    const std::string out = run("cellOskDialogLoadAsync", {0, 0, kField}, 0);
    EXPECT_NE(out.find("[cellOskDialog] Returning default response: \"Corvane\"\n"), std::string::npos);
    run("cellOskDialogGetInputText", {kResult}, 0);
    EXPECT_EQ(peek_be32(kResult + 4), 7u);
    EXPECT_EQ(buffer_text(7), u"Corvane");
    // Fetching the text leaves the dialog loaded, so it is aborted here or the next load would
    // answer kAlreadyLoaded.
    run("cellOskDialogAbort", {}, 0);

    // No default response: the initial text's UTF-16 characters come back unchanged.
    osk_set_default_response(nullptr);
    put_utf16(kInit, u"\u65e5\u672c");
    run("cellOskDialogLoadAsync", {0, 0, kField}, 0);
    run("cellOskDialogGetInputText", {kResult}, 0);
    EXPECT_EQ(peek_be32(kResult + 4), 2u);
    EXPECT_EQ(buffer_text(2), u"\u65e5\u672c");
}

TEST_F(CellOskDialog, NoTextMeansResultThreeAndNothingWritten)
{
    run("cellOskDialogInit", {}, 0);
    run("cellOskDialogLoadAsync", {0, 0, kField}, 0);
    run("cellOskDialogGetInputText", {kResult}, 0);
    EXPECT_EQ(peek_be32(kResult), 3u);
    EXPECT_EQ(peek_be32(kResult + 4), 0u);
    EXPECT_EQ(buffer_char(0), 0xEEEE);
    // The same empty answer gives result 3 through GetInputText but 0 through UnloadAsync.
    run("cellOskDialogUnloadAsync", {kResult}, 0);
    EXPECT_EQ(peek_be32(kResult), 0u);
    EXPECT_EQ(buffer_char(0), 0xEEEE);
}

// A 512-character default response and a field of 8: the buffer gets 8
// characters and the zero, and the sentinel behind them stays.
TEST_F(CellOskDialog, TheFieldLimitCutsWhatReachesTheBuffer)
{
    run("cellOskDialogInit", {}, 0);
    const std::string long_text(600, 'z');
    osk_set_default_response(long_text.c_str());
    field(0, 0, 8);
    run("cellOskDialogLoadAsync", {0, 0, kField}, 0);
    run("cellOskDialogUnloadAsync", {kResult}, 0);
    EXPECT_EQ(peek_be32(kResult + 4), 8u);
    EXPECT_EQ(buffer_text(9), std::u16string(u"zzzzzzzz\0", 9));
    EXPECT_EQ(buffer_char(9), 0xEEEE);

    // Without a limit the response is kept to 512 characters.
    field(0, 0, 0);
    // The default response outlasts the unload, so this second load uses it again.
    run("cellOskDialogLoadAsync", {0, 0, kField}, 0);
    run("cellOskDialogUnloadAsync", {kResult}, 0);
    EXPECT_EQ(peek_be32(kResult + 4), 512u);
    EXPECT_EQ(buffer_char(512), 0u);
    EXPECT_EQ(buffer_char(513), 0xEEEE);
}

// An initial text without its zero before the end of guest memory stops there.
TEST_F(CellOskDialog, TextsAreReadBounded)
{
    run("cellOskDialogInit", {}, 0);
    const uint32_t tail = 0xFFFFFFF8u;
    std::memset(vm_base + tail, 0x41, 8);   // four 'AA' characters, then the end of the space
    field(0, tail, 0);
    run("cellOskDialogLoadAsync", {0, 0, kField}, 0);
    run("cellOskDialogGetInputText", {kResult}, 0);
    // All four characters count: the 8 bytes from 0xFFFFFFF8 reach exactly to the end of the
    // 32-bit space.
    EXPECT_EQ(peek_be32(kResult + 4), 4u);
}

} // namespace
