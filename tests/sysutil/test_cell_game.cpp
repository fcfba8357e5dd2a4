// cellGame: the content root and free space, boot and data checks on missing
// and existing folders, refused folder names and title IDs, the permit's
// folders, the stat callback's records, parameter strings within the title's
// record, the exit parameter and game recording.
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/sysutil/cell_game.h"
#include "runtime/sysutil/cell_game_content.h"
#include "runtime/sysutil/cell_game_exec.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls the firmware imports by name with guest addresses, then checks the returned r3, the bytes
// left in guest memory and the log text. The CellGame fixture points the VFS root and the content
// root into a temporary folder, so folders made by a call land there. Several tests depend on call
// order, because a boot or data check leaves behind the folder that a later permit or create call
// works on. The CellGameContent tests need no guest: they call the host functions for free space,
// parent paths and the content root directly.
constexpr uint32_t kText = 0x00A00000;    // guest texts the title passes
constexpr uint32_t kOut = 0x00A10000;     // guest records the calls fill
constexpr uint32_t kOut2 = 0x00A10400;
constexpr uint32_t kFuncStat = 0x00030000;
constexpr uint64_t kParam = CELL_GAME_ERROR_PARAM;

class CellGame : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        saved_root_ = ppu_vfs_root;
        // Neither this folder nor the content root is created here, so a test can tell whether a
        // call made them.
        vfs_ = tmp_.path() + "/vfs";
        // The global keeps a bare pointer into vfs_, so vfs_ must not be changed while a test
        // runs.
        ppu_vfs_root = vfs_.c_str();
        root_ = tmp_.path() + "/content";
        cellGame_set_content_path(root_.c_str());
    }
    void TearDown() override
    {
        // Put back before the fixture goes away, or the global would point into the freed text of
        // vfs_.
        ppu_vfs_root = saved_root_;
        FirmwareImportsTest::TearDown();
    }
    // Writes the text with its zero byte and returns the address, so it can stand directly in an
    // argument list. Calls without an address share kText: each one overwrites the text before it.
    static uint32_t text(const std::string& s, uint32_t ea = kText)
    {
        poke_bytes(ea, s.c_str(), s.size() + 1);
        return ea;
    }
    static std::string peek_text(uint32_t ea) { return reinterpret_cast<const char*>(vm_base + ea); }
    // Calls with standard output captured into `out`.
    uint64_t quiet(const char* import, std::initializer_list<uint64_t> args)
    {
        uint64_t r3 = 0;
        // Replaces the previous capture, so a check of `out` sees the lines of the latest call
        // alone.
        out = log_capture_run(LOG_CAPTURE_OUT, [&] { r3 = call_r3(import, args); }).out;
        return r3;
    }

    TempDir tmp_;
    std::string vfs_, root_, out;
    const char* saved_root_ = nullptr;
};

TEST_F(CellGame, DataCheckTellsMissingFromExistingFoldersAndDiscFromHdd)
{
    ASSERT_TRUE(host_dir_make(root_.c_str()));
    ASSERT_TRUE(host_dir_make((root_ + "/SAVED").c_str()));
    // Non-zero filler in the three words of the size record makes a zero written by the call
    // distinguishable from a word it left alone.
    for (uint32_t i = 0; i < 3; ++i)
        poke_be32(kOut + 4 * i, 0xAAAAAAAA);
    EXPECT_EQ(quiet("cellGameDataCheck", {2, text("MISSING"), kOut}), CELL_GAME_RET_NONE);
    EXPECT_EQ(out, "[cellGame] DataCheck(type=2, dir='MISSING')\n");
    EXPECT_EQ(peek_be32(kOut + 4), 0u) << "content size 0 for missing data";
    EXPECT_EQ(peek_be32(kOut + 8), 0u);
    EXPECT_EQ(quiet("cellGameDataCheck", {2, text("SAVED"), kOut}), 0u);
    // An existing folder reports all ones as its content size, where a missing one reports 0.
    EXPECT_EQ(peek_be32(kOut + 4), 0xFFFFFFFFu);
    EXPECT_EQ(quiet("cellGameDataCheck", {1, text("MISSING"), kOut}), 0u) << "a disc check does not look";
    // With a null name the check falls back to the current title ID, here the default BLES00000,
    // which has no folder. The null size record is accepted as well.
    EXPECT_EQ(quiet("cellGameDataCheck", {2, 0, 0}), CELL_GAME_RET_NONE) << "the title ID's folder";
    EXPECT_EQ(out, "[cellGame] DataCheck(type=2, dir='BLES00000')\n");
}

