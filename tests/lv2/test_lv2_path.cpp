// Guest paths to host paths: the rules of the three translators over a
// temporary tree, the PS3_GAME fallback and the containment of "." and "..".
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/fs/lv2_path.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/host/host_env.h"
#include "runtime/sysutil/cell_game_identity.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks how guest paths become host paths in host_path, sys_fs_translate_path and translate_path,
// using a temporary tree as the game root. A test sets root variables, creates the files that
// steer a fallback, translates, and compares the whole host path and the return code. Several
// rules look at what exists on disk, so the order of touch, set_env and translation inside a test
// is part of the test. The helpers that resolve dots and check single names are tested apart,
// without the fixture.
const char* const kVars[] = {"PS3_VFS_ROOT",     "PS3_HDD0_ROOT",   "PS3_HDD1_ROOT",
                             "PS3_SAVEDATA_ROOT", "PS3_DEV_FLASH",   "PS3_USRDIR_BASE",
                             "PS3_NO_HDD_BASE_FALLBACK"};

// Gives each test an empty game folder and unset path variables. The helpers host and sysfs
// translate, check the return code and return the resulting text, so one expectation covers both.
class Lv2Path : public RuntimeTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp_.path().empty());
        game_ = tmp_.path() + "/game";
        fs::create_directories(game_);
        // Cleared before the base set-up runs, so that nothing read there or later comes from the
        // environment of the person running the tests.
        for (const char* v : kVars)
            env_.unset(v);
        RuntimeTest::SetUp();
        saved_root_ = ppu_vfs_root;
        // Only the pointer is stored, so game_ must not be changed while a test runs.
        ppu_vfs_root = game_.c_str();
    }
    void TearDown() override
    {
        // Put back before the fixture goes away, because the global points into game_, whose
        // storage ends with it.
        ppu_vfs_root = saved_root_;
        RuntimeTest::TearDown();
    }

    // Sets variables for the next translations (the reader caches on first use).
    void set_env(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        // Adds to what earlier calls set: a variable not named here keeps its value, which several
        // tests build on.
        for (const auto& [name, value] : vars)
            env_.set(name, value);
    }
    std::string dir(const char* name)
    {
        // Made beside the game folder and not in it, so a result under one of these roots cannot
        // be mistaken for one under the game root.
        std::string p = tmp_.path() + "/" + name;
        fs::create_directories(p);
        return p;
    }
    void touch(const std::string& path)
    {
        // An output stream does not create missing folders, so the parents come first.
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "x";
    }
    void hdd_title(const char* id)
    {
        // Both the title id and the hard disk kind are set, as the tests of the title folder
        // fallback need a running hard disk title.
        cellGame_set_title_id(id);
        cell_game_identity_state().s_game_type = CELL_GAME_KIND_HDD;
    }
    std::string host(const char* guest, uint32_t expect_rc = 0)
    {
        char out[1100];
        // The filler makes sure that an empty result was really written by the translator and is
        // not just a zeroed buffer.
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(host_path(out, sizeof out, guest), expect_rc) << guest;
        return out;
    }
    std::string sysfs(const char* guest, uint32_t expect_rc = 0)
    {
        char out[1024];
        std::memset(out, 'Z', sizeof out);
        // This translator takes the guest path first and the buffer after it, the reverse of
        // host_path.
        EXPECT_EQ(sys_fs_translate_path(guest, out, sizeof out), expect_rc) << guest;
        return out;
    }

    // Declared before env_, so it is destroyed after it, and the folders outlast the guard whose
    // variables name them.
    TempDir tmp_;
    EnvGuard env_;
    std::string game_;
    const char* saved_root_ = nullptr;
};

struct path_case {
    const char* guest;
    const char* file;   // made under the game root before translating (may be null)
    const char* expect; // relative to the game root
};

