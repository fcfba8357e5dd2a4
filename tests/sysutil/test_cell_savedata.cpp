// cellSaveData: the forms' callback sequences and results, the listing, the
// names refused in every form, the scratch records at their addresses, the
// save run's PARAM.SFO, PARAM.PFD and file operations, the writes that never
// leave a file half written (a child killed mid-write, a system file that
// cannot be written), guest values masked and checked, nested requests, and
// the exits that wait for a running save.
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_file_probe.h"
#include "runtime/lv2/kernel/sys_process_exit.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/sysutil/cell_game_exec.h"
#include "runtime/sysutil/cell_savedata.h"
#include "runtime/sysutil/ps3_psf.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/sysutil/sysutil_hooks.h"
#include "runtime/sysutil/sysutil_quit.h"
#include "runtime/sysutil/sysutil_quit_probe.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSetList = 0x00A00000;
constexpr uint32_t kSetBuf = 0x00A00100;
constexpr uint32_t kNewData = 0x00A00180;
// Slots 0 to 15 end at 0x00A00600, below kParams.
constexpr uint32_t kText = 0x00A00200;     // texts, 0x40 apart
constexpr uint32_t kParams = 0x00A01000;   // a system-parameter record
constexpr uint32_t kBuf = 0x00A10000;      // the title's buffer
// No guest code lies behind these addresses. They are the keys under which handlers are registered
// with guest_.on, and the save run reaches the handlers by calling them.
constexpr uint32_t kFuncList = 0x00030000;
constexpr uint32_t kFuncFixed = 0x00030010;
constexpr uint32_t kFuncStat = 0x00030020;
constexpr uint32_t kFuncFile = 0x00030030;
// Base of the records a run hands to the callbacks until cellSaveData_set_scratch_region moves it;
// the tests compute the expected record addresses from here.
constexpr uint32_t kScratch = 0x024E0000;

// These are compared with the whole r3, so the save-data calls must return their codes with the
// upper half clear.
constexpr uint64_t kCbResult = 0x8002B401;
constexpr uint64_t kAccess = 0x8002B402;
constexpr uint64_t kParam = 0x8002B404;
constexpr uint64_t kBusy = 0x8002B408;
constexpr uint64_t kNoData = 0x8002B40B;

// One funcFile pass's operation.
struct file_op {
    uint32_t op;
    uint32_t type;
    std::string name;
    uint32_t offset;
    uint32_t size;
    uint32_t buf_size;
    uint32_t buf = kBuf;
    uint32_t name_ea = 0;   // when set, the name's address instead of `name`
};

// What the title's callbacks saw.
struct seen_stat {
    uint32_t cb = 0, get = 0, set = 0;
    uint32_t is_new = 0, file_num = 0, listed = 0, list = 0, userdata = 0;
    std::string dir, title;
};