TEST_F(CellGame, GuestFolderNamesAndTitleIdsAreOneCheckedComponent)
{
    // One character more than the 63 that a stored title ID can hold.
    const std::string too_long(64, 'n');
    for (const std::string& bad : {std::string(".."), std::string("."), std::string(""), std::string("a/b"),
                                   std::string("..\\up"), too_long}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(quiet("cellGameDataCheck", {2, text(bad), kOut}), kParam);
        // No callback is registered at kFuncStat in this test: the name has to be refused before
        // the callback would run.
        EXPECT_EQ(quiet("cellGameDataCheckCreate2", {0, text(bad), 0, kFuncStat}), kParam);
        EXPECT_EQ(quiet("cellHddGameCheck", {0, text(bad), 0, kFuncStat}), CELL_HDDGAME_ERROR_PARAM);
    }
    // A name that would need the bytes past the end of guest memory is refused too.
    EXPECT_EQ(quiet("cellGameDataCheck", {2, 0xFFFFFFFE, kOut}), kParam);

    // A title ID set by the title that would climb out of the content root.
    text("../../escape");
    // Parameter 100 is the title ID. The setter stores the text as it is, so the calls that build
    // a path from the ID have to check it themselves, as the next expectations show.
    EXPECT_EQ(quiet("cellGameSetParamString", {100, kText}), 0u);
    EXPECT_STREQ(cellGame_get_title_id(), "../../escape");
    EXPECT_EQ(quiet("cellGameBootCheck", {kOut, kOut + 4, kOut + 8, kOut2}), kParam);
    EXPECT_EQ(quiet("cellGameCreateGameData", {1, kOut, kOut2}), kParam);
    EXPECT_EQ(quiet("cellGameContentPermit", {kOut, kOut2}), kParam) << "no checked folder to permit";
    // Joined to the VFS game folder, the ID would give vfs/game/../../escape, which is this path.
    // The content root must not have been made either, since the refusal comes before any folder
    // is created.
    EXPECT_FALSE(host_path_exists((tmp_.path() + "/escape").c_str()));
    EXPECT_FALSE(host_path_exists(root_.c_str()));
}

