// The firmware registration tables: the generated table's rows, the shared
// stand-in of functions whose library is not built yet, and what start-up
// registration then serves.
#include "runtime/ppu/hle_pending.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/sysutil/sysutil_pending_probe.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Guest stack pointer of the contexts built here; the save-data context handler reads its ninth
// argument from this stack.
constexpr uint32_t kSp = 0x0FE80000;

// Returns copies of the rows of one named table, either the plain or the context ones, in the
// order the walk visits them; the library check below depends on that order. It sets the title
// table itself, so the plain TEST cases need no fixture.
std::vector<ppu_hle_row_info> rows_of(const char* table, bool context)
{
    ppu_hle_set_title_table(ppu_hle_generated_table);
    struct filter {
        const char* table;
        bool context;
        std::vector<ppu_hle_row_info> rows;
    } f{table, context, {}};
    // The callback captures nothing: the filter and the vector it fills both travel through the
    // user pointer.
    ppu_hle_for_each_row(
        [](const ppu_hle_row_info& row, void* user) {
            auto* f = static_cast<filter*>(user);
            if (std::strcmp(row.table, f->table) == 0 && row.context == f->context)
                f->rows.push_back(row);
        },
        &f);
    return f.rows;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
uint32_t count_of(const std::string& text, const std::string& what)
{
    uint32_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The complete log line, with the text on both sides of the name, so a name that merely begins or
// ends a longer one is not counted for it.
std::string pending_line(const char* name)
{
    return std::string("[hle] ") + name + " is not implemented yet -- answering 0\n";
}

struct library_rows {
    const char* library;
    uint32_t rows;
};
// The firmware libraries of the generated table and their row counts, in registration order.
constexpr library_rows k_expected_libraries[] = {
    {"cellAdec", 17}, {"cellAtrac", 15}, {"cellAudio", 15}, {"cellAvconfExt", 11}, {"cellBGDL", 8},
    {"cellCamera", 23}, {"cellDaisy", 9}, {"cellDmux", 11}, {"cellFiber", 13}, {"cellFont", 13}, {"cellFontFT", 12},
    {"cellFreeType", 4}, {"cellFs", 21}, {"cellFsUtil", 6}, {"cellGame", 22}, {"cellGameExec", 4},
    {"cellGameRecording", 8}, {"cellGcmSys", 100}, {"cellGem", 24}, {"cellGifDec", 7}, {"cellHttp", 37},
    {"cellHttps", 7}, {"cellImeJp", 10}, {"cellJpgDec", 7}, {"cellJpgEnc", 5}, {"cellKb", 8}, {"cellKey2char", 5},
    {"cellMic", 15}, {"cellMouse", 10}, {"cellMsgDialog", 6}, {"cellMusicDecode", 7}, {"cellMusicDecode2", 8},
    {"cellMusicExport", 4}, {"cellNet", 6}, {"cellNetCtl", 10}, {"cellOskDialog", 14}, {"cellOvis", 6},
    {"cellPad", 15}, {"cellPamf", 14}, {"cellPhotoExport", 3}, {"cellPhotoImport", 3}, {"cellPngDec", 7},
    {"cellPngEnc", 5}, {"cellPrint", 3}, {"cellRemotePlay", 4}, {"cellResc", 18}, {"cellRtc", 21}, {"cellRudp", 12},
    {"cellSail", 42}, {"cellSaveData", 19}, {"cellScreenshot", 4}, {"cellSheap", 6}, {"cellSpurs", 87},
    {"cellSpursJq", 25}, {"cellSsl", 13}, {"cellSubdisplay", 7}, {"cellSync", 31}, {"cellSync2", 23},
    {"cellSysmodule", 8}, {"cellSysutil", 23}, {"cellSysutilAvc2", 17}, {"cellSysutilNpEula", 4}, {"cellUsbd", 9},
    {"cellUserInfo", 6}, {"cellVdec", 16}, {"cellVideoExport", 5}, {"cellVideoOut", 8}, {"cellVideoUpload", 5},
    {"cellVoice", 18}, {"cellVpost", 4}, {"sceNp", 34}, {"sceNpBasic", 19}, {"sceNpClans", 10},
    {"sceNpCommerce2", 23}, {"sceNpLookup", 13}, {"sceNpMatching2", 40}, {"sceNpScore", 12}, {"sceNpSignaling", 12},
    {"sceNpSns", 6}, {"sceNpTrophy", 14}, {"sceNpTus", 22}, {"sceNpUtil", 10}, {"sys_net", 25},
    {"sysPrxForUser", 51}, {"sys_crashdump", 2}, {"sys_interrupt", 5}, {"sys_rsx", 1},
};

TEST(HleGeneratedTable, RowsRunLibraryByLibraryWithNidsOfTheirNames)
{
    const std::vector<ppu_hle_row_info> plain = rows_of("generated", false);
    const std::vector<ppu_hle_row_info> ctx = rows_of("generated", true);
    // Later checks index into these vectors, so a wrong size ends the test here.
    ASSERT_EQ(plain.size(), 1292u);
    ASSERT_EQ(ctx.size(), 1u);
    EXPECT_STREQ(ctx[0].name, "cellSaveDataListAutoLoad");
    EXPECT_EQ(ctx[0].nid, ps3_compute_nid("cellSaveDataListAutoLoad"));

    uint32_t bad_nids = 0;
    std::set<std::string> names;
    // The increment sits behind the mismatch test and before the limit: each wrong NID is counted,
    // but only the first five are printed by name. The total is checked after the loop.
    for (const ppu_hle_row_info& r : plain) {
        if (r.nid != ps3_compute_nid(r.name) && ++bad_nids <= 5)
            ADD_FAILURE() << r.name << " carries NID 0x" << std::hex << r.nid;
        EXPECT_TRUE(names.insert(r.name).second) << r.name << " has two rows";
    }
    EXPECT_EQ(bad_nids, 0u);
    // The same name must be in both lists, once as a plain row and once as the single context row.
    EXPECT_TRUE(names.count("cellSaveDataListAutoLoad")) << "the context row shadows a plain row of its name";

    // Each library is one run of its stated length, the runs in the stated order.
    size_t at = 0;
    uint32_t total = 0;
    // The position carries over between libraries: cellAdec takes rows 0 to 16, so cellAtrac must
    // start at row 17. A library out of place gets a run of 0 and leaves the position where it
    // was, so the first failure is the one to look at.
    for (const library_rows& lib : k_expected_libraries) {
        uint32_t run = 0;
        while (at < plain.size() && std::strcmp(plain[at].library, lib.library) == 0) {
            ++run;
            ++at;
        }
        EXPECT_EQ(run, lib.rows) << lib.library;
        total += lib.rows;
    }
    EXPECT_EQ(at, plain.size()) << "rows of an unexpected library at " << at;
    // This checks the expected list itself: a mistyped count changes the sum.
    EXPECT_EQ(total, 1292u);
}

TEST(HleGeneratedTable, CheckValuesOfTheNidScheme)
{
    // The test above only compares the table with ps3_compute_nid; these constants pin the
    // function to fixed results.
    const struct {
        const char* name;
        uint32_t nid;
    } checks[] = {
        {"sys_process_exit", 0xE6F2C1E7u}, {"cellGcmInit", 0xB477F06Au}, {"sys_ppu_thread_create", 0x24A1EA07u}};
    const std::vector<ppu_hle_row_info> plain = rows_of("generated", false);
    for (const auto& c : checks) {
        EXPECT_EQ(ps3_compute_nid(c.name), c.nid) << c.name;
        // A name that has no plain row passes this loop without a check; only the computed value
        // is then tested.
        for (const ppu_hle_row_info& r : plain) {
            if (std::strcmp(r.name, c.name) == 0) {
                EXPECT_EQ(r.nid, c.nid) << c.name;
            }
        }
    }
}

// The tests below expect exact call counts and single log lines, so they depend on the pending
// counters starting at zero.
class HlePending : public RuntimeTest {};

TEST_F(HlePending, EachRowsStandInForwardsItsOwnName)
{
    const ppu_hle_table t = ppu_hle_generated_table();
    // Keeps the fixed indexes below in range: the last one, 1291, is the final row of 1292.
    ASSERT_EQ(t.plain_count, 1292u);
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        // The first two rows, one in the middle and the last two. Entry i of the pending array has
        // to count under the name of plain row i, so arrays shifted against each other would show
        // up here.
        for (uint32_t i : {0u, 1u, 651u, 1290u, 1291u}) {
            // A failed ASSERT inside the lambda leaves only the lambda, not the whole test.
            ASSERT_NE(t.pending[i], nullptr);
            EXPECT_EQ(t.pending[i](1, 2, 3, 4, 5, 6, 7, 8), 0u);
            EXPECT_EQ(hle_pending_calls(t.plain[i].name), 1u) << "row " << i << " " << t.plain[i].name;
        }
    });
}