// A test sets the answers (stat_result_, save_params_, ops_ and the two hooks) and calls an import
// through a helper. The run then calls back through guest_ into on_stat and on_file, which write
// those answers into the guest records and note what they saw. The notes last for the whole test,
// so one that starts several runs must reset what it reads, above all moved_.
class SaveData : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        // Set before any import is called, so that the runs work in the temporary folder; root_ is
        // the path expected below it.
        env_.set("PS3_GAMEDATA_ROOT", tmp_.path().c_str());
        root_ = tmp_.path() + "/dev_hdd0/home/00000001/savedata";
        guest_.on(kFuncStat, [this](const fake_guest_call& c) { return on_stat(c); });
        guest_.on(kFuncFile, [this](const fake_guest_call& c) { return on_file(c); });
        // By default up to 16 files are listed, and the title offers no buffer of its own.
        set_buf(0, 16, 0, 0);
    }

    // A text stays in guest memory until its slot is written again, so names needed at the same
    // time must have different slots. One slot holds 63 characters and the zero.
    static uint32_t text(int i, const std::string& s)
    {
        const uint32_t ea = kText + 0x40 * static_cast<uint32_t>(i);
        poke_bytes(ea, s.c_str(), s.size() + 1);
        return ea;
    }
    static std::string peek_text(uint32_t ea) { return reinterpret_cast<const char*>(vm_base + ea); }
    // The two limits are the first words of the record, and the title's buffer is described by its
    // size at 32 and its address at 36.
    static void set_buf(uint32_t dir_list_max, uint32_t file_list_max, uint32_t buf_size, uint32_t buf)
    {
        poke_be32(kSetBuf + 0, dir_list_max);
        poke_be32(kSetBuf + 4, file_list_max);
        poke_be32(kSetBuf + 32, buf_size);
        poke_be32(kSetBuf + 36, buf);
    }
    // An empty prefix becomes a null pointer, which makes the listing take in every visible
    // folder. The text lives in slot 15, away from the names the callbacks write.
    static void set_list(const std::string& prefix) { poke_be32(kSetList + 8, prefix.empty() ? 0 : text(15, prefix)); }
    static void sys_params(const std::string& title)
    {
        // The whole record is cleared first, so nothing of an earlier, longer title stays behind.
        // Title, subtitle, attribute and list parameter then go to offsets 0, 128, 1280 and 1288.
        std::memset(vm_base + kParams, 0, 1552);
        poke_bytes(kParams, title.c_str(), title.size() + 1);
        poke_bytes(kParams + 128, "sub", 4);
        poke_bytes(kParams + 1288, "LP", 3);
        poke_be32(kParams + 1280, 4);
    }

    std::string folder(const std::string& dir) const { return root_ + "/" + dir; }
    static std::string read_file(const std::string& path) { return log_capture_read_file(path); }
    static void write_file(const std::string& path, const std::string& bytes)
    {
        fs::create_directories(fs::path(path).parent_path());
        // The unnamed stream is destroyed at the end of the statement, so the bytes have reached
        // the file before the helper returns.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A save folder with a PARAM.SFO titled `title` and the given files.
    void make_save(const std::string& dir, const std::string& title,
                   std::initializer_list<std::pair<const char*, std::string>> files = {})
    {
        fs::create_directories(folder(dir));
        psf_save_params p{};
        // The title is cut to the field's size and still ends in a zero.
        std::snprintf(p.title, sizeof p.title, "%s", title.c_str());
        ASSERT_TRUE(ps3_psf_write_save((folder(dir) + "/PARAM.SFO").c_str(), p, dir.c_str()));
        for (const auto& f : files)
            write_file(folder(dir) + "/" + f.first, f.second);
    }

    // Keeps the log of the latest call in out_, where checks search it or add it to a failure
    // message. The next call replaces it, so a test has to look at it before calling again.
    uint64_t quiet(const char* import, std::initializer_list<uint64_t> args)
    {
        uint64_t r3 = 0;
        out_ = log_capture_run(LOG_CAPTURE_OUT, [&] { r3 = call_r3(import, args); }).out;
        return r3;
    }
    // The userdata is the eighth argument; on_stat finds it again at offset 16 of the callback
    // record.
    uint64_t auto_save(const std::string& dir, uint32_t userdata = 0)
    {
        return quiet("cellSaveDataAutoSave2", {0, text(0, dir), 0, kSetBuf, kFuncStat, kFuncFile, 0, userdata});
    }
    // The same without capturing the output, for threads beside the test's.
    uint64_t auto_save_uncaptured(const std::string& dir)
    {
        return call_r3("cellSaveDataAutoSave2", {0, text(0, dir), 0, kSetBuf, kFuncStat, kFuncFile, 0, 0});
    }
    uint64_t auto_load(const std::string& dir)
    {
        return quiet("cellSaveDataAutoLoad2", {0, text(0, dir), 0, kSetBuf, kFuncStat, kFuncFile, 0, 0});
    }
    // A fixed form whose funcFixed names `dir` (option 0) unless told otherwise.
    uint64_t fixed(const char* form, const std::string& dir, int32_t result = 0, uint32_t option = 0)
    {
        // The folder name, result and option are captured by value, because the handler stays
        // registered after this helper has returned and its parameters are gone.
        guest_.on(kFuncFixed, [=, this](const fake_guest_call& c) {
            const uint32_t cb = static_cast<uint32_t>(c.args[0]), get = static_cast<uint32_t>(c.args[1]);
            const uint32_t set = static_cast<uint32_t>(c.args[2]);
            // Three record addresses, then three words from the get record: the folders found, the
            // entries listed and the address of those entries.
            fixed_seen_ = {cb, get, set, peek_be32(get + 0), peek_be32(get + 4), peek_be32(get + 8)};
            poke_be32(cb + 0, static_cast<uint32_t>(result));
            // An empty name becomes a null pointer, which plays a title that answers without
            // setting a name.
            poke_be32(set + 0, dir.empty() ? 0 : text(1, dir));
            poke_be32(set + 8, option);
            return 0;
        });
        return quiet(form, {0, kSetList, kSetBuf, kFuncFixed, kFuncStat, kFuncFile, 0, 0});
    }

    uint64_t on_stat(const fake_guest_call& c)
    {
        const uint32_t cb = static_cast<uint32_t>(c.args[0]), get = static_cast<uint32_t>(c.args[1]);
        const uint32_t set = static_cast<uint32_t>(c.args[2]);
        // The order of these values must follow the fields of seen_stat. The folder name is a
        // 32-byte field at 32, with the title from PARAM.SFO right after it at 64.
        stat_ = {cb, get, set, peek_be32(get + 4), peek_be32(get + 1628), peek_be32(get + 1632), peek_be32(get + 1636),
                 peek_be32(cb + 16), peek_text(get + 32), peek_text(get + 64)};
        ++stat_calls_;
        // The busy count is sampled before the hook, so it shows the outer run alone. The answers
        // are written after the hook, so one that throws leaves the callback without having given
        // any.
        busy_in_stat_ = ps3_savedata_busy();
        if (inside_stat_)
            inside_stat_();
        poke_be32(cb + 0, static_cast<uint32_t>(stat_result_));
        // A null pointer hands over no new system parameters; otherwise the run writes PARAM.SFO
        // from the record at kParams.
        poke_be32(set + 0, save_params_ ? kParams : 0);
        return 0;
    }
    uint64_t on_file(const fake_guest_call& c)
    {
        const uint32_t cb = static_cast<uint32_t>(c.args[0]), get = static_cast<uint32_t>(c.args[1]);
        const uint32_t set = static_cast<uint32_t>(c.args[2]);
        file_cbs_.push_back({cb, get, set});
        // The first word reports the bytes moved by the operation before this pass, so moved_[0]
        // is 0 and moved_[n] belongs to ops_[n - 1].
        moved_.push_back(peek_be32(get + 0));
        // This looks in the folder of dir_, whichever folder the run is for.
        sfo_before_file_.push_back(fs::exists(folder(dir_) + "/PARAM.SFO"));
        // The pass number comes from the length of moved_. Clearing moved_ therefore restarts the
        // script; without that, a second run with one operation would start past its end and
        // finish at once.
        const size_t pass = moved_.size() - 1;
        if (inside_file_)
            inside_file_(pass);
        // Answer 1 ends the passes. Answer 0 below asks the run to carry out the operation and
        // call again.
        if (pass >= ops_.size()) {
            poke_be32(cb + 0, 1);
            return 0;
        }
        const file_op& op = ops_[pass];
        poke_be32(cb + 0, 0);
        poke_be32(set + 0, op.op);
        poke_be32(set + 8, op.type);
        // An explicit address wins, then an empty name gives null, and any other text goes to
        // slots 2 to 9 in turn, clear of slots 0 and 1, which hold folder names.
        poke_be32(set + 28, op.name_ea ? op.name_ea : op.name.empty() ? 0 : text(2 + static_cast<int>(pass % 8), op.name));
        poke_be32(set + 32, op.offset);
        poke_be32(set + 36, op.size);
        poke_be32(set + 40, op.buf_size);
        poke_be32(set + 44, op.buf);
        return 0;
    }

    // Members are destroyed in reverse order, so the handlers and the environment guard go before
    // the temporary folder does.
    TempDir tmp_;
    EnvGuard env_;
    FakeGuestCaller guest_;
    std::string root_;
    std::string out_;
    std::string dir_ = "NPWZ37012-SLOT0";
    // What on_stat answers: 0 lets the run go on to its files, 1 ends it there with result 0, and
    // a negative value refuses, with the run's result depending on the value and the form.
    int32_t stat_result_ = 0;
    bool save_params_ = false;
    std::vector<file_op> ops_;
    // Hooks run inside the callbacks before they answer. Tests use them to nest a request, to hold
    // the run or to throw out of it.
    std::function<void()> inside_stat_;
    std::function<void(size_t)> inside_file_;
    seen_stat stat_;
    int stat_calls_ = 0;
    uint32_t busy_in_stat_ = 0;
    std::vector<std::vector<uint32_t>> file_cbs_;
    std::vector<uint32_t> moved_;
    std::vector<bool> sfo_before_file_;
    std::vector<uint32_t> fixed_seen_;
};

// --- Listing and the forms ---

TEST_F(SaveData, TheSaveRootFollowsTheVariableAndIsCreated)
{
    // A load of a folder that does not exist still ends with 0 and still creates the root.
    EXPECT_EQ(auto_load("NONE"), 0u);
    EXPECT_TRUE(host_path_is_dir(root_.c_str())) << out_;
}

TEST_F(SaveData, TheFixedFormListsMatchingFoldersOnly)
{
    make_save("NPWZ37012-A", "a");
    make_save("NPWZ37012-B", "b");
    make_save("OTHER", "c");
    // Neither of the next two may be counted: one name begins with a dot, the other matches the
    // prefix but is a plain file.
    fs::create_directories(root_ + "/.NPWZ37012-hidden");
    write_file(root_ + "/NPWZ37012-FILE", "not a folder");
    struct list_case {
        const char* prefix;
        uint32_t dir_list_max;
        uint32_t dirs, listed;
    };
    // In the last row a limit of 1 cuts the entries but not the count: three folders are reported
    // and one is listed.
    for (const list_case& c : {list_case{"NPWZ37012", 10, 2, 2}, list_case{"", 10, 3, 3},
                               list_case{"", 1, 3, 1}}) {
        set_list(c.prefix);
        set_buf(c.dir_list_max, 0, 0, 0);
        EXPECT_EQ(fixed("cellSaveDataFixedLoad2", "", 1), 0u) << out_;
        // Stops here if funcFixed was not called, since the indexing below needs all six values.
        ASSERT_EQ(fixed_seen_.size(), 6u);
        EXPECT_EQ(fixed_seen_[3], c.dirs) << c.prefix;
        EXPECT_EQ(fixed_seen_[4], c.listed) << c.prefix;
        ASSERT_EQ(fixed_seen_[5], kScratch + 128) << "the entries follow the three records";
        for (uint32_t i = 0; i < c.listed; ++i) {
            const std::string name = peek_text(fixed_seen_[5] + 48 * i);
            // rfind with position 0 is a starts-with test, and it holds for the empty prefix as
            // well.
            EXPECT_TRUE(name.rfind(c.prefix, 0) == 0 && name[0] != '.') << name;
        }
    }
    EXPECT_EQ(stat_calls_, 0) << "funcFixed answered 1: nothing is loaded";
}