TEST_F(CellGame, BootCheckAndPermitOfAnHddGameMakeItsFolders)
{
    cellGame_set_title_id("NPWZ37012");
    // No PARAM.SFO is read here, so the kind is set in the state directly; the default would be a
    // disc game.
    cell_game_identity_state().s_game_type = CELL_GAME_KIND_HDD;
    std::memset(vm_base + kOut2, 0xAA, 64);
    // The four outputs are the type, the attributes, the size record and the folder name. The size
    // record starts at kOut + 8, so its content size is at kOut + 12 and its third word at kOut +
    // 16.
    EXPECT_EQ(quiet("cellGameBootCheck", {kOut, kOut + 4, kOut + 8, kOut2}), 0u);
    EXPECT_EQ(out, "[cellGame] BootCheck()\n[cellGame] BootCheck: type=2, titleId='NPWZ37012'\n");
    EXPECT_EQ(peek_be32(kOut), 2u);
    EXPECT_EQ(peek_be32(kOut + 4), 0u);
    EXPECT_EQ(peek_be32(kOut + 12), 0xFFFFFFFFu);
    EXPECT_EQ(peek_be32(kOut + 16), 0u);
    EXPECT_EQ(peek_text(kOut2), "NPWZ37012");
    // The ID has 9 characters, so with its zero it fills bytes 0 to 9 and byte 10 must keep the
    // filler.
    EXPECT_EQ(vm_base[kOut2 + 10], 0xAA) << "the name and its zero only";

    // The permit takes no folder name: it uses the one the boot check left behind. Its two paths
    // overwrite the boot check's results at kOut and kOut2, which is why those are checked first.
    EXPECT_EQ(quiet("cellGameContentPermit", {kOut, kOut2}), 0u);
    EXPECT_EQ(out, "[cellGame] ContentPermit() -> game-data dir\n");
    EXPECT_EQ(peek_text(kOut), "/dev_hdd0/game/NPWZ37012");
    EXPECT_EQ(peek_text(kOut2), "/dev_hdd0/game/NPWZ37012/USRDIR");
    // The folder is made twice, under the content root and under the game folder of the VFS root.
    // A change that drops one of them leaves the two views of the same guest path apart.
    EXPECT_TRUE(host_path_is_dir((root_ + "/NPWZ37012/USRDIR").c_str()));
    EXPECT_TRUE(host_path_is_dir((vfs_ + "/game/NPWZ37012/USRDIR").c_str()));

    // A disc check makes the permit answer the disc's folders.
    EXPECT_EQ(quiet("cellGameDataCheck", {1, text("DISC"), 0}), 0u);
    // The name DISC does not show up in the answer: after a disc check the permit gives fixed disc
    // paths.
    EXPECT_EQ(quiet("cellGameContentPermit", {kOut, kOut2}), 0u);
    EXPECT_EQ(out, "[cellGame] ContentPermit() -> /dev_bdvd/PS3_GAME\n");
    EXPECT_EQ(peek_text(kOut), "/dev_bdvd/PS3_GAME");
    EXPECT_EQ(peek_text(kOut2), "/dev_bdvd/PS3_GAME/USRDIR");

    EXPECT_EQ(quiet("cellGameCreateGameData", {0, kOut, kOut2}), kParam);
    // CreateGameData has no name argument, so this check has to come first to leave NEWDATA as the
    // folder to create. Its result says that the folder is not there yet.
    EXPECT_EQ(quiet("cellGameDataCheck", {2, text("NEWDATA"), 0}), CELL_GAME_RET_NONE);
    EXPECT_EQ(quiet("cellGameCreateGameData", {1, kOut, kOut2}), 0u);
    EXPECT_TRUE(host_path_is_dir((root_ + "/NEWDATA/USRDIR").c_str()));
    EXPECT_EQ(peek_text(kOut2), "/dev_hdd0/game/NEWDATA/USRDIR");
}