TEST_F(Lv2Path, HostPathMountsAndPs3GameFallback)
{
    // Files pile up from row to row. By the second row PS3_GAME/USRDIR exists, yet b.bin resolves
    // to USRDIR, so the whole path is tested and not only its folder. When neither form exists, as
    // with "missing", the path stays as the guest wrote it.
    const path_case cases[] = {
        {"/dev_bdvd/PS3_GAME/USRDIR/a.bin", "PS3_GAME/USRDIR/a.bin", "/PS3_GAME/USRDIR/a.bin"},
        {"/dev_bdvd/PS3_GAME/USRDIR/b.bin", "USRDIR/b.bin", "/USRDIR/b.bin"},   // folder without PS3_GAME
        {"/dev_bdvd/USRDIR/c.bin", "PS3_GAME/USRDIR/c.bin", "/PS3_GAME/USRDIR/c.bin"}, // and the reverse
        {"/dev_bdvd/USRDIR/missing", nullptr, "/USRDIR/missing"},
        {"/dev_bdvd", nullptr, "/"},
        {"data/x", nullptr, "/data/x"},
        {"/app_home/x", nullptr, "/x"},
        {"/host_root/h", nullptr, "/h"},
        {"/dev_usb000/u", nullptr, "/u"},
        {"/dev_usb/v", nullptr, "/v"},
        {"/dev_hdd0/x", nullptr, "/x"}, // no hdd0 root: stripped under the game root
        {"/dev_hdd1/y", nullptr, "/y"},
        {"/elsewhere/z", nullptr, "/elsewhere/z"},
        {"/dev_bdvd/PS3_GAME\\f", nullptr, "/PS3_GAME/f"}, // '\' is a separator too
    };
    for (const path_case& c : cases) {
        if (c.file)
            touch(game_ + "/" + c.file);
        EXPECT_EQ(host(c.guest), game_ + c.expect) << c.guest;
    }
}

TEST_F(Lv2Path, HostPathRootsFromEnvironment)
{
    std::string save = dir("save"), hdd0 = dir("hdd0"), hdd1 = dir("hdd1"), f1 = dir("f1"), f2 = dir("f2");
    std::string flash = f1 + ";" + f2;
    set_env({{"PS3_SAVEDATA_ROOT", save.c_str()},
             {"PS3_HDD0_ROOT", hdd0.c_str()},
             {"PS3_HDD1_ROOT", hdd1.c_str()},
             {"PS3_DEV_FLASH", flash.c_str()}});
    // Only the second flash folder gets the file, so finding it requires going past the first.
    touch(f2 + "/sys/f");
    // The save rule keeps the whole guest path, mount included, below its root, whereas the hdd0
    // rule strips "/dev_hdd0" first.
    EXPECT_EQ(host("/dev_hdd0/home/00000001/savedata/X/Y"), save + "/dev_hdd0/home/00000001/savedata/X/Y");
    EXPECT_EQ(host("/dev_hdd0/home/00000001/savedata"), save + "/dev_hdd0/home/00000001/savedata");
    // Another letter after the save prefix takes the hdd0 rule.
    EXPECT_EQ(host("/dev_hdd0/home/00000001/savedataZ/Y"), hdd0 + "/home/00000001/savedataZ/Y");
    EXPECT_EQ(host("/dev_hdd0/game/ABC/x"), hdd0 + "/game/ABC/x");
    EXPECT_EQ(host("/dev_hdd1/c"), hdd1 + "/c");
    EXPECT_EQ(host("/dev_flash/sys/f"), f2 + "/sys/f"); // first folder that holds it
    EXPECT_EQ(host("/dev_flash/none"), f1 + "/none");   // else the first folder
}

TEST_F(Lv2Path, EmptyOrBareSettingsCountAsUnset)
{
    set_env({{"PS3_HDD0_ROOT", ""}, {"PS3_HDD1_ROOT", ""}, {"PS3_SAVEDATA_ROOT", ""}, {"PS3_DEV_FLASH", ";;"}});
    EXPECT_EQ(host("/dev_hdd0/x"), game_ + "/x"); // never "/x"
    // With no save root the path falls to the hdd0 rule, and with no hdd0 root either, the mount
    // is stripped and the rest put under the game root.
    EXPECT_EQ(host("/dev_hdd0/home/00000001/savedata/s"), game_ + "/home/00000001/savedata/s");
    EXPECT_EQ(host("/dev_hdd1/x"), game_ + "/x");
    EXPECT_EQ(host("/dev_flash/x"), "/usr/local/share/tovarin/dev_flash/x"); // built-in list
    // PS3_VFS_ROOT is unset, so this translator works from the current directory; it also has no
    // built-in flash list, unlike host_path above.
    EXPECT_EQ(sysfs("/dev_hdd0/x"), "./x");
    EXPECT_EQ(sysfs("/dev_flash/x"), "./x");
}