TEST_F(SaveData, FixedFormResultsAndRefusals)
{
    struct fixed_case {
        const char* name;
        int32_t result;
        uint32_t option;
        uint64_t rc;
        int stat_calls;
        const char* line;
    };
    // A folder name has a 32-byte field in the stat record, so 32 characters leave no room for the
    // zero. The string is declared outside the loop to keep its c_str() valid for the whole table.
    const std::string long_name(32, 'A');
    // The name counts only when funcFixed answers 0. Answer 2 ends the call with 0 and no
    // funcStat, and the negative answers become kCbResult, each with its own log line. An option
    // of 2 is refused although the name is good.
    for (const fixed_case& c : {
             fixed_case{"NPWZ37012-SLOT0", 0, 0, 0, 1, "proceeding with dir='NPWZ37012-SLOT0'"},
             fixed_case{"NPWZ37012-SLOT0", 2, 0, 0, 0, nullptr},
             fixed_case{"NPWZ37012-SLOT0", -4, 0, kCbResult, 0, "ERR_NODATA -- it found nothing"},
             fixed_case{"NPWZ37012-SLOT0", -9, 0, kCbResult, 0, "unknown cbresult"},
             fixed_case{"NPWZ37012-SLOT0", 0, 2, kParam, 0, "out-of-range option"},
             fixed_case{"", 0, 0, kParam, 0, "set no dirName"},
             fixed_case{"..", 0, 0, kParam, 0, "unusable dirName"},
             fixed_case{"../../../escape", 0, 0, kParam, 0, "unusable dirName"},
             fixed_case{"a\\b", 0, 0, kParam, 0, "unusable dirName"},
             fixed_case{long_name.c_str(), 0, 0, kParam, 0, "unusable dirName"},
         }) {
        stat_calls_ = 0;
        // With this answer the one accepted row ends after funcStat, before any file is asked for.
        stat_result_ = 1;
        EXPECT_EQ(fixed("cellSaveDataFixedSave2", c.name, c.result, c.option), c.rc) << c.name << c.result << out_;
        EXPECT_EQ(stat_calls_, c.stat_calls) << c.name;
        if (c.line) {
            EXPECT_NE(out_.find(c.line), std::string::npos) << out_;
        }
    }
    EXPECT_FALSE(fs::exists(tmp_.path() + "/dev_hdd0/home/00000001/escape"));
    EXPECT_EQ(quiet("cellSaveDataFixedLoad", {0, 0, kSetBuf, kFuncFixed, kFuncStat, 0, 0}), kParam);
    // The fixed form refuses a limit of 2049 outright, whereas the list form caps even 0xFFFFFFFF
    // and goes on.
    set_buf(2049, 0, 0, 0);
    EXPECT_EQ(fixed("cellSaveDataFixedLoad", "X"), kParam);
    EXPECT_NE(out_.find("dirListMax over CELL_SAVEDATA_DIRLIST_MAX"), std::string::npos) << out_;
}

TEST_F(SaveData, ListFormChoosesTheFolderAsFuncListSays)
{
    make_save("NPWZ37012-A", "a");
    make_save("NPWZ37012-B", "b");
    set_list("NPWZ37012");
    struct list_case {
        const char* what;
        int32_t result;
        const char* fixed;   // first fixed-list entry
        const char* new_name;
        const char* focus;
        uint64_t rc;
        const char* dir;     // what funcStat saw, "" for no run
    };
    // The first four rows each drop the strongest choice left, which shows the order: the fixed
    // list before new data, new data before the focus, and the first folder by name when funcList
    // names none.
    for (const list_case& c : {
             list_case{"fixed list", 0, "NPWZ37012-B", "NPWZ37012-NEW", "NPWZ37012-A", 0, "NPWZ37012-B"},
             list_case{"new data", 0, nullptr, "NPWZ37012-NEW", "NPWZ37012-A", 0, "NPWZ37012-NEW"},
             list_case{"focus", 0, nullptr, nullptr, "NPWZ37012-B", 0, "NPWZ37012-B"},
             list_case{"nothing: the first folder", 0, nullptr, nullptr, nullptr, 0, "NPWZ37012-A"},
             list_case{"a negative result", -1, "NPWZ37012-B", nullptr, nullptr, kCbResult, ""},
             list_case{"a climbing name", 0, nullptr, "../../../../evil", nullptr, kParam, ""},
             list_case{"a slash", 0, "NPWZ37012-A/x", nullptr, nullptr, kParam, ""},
         }) {
        // The handler refers to the current row, so it is registered anew for each one. A field
        // the row leaves out is not written, so the later rows also show that the set record does
        // not keep an earlier row's pointers.
        guest_.on(kFuncList, [&](const fake_guest_call& g) {
            const uint32_t cb = static_cast<uint32_t>(g.args[0]), set = static_cast<uint32_t>(g.args[2]);
            EXPECT_EQ(cb, kScratch);
            EXPECT_EQ(g.args[1], kScratch + 32);
            EXPECT_EQ(set, kScratch + 32 + 1712);
            poke_be32(cb + 0, static_cast<uint32_t>(c.result));
            if (c.fixed) {
                // One entry is announced at 8, and the word at 12 points to the entry itself,
                // which begins with the folder name.
                poke_be32(set + 8, 1);
                poke_be32(set + 12, text(3, c.fixed));
            }
            if (c.new_name) {
                // New data is named through a record of its own: the set record points to
                // kNewData, whose word at 4 points to the name.
                poke_be32(set + 16, kNewData);
                poke_be32(kNewData + 4, text(4, c.new_name));
            }
            if (c.focus)
                poke_be32(set + 4, text(5, c.focus));
            return 0;
        });
        // Cleared so that an empty dir afterwards means funcStat was not called for this row.
        stat_ = {};
        stat_result_ = 1;
        EXPECT_EQ(quiet("cellSaveDataListSave2", {0, kSetList, kSetBuf, kFuncList, kFuncStat, kFuncFile, 0, 0}),
                  c.rc)
            << c.what << out_;
        EXPECT_EQ(stat_.dir, c.dir) << c.what;
    }
    // Four steps up from root_ pass savedata, 00000001, home and dev_hdd0, so the climbing name
    // would have made its folder directly in the temporary folder.
    EXPECT_FALSE(fs::exists(tmp_.path() + "/evil"));
    EXPECT_FALSE(fs::exists(tmp_.path() + "/dev_hdd0/evil"));

    // No folder at all and no name: no data.
    set_list("NOTHING");
    // This funcList changes nothing: its result is taken as 0 and it chooses no folder, and with
    // no match for the prefix there is no first folder to fall back on.
    guest_.on(kFuncList, [](const fake_guest_call&) { return 0; });
    EXPECT_EQ(quiet("cellSaveDataListLoad2", {0, kSetList, kSetBuf, kFuncList, kFuncStat, kFuncFile, 0, 0}), kNoData);
}

TEST_F(SaveData, ListFormCopiesEntriesIntoTheTitlesBufferWithinGuestMemory)
{
    make_save("NPWZ37012-A", "a");
    make_save("NPWZ37012-B", "b");
    set_list("");
    struct buf_case {
        uint32_t dir_list_max, buf_size, buf;
        uint32_t listed;
    };
    // An entry takes 48 bytes, so a 60-byte buffer holds one and 4800 bytes hold a hundred. From
    // 0xFFFFFFE0 just 32 bytes remain before 4 GiB, so a 96-byte buffer there is not used, not
    // even in part.
    for (const buf_case& c : {buf_case{10, 4800, kBuf, 2}, buf_case{1, 4800, kBuf, 1}, buf_case{10, 60, kBuf, 1},
                              buf_case{10, 4800, 0, 0},
                              // A buffer running off the end of guest memory gets nothing.
                              buf_case{10, 96, 0xFFFFFFE0u, 0},
                              // A dirListMax that would size a huge host array is capped.
                              buf_case{0xFFFFFFFFu, 4800, kBuf, 2}}) {
        set_buf(c.dir_list_max, 0, c.buf_size, c.buf);
        // 99 is not an expected value in any row, so a funcList that was not called fails the
        // checks below.
        uint32_t listed = 99, addr = 99;
        guest_.on(kFuncList, [&](const fake_guest_call& g) {
            listed = peek_be32(static_cast<uint32_t>(g.args[1]) + 4);
            addr = peek_be32(static_cast<uint32_t>(g.args[1]) + 8);
            // The title refuses once it has seen the list, which ends each row with kCbResult
            // whatever was listed.
            poke_be32(static_cast<uint32_t>(g.args[0]), static_cast<uint32_t>(-1));
            return 0;
        });
        EXPECT_EQ(quiet("cellSaveDataListLoad", {0, kSetList, kSetBuf, kFuncList, kFuncStat, 0, 0}), kCbResult)
            << out_;
        EXPECT_EQ(listed, c.listed) << c.buf_size << " " << c.dir_list_max;
        // With nothing listed the address is 0, so the title is not pointed at entries that were
        // not written.
        EXPECT_EQ(addr, c.listed ? c.buf : 0u);
        if (c.listed) {
            EXPECT_EQ(peek_text(kBuf), "NPWZ37012-A");
        }
    }
}