TEST_F(CellGame, StatCallbackGetsFreshlyZeroedRecords)
{
    FakeGuestCaller guest;
    cellGame_set_title("Tovarin Sample");
    std::vector<uint32_t> seen;
    int32_t answer = 0;
    // Host code answers calls to this guest address. It reads `answer` by reference, so the test
    // can change the callback's verdict later without registering again.
    guest.on(kFuncStat, [&](const fake_guest_call& c) {
        seen = {static_cast<uint32_t>(c.args[0]), static_cast<uint32_t>(c.args[1]), static_cast<uint32_t>(c.args[2])};
        // The verdict goes into the first word of the result record, from where the import reads
        // it once the callback is back.
        poke_be32(CELL_GAME_CB_RESULT, static_cast<uint32_t>(answer));
        return 0;
    });
    // Stale bytes over the whole stretch of the three records.
    std::memset(vm_base + CELL_GAME_CB_RESULT, 0xAA, CELL_GAME_CB_END - CELL_GAME_CB_RESULT);
    EXPECT_EQ(quiet("cellGameDataCheckCreate2", {0, text("SLOT"), 0, kFuncStat}), 0u);
    EXPECT_EQ(out, "[cellGame] DataCheckCreate2(version=0 dir='SLOT' funcStat=0x00030000)\n"
                   "[cellGame] DataCheckCreate2: funcStat returned result=0\n");
    EXPECT_EQ(seen, (std::vector<uint32_t>{CELL_GAME_CB_RESULT, CELL_GAME_CB_GET, CELL_GAME_CB_SET}));
    const uint32_t get = CELL_GAME_CB_GET;
    EXPECT_EQ(peek_text(get + CELL_GAME_GET_CONTENT_PATH), "/dev_hdd0/game/SLOT");
    EXPECT_EQ(peek_text(get + CELL_GAME_GET_DATA_PATH), "/dev_hdd0/game/SLOT/USRDIR");
    EXPECT_EQ(peek_text(get + CELL_GAME_GET_TITLE), "Tovarin Sample");
    // The record carries the checked folder's name as its title ID, not the title's own BLES00000.
    EXPECT_EQ(peek_text(get + CELL_GAME_GET_TITLE_ID), "SLOT");
    EXPECT_EQ(peek_text(get + CELL_GAME_GET_DATA_VERSION), "01.00");
    EXPECT_EQ(peek_be32(get + CELL_GAME_GET_SIZE_KB), 0xFFFFFFFFu);
    // Everything else of the records is zero, also past the first 3136 bytes.
    std::vector<std::pair<uint32_t, uint32_t>> filled = {
        {CELL_GAME_CB_RESULT, 4}, {get + CELL_GAME_GET_FREE_KB, 4}, {get + CELL_GAME_GET_CONTENT_PATH, 20},
        {get + CELL_GAME_GET_DATA_PATH, 27}, {get + CELL_GAME_GET_TITLE, 15}, {get + CELL_GAME_GET_TITLE_ID, 5},
        {get + CELL_GAME_GET_DATA_VERSION, 6}, {get + CELL_GAME_GET_SIZE_KB, 4}};
    // The lengths in the table include the zero byte: the content path has 19 characters and takes
    // 20 bytes, the data path 26 and takes 27. The free space is listed without a check of its
    // value, since that depends on the host's disk.
    uint32_t stale = 0;
    for (uint32_t ea = CELL_GAME_CB_RESULT; ea < CELL_GAME_CB_END; ++ea) {
        bool in_field = false;
        for (auto [at, n] : filled)
            in_field |= ea >= at && ea < at + n;
        // Counting the bad bytes gives a single failure instead of one for each byte.
        stale += !in_field && vm_base[ea] != 0;
    }
    EXPECT_EQ(stale, 0u);

    // The same negative verdict gives a different error in each API: the general parameter error
    // from DataCheckCreate, a callback error of its own from cellHddGameCheck.
    answer = -1;
    EXPECT_EQ(quiet("cellGameDataCheckCreate", {0, text("SLOT"), 0, kFuncStat}), kParam);
    // The forwarding line takes 38 characters with its newline, so the last two show that another
    // log line follows it.
    EXPECT_EQ(out.substr(0, 40), "[cellGame] DataCheckCreate -> Create2\n[c");
    EXPECT_EQ(quiet("cellHddGameCheck", {0, text("SLOT"), 0, kFuncStat}), CELL_HDDGAME_ERROR_CBRESULT);
    // A positive verdict counts as success, like 0.
    answer = 1;
    EXPECT_EQ(quiet("cellHddGameCheck", {0, text("SLOT"), 0, kFuncStat}), 0u);
    EXPECT_EQ(quiet("cellGameDataCheckCreate2", {1, text("SLOT"), 0, kFuncStat}), kParam) << "version 1";
    EXPECT_EQ(quiet("cellGameDataCheckCreate2", {0, text("SLOT"), 0, 0}), kParam);
    // A null name is an error here, whereas cellGameDataCheck replaces it with the title ID.
    EXPECT_EQ(quiet("cellHddGameCheck", {0, 0, 0, kFuncStat}), CELL_HDDGAME_ERROR_PARAM);
}