// Names are kept by address, so they live for the whole run; equal texts at
// other addresses still count as the same name.
const char k_one_a[] = "cellAlphaOne";
// Separate arrays have distinct addresses, which two equal string literals would not guarantee.
const char k_one_b[] = "cellAlphaOne";
const char k_two_a[] = "cellAlphaTwo";
const char k_two_b[] = "cellAlphaTwo";

TEST_F(HlePending, LogsOncePerNameTextAcrossThreads)
{
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        std::vector<std::thread> threads;
        // Odd and even threads take opposite copies of each name, so both addresses of one text
        // are in use at the same time.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([t] {
                const char* one = t % 2 ? k_one_a : k_one_b;
                const char* two = t % 2 ? k_two_b : k_two_a;
                for (int i = 0; i < 500; ++i) {
                    EXPECT_EQ(hle_pending_handler(one), 0u);
                    EXPECT_EQ(hle_pending_handler(two), 0u);
                }
            });
        // Joined inside the capture so that all their lines are in the text, and before the vector
        // goes away, since destroying a joinable std::thread ends the process.
        for (std::thread& th : threads)
            th.join();
    });
    for (const char* n : {k_one_a, k_two_a}) {
        // Eight threads with 500 calls each give 4000 per name, asked for by one address though
        // half the calls used the other.
        EXPECT_EQ(count_of(text.err, pending_line(n)), 1u) << n;
        EXPECT_EQ(hle_pending_calls(n), 4000u) << n;
    }
    // A null name asks for the total over both names, 2 * 4000.
    EXPECT_EQ(hle_pending_calls(nullptr), 8000u);
}