TEST_F(SaveData, AutoAndUserFormsRunForTheirFolder)
{
    struct auto_case {
        const char* import;
        bool save;
        int32_t stat_result;
        uint64_t rc;
    };
    // The same answer of -4 ends a load with 0 but a save with kNoData, while -2 gives kCbResult.
    // The last row goes past funcStat with a null funcFile and still ends with 0.
    for (const auto_case& c : {auto_case{"cellSaveDataAutoLoad2", false, -4, 0},
                               auto_case{"cellSaveDataAutoLoad", false, -4, 0},
                               auto_case{"cellSaveDataAutoLoad", false, -2, kCbResult},
                               auto_case{"cellSaveDataAutoSave2", true, -4, kNoData},
                               auto_case{"cellSaveDataAutoSave", true, 0, 0}}) {
        stat_result_ = c.stat_result;
        stat_ = {};
        EXPECT_EQ(quiet(c.import, {0, text(0, "NPWZ37012-MISSING"), 0, kSetBuf, kFuncStat, 0, 0, 0x55}), c.rc)
            << c.import << out_;
        EXPECT_EQ(stat_.is_new, 1u) << "a folder that does not exist is new";
        EXPECT_EQ(stat_.file_num, 0u);
        EXPECT_EQ(stat_.title, "");
        EXPECT_EQ(stat_.userdata, 0x55u);
    }
    // The folder name and funcStat are both required: first the one is null, then the other.
    EXPECT_EQ(quiet("cellSaveDataAutoSave2", {0, 0, 0, kSetBuf, kFuncStat, 0, 0, 0}), kParam);
    EXPECT_EQ(quiet("cellSaveDataAutoSave2", {0, text(0, "X"), 0, kSetBuf, 0, 0, 0, 0}), kParam);

    // The user forms take the userdata from the caller's ninth argument.
    cellSaveData_register_ctx_handlers();
    stat_result_ = 1;
    ppu_context ctx{};
    // The first eight arguments travel in r3 to r10. The ninth lies on the caller's stack, past a
    // 48-byte frame header and the save area of eight 8-byte registers: 48 + 64 = 112.
    ctx.gpr[1] = 0x00B00000;
    poke_be64(0x00B00000 + 112, 0x1234);
    for (const char* import : {"cellSaveDataUserAutoSave", "cellSaveDataUserAutoLoad"}) {
        // The registers are set again for each form because r3 comes back holding the result. An
        // extra argument in r4 puts the folder name and all that follows one register further on
        // than in the auto forms.
        ctx.gpr[3] = 0;
        ctx.gpr[4] = 1;
        ctx.gpr[5] = text(0, "NPWZ37012-USER");
        ctx.gpr[7] = kSetBuf;
        ctx.gpr[8] = kFuncStat;
        ctx.gpr[9] = 0;
        out_ = log_capture_run(LOG_CAPTURE_BOTH, [&] { ps3_hle_call(ps3_compute_nid(import), &ctx); }).out;
        EXPECT_EQ(ctx.gpr[3], 0u) << out_;
        EXPECT_EQ(stat_.userdata, 0x1234u) << import;
        EXPECT_EQ(stat_.dir, "NPWZ37012-USER");
    }
}

TEST_F(SaveData, RefusedFolderNamesInEveryFormCreateNothing)
{
    const std::string long_name(32, 'N');
    // One name for each rule: the two dot names, a path that climbs out, either kind of slash, and
    // a name one character too long for its field.
    for (const std::string& bad : {std::string(".."), std::string("."), std::string("../../../../outside"),
                                   std::string("a/b"), std::string("a\\b"), long_name}) {
        // One count for all four calls below, since none of them may get as far as funcStat.
        stat_calls_ = 0;
        EXPECT_EQ(auto_save(bad), kParam) << bad;
        EXPECT_EQ(auto_load(bad), kParam) << bad;
        EXPECT_EQ(fixed("cellSaveDataFixedSave2", bad), kParam) << bad;
        guest_.on(kFuncList, [&](const fake_guest_call& g) {
            // The list form gets the bad name as its focus, the word at 4 of the set record.
            poke_be32(static_cast<uint32_t>(g.args[2]) + 4, text(6, bad));
            return 0;
        });
        EXPECT_EQ(quiet("cellSaveDataListSave2", {0, kSetList, kSetBuf, kFuncList, kFuncStat, 0, 0, 0}), kParam)
            << bad;
        EXPECT_EQ(stat_calls_, 0) << bad;
    }
    EXPECT_FALSE(fs::exists(tmp_.path() + "/outside"));
    EXPECT_FALSE(fs::exists(tmp_.path() + "/dev_hdd0/outside"));
    // Looking for single names would miss a folder made under a changed name, so the whole root is
    // counted.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 0u) << "no folder was made under the root";
}