TEST_F(Lv2Path, HddGameFolderFallsBackToGameRoot)
{
    std::string hdd0 = dir("hdd0");
    set_env({{"PS3_HDD0_ROOT", hdd0.c_str()}});
    hdd_title("NPWZ37012");
    touch(game_ + "/USRDIR/a");
    // The hdd0 folder lacks the file, so the title's own folder is taken to be the game root:
    // "/dev_hdd0/game/NPWZ37012" is replaced by game_.
    EXPECT_EQ(host("/dev_hdd0/game/NPWZ37012/USRDIR/a"), game_ + "/USRDIR/a");
    EXPECT_EQ(host("/dev_hdd0/game/NPWZ37012/USRDIR/b"), hdd0 + "/game/NPWZ37012/USRDIR/b"); // neither exists
    // Another title's folder gets no fallback, although USRDIR/a exists under the game root.
    EXPECT_EQ(host("/dev_hdd0/game/OTHER0000/USRDIR/a"), hdd0 + "/game/OTHER0000/USRDIR/a");
    touch(hdd0 + "/game/NPWZ37012/USRDIR/c");
    touch(game_ + "/USRDIR/c");
    EXPECT_EQ(host("/dev_hdd0/game/NPWZ37012/USRDIR/c"), hdd0 + "/game/NPWZ37012/USRDIR/c"); // hdd0 first

    // The earlier hdd0 root stays set. USRDIR/a still exists under the game root, so only this
    // variable can account for the hdd0 result.
    set_env({{"PS3_NO_HDD_BASE_FALLBACK", "1"}});
    EXPECT_EQ(host("/dev_hdd0/game/NPWZ37012/USRDIR/a"), hdd0 + "/game/NPWZ37012/USRDIR/a");
}

TEST_F(Lv2Path, Ps3GameFallbackForHddTitleFolder)
{
    hdd_title("NPWZ37012");
    touch(game_ + "/PS3_GAME/x");
    std::string path = game_ + "/game/NPWZ37012/x";
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    // Takes a host path and rewrites it in place. Nothing exists at game/NPWZ37012/x, so that
    // folder is swapped for PS3_GAME, where x does exist; the second path has no such match and
    // must come back unchanged.
    ps3_vfs_ps3game_fallback(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), game_ + "/PS3_GAME/x");
    std::snprintf(buf, sizeof buf, "%s/nothing/here", game_.c_str());
    ps3_vfs_ps3game_fallback(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), game_ + "/nothing/here");
}

TEST_F(Lv2Path, SysFsRulesAndCandidates)
{
    // Without PS3_VFS_ROOT the root is the working directory.
    EXPECT_EQ(sysfs("/dev_bdvd/PS3_GAME/USRDIR/a"), "./USRDIR/a");

    set_env({{"PS3_VFS_ROOT", game_.c_str()}});
    // No candidate exists yet, so the plain form without PS3_GAME is returned.
    EXPECT_EQ(sysfs("/dev_bdvd/PS3_GAME/USRDIR/a"), game_ + "/USRDIR/a");
    touch(game_ + "/PS3_GAME/USRDIR/a");
    EXPECT_EQ(sysfs("/dev_bdvd/PS3_GAME/USRDIR/a"), game_ + "/PS3_GAME/USRDIR/a"); // PS3_GAME fallback
    // Each touch adds a candidate that beats the one before: the extracted copy wins although the
    // PS3_GAME copy is still there. Reordering these steps would hide the priority.
    touch(game_ + "/extracted/USRDIR/a");
    EXPECT_EQ(sysfs("/dev_bdvd/PS3_GAME/USRDIR/a"), game_ + "/extracted/USRDIR/a");
    touch(game_ + "/USRDIR/z");
    EXPECT_EQ(sysfs("/dev_bdvd/z"), game_ + "/USRDIR/z"); // the USRDIR candidate
    EXPECT_EQ(sysfs("/app_home/x"), game_ + "/x");
    EXPECT_EQ(sysfs("host:/app_home/y"), game_ + "/y"); // "app_home/" anywhere
    EXPECT_EQ(sysfs("/rel/q"), game_ + "/rel/q");
    EXPECT_EQ(sysfs("/dev_bdvd"), game_ + "/dev_bdvd"); // no bare mount here

    std::string base = dir("base"), hdd0 = dir("hdd0"), hdd1 = dir("hdd1"), f = dir("flash");
    set_env({{"PS3_USRDIR_BASE", base.c_str()},
             {"PS3_HDD0_ROOT", hdd0.c_str()},
             {"PS3_HDD1_ROOT", hdd1.c_str()},
             {"PS3_DEV_FLASH", f.c_str()}});
    // The base wins without any file below it, even though the extracted copy still exists under
    // the game root.
    EXPECT_EQ(sysfs("/dev_bdvd/PS3_GAME/USRDIR/a"), base + "/USRDIR/a");
    // The path contains USRDIR, so applying that rule first would have given a path under base.
    EXPECT_EQ(sysfs("/dev_hdd0/game/USRDIR/a"), hdd0 + "/game/USRDIR/a"); // hdd0 before USRDIR
    EXPECT_EQ(sysfs("/dev_hdd1/x"), hdd1 + "/x");
    EXPECT_EQ(sysfs("/dev_flash/x"), f + "/x");
}

