// The coverage tool: one row per firmware library and the summary line, whose
// totals are the registration tables' and the system-call table's.
#include "tests/kit/subprocess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs the coverage tool once as a child process and checks the text it prints, so a failure can
// only show as a changed exit code or changed output. The checks go from two sample rows to the
// summary line, then the count of context handlers, and last a table of libraries whose rows are
// read back as numbers. Positions found by searching are offsets into the same output string, and
// an ASSERT guards each before text is parsed from it. Searches start with a newline so that they
// match only at the start of a line.
TEST(HleCoverage, PrintsLibrariesAndTheSummaryLine)
{
    // The tool runs to its end here, and everything below reads its captured output. A failed
    // start or exit stops the test with the tool's error text instead of a series of misleading
    // mismatches.
    subprocess_result r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/hle_coverage"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\nsysPrxForUser "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ncellGcmSys "), std::string::npos) << r.out;
    // The offset is that of the newline before the summary, which is why later uses add 1 to reach
    // the text itself.
    const size_t last = r.out.rfind("\nfirmware: ");
    ASSERT_NE(last, std::string::npos) << r.out;
    unsigned fw_real = 0, fw_total = 0, sc_real = 0, sc_total = 0;
    // Stays 0 unless the whole format matches, since %n is its last item.
    int end = 0;
    // %n does not count in sscanf's result, so four numbers give 4 even if the words after the
    // last one differ. In that case end keeps its 0 and the size check below fails.
    ASSERT_EQ(std::sscanf(r.out.c_str() + last + 1, "firmware: %u of %u handlers real, syscalls: %u of %u real\n%n",
                          &fw_real, &fw_total, &sc_real, &sc_total, &end),
              4)
        << r.out;
    // The newline, the offset before it and the parsed length must add up to the whole output.
    // Whitespace in a sscanf format takes a run of any length, so extra blank lines at the end
    // would still pass, but further text would not.
    EXPECT_EQ(r.out.size(), last + 1 + static_cast<size_t>(end)) << "the summary is the last line";
    // 1292 + 1 generated rows, 31 + 17 peripheral rows; the kernel serves 167 numbers.
    EXPECT_EQ(fw_total, 1341u);
    // Totals are compared exactly, so adding or removing a table row means changing the number
    // here, while the real counts have only lower bounds and may grow freely.
    EXPECT_EQ(sc_total, 167u);
    // The title port's 47 sysPrxForUser-level context rows, cellFs's 30, the
    // kernel's two image imports, the two user forms of save data and the
    // video-out gamma setter, and score's five ranking calls.
    unsigned ctx_rows = 0;
    const size_t ctx = r.out.find("\ncontext handlers registered at start-up: ");
    ASSERT_NE(ctx, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + ctx + 1, "context handlers registered at start-up: %u", &ctx_rows), 1);
    // The groups named above add up as 47 + 30 + 2 + 2 + 1 + 5 = 87. A new context row has to be
    // added to both the list and this sum.
    EXPECT_EQ(ctx_rows, 87u);
    EXPECT_GE(fw_real, 1u) << "sys_process_exit is real";
    // Libraries whose every row has its handler: real and stand-in counts.
    struct library_count {
        // Without the surrounding newline and space, which the loop adds.
        const char* name;
        unsigned real;
    };
    // A library belongs here only when none of its rows is pending, because the loop expects 0 for
    // that column. The counts are exact, so a row added to one of these libraries needs its number
    // raised here.
    for (const library_count& lib : {library_count{"cellSync", 31}, library_count{"cellFiber", 13},
                                      library_count{"cellSync2", 23}, library_count{"cellDaisy", 9},
                                      library_count{"cellGame", 22}, library_count{"cellGameExec", 4},
                                      library_count{"cellGameRecording", 8}, library_count{"cellPad", 15},
                                      library_count{"cellAudio", 15}, library_count{"cellSaveData", 20},
                                      library_count{"cellAtrac", 15}, library_count{"cellAdec", 17},
                                      library_count{"cellVideoOut", 8}, library_count{"cellVideoExport", 5},
                                      library_count{"cellVideoUpload", 5}, library_count{"cellPamf", 14},
                                      library_count{"cellDmux", 11}, library_count{"cellVdec", 16},
                                      library_count{"cellVpost", 4}, library_count{"cellSail", 42},
                                      library_count{"cellMsgDialog", 7}, library_count{"cellOskDialog", 14},
                                      library_count{"cellRtc", 22}, library_count{"cellSysmodule", 8},
                                      library_count{"cellSysutil", 23}, library_count{"cellUserInfo", 6},
                                      library_count{"cellFont", 23}, library_count{"cellFontFT", 14},
                                      library_count{"cellFreeType", 4},
                                      library_count{"cellSpursJq", 25},
                                      library_count{"cellMic", 15},
                                      library_count{"cellImeJp", 10},
                                      library_count{"cellSubdisplay", 7},
                                      library_count{"cellSheap", 6},
                                      library_count{"cellSysutilAvc2", 17},
                                      library_count{"cellVoice", 18},
                                      library_count{"sceNpScore", 13},   // GetBoardInfo's peripheral row too
                                      library_count{"sceNpTrophy", 14},
                                      library_count{"sceNpTus", 22},
                                      library_count{"cellBGDL", 8},
                                      library_count{"cellMusicDecode", 7},
                                      library_count{"cellMusicDecode2", 8},
                                      library_count{"cellMusicExport", 4},
                                      library_count{"cellPhotoExport", 3},
                                      library_count{"sys_net", 26},
                                      library_count{"cellPhotoImport", 3},
                                      library_count{"cellOvis", 6},
                                      library_count{"cellPrint", 3},
                                      library_count{"cellRemotePlay", 4},
                                      library_count{"cellScreenshot", 4},
                                      library_count{"cellUsbd", 9},
                                      library_count{"cellRudp", 12},
                                      library_count{"cellKb", 8},
                                      library_count{"cellKey2char", 5},
                                      library_count{"cellMouse", 10},
                                      library_count{"cellGem", 33},
                                      library_count{"cellCamera", 24},
                                      library_count{"cellNet", 6},
                                      library_count{"cellNetCtl", 10},
                                      library_count{"cellSysutilNpEula", 4},
                                      library_count{"sceNp", 42},
                                      library_count{"sceNpBasic", 19},
                                      library_count{"cellHttp", 47},
                                      library_count{"cellHttps", 7},
                                      library_count{"cellSsl", 13},
                                      library_count{"sceNpClans", 10},
                                      library_count{"sceNpCommerce2", 23},
                                      library_count{"sceNpLookup", 13},
                                      library_count{"sceNpSns", 6},
                                      library_count{"sceNpUtil", 10}}) {
        // The space after the name keeps cellGame from matching the rows of cellGameExec or
        // cellGameRecording, and sceNp from matching sceNpBasic.
        const std::string row = std::string("\n") + lib.name + " ";
        const size_t at = r.out.find(row);
        // A missing library ends the whole test, leaving the later ones unchecked, since the
        // offset is needed for the parse.
        ASSERT_NE(at, std::string::npos) << r.out;
        unsigned real = 0, pending = 0;
        // The row string includes its newline and space, so parsing starts right behind the name,
        // and %u skips any padding. For cellPad the string is 9 characters long, and the two
        // numbers read next must be 15 and 0.
        ASSERT_EQ(std::sscanf(r.out.c_str() + at + row.size(), "%u %u", &real, &pending), 2) << r.out;
        // EXPECT lets the loop go on, so one run shows every library whose count has changed.
        EXPECT_EQ(real, lib.real) << "every " << lib.name << " row has its handler";
        EXPECT_EQ(pending, 0u) << lib.name;
    }
    EXPECT_GE(sc_real, 2u) << "system calls 3 and 22 are real";
}

} // namespace