// A name with no terminating zero before the end of guest memory has no end:
// every form refuses it, as the fixed form does, rather than taking it cut.
TEST_F(SaveData, NamesRunningIntoTheEndOfGuestMemoryAreRefusedInEveryForm)
{
    constexpr uint32_t kEnded = 0xFFFFFFE0;   // "NPWZSAVE" and its zero
    // Eight letters from 0xFFFFFFF8 fill guest memory to its last byte at 0xFFFFFFFF and leave no
    // place for the zero. kEnded lies 24 bytes lower and keeps room for it.
    constexpr uint32_t kAtEnd = 0xFFFFFFF8;   // "NPWZSAVE" as the last eight bytes
    poke_bytes(kEnded, "NPWZSAVE", 9);
    poke_bytes(kAtEnd, "NPWZSAVE", 8);
    // Registers a funcList and a funcFixed that answer with raw addresses in place of a text slot.
    // The addresses are captured by value because the handlers outlive this call.
    const auto by_address = [&](uint32_t list_name, uint32_t fixed_name) {
        guest_.on(kFuncList, [=](const fake_guest_call& g) {
            poke_be32(static_cast<uint32_t>(g.args[2]) + 4, list_name);
            return 0;
        });
        guest_.on(kFuncFixed, [=](const fake_guest_call& g) {
            poke_be32(static_cast<uint32_t>(g.args[2]) + 0, fixed_name);
            poke_be32(static_cast<uint32_t>(g.args[2]) + 8, 0);
            return 0;
        });
    };
    // The auto forms take the name straight from an argument, the other two from the callbacks set
    // by by_address, so both roads into the name check are covered.
    const struct {
        const char* form;
        std::vector<uint64_t> args;
    } forms[] = {
        {"cellSaveDataAutoSave2", {0, kAtEnd, 0, kSetBuf, kFuncStat, kFuncFile, 0, 0}},
        {"cellSaveDataAutoLoad2", {0, kAtEnd, 0, kSetBuf, kFuncStat, kFuncFile, 0, 0}},
        {"cellSaveDataListSave2", {0, kSetList, kSetBuf, kFuncList, kFuncStat, kFuncFile, 0, 0}},
        {"cellSaveDataListLoad2", {0, kSetList, kSetBuf, kFuncList, kFuncStat, kFuncFile, 0, 0}},
        {"cellSaveDataFixedSave2", {0, kSetList, kSetBuf, kFuncFixed, kFuncStat, kFuncFile, 0, 0}},
    };
    by_address(kAtEnd, kAtEnd);
    for (const auto& f : forms) {
        stat_calls_ = 0;
        uint64_t rc = 0;
        out_ = log_capture_run(LOG_CAPTURE_OUT, [&] {
                   // The registers are filled by hand because these arguments sit in a vector,
                   // while the helper quiet takes a braced list.
                   ppu_context ctx{};
                   for (size_t i = 0; i < f.args.size(); ++i)
                       ctx.gpr[3 + i] = f.args[i];
                   ps3_hle_call(ps3_compute_nid(f.form), &ctx);
                   rc = ctx.gpr[3];
               }).out;
        EXPECT_EQ(rc, kParam) << f.form << out_;
        EXPECT_EQ(stat_calls_, 0) << f.form;
    }

    // A file name: the run refuses the operation.
    ops_ = {{1, 1, "", 0, 8, 8, kBuf, kAtEnd}};
    moved_.clear();
    EXPECT_EQ(auto_save(dir_), kParam) << out_;
    EXPECT_FALSE(fs::exists(folder(dir_) + "/NPWZSAVE"));
    // The same names with their zero are taken.
    ops_ = {{1, 1, "", 0, 8, 8, kBuf, kEnded}};
    moved_.clear();
    EXPECT_EQ(auto_save(dir_), 0u) << out_;
    EXPECT_TRUE(fs::exists(folder(dir_) + "/NPWZSAVE"));
    // With an empty script funcFile finishes at once, so the run below shows nothing but the
    // choice of the folder.
    ops_ = {};
    by_address(kEnded, kEnded);
    EXPECT_EQ(quiet("cellSaveDataListSave2", {0, kSetList, kSetBuf, kFuncList, kFuncStat, kFuncFile, 0, 0}), 0u)
        << out_;
    EXPECT_EQ(stat_.dir, "NPWZSAVE");
}

// --- The run ---

TEST_F(SaveData, ASaveWritesParamSfoFirstThenItsFiles)
{
    save_params_ = true;
    sys_params("Slot 0");
    std::string data(1000, 'D');
    // Multiples of 7 make neighbouring bytes differ, so data written shifted or cut would not
    // compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    poke_bytes(kBuf, data.data(), data.size());
    // The secure DATA.BIN is written twice to show that PARAM.PFD keeps one line for it. Its size
    // of 1000 decides the length, not the 4096 bytes of buffer. The last operation has type 2, so
    // its name is passed over and the file becomes ICON0.PNG.
    ops_ = {{1, 0, "DATA.BIN", 0, 1000, 4096}, {1, 0, "DATA.BIN", 0, 1000, 4096}, {1, 1, "NOTE.TXT", 0, 5, 5},
            {1, 2, "ignored", 0, 100, 100}};
    EXPECT_EQ(auto_save(dir_, 0x77), 0u) << out_;
    const std::string f = folder(dir_);
    EXPECT_EQ(fs::file_size(f + "/PARAM.SFO"), 2736u);
    // Five entries: one pass for each of the four operations and the one that ends the run.
    EXPECT_EQ(sfo_before_file_, std::vector<bool>(5, true)) << "PARAM.SFO is there before funcFile is called";
    psf_save_params back{};
    ps3_psf_read_save((f + "/PARAM.SFO").c_str(), &back);
    EXPECT_STREQ(back.title, "Slot 0");
    EXPECT_STREQ(back.sub_title, "sub");
    EXPECT_STREQ(back.list_param, "LP");
    EXPECT_EQ(back.attribute, 4u);
    EXPECT_EQ(read_file(f + "/DATA.BIN"), data);
    EXPECT_EQ(read_file(f + "/PARAM.PFD"), "DATA.BIN\n") << "a secure file is listed once";
    EXPECT_EQ(read_file(f + "/NOTE.TXT"), data.substr(0, 5));
    EXPECT_EQ(fs::file_size(f + "/ICON0.PNG"), 100u) << "types 2 to 5 take their fixed name";
    EXPECT_FALSE(fs::exists(f + "/ignored"));
    // Each count appears one pass after its operation, hence the 0 in front.
    EXPECT_EQ(moved_, (std::vector<uint32_t>{0, 1000, 1000, 5, 100}));
    // The file records are laid out anew at the start of the region, 32 bytes for the callback
    // record and 80 for the get record, and each pass uses the same addresses.
    for (const std::vector<uint32_t>& r : file_cbs_)
        EXPECT_EQ(r, (std::vector<uint32_t>{kScratch, kScratch + 32, kScratch + 112})) << "file records";
    EXPECT_EQ(stat_.cb, kScratch);
    EXPECT_EQ(stat_.get, kScratch + 32);
    EXPECT_EQ(stat_.set, kScratch + 32 + 1712);
    EXPECT_EQ(stat_.userdata, 0x77u);
    // The files are put in place by renaming temporary ones, and a finished run must have renamed
    // or removed them all.
    for (const auto& e : fs::directory_iterator(f))
        EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << "no temporary file stays";
}

TEST_F(SaveData, AnExistingFolderIsDescribedWithItsFiles)
{
    // A title's file name has at most 12 characters and the long one here has 14. That leaves
    // A.BIN, ICON0.PNG, SEC.BIN and Z.BIN to be counted. SEC.BIN is a secure file because
    // PARAM.PFD has a line for it.
    make_save(dir_, "Old title",
              {{"PARAM.PFD", "SEC.BIN\n"}, {"ICON0.PNG", "icon"}, {"A.BIN", "aaaa"}, {"SEC.BIN", "ss"},
               {"Z.BIN", "z"}, {"LONGER-THAN-12", "not a title file"}});
    fs::create_directories(folder(dir_) + "/SUB");
    stat_result_ = 1;
    // Room for two entries while four files exist: the count must still say four.
    set_buf(0, 2, 0, 0);
    EXPECT_EQ(auto_load(dir_), 0u) << out_;
    EXPECT_EQ(stat_.is_new, 0u);
    EXPECT_EQ(stat_.title, "Old title");
    EXPECT_EQ(stat_.file_num, 4u) << "PARAM.SFO, PARAM.PFD, a folder and an unusable name are not counted";
    EXPECT_EQ(stat_.listed, 2u);
    EXPECT_EQ(stat_.list, kScratch + 32 + 1712 + 16) << "the entries follow the stat records";
    // An entry takes 56 bytes, with the type at 0, the size at 12 and the name at 40. Entries come
    // in name order; type 1 is a normal file and 2 is the icon.
    EXPECT_EQ(peek_text(stat_.list + 40), "A.BIN");
    EXPECT_EQ(peek_be32(stat_.list + 0), 1u);
    EXPECT_EQ(peek_be32(stat_.list + 12), 4u);
    EXPECT_EQ(peek_text(stat_.list + 56 + 40), "ICON0.PNG");
    EXPECT_EQ(peek_be32(stat_.list + 56), 2u);

    set_buf(0, 16, 0, 0);
    EXPECT_EQ(auto_load(dir_), 0u);
    EXPECT_EQ(stat_.listed, 4u);
    EXPECT_EQ(peek_text(stat_.list + 2 * 56 + 40), "SEC.BIN");
    EXPECT_EQ(peek_be32(stat_.list + 2 * 56), 0u) << "named in PARAM.PFD: a secure file";
}