TEST_F(Lv2Path, ClimbingOutOfAMountIsRefused)
{
    std::string save = dir("save"), hdd0 = dir("hdd0"), base = dir("base");
    set_env({{"PS3_SAVEDATA_ROOT", save.c_str()}, {"PS3_HDD0_ROOT", hdd0.c_str()}});
    // The depth below the mount may never drop under zero. In "a/../../x" it goes 1, 0, -1 and is
    // refused; "." adds no level, so "./../x" fails as well. The hdd1 and flash rows show that
    // this holds for mounts with no root of their own.
    const char* const out_of_root[] = {
        "/dev_bdvd/..",
        "/dev_bdvd/../x",
        "/dev_bdvd/a/../../x",
        "/dev_bdvd/./../x",
        "/dev_bdvd/a\\..\\..\\x",
        "../x",
        "/dev_hdd0/../etc/passwd",
        "/dev_hdd0/game/../../x",
        "/dev_hdd1/../x",
        "/dev_flash/../x",
    };
    for (const char* g : out_of_root) {
        EXPECT_EQ(host(g, LV2_ENOENT), "") << g;
        EXPECT_EQ(sysfs(g, LV2_ENOENT), "") << g;
    }
    // The save rule's root is the save folder itself.
    EXPECT_EQ(host("/dev_hdd0/home/00000001/savedata/../x", LV2_ENOENT), "");
    // The base replaces the root for USRDIR paths: "USRDIR/../../x" goes down one level and up
    // two, so it leaves the base.
    set_env({{"PS3_USRDIR_BASE", base.c_str()}});
    EXPECT_EQ(sysfs("/dev_bdvd/USRDIR/../../x", LV2_ENOENT), "");
    char out[1024] = "untouched";
    EXPECT_EQ(translate_path("/dev_hdd0/a/../../x", out, sizeof out), static_cast<int32_t>(LV2_ENOENT));
    // A refusal empties the buffer, while a path that matches no mapping leaves it alone, as the
    // mapping table test shows.
    EXPECT_STREQ(out, "");
}

TEST_F(Lv2Path, PathsThatStayInsideAreResolvedLexically)
{
    // None of these files is created, so the results come from the text alone. In the first row
    // the parts a, ., b, an empty one, c, .., d reduce to a/b/d: the ".." removes c, and the "."
    // and the empty part are dropped.
    const path_case cases[] = {
        {"/dev_bdvd/a/./b//c/../d", nullptr, "/a/b/d"},
        {"/dev_bdvd/a/..", nullptr, "/"},        // a trailing ".."
        {"/dev_bdvd/./x", nullptr, "/x"},
        {"/dev_bdvd///x///", nullptr, "/x"},     // repeated slashes
        {"/dev_bdvd//etc/passwd", nullptr, "/etc/passwd"}, // a host path stays under the root
        {"//etc/passwd", nullptr, "/etc/passwd"},
    };
    for (const path_case& c : cases) {
        EXPECT_EQ(host(c.guest), game_ + c.expect) << c.guest;
    }
    std::string hdd0 = dir("hdd0");
    set_env({{"PS3_HDD0_ROOT", hdd0.c_str()}});
    EXPECT_EQ(host("/dev_hdd0/game/X/../Y/./f"), hdd0 + "/game/Y/f");
    // The extra slash must not start a new absolute path; the result stays below the hdd0 root.
    EXPECT_EQ(sysfs("/dev_hdd0//root/.ssh"), hdd0 + "/root/.ssh");
}