class HleStartup : public FirmwareImportsTest {
protected:
    // Dispatches by NID and returns the whole context, so the caller can read the answer from r3.
    static ppu_context call(const char* import, uint64_t r3)
    {
        ppu_context ctx = PpuContextBuilder().stack(kSp).r(3, r3).build();
        ps3_hle_call(ps3_compute_nid(import), &ctx);
        return ctx;
    }
};

TEST_F(HleStartup, EveryRowIsServedAndThePlainTableKeepsRoom)
{
    // Context rows are not part of this count; the walk below also visits them and reaches 1292 +
    // 1 + 31 + 17 = 1341.
    EXPECT_EQ(ps3_hle_count(), 1292u + 31u) << "the generated rows, then the peripheral plain rows";
    EXPECT_LT(ps3_hle_count(), PS3_HLE_PLAIN_ROWS);
    uint32_t rows = 0;
    ppu_hle_for_each_row(
        [](const ppu_hle_row_info& row, void* user) {
            ++*static_cast<uint32_t*>(user);
            EXPECT_TRUE(ps3_hle_has(row.nid)) << row.table << " " << row.name;
        },
        &rows);
    // Without this count a walk that visited no rows would pass unnoticed.
    EXPECT_EQ(rows, 1292u + 1u + 31u + 17u);
}

TEST_F(HleStartup, SaveDataListAutoLoadReachesItsContextHandler)
{
    // Only the context handler reads the ninth argument from the caller's
    // stack, and says so the first time; errDialog 3 is refused.
    ppu_context ctx = PpuContextBuilder().stack(kSp).r(3, 0).r(4, 3).build();
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
                                ps3_hle_call(ps3_compute_nid("cellSaveDataListAutoLoad"), &ctx);
                            }).out;
    EXPECT_NE(out.find("[cellSaveData] caller SP="), std::string::npos) << "the plain row of the same name served";
    // The comparison covers all 64 bits: this refusal arrives with the upper half of r3 zero, not
    // sign-extended.
    EXPECT_EQ(ctx.gpr[3], 0x8002B404u);
}

TEST_F(HleStartup, ProcessExitImportReachesItsOwnHandler)
{
    // The handler ends the process, so it runs in a child. 99 would mean that the call came back;
    // 5 is the argument from r3.
    const log_capture_child child = log_capture_run_child([] {
        call("sys_process_exit", 5);
        return 99;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 5) << child.text.err;
}

TEST_F(HleStartup, PendingImportsAnswerZeroAndAreLoggedOncePerName)
{
    uint64_t r3[3] = {};
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // The arguments are nonzero, so a 0 in r3 is an answer and not the argument left in place.
        r3[0] = call("sys_rsx_init", 0xDEAD).gpr[3];
        r3[1] = call("sys_rsx_init", 0xBEEF).gpr[3];
        r3[2] = call("cellVideoOutSetGamma", 0xF00D).gpr[3];
    });
    EXPECT_EQ(r3[0], 0u);
    EXPECT_EQ(r3[1], 0u);
    EXPECT_EQ(r3[2], 0u);
    EXPECT_EQ(count_of(text.err, pending_line("sys_rsx_init")), 1u) << text.err;
    EXPECT_EQ(count_of(text.err, pending_line("cellVideoOutSetGamma")), 1u) << text.err;
    EXPECT_EQ(hle_pending_calls("sys_rsx_init"), 2u);
    EXPECT_EQ(count_of(text.err, "unresolved"), 0u) << text.err;
}

} // namespace