TEST_F(SaveData, FileOperationsAndTheirResults)
{
    make_save(dir_, "t", {{"FIFTY.BIN", std::string(50, 'f')}, {"HUNDRED.BIN", std::string(100, 'h')}});
    fs::create_directories(folder(dir_) + "/ADIR");
    // Kept apart from kBuf because the reading rows fill kBuf with what they read.
    constexpr uint32_t kWriteBuf = kBuf + 0x1000;
    poke_bytes(kWriteBuf, "WRITTEN!", 8);
    struct op_case {
        file_op op;
        uint64_t rc;        // the run's answer
        uint32_t moved;     // reported to the next pass (when the run goes on)
    };
    // A read moves what the file has left within the buffer: 50 of 100 bytes, or 50 - 40 = 10 from
    // offset 40. Deleting a missing file succeeds, deleting a folder does not. At 0xFFFFFF00 there
    // are 256 bytes, enough for the 50-byte file, yet the run refuses because the stated 4096 do
    // not fit. The unknown op 9 moves nothing and the run goes on.
    for (const op_case& c : {
             op_case{{0, 1, "FIFTY.BIN", 0, 4096, 100}, 0, 50},
             op_case{{0, 1, "FIFTY.BIN", 40, 4096, 100}, 0, 10},
             op_case{{0, 1, "NONE.BIN", 0, 10, 10}, kAccess, 0},
             op_case{{3, 1, "HUNDRED.BIN", 10, 8, 8, kWriteBuf}, 0, 8},
             op_case{{2, 1, "NONE.BIN", 0, 0, 0, 0}, 0, 0},
             op_case{{2, 1, "ADIR", 0, 0, 0, 0}, kAccess, 0},
             op_case{{1, 1, "X.BIN", 0, 8, 8, 0}, kParam, 0},
             op_case{{1, 6, "X.BIN", 0, 8, 8}, kParam, 0},
             op_case{{1, 1, "THIRTEEN.CHAR", 0, 8, 8}, kParam, 0},
             op_case{{1, 1, "..", 0, 8, 8}, kParam, 0},
             op_case{{1, 1, "../X.BIN", 0, 8, 8}, kParam, 0},
             op_case{{1, 0, "PARAM.SFO", 0, 8, 8}, kParam, 0},
             op_case{{1, 1, "PARAM.PFD", 0, 8, 8}, kParam, 0},
             op_case{{0, 1, "FIFTY.BIN", 0, 4096, 4096, 0xFFFFFF00u}, kParam, 0},
             op_case{{9, 1, "FIFTY.BIN", 0, 0, 0}, 0, 0},
         }) {
        ops_ = {c.op};
        moved_.clear();
        EXPECT_EQ(auto_save(dir_), c.rc) << c.op.name << " op " << c.op.op << out_;
        // A refused operation ends the run, so there is a second pass with a count to read only
        // when the run succeeded.
        if (c.rc == 0) {
            ASSERT_EQ(moved_.size(), 2u);
            EXPECT_EQ(moved_[1], c.moved) << c.op.name;
        }
    }
    // Offset 10 and 8 bytes leave 100 - 18 = 82 of the old bytes behind the new ones.
    const std::string hundred = read_file(folder(dir_) + "/HUNDRED.BIN");
    EXPECT_EQ(hundred, std::string(10, 'h') + "WRITTEN!" + std::string(82, 'h')) << "written without truncating";
    EXPECT_EQ(read_file(folder(dir_) + "/PARAM.SFO").size(), 2736u) << "never replaced by a title file";
    // None of the rows that wrote was of the secure type, so no list of secure files came into
    // being.
    EXPECT_FALSE(fs::exists(folder(dir_) + "/PARAM.PFD"));
    // The name with one step up would have landed here, beside the save folders.
    EXPECT_FALSE(fs::exists(root_ + "/X.BIN"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_base + kBuf), 10), std::string(10, 'f'))
        << "the offset-40 read put the file's last ten bytes in the buffer";

    // A plain write at offset 0 truncates.
    ops_ = {{1, 1, "HUNDRED.BIN", 0, 8, 8, kWriteBuf}};
    moved_.clear();
    EXPECT_EQ(auto_save(dir_), 0u);
    EXPECT_EQ(read_file(folder(dir_) + "/HUNDRED.BIN"), "WRITTEN!") << out_;
    // funcFile answering 1 in the pass that asks for a write: nothing is written.
    ops_ = {{1, 1, "LAST.BIN", 0, 8, 8}};
    moved_.clear();
    guest_.on(kFuncFile, [&](const fake_guest_call& g) {
        // on_file first fills in a complete write request with result 0, and then the result alone
        // is changed to 1. The request is therefore valid and is dropped because of the answer.
        on_file(g);
        poke_be32(static_cast<uint32_t>(g.args[0]), 1);
        return 0;
    });
    EXPECT_EQ(auto_save(dir_), 0u);
    EXPECT_FALSE(fs::exists(folder(dir_) + "/LAST.BIN"));
}

TEST_F(SaveData, ASystemFileThatCannotBeWrittenFailsTheRun)
{
    save_params_ = true;
    sys_params("new");
    ops_ = {{1, 1, "DATA.BIN", 0, 8, 8}};
    // PARAM.SFO cannot be replaced: a folder stands in its place.
    fs::create_directories(folder(dir_) + "/PARAM.SFO");
    // A file cannot be renamed over a folder, so the replacement fails and the run stops before
    // its first file operation.
    EXPECT_EQ(auto_save(dir_), kAccess) << out_;
    EXPECT_TRUE(moved_.empty()) << "funcFile is not called after PARAM.SFO failed";
    EXPECT_NE(out_.find("PARAM.SFO: cannot write"), std::string::npos) << out_;
    // Removed so that the last part, which uses the same folder, meets an obstacle at PARAM.PFD
    // alone.
    fs::remove(folder(dir_) + "/PARAM.SFO");

    // A read-only folder, where the permissions are enforced (not for root).
    const std::string ro = "NPWZ37012-RO";
    make_save(ro, "old");
    fs::permissions(folder(ro), fs::perms::owner_read | fs::perms::owner_exec);
    // Tries to create a file to find out whether the permission bits count for this user. Where
    // they do not, as for root, the part that depends on them is skipped.
    const bool enforced = !host_file_open((folder(ro) + "/probe").c_str(), HOST_FILE_WRITE | HOST_FILE_CREATE);
    if (enforced) {
        moved_.clear();
        EXPECT_EQ(auto_save(ro), kAccess) << out_;
        EXPECT_TRUE(moved_.empty());
        psf_save_params back{};
        ps3_psf_read_save((folder(ro) + "/PARAM.SFO").c_str(), &back);
        EXPECT_STREQ(back.title, "old");
    }
    // Write permission is given back so that the folder can be emptied when the temporary tree is
    // removed.
    fs::permissions(folder(ro), fs::perms::owner_all);

    // PARAM.PFD cannot be replaced: the secure write fails the run.
    save_params_ = false;
    // The type is 0 because only a secure write adds a line to PARAM.PFD.
    ops_ = {{1, 0, "SECURE.BIN", 0, 8, 8}};
    fs::create_directories(folder(dir_) + "/PARAM.PFD");
    moved_.clear();
    EXPECT_EQ(auto_save(dir_), kAccess) << out_;
    EXPECT_NE(out_.find("PARAM.PFD: cannot add 'SECURE.BIN'"), std::string::npos) << out_;
}

// Lives outside the test because the observer is a lambda without captures.
std::vector<std::string> s_flushed;