// The result is relative, with no slash at either end. Going back exactly to the root is allowed
// and gives an empty string, as "a/.." does, and only a part that is exactly ".." climbs: "..."
// and "..b" are ordinary names.
TEST(Lv2PathContain, ResolvesOrRefuses)
{
    struct {
        const char* in;
        bool ok;
        const char* out;
    } const cases[] = {
        {"", true, ""},          {"a/b", true, "a/b"},    {"/a//b/", true, "a/b"}, {"a/./b/../c", true, "a/c"},
        {"a/..", true, ""},      {"..", false, ""},       {"a/../..", false, ""},  {"./.", true, ""},
        {"...", true, "..."},    {"a/..b", true, "a/..b"},
    };
    for (const auto& c : cases) {
        char out[64] = "junk";
        EXPECT_EQ(lv2_path_contain(c.in, out, sizeof out), c.ok) << c.in;
        // The output is compared only on success; for a refused path just the return value is
        // checked.
        if (c.ok) {
            EXPECT_STREQ(out, c.out) << c.in;
        }
    }
}

TEST_F(Lv2Path, MappingTable)
{
    char out[1024] = "untouched";
    // Three kinds of result are told apart here: 0 for a translation, -1 for no match or unusable
    // arguments, and an LV2 code for a path that matched but was refused.
    EXPECT_EQ(translate_path("/nomatch/x", out, sizeof out), -1);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(translate_path(nullptr, out, sizeof out), -1);
    EXPECT_EQ(translate_path("/dev_hdd0/a", out, 0), -1);

    // The mounts follow the mount table of every layer.
    EXPECT_EQ(translate_path("/dev_hdd0/a/b", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), game_ + "/a/b");
    EXPECT_EQ(translate_path("/dev_bdvd", out, sizeof out), 0); // equals the mount without '/'
    // The bare mount gives the root without a trailing slash here, whereas host_path returns it
    // with one.
    EXPECT_EQ(std::string(out), game_);
    EXPECT_EQ(translate_path("/dev_usb000/k", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), game_ + "/k");

    cellfs_add_path_mapping("/m/", "/t\\");      // ends in '\': no second separator
    cellfs_add_path_mapping("/dev_hdd0/game/", "/g"); // longer than the mount: wins
    EXPECT_EQ(translate_path("/m/x", out, sizeof out), 0);
    EXPECT_STREQ(out, "/t/x");
    EXPECT_EQ(translate_path("/dev_hdd0/game/x", out, sizeof out), 0);
    EXPECT_STREQ(out, "/g/x");
    cellfs_add_path_mapping("/m/", "/t2"); // same prefix replaces its target
    EXPECT_EQ(translate_path("/m/x", out, sizeof out), 0);
    EXPECT_STREQ(out, "/t2/x");

    // The root applies to relative targets such as "rel/"; absolute ones such as "/q" below are
    // used as they are.
    cellfs_set_root_path("/base");
    cellfs_add_path_mapping("/r/", "rel/");
    EXPECT_EQ(translate_path("/r/", out, sizeof out), 0); // relative target, trailing separator removed
    EXPECT_STREQ(out, "/base/rel");

    // 3 above; fill to 16, the 17th is ignored.
    for (int i = 0; i < 13; ++i) {
        // The entries so far are "/m/", "/dev_hdd0/game/" and "/r/", since adding "/m/" again
        // replaced it. Thirteen more, p0 to p12, make 16, so p12 is the last that fits.
        std::string p = "/p" + std::to_string(i) + "/";
        cellfs_add_path_mapping(p.c_str(), "/q");
    }
    EXPECT_EQ(translate_path("/p12/x", out, sizeof out), 0);
    EXPECT_STREQ(out, "/q/x");
    cellfs_add_path_mapping("/p17/", "/q");
    EXPECT_EQ(translate_path("/p17/x", out, sizeof out), -1);

    // The translation "/t2/long/name" needs 13 bytes and a terminator, more than the 8 available.
    char small[8] = "keep";
    EXPECT_EQ(translate_path("/m/long/name", small, sizeof small), static_cast<int32_t>(LV2_ENAMETOOLONG));
    EXPECT_STREQ(small, "");
    // Still within the default mapping, the 1,100 letters alone exceed the 1,024 byte buffer.
    std::string huge = "/m/" + std::string(1100, 'a');
    EXPECT_EQ(translate_path(huge.c_str(), out, sizeof out), static_cast<int32_t>(LV2_ENAMETOOLONG));
    EXPECT_STREQ(out, "");
}

