// Scripted and injected pad input on the fake pad source and the fake clock:
// the timed script and its truncation, the press file (every line one press),
// auto-press, the stick window, the sweep, the injection, and the host records
// the poll writes left as they are.
#include "runtime/sysutil/cell_pad.h"
#include "runtime/sysutil/cell_pad_hooks.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"
#include "tests/sysutil/cell_pad_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using namespace cell_pad_fixture;

class CellPadInput : public CellPad {
protected:
    // The switches, a fresh runtime, an initialised library with pad 0 present.
    void with(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        env_.apply(vars);
        runtime_reset_for_tests();
        host_pad_set_source_for_tests(&pads.src);
        pads.put(0, {});
        init();
    }
    // One port-0 read with its console lines.
    std::string read0(uint32_t port = 0)
    {
        next_poll();
        std::string out;
        out = log_capture_run(LOG_CAPTURE_BOTH, [&] { call(cellPadGetData, port, kRec); }, true).out;
        return out;
    }
    static uint16_t buttons() { return static_cast<uint16_t>(word(3) << 8 | word(2)); }

    EnvGuard env_;
    TempDir dir_;
};

TEST_F(CellPadInput, TheScriptPressesEachEventForItsHold)
{
    with({{"PAD_SCRIPT", "1.5:0x4000, 3:0x08"}, {"PAD_SCRIPT_HOLD", "3"}});
    std::string lines;
    std::string seen;
    // 5 ms a read (next_poll): 1.5 s is read 300, 3 s read 600.
    for (int i = 0; i < 700; ++i) {
        lines += read0();
        const uint16_t b = buttons();
        if (b)
            seen += std::to_string(i) + ":" + std::to_string(b) + " ";
    }
    EXPECT_EQ(seen, "300:16384 301:16384 302:16384 600:8 601:8 602:8 ");
    EXPECT_NE(lines.find("[cellPad] PAD_SCRIPT: 2 event(s)\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[cellPad] PAD_SCRIPT t=1.5s press 0x4000\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[cellPad] PAD_SCRIPT t=3.0s press 0x0008\n"), std::string::npos) << lines;
}

TEST_F(CellPadInput, AScriptEntryThatDoesNotParseFillsTheListAndTruncatesIt)
{
    with({{"PAD_SCRIPT", "1:0x10 junk 2:0x20"}});
    const std::string out = read0();
    EXPECT_NE(out.find("[cellPad] PAD_SCRIPT: 256 event(s) -- TRUNCATED at 256, the rest are ignored\n"),
              std::string::npos)
        << out;
}

TEST_F(CellPadInput, EveryLineOfThePressFileIsOnePress)
{
    const std::string file = dir_.path() + "/presses";
    std::ofstream(file) << "0x10 2\n0x20\n0 5\n";
    with({{"PAD_FILE", file.c_str()}});
    std::string lines;
    std::string seen;
    for (int i = 0; i < 45; ++i) {
        lines += read0();
        seen += std::to_string(buttons()) + " ";
    }
    // 0x10 for two reads with new data, then 0x20 for the default 40.
    std::string want = "16 16 ";
    for (int i = 0; i < 40; ++i)
        want += "32 ";
    want += "0 0 0 ";
    EXPECT_EQ(seen, want);
    EXPECT_NE(lines.find("[cellPad] PAD_FILE press 0x0010\n[cellPad] PAD_FILE press 0x0020\n"), std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("press 0x0000"), std::string::npos) << "a line whose mask is 0 presses nothing";
    EXPECT_EQ(log_capture_read_file(file), "") << "emptied once read";
    std::ofstream(file) << "0x40 1\n";
    EXPECT_EQ(read0(), "[cellPad] PAD_FILE press 0x0040\n");
    EXPECT_EQ(buttons(), 0x40);
}

TEST_F(CellPadInput, AutoPressCrossThenStart)
{
    with({{"PAD_AUTOPRESS", "1"}});
    std::string seen;
    for (int i = 0; i < 240; ++i) {
        read0();
        const uint16_t b = buttons();
        if (i == 0 || i == 11 || i == 12 || i == 120 || i == 131 || i == 132)
            seen += std::to_string(b) + " ";
    }
    EXPECT_EQ(seen, "16384 16384 0 8 8 0 ");
}

TEST_F(CellPadInput, TheStickWindowOnEveryBuiltPort)
{
    with({{"PAD_STICK", "128,0,128,128,2,4"}});
    pads.put(1, {});
    std::string seen;
    for (int i = 0; i < 1000; ++i) {
        read0(i % 2);
        if (i % 100 == 0 || i == 399 || i == 401 || i == 799 || i == 801)
            seen += std::to_string(i) + ":" + std::to_string(word(7)) + " ";
    }
    // 5 ms a read: 2 s from read 400 on, until 4 s at read 800.
    EXPECT_EQ(seen, "0:128 100:128 200:128 300:128 399:128 400:0 401:0 500:0 600:0 700:0 799:0 800:128 801:128 "
                    "900:128 ");
}

TEST_F(CellPadInput, TheSweepStepsEveryPeriodAndWraps)
{
    with({{"PAD_SWEEP", "2"}});
    std::string lines;
    for (int i = 0; i < 3700; ++i) {
        next_poll();
        lines += log_capture_run(LOG_CAPTURE_ERR, [&] { call(cellPadGetData, 0, kRec); }).err;
        if (i == 400) {
            EXPECT_EQ(word(7), 0) << "step 1: left Y up";
        }
    }
    EXPECT_EQ(lines.substr(0, 84), "[PADSWEEP] step 0: l=(128,128) r=(128,128)\n"
                                   "[PADSWEEP] step 1: l=(128,0) r=(128,128)\n");
    EXPECT_NE(lines.find("[PADSWEEP] step 8: l=(128,128) r=(255,128)\n[PADSWEEP] step 0:"), std::string::npos)
        << "wraps after 18 s";
}

TEST_F(CellPadInput, TheInjectionPressesOnTheCopyNotOnTheHostRecord)
{
    with({{"ZARN_INJECT_PAD", "1"}, {"ZARN_PAD_DELAY", "1000"}, {"ZARN_PAD_BTN", "0x10"}});
    int pressed = 0;
    int first = -1;
    for (int i = 0; i < 2000; ++i) {
        read0(2);   // no pad on port 2: injecting makes it read as connected
        if (word(2) & 0x10) {
            ++pressed;
            if (first < 0)
                first = i;
        }
        EXPECT_EQ(cell_pad_host_record_of(2).connected, 0) << "the shared record stays the poll's";
    }
    // 5 ms a read: the first 256th call starts the delay of 1 s; the 256th calls after
    // 1 s more (call 512 is 1.28 s on) arm it.
    EXPECT_GE(first, 511);
    EXPECT_GT(pressed, 0);
    EXPECT_LE(pressed, 15 * ((2000 - first) / 180 + 1));
}

TEST_F(CellPadInput, NothingSetLeavesTheRecordAsTheHostGaveIt)
{
    with({});
    host_pad_state s{};
    s.buttons = 0x1000;   // A: Cross in word 3
    pads.put(0, s);
    read0();
    const uint16_t seen = buttons();
    with({{"PAD_AUTOPRESS", nullptr}});
    pads.put(0, s);
    read0();
    EXPECT_EQ(buttons(), seen);
}

}   // namespace