TEST_F(CellGame, ParamStringsStayInsideTheTitlesRecord)
{
    struct get_case {
        uint32_t id;
        uint32_t size;
        const char* want;
    };
    // The size includes the zero byte: version 01.00 in 3 bytes becomes "01", and the title in 5
    // bytes becomes "Unkn". A size of 1 has room for the zero alone. The unknown ID 999 still
    // succeeds and gives an empty text.
    for (const get_case& c : {get_case{101, 3, "01"}, get_case{0, 64, "Unknown Title"}, get_case{21, 5, "Unkn"},
                              get_case{100, 64, "BLES00000"}, get_case{105, 64, "00.0000"},
                              get_case{999, 8, ""}, get_case{106, 1, ""}}) {
        SCOPED_TRACE(c.id);
        // The filler reaches beyond the largest size used, 64, so the byte just after each buffer
        // can show an overrun.
        std::memset(vm_base + kOut, 0xAA, 128);
        EXPECT_EQ(quiet("cellGameGetParamString", {c.id, kOut, c.size}), 0u);
        EXPECT_EQ(peek_text(kOut), c.want);
        // Checks the zero byte and all padding after it: for the 13-character title in 64 bytes
        // these are bytes 13 to 63.
        for (uint32_t i = static_cast<uint32_t>(std::strlen(c.want)); i < c.size; ++i)
            EXPECT_EQ(vm_base[kOut + i], 0) << "byte " << i << " is zero-filled";
        EXPECT_EQ(vm_base[kOut + c.size], 0xAA) << "nothing past the record";
    }
    EXPECT_EQ(quiet("cellGameGetParamString", {999, kOut, 8}), 0u);
    EXPECT_EQ(out, "[cellGame] GetParamString(id=999, bufsize=8)\n[cellGame] WARNING: unknown param string id 999\n");
    EXPECT_EQ(quiet("cellGameGetParamString", {0, 0, 8}), kParam);
    EXPECT_EQ(quiet("cellGameGetParamString", {0, kOut, 0}), kParam);
    // A record that would run past the end of guest memory is refused whole.
    std::memset(vm_base + 0xFFFFFFF0u, 0xAA, 16);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which in 32 bits would wrap to 0x10 and look in range.
    // Just 16 bytes are left there, and the next line shows that not even those are written.
    EXPECT_EQ(quiet("cellGameGetParamString", {0, 0xFFFFFFF0u, 0x20}), kParam);
    EXPECT_EQ(vm_base[0xFFFFFFF0u], 0xAA);

    const std::string long_title(300, 't');
    EXPECT_EQ(quiet("cellGameSetParamString", {3, text(long_title)}), 0u);
    EXPECT_EQ(std::string(cellGame_get_title()), std::string(255, 't'));
    // At 14 characters the version is stored whole; the field holds up to 15.
    EXPECT_EQ(quiet("cellGameSetParamString", {101, text("02.34.56.78.90")}), 0u);
    EXPECT_STREQ(cell_game_identity_state().s_version, "02.34.56.78.90");
    EXPECT_EQ(out, "[cellGame] SetParamString(id=101) = \"02.34.56.78.90\"\n");
    // An unknown ID is logged and ignored but still returns 0, so a title that sets one carries
    // on.
    EXPECT_EQ(quiet("cellGameSetParamString", {50, text("x")}), 0u);
    EXPECT_EQ(out, "[cellGame] SetParamString: unknown param id 50 (ignored)\n");
    EXPECT_EQ(quiet("cellGameSetParamString", {0, 0}), kParam);
}