// A save reported done survives a power loss: the folder the save made is
// flushed into the root, and the save folder after every rename in it.
TEST_F(SaveData, TheSaveFolderIsFlushedAfterItIsMadeAndAfterEachRename)
{
    s_flushed.clear();
    host_file_sync_dir_observe_for_tests([](const char* path) { s_flushed.push_back(path); });
    save_params_ = true;
    sys_params("Slot 0");
    poke_bytes(kBuf, "SAVEDATA", 8);
    ops_ = {{1, 1, "DATA.BIN", 0, 8, 8}, {1, 0, "SECURE.BIN", 0, 8, 8}};
    moved_.clear();
    EXPECT_EQ(auto_save(dir_), 0u) << out_;
    // PARAM.SFO, DATA.BIN, SECURE.BIN and PARAM.PFD renamed into the folder.
    const std::string f = folder(dir_);
    // The root comes first, for the new folder's own entry, and then the save folder once for each
    // of the four renames.
    EXPECT_EQ(s_flushed, (std::vector<std::string>{root_, f, f, f, f})) << out_;

    s_flushed.clear();
    // Op 3 changes two bytes inside the file but still ends in a rename. With PARAM.SFO written
    // again, as save_params_ is still set, that makes two flushes, and none of the root.
    ops_ = {{3, 1, "DATA.BIN", 2, 2, 2}};
    moved_.clear();
    EXPECT_EQ(auto_save(dir_), 0u) << out_;
    EXPECT_EQ(s_flushed, (std::vector<std::string>{f, f})) << "the folder was there";
    // The observer is not tied to this fixture, so it is taken off before other tests run.
    host_file_sync_dir_observe_for_tests(nullptr);
}

// The child of KilledMidWriteLeavesThePreviousSaveIntact: a save of a new
// PARAM.SFO and 64 KiB of 'B' over DATA.BIN, in a process that may write at
// most 16 KiB per file, so the kernel ends it inside the write.
TEST_F(SaveData, KilledMidWriteLeavesThePreviousSaveIntact)
{
    make_save(dir_, "previous", {{"DATA.BIN", std::string(65536, 'A')}, {"PARAM.PFD", "DATA.BIN\n"}});
    // The signal ends the child process alone, and what it assigns to the fixture's members does
    // not reach the parent, where save_params_ stays false and ops_ empty.
    const log_capture_child child = log_capture_run_child([&] {
        // PARAM.SFO with 2736 bytes and NOTE.TXT with 4 fit under the limit, while DATA.BIN is
        // four times as large as allowed, so the child ends in the last operation.
        kit_limit_file_size(16384);
        save_params_ = true;
        sys_params("next");
        std::memset(vm_base + kBuf, 'B', 65536);
        ops_ = {{1, 1, "NOTE.TXT", 0, 4, 4}, {1, 0, "DATA.BIN", 0, 65536, 65536}};
        auto_save(dir_);
        return 0;
    });
    EXPECT_FALSE(child.exited) << "the write past the limit ends the child";
    EXPECT_NE(child.signal, 0);
    const std::string f = folder(dir_);
    EXPECT_EQ(read_file(f + "/DATA.BIN"), std::string(65536, 'A')) << "the old file, whole";
    EXPECT_EQ(fs::file_size(f + "/PARAM.SFO"), 2736u);
    psf_save_params back{};
    ps3_psf_read_save((f + "/PARAM.SFO").c_str(), &back);
    // Either title is accepted: what counts is that PARAM.SFO is whole and readable, be it the old
    // one or its replacement.
    EXPECT_TRUE(std::string(back.title) == "previous" || std::string(back.title) == "next") << back.title;
    EXPECT_EQ(read_file(f + "/PARAM.PFD"), "DATA.BIN\n");

    // The folder still loads, and a stray temporary file is not one of its files.
    stat_result_ = 1;
    EXPECT_EQ(auto_load(dir_), 0u);
    EXPECT_EQ(stat_.is_new, 0u);
    EXPECT_EQ(stat_.file_num, 2u) << "DATA.BIN and NOTE.TXT";
}

// --- Guest values ---

TEST_F(SaveData, SignExtendedStackAddressesAreGuestAddresses)
{
    // A name on the guest stack at 0xD0001000 arrives sign-extended.
    const uint32_t stack_name = 0xD0001000u;
    poke_bytes(stack_name, "NPWZ37012-STACK", 16);
    stat_result_ = 1;
    // Both the name and the buffer record are passed with the upper half set, and the call has to
    // use the low 32 bits of each.
    EXPECT_EQ(quiet("cellSaveDataAutoSave2",
                    {0, 0xFFFFFFFF00000000ull | stack_name, 0, 0xFFFFFFFF00000000ull | kSetBuf, kFuncStat, 0, 0, 0}),
              0u)
        << out_;
    EXPECT_EQ(stat_.dir, "NPWZ37012-STACK");

    // The ninth argument from a sign-extended stack pointer.
    cellSaveData_register_ctx_handlers();
    ppu_context ctx{};
    // The sum with 112 has its upper half set as well, and its low half, 0xD0002070, is where the
    // value was stored.
    ctx.gpr[1] = 0xFFFFFFFFD0002000ull;
    poke_be64(0xD0002000u + 112, 0x4321);
    ctx.gpr[3] = 0;
    ctx.gpr[5] = text(0, "NPWZ37012-STACK");
    ctx.gpr[7] = kSetBuf;
    ctx.gpr[8] = kFuncStat;
    out_ = log_capture_run(LOG_CAPTURE_BOTH, [&] {
               ps3_hle_call(ps3_compute_nid("cellSaveDataUserAutoLoad"), &ctx);
           }).out;
    EXPECT_EQ(ctx.gpr[3], 0u) << out_;
    EXPECT_EQ(stat_.userdata, 0x4321u);
}

TEST_F(SaveData, TheScratchRegionMovesWithinItsRules)
{
    struct region_case {
        uint32_t base, size;
        int32_t rc;
    };
    // The refused rows are a base 8 bytes off a round address, a size one byte short of 0x20000, a
    // null base, and a region that ends exactly at 4 GiB. The accepted row comes last, and the run
    // below must use it.
    for (const region_case& c : {region_case{0x10000008u, 0x20000, static_cast<int32_t>(kParam)},
                                 region_case{0x10000000u, 0x1FFFF, static_cast<int32_t>(kParam)},
                                 region_case{0, 0x20000, static_cast<int32_t>(kParam)},
                                 region_case{0xFFFE0000u, 0x20000, static_cast<int32_t>(kParam)},
                                 region_case{0x10000000u, 0x20000, 0}})
        EXPECT_EQ(cellSaveData_set_scratch_region(c.base, c.size), c.rc) << std::hex << c.base;
    stat_result_ = 1;
    EXPECT_EQ(auto_load("NPWZ37012-MOVED"), 0u);
    EXPECT_EQ(stat_.cb, 0x10000000u);
    // The get record keeps its distance of 32 bytes from the callback record wherever the region
    // lies.
    EXPECT_EQ(stat_.get, 0x10000020u);
}

// --- Re-entry and the end of the process ---

TEST_F(SaveData, ARequestFromInsideASaveCallbackIsRefusedAsBusy)
{
    uint64_t nested = 0;
    inside_stat_ = [&] {
        inside_stat_ = nullptr;
        // Slot 7 leaves the outer run's folder name in slot 0 untouched.
        nested = call_r3("cellSaveDataAutoSave2", {0, text(7, "NPWZ37012-INNER"), 0, kSetBuf, kFuncStat, 0, 0, 0});
    };
    stat_result_ = 1;
    EXPECT_EQ(auto_save(dir_), 0u) << out_;
    EXPECT_EQ(nested, kBusy);
    // Taken before the nested request was made, so it counts the outer run and nothing else.
    EXPECT_EQ(busy_in_stat_, 1u);
    EXPECT_FALSE(fs::exists(folder("NPWZ37012-INNER")));
    EXPECT_EQ(ps3_savedata_busy(), 0u);
    // Every return path gives the gate and the count back.
    stat_result_ = -2;
    // Three ways out follow: a callback that refuses, a name refused before any callback, and a
    // normal end. The last would answer busy if one of the others had kept the gate.
    EXPECT_EQ(auto_save(dir_), kCbResult);
    EXPECT_EQ(auto_save(".."), kParam);
    EXPECT_EQ(ps3_savedata_busy(), 0u);
    stat_result_ = 1;
    EXPECT_EQ(auto_save(dir_), 0u);
}