// What one layer writes under /dev_hdd0/, /dev_hdd1/ or the save folder, every
// other layer finds: the three translators take their roots from one table.
TEST_F(Lv2Path, EveryTranslatorTakesTheSameMountRoots)
{
    std::string save = dir("save"), hdd0 = dir("hdd0"), hdd1 = dir("hdd1");
    // PS3_VFS_ROOT has to name the game folder too: sysfs takes its disc root from there, while
    // host uses ppu_vfs_root, and the disc row expects the same answer from both.
    set_env({{"PS3_SAVEDATA_ROOT", save.c_str()},
             {"PS3_HDD0_ROOT", hdd0.c_str()},
             {"PS3_HDD1_ROOT", hdd1.c_str()},
             {"PS3_VFS_ROOT", game_.c_str()}});
    const struct {
        const char* guest;
        std::string expect;
    } cases[] = {
        {"/dev_hdd0/game/X/f", hdd0 + "/game/X/f"},
        {"/dev_hdd0/home/00000001/savedata/S/f", save + "/dev_hdd0/home/00000001/savedata/S/f"},
        {"/dev_hdd1/c/f", hdd1 + "/c/f"},
        {"/dev_bdvd/USRDIR/f", game_ + "/USRDIR/f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host(c.guest), c.expect) << c.guest;
        EXPECT_EQ(sysfs(c.guest), c.expect) << c.guest;
        char out[1024] = "";
        EXPECT_EQ(translate_path(c.guest, out, sizeof out), 0) << c.guest;
        EXPECT_EQ(std::string(out), c.expect) << c.guest;
    }
    EXPECT_EQ(sysfs("/dev_hdd0/home/00000001/savedata/../x", LV2_ENOENT), "");
}

// A guest path within the layers' limit whose host path does not fit the
// translator's buffer is refused, never cut into another name.
TEST_F(Lv2Path, AHostPathThatDoesNotFitIsRefusedNotCut)
{
    const std::string root = dir(std::string(120, 'r').c_str());
    set_env({{"PS3_HDD0_ROOT", root.c_str()}, {"PS3_VFS_ROOT", root.c_str()}});
    // The rest is 500 + 1 + 502 = 1,003 bytes. A root of more than 120 bytes and a slash bring the
    // host path above 1,124, too long even for the 1,100 byte buffer in host. Under the game root
    // it fits as long as game_ has at most 95 bytes: 95 + 1 + 1,003 + a terminator is 1,100.
    const std::string below = std::string(500, 'n') + "/" + std::string(502, 'm');
    const std::string hdd0 = "/dev_hdd0/" + below, disc = "/dev_bdvd/" + below;   // 1,013 bytes each
    EXPECT_EQ(host(hdd0.c_str(), LV2_ENAMETOOLONG), "");
    EXPECT_EQ(sysfs(hdd0.c_str(), LV2_ENAMETOOLONG), "");
    EXPECT_EQ(sysfs(disc.c_str(), LV2_ENAMETOOLONG), "");
    char out[1024] = "untouched";
    EXPECT_EQ(translate_path(hdd0.c_str(), out, sizeof out), static_cast<int32_t>(LV2_ENAMETOOLONG));
    EXPECT_STREQ(out, "");
    // Under the short game root the same rest fits.
    EXPECT_EQ(host(disc.c_str()), game_ + "/" + below);
}

TEST_F(Lv2Path, MappingOfDiscFollowsVfsRoot)
{
    set_env({{"PS3_VFS_ROOT", game_.c_str()}});
    touch(game_ + "/PS3_GAME/USRDIR/d");
    char out[1024];
    // The guest path has no PS3_GAME and the file exists only below that folder, so this checks
    // the root and the fallback together.
    EXPECT_EQ(cellfs_translate_path("/dev_bdvd/USRDIR/d", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), game_ + "/PS3_GAME/USRDIR/d");
}

TEST(Lv2PathComponent, OneNameOfOneToTwoHundredFiftyFiveBytes)
{
    struct component_case {
        std::string name;
        bool ok;
    };
    // The lengths 255 and 256 sit on either side of the limit. Both separators are refused
    // anywhere in a name, as are "." and "..", but "..." is a normal name.
    for (const component_case& c :
         {component_case{"SAVE01", true}, component_case{"a.b", true}, component_case{"...", true},
          component_case{std::string(255, 'n'), true}, component_case{std::string(256, 'n'), false},
          component_case{"", false}, component_case{".", false}, component_case{"..", false},
          component_case{"a/b", false}, component_case{"/abs", false}, component_case{"a\\b", false}})
        EXPECT_EQ(lv2_path_is_component(c.name.c_str()), c.ok) << c.name;
    // A null name is answered with false, so callers need no check of their own.
    EXPECT_FALSE(lv2_path_is_component(nullptr));
}

} // namespace