TEST_F(CellGame, SmallQueriesAndTheHostEntryPointsAsTheGuestSeesThem)
{
    poke_be32(kOut, 0xAAAAAAAA);
    EXPECT_EQ(quiet("cellGameGetParamInt", {102, kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 0u);
    // An unknown ID succeeds with a warning, while a null output is refused.
    EXPECT_EQ(quiet("cellGameGetParamInt", {7, kOut}), 0u);
    EXPECT_EQ(out, "[cellGame] GetParamInt(id=7)\n[cellGame] WARNING: unknown param int id 7\n");
    EXPECT_EQ(quiet("cellGameGetParamInt", {102, 0}), kParam);
    EXPECT_EQ(quiet("cellGameGetSizeKB", {0}), kParam);
    EXPECT_EQ(quiet("cellGamePatchCheck", {}), CELL_GAME_ERROR_NOTPATCH);
    EXPECT_EQ(quiet("cellGameGetLocalWebContentPath", {kOut}), 0u);
    EXPECT_EQ(peek_text(kOut), "/dev_hdd0/game/BLES00000/USRDIR/web");
    EXPECT_EQ(quiet("cellGameDeleteGameData", {0}), kParam);
    EXPECT_EQ(out, "[cellGame] DeleteGameData(dir='<null>')\n");
    EXPECT_EQ(quiet("cellGameContentErrorDialog", {101, 5, text("DATA")}), 0u);
    EXPECT_EQ(out, "[cellGame] *** ContentErrorDialog: BROKEN_EXIT_HDDGAME (type=101) dir='DATA' needSizeKB=5\n"
                   "[cellGame] *** this is an EXIT dialog -- the title quits after this\n");

    // The guest's setters read guest text; the getters give it nothing.
    EXPECT_EQ(quiet("cellGame_set_title_id", {text("NPWZ99999")}), 0u);
    EXPECT_STREQ(cellGame_get_title_id(), "NPWZ99999");
    // The address comes from the low 32 bits of the register: 0xFFFFFFFF00A00000 has to reach the
    // text at 0x00A00000.
    EXPECT_EQ(quiet("cellGame_set_title", {0xFFFFFFFF00000000ull | text("Guest title")}), 0u);
    EXPECT_STREQ(cellGame_get_title(), "Guest title");
    EXPECT_EQ(quiet("cellGame_get_title_id", {}), 0u);
    // Called from the guest, the start-up read returns 0 and changes nothing: the ID set above is
    // still there.
    EXPECT_EQ(quiet("cellGame_init_from_paramsfo", {text("/etc/passwd")}), 0u);
    EXPECT_STREQ(cellGame_get_title_id(), "NPWZ99999");
}

TEST_F(CellGame, ExitParameterAndRecording)
{
    // Nothing has been set yet, which gives a different error from the null address in the next
    // call.
    EXPECT_EQ(quiet("cellGameGetExitParam", {kOut}), 0x80010006u);
    EXPECT_EQ(quiet("cellGameGetExitParam", {0}), 0x80010002u);
    EXPECT_EQ(quiet("cellGameSetExitParam", {0}), 0x80010002u);
    EXPECT_EQ(out, "[cellGameExec] SetExitParam(type=0, titleId=(null))\n");
    uint8_t param[52];
    // The record is a big-endian type in bytes 0 to 3 with the title ID from byte 4. Byte 4 is
    // 0x44, 'D', and byte 19 is 0x53, 'S'. No zero follows the ID, so the log has to stop after 16
    // characters by itself.
    for (uint32_t i = 0; i < 52; ++i)
        param[i] = static_cast<uint8_t>(0x40 + i);
    param[0] = 0, param[1] = 0, param[2] = 0, param[3] = 2;
    poke_bytes(kText, param, sizeof param);
    EXPECT_EQ(quiet("cellGameSetExitParam", {kText}), 0u);
    EXPECT_EQ(out, "[cellGameExec] SetExitParam(type=2, titleId=DEFGHIJKLMNOPQRS)\n");
    EXPECT_EQ(quiet("cellGameGetExitParam", {kOut}), 0u);
    EXPECT_EQ(std::memcmp(vm_base + kOut, param, sizeof param), 0);

    EXPECT_EQ(quiet("cellGameGetBootGameInfo", {kOut, kOut + 4, kOut + 40}), 0u);
    EXPECT_EQ(peek_be32(kOut), 1u);

    // The recorder must be initialised first: until then its calls give 0x80610701, and a second
    // init gives 0x80610702. A pause makes IsRecording answer 0, and End leads back to the state
    // before the init.
    EXPECT_EQ(quiet("cellGameRecordingStart", {}), 0x80610701u);
    EXPECT_EQ(quiet("cellGameRecordingIsRecording", {}), 0x80610701u);
    EXPECT_EQ(quiet("cellGameRecordingInit", {}), 0u);
    EXPECT_EQ(quiet("cellGameRecordingInit", {}), 0x80610702u);
    EXPECT_EQ(quiet("cellGameRecordingIsRecording", {}), 0u);
    EXPECT_EQ(quiet("cellGameRecordingStart", {}), 0u);
    EXPECT_EQ(quiet("cellGameRecordingIsRecording", {}), 1u);
    EXPECT_EQ(quiet("cellGameRecordingPause", {}), 0u);
    EXPECT_EQ(quiet("cellGameRecordingIsRecording", {}), 0u);
    EXPECT_EQ(quiet("cellGameRecordingGetDuration", {0}), 0x80610703u);
    EXPECT_EQ(quiet("cellGameRecordingGetDuration", {kOut}), 0u);
    EXPECT_EQ(quiet("cellGameRecordingEnd", {}), 0u);
    EXPECT_EQ(quiet("cellGameRecordingIsRecording", {}), 0x80610701u);
}

TEST_F(CellGame, ExitToShelfEndsTheProcessWithCodeZero)
{
    // The call ends the process, so it runs in a child to keep the test program alive. The 5
    // differs from the expected code 0, so a call that returned would not go unnoticed.
    log_capture_child child = log_capture_run_child([] {
        cellGameExitToShelf(0, 0, 0, 0, 0, 0, 0, 0);
        return 5;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_NE(child.text.out.find("[cellGameExec] ExitToShelf() -- terminating process\n"), std::string::npos);
}

// Leaves the content path unset, unlike CellGame, so that the root can be worked out from the
// environment.
class CellGameContent : public RuntimeTest {};

TEST_F(CellGameContent, FreeSpaceIsCappedAndWalksUpToAnExistingFolder)
{
    struct kb_case {
        uint64_t bytes;
        bool raw;
        int32_t kb;
    };
    // Below 4 GiB both modes give the plain KB count: 2 GiB is 2097152. From 4 GiB up the mode
    // that is not raw answers a fixed 41942784, so 10 GiB gives that instead of 10485760. Raw
    // values stop at the largest int32_t: 2 TiB is 2^31 KB, one too many.
    for (const kb_case& c : {kb_case{10ull << 30, false, 41942784}, kb_case{10ull << 30, true, 10485760},
                             kb_case{2ull << 30, false, 2097152}, kb_case{2ull << 30, true, 2097152},
                             kb_case{1ull << 41, true, 0x7FFFFFFF}, kb_case{4ull << 30, false, 41942784},
                             kb_case{(4ull << 30) - 1024, false, 0x3FFFFF}})
        EXPECT_EQ(content_free_kb_of(c.bytes, c.raw), c.kb) << c.bytes;

    struct parent_case {
        const char* path;
        const char* parent;   // null: none
    };
    // Both kinds of slash separate, even mixed, and trailing ones are dropped first, so "/a/b//"
    // gives "/a". A root keeps its slash and has no parent, nor has ".", which ends a walk
    // upwards.
    for (const parent_case& c :
         {parent_case{"/a/b/c", "/a/b"}, parent_case{"/a/b//", "/a"}, parent_case{"/a", "/"}, parent_case{"/", nullptr},
          parent_case{"C:/", nullptr}, parent_case{"C:\\games\\x", "C:\\games"}, parent_case{"C:\\games", "C:\\"},
          parent_case{"rel", "."}, parent_case{".", nullptr}, parent_case{"a\\b/c", "a\\b"}}) {
        char p[128];
        // The function shortens the path in place, so it needs a writable copy.
        std::snprintf(p, sizeof p, "%s", c.path);
        const bool has = content_parent_path(p);
        EXPECT_EQ(has, c.parent != nullptr) << c.path;
        if (c.parent && has) {
            EXPECT_STREQ(p, c.parent) << c.path;
        }
    }

    TempDir tmp;
    // None of the three folders exists, so the lookup has to climb to the temporary folder to find
    // a volume.
    cellGame_set_content_path((tmp.path() + "/not/made/yet").c_str());
    uint64_t bytes = 0;
    ASSERT_TRUE(host_file_space(tmp.path().c_str(), &bytes));
    const int32_t want = content_free_kb_of(bytes, false);
    const int32_t got = content_free_kb_reported();
    EXPECT_GT(got, 0);
    // Other programs may use the disk between the two readings, so they may differ by 64 MiB.
    EXPECT_LE(std::abs(static_cast<int64_t>(got) - want), 1024 * 64) << "the parent's volume";
}

TEST_F(CellGameContent, RootComesFromHdd0WithForwardSlashes)
{
    EnvGuard env{{"PS3_HDD0_ROOT", "C:\\ps3\\hdd0"}};
    // The first call decides the root: backslashes become slashes, "/game" is added and the result
    // is logged.
    std::string logs = log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_STREQ(content_root(), "C:/ps3/hdd0/game"); }).out;
    EXPECT_EQ(logs, "[cellGame] content root (host /dev_hdd0/game): C:/ps3/hdd0/game\n");
    logs = log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_STREQ(content_root(), "C:/ps3/hdd0/game"); }).out;
    EXPECT_EQ(logs, "") << "decided once";
}

} // namespace