// A callback that leaves its guest thread (sys_ppu_thread_exit) unwinds the
// run: the count and the gate are given back, so a later exit does not wait
// for a run that is gone and a later request is not refused as busy.
TEST_F(SaveData, ACallbackThatLeavesItsThreadGivesTheCountAndTheGateBack)
{
    // Round 0 leaves the run from funcStat and round 1 from funcFile, where more of the run has to
    // be unwound.
    for (int in_file = 0; in_file < 2; ++in_file) {
        inside_stat_ = nullptr;
        inside_file_ = nullptr;
        if (in_file)
            inside_file_ = [](size_t) { throw ppu_thread_unwind{5}; };
        else
            inside_stat_ = [] { throw ppu_thread_unwind{5}; };
        // The answer 0 is what brings round 1 as far as funcFile.
        stat_result_ = 0;
        bool unwound = false;
        // The exception is caught inside the captured function, so the capture itself ends
        // normally. The call in it is the uncaptured one because a capture is already active.
        out_ = log_capture_run(LOG_CAPTURE_OUT, [&] {
                   try {
                       auto_save_uncaptured(dir_);
                   } catch (const ppu_thread_unwind&) {
                       unwound = true;
                   }
               }).out;
        EXPECT_TRUE(unwound) << in_file;
        EXPECT_EQ(ps3_savedata_busy(), 0u) << in_file;
        inside_stat_ = nullptr;
        inside_file_ = nullptr;
        // The hooks are gone by now, and an ordinary run on the same folder must be let in and end
        // with 0.
        stat_result_ = 1;
        EXPECT_EQ(auto_save(dir_), 0u) << in_file << out_;
    }
}

// A funcFile that holds the run until released, on a thread of its own.
struct held_run {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::thread thread;
    // Starts as all ones, so a run that never finished cannot be taken for one that returned 0.
    std::atomic<uint64_t> rc{~0ull};
};

TEST_F(SaveData, TheHostQuitWaitsForARunningSaveAndRefusesNewOnes)
{
    // With no grace period for the title, the save is what the quit is left waiting for.
    env_.set("PS3_QUIT_GRACE_MS", "0");
    // Static because the replacement for the exit captures nothing, and set to 0 by hand because a
    // static keeps its value if the test is repeated in the same process.
    static std::atomic<int> s_exits;
    s_exits = 0;
    sysutil_quit_set_exit_for_tests([](int) { s_exits.fetch_add(1); });
    ASSERT_EQ(cellSysutilRegisterCallback(0, 0x40000, 7), 0);
    ASSERT_EQ(cellSysutilRegisterCallback(2, 0x40010, 9), 0);
    // Each request is packed as status and userdata, so status 0x0101 with userdata 7 becomes
    // 0x010107 and one comparison covers values and order.
    std::vector<uint64_t> requests;
    guest_.on(0x40000, [&](const fake_guest_call& c) { requests.push_back(c.args[0] << 8 | c.args[2]); return 0; });
    guest_.on(0x40010, [&](const fake_guest_call& c) { requests.push_back(c.args[0] << 8 | c.args[2]); return 0; });

    held_run run;
    // Holds the run inside its first funcFile pass. With an empty script, that pass ends the run
    // as soon as it is released.
    inside_file_ = [&](size_t) {
        run.inside = true;
        while (!run.release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ops_ = {};
    run.thread = std::thread([&] { run.rc = auto_save_uncaptured(dir_); });
    // The quit must find a run in progress, so the test waits until the other thread is inside the
    // callback.
    while (!run.inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // One capture on this thread covers the output of both, which is why the saver uses the
    // uncaptured call.
    const std::string quit_out = log_capture_run(LOG_CAPTURE_OUT, [&] {
                                     ps3_host_quit("window closed");
                                     ps3_host_quit("--exit-after reached");
                                     // Time enough for a quit that did not wait to reach the exit
                                     // and be counted.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                     EXPECT_EQ(s_exits.load(), 0) << "the save is still running";
                                     EXPECT_EQ(call_r3("cellSaveDataAutoLoad2",
                                                       {0, text(8, "NPWZ37012-LATE"), 0, kSetBuf, kFuncStat, 0, 0, 0}),
                                               kBusy)
                                         << "a request while another runs";
                                     // The run is released and joined first; the quit can then go
                                     // on to its exit, and the join after it makes the counter
                                     // final before it is read.
                                     run.release = true;
                                     run.thread.join();
                                     ASSERT_TRUE(sysutil_quit_join_for_tests(5000000));
                                 }).out;
    EXPECT_EQ(run.rc.load(), 0u);
    EXPECT_EQ(s_exits.load(), 1);
    EXPECT_NE(quit_out.find("[quit] requested (window closed)\n"), std::string::npos) << quit_out;
    EXPECT_EQ(quit_out.find("--exit-after"), std::string::npos) << "one quit only";
    EXPECT_NE(quit_out.find("REQUEST_EXITGAME to 2 sysutil callback(s); waiting up to 0 ms"), std::string::npos)
        << quit_out;
    EXPECT_NE(quit_out.find("(save in flight: no, waited "), std::string::npos) << quit_out;
    EXPECT_EQ(quit_out.find("waited 0 ms"), std::string::npos) << "it waited for the save";

    // After the wait no run may start: a save in reply to the request is refused.
    EXPECT_EQ(auto_save(dir_), kBusy) << out_;
    EXPECT_NE(out_.find("the process is ending"), std::string::npos) << out_;
    // The request went through the guest-call queue, slot 0 first.
    log_capture_run(LOG_CAPTURE_OUT, [] { cellSysutilCheckCallback(); });
    EXPECT_EQ(requests, (std::vector<uint64_t>{0x0101u << 8 | 7, 0x0101u << 8 | 9}));
    // The real exit is put back for the tests that follow.
    sysutil_quit_set_exit_for_tests(nullptr);
}

TEST_F(SaveData, ExitsFromAnotherThreadWaitForARunningSave)
{
    for (const char* exit_call : {"cellGameExitToShelf", "sys_process_exit"}) {
        // Each exit call really ends its process, so each runs in a child of its own, and the
        // parent judges it by its exit code, its output and the file it left.
        const log_capture_child child = log_capture_run_child(
            [&] {
                sysutil_install_hooks();   // the process exit asks save data through its hook
                std::memset(vm_base + kBuf, 'S', 65536);
                ops_ = {{1, 1, "SLOW.BIN", 0, 65536, 65536}};
                std::atomic<bool> inside{false};
                // The first pass announces itself and then sleeps before it asks for the write.
                // The exit call therefore comes while all 64 KiB are still to be written.
                inside_file_ = [&](size_t pass) {
                    if (pass == 0) {
                        inside = true;
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    }
                };
                std::thread saver([&] { auto_save_uncaptured(dir_); });
                while (!inside)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Called from the child's first thread while the saver is at work; it must not end
                // the process until the write is done.
                call_r3(exit_call, {0});
                saver.join();
                // An exit call that returned would give code 99, which the check for 0 below tells
                // apart from a proper exit.
                return 99;   // not reached
            },
            true);
        EXPECT_TRUE(child.exited) << exit_call << child.text.out;
        EXPECT_EQ(child.exit_code, 0) << exit_call;
        // Read by the parent after the child has gone: a missing or short file would mean that the
        // exit overtook the save.
        EXPECT_EQ(read_file(folder(dir_) + "/SLOW.BIN"), std::string(65536, 'S')) << exit_call << child.text.out;
        EXPECT_NE(child.text.out.find("waiting for the save-data run in progress"), std::string::npos)
            << child.text.out;
        // Removed so that the second exit call cannot pass on the file the first one left.
        fs::remove(folder(dir_) + "/SLOW.BIN");
    }
}

} // namespace
