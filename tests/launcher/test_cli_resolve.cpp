/*
 * Checks how parsed options, environment variables and defaults become the launcher's final paths,
 * and what is done with them afterwards. The usual path is cli_parse, then cli_resolve into a
 * ResolvedPaths, then either find_game_files, which may adjust those paths, or cli_apply_tuning,
 * which writes settings back to the environment. The environment belongs to the whole process, so
 * the CliResolve fixture clears the variables first and an EnvGuard restores them. Other tests
 * cover the executable's folder, absolute paths, and the match of an ELF by size and SHA-256. Some
 * of them create real folders or change the current directory.
 */
#include "src/cli.h"
#include "runtime/host/host_switch.h"

#include "runtime/host/host_console.h"
#include "runtime/host/host_sha256.h"
#include "tests/kit/env_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every variable that resolution reads or cli_apply_tuning writes.
const char* const kResolveVars[] = {
    "PS3_VFS_ROOT",     "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT",  "PS3_GAMEDATA_ROOT",
    "PS3_TITLE",        "PS3_VERBOSE",   "PS3_DEV_FLASH", "TEX_DUMP",           "TEX_REPLACE",
    "RSX_SHADER_CACHE", "PS3_MUTE",      "RSX_ASPECT",    "AUDIO_WAV",          "TEX_REPLACE_MB",
    "GCM_FLIP_WRAP_WAIT", "GCM_FIFO_KICK", "JC_PARALLEL", "PAD_SCRIPT_HOLD",
};

// Starts every test with none of the launcher's variables set, and puts the
// user's values back afterwards.
class CliResolve : public ::testing::Test {
protected:
    // Unsetting through env also makes the guard remember these names, so values later written by
    // cli_apply_tuning itself are undone too. A newly exported variable has to be in kResolveVars
    // or kRsxOptions, or it can leak into the next test.
    void SetUp() override
    {
        for (const char* name : kResolveVars)
            env.unset(name);
        for (const CliRsxOption& row : kRsxOptions)
            env.unset(row.env);
    }

    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    // After a failed parse the test goes on with whatever was filled in.
    static CliOptions parsed(std::vector<const char*> args)
    {
        args.insert(args.begin(), "TovarinRecomp");
        CliOptions opt;
        std::string err;
        EXPECT_TRUE(cli_parse(static_cast<int>(args.size()), args.data(), opt, err)) << err;
        return opt;
    }

    // "/b" stands in for the executable's folder and does not have to exist, since the tests using
    // this helper compare path strings.
    static ResolvedPaths resolved(std::vector<const char*> args, const std::string& exe_dir = "/b")
    {
        ResolvedPaths out;
        cli_resolve(parsed(std::move(args)), exe_dir, out);
        return out;
    }

    // Keeps an unset variable apart from an empty one, and avoids building a std::string from
    // null.
    static std::string env_value(const char* name)
    {
        const char* v = std::getenv(name);
        return v ? v : "<unset>";
    }

    // Destroyed with the fixture after each test, which is when the user's values return.
    EnvGuard env;
};

// With no options, folders derive from the executable's folder, while optional outputs such as
// audio_wav and tex_dump stay empty, meaning "not asked for". The verbose level becomes 0 here,
// although the parser's own default is -1.
TEST_F(CliResolve, DefaultsLieUnderTheBuildFolder)
{
    const ResolvedPaths p = resolved({});
    EXPECT_EQ(p.build_dir, "/b");
    EXPECT_EQ(p.game_root, "/b/game");
    EXPECT_EQ(p.elf, "/b/game/USRDIR/EBOOT.elf");
    EXPECT_EQ(p.hdd0, "/b/hdd0");
    EXPECT_EQ(p.hdd1, "/b/hdd1");
    EXPECT_EQ(p.savedata, "/b/savedata");
    EXPECT_EQ(p.log_dir, "/b/logs");
    EXPECT_EQ(p.log_file, "");
    EXPECT_EQ(p.shader_cache, "/b/shader_cache_d3d12");
    EXPECT_EQ(p.audio_wav, "");
    EXPECT_EQ(p.tex_dump, "");
    EXPECT_EQ(p.tex_replace, "");
    EXPECT_EQ(p.title, "");
    EXPECT_EQ(p.verbose, 0);

    // --build-dir takes the place of the executable's folder. Its backslashes are converted, and
    // the default subfolders are then built on the new base.
    const ResolvedPaths q = resolved({"--build-dir=C:\\work\\b"});
    EXPECT_EQ(q.build_dir, "C:/work/b");
    EXPECT_EQ(q.hdd0, "C:/work/b/hdd0");
}

// Option, then variable (when set and not empty), then default.
TEST_F(CliResolve, OptionBeatsVariableBeatsDefault)
{
    struct source_case {
        const char* option;
        const char* var;
        std::string ResolvedPaths::*field;
        const char* fallback;
    };
    // --savedata has two rows because two variables can supply it; their order is checked after
    // the loop.
    const source_case cases[] = {
        {"--game-dir", "PS3_VFS_ROOT", &ResolvedPaths::game_root, "/b/game"},
        {"--hdd0", "PS3_HDD0_ROOT", &ResolvedPaths::hdd0, "/b/hdd0"},
        {"--hdd1", "PS3_HDD1_ROOT", &ResolvedPaths::hdd1, "/b/hdd1"},
        {"--savedata", "PS3_SAVEDATA_ROOT", &ResolvedPaths::savedata, "/b/savedata"},
        {"--savedata", "PS3_GAMEDATA_ROOT", &ResolvedPaths::savedata, "/b/savedata"},
        {"--title", "PS3_TITLE", &ResolvedPaths::title, ""},
        {"--tex-dump", "TEX_DUMP", &ResolvedPaths::tex_dump, ""},
        {"--tex-replace", "TEX_REPLACE", &ResolvedPaths::tex_replace, ""},
        {"--rsx-shader-cache", "RSX_SHADER_CACHE", &ResolvedPaths::shader_cache, "/b/shader_cache_d3d12"},
    };
    for (const source_case& c : cases) {
        SCOPED_TRACE(c.var);
        const std::string opt_arg = std::string(c.option) + "=/from/option";
        // Lives for one row, so its variable is unset again before the next row starts.
        EnvGuard local;
        local.set(c.var, "/from/env");
        EXPECT_EQ(resolved({}).*c.field, "/from/env");
        EXPECT_EQ(resolved({opt_arg.c_str()}).*c.field, "/from/option");
        // An empty variable must act like an unset one, or the folder would become an empty path.
        local.set(c.var, "");
        EXPECT_EQ(resolved({}).*c.field, c.fallback);
    }

    // With both set, PS3_SAVEDATA_ROOT comes before PS3_GAMEDATA_ROOT.
    EnvGuard both{{"PS3_SAVEDATA_ROOT", "/save"}, {"PS3_GAMEDATA_ROOT", "/game-data"}};
    EXPECT_EQ(resolved({}).savedata, "/save");
}

// A given folder changes just its separators: "g\r" becomes "g/r" and stays relative, without
// being placed under "/b".
TEST_F(CliResolve, BackslashesBecomeSlashesInFolders)
{
    const ResolvedPaths p = resolved({"--game-dir=g\\r", "--hdd0=h\\0", "--hdd1=h\\1", "--savedata=s\\d",
                                      "--audio-wav=a\\m.wav", "--tex-dump=t\\d", "--tex-replace=t\\r", "x\\e.elf"});
    EXPECT_EQ(p.game_root, "g/r");
    EXPECT_EQ(p.hdd0, "h/0");
    EXPECT_EQ(p.hdd1, "h/1");
    EXPECT_EQ(p.savedata, "s/d");
    EXPECT_EQ(p.audio_wav, "a/m.wav");
    EXPECT_EQ(p.tex_dump, "t/d");
    EXPECT_EQ(p.tex_replace, "t/r");
    EXPECT_EQ(p.elf, "x\\e.elf");  // the given ELF path is used unchanged
}

// The root is the part before PS3_GAME/USRDIR: "game/PS3_GAME/USRDIR/EBOOT.BIN" gives "game".
// Without a PS3_GAME folder the root is ".", even for "a/USRDIR/EBOOT.elf". When nothing but the
// leading slash remains, the root is "/" and not an empty string.
TEST_F(CliResolve, BareElfPathGivesTheGameRoot)
{
    struct root_case {
        const char* elf;
        const char* root;
    };
    const root_case cases[] = {
        {"game/PS3_GAME/USRDIR/EBOOT.BIN", "game"},
        {"D:\\t\\X\\PS3_GAME\\USRDIR\\EBOOT.BIN", "D:/t/X"},
        {"EBOOT.elf", "."},
        {"USRDIR/EBOOT.elf", "."},
        {"a/USRDIR/EBOOT.elf", "."},
        {"/PS3_GAME/USRDIR/EBOOT.BIN", "/"},
    };
    for (const root_case& c : cases) {
        const ResolvedPaths p = resolved({c.elf});
        EXPECT_EQ(p.game_root, c.root) << c.elf;
        // Separators are converted for the root alone; the ELF path keeps its backslashes.
        EXPECT_EQ(p.elf, c.elf);
    }
    // Only a bare path counts, and the game folder from the option or the environment wins.
    EXPECT_EQ(resolved({"--elf", "game/PS3_GAME/USRDIR/EBOOT.BIN"}).game_root, "/b/game");
    // --game-dir and PS3_VFS_ROOT are explicit choices, so the folder derived from the path gives
    // way to them.
    EXPECT_EQ(resolved({"--game-dir=/g", "game/PS3_GAME/USRDIR/EBOOT.BIN"}).game_root, "/g");
    EnvGuard local{{"PS3_VFS_ROOT", "/vfs"}};
    EXPECT_EQ(resolved({"game/PS3_GAME/USRDIR/EBOOT.BIN"}).game_root, "/vfs");
}

// The variable is read more loosely than the option: "7abc" counts as 7 and "abc" as 0, while the
// parser refuses such text. --verbose=0 still beats a variable of 5, because "not given" is -1 and
// 0 is a real choice.
TEST_F(CliResolve, VerboseLevel)
{
    struct verbose_case {
        const char* env;  // null: unset
        std::vector<const char*> args;
        int32_t level;
    };
    const verbose_case cases[] = {
        {nullptr, {}, 0}, {"3", {}, 3},          {"7abc", {}, 7},           {"abc", {}, 0},
        {"", {}, 0},      {"5", {"--verbose=2"}, 2}, {"5", {"--verbose=0"}, 0},
    };
    for (const verbose_case& c : cases) {
        // A null value makes the guard unset the variable, which keeps the first row apart from
        // the one with an empty string.
        EnvGuard local{{"PS3_VERBOSE", c.env}};
        EXPECT_EQ(resolved(c.args).verbose, c.level) << (c.env ? c.env : "<unset>");
    }
}

// A name without separator or drive colon goes into the log folder, so "run.txt" becomes
// "/b/logs/run.txt". "C:run.txt" has a colon and is left alone. An empty value means no log file,
// not the log folder itself.
TEST_F(CliResolve, LogFileBareNameGoesInTheLogFolder)
{
    struct log_case {
        const char* arg;
        const char* file;
    };
    const log_case cases[] = {
        {"--log=run.txt", "/b/logs/run.txt"},
        {"--log=sub/run.txt", "sub/run.txt"},
        {"--log=sub\\run.txt", "sub/run.txt"},
        {"--log=/abs/run.txt", "/abs/run.txt"},
        {"--log=C:run.txt", "C:run.txt"},
        {"--log=", ""},
    };
    for (const log_case& c : cases)
        EXPECT_EQ(resolved({c.arg}).log_file, c.file) << c.arg;
}

TEST_F(CliResolve, PickTakesOptionThenNonEmptyVariableThenDefault)
{
    const host_switch* title = host_switch_find("PS3_TITLE");
    // Fatal, because the pointer is dereferenced in the lines below.
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(pick("opt", *title, "def"), "opt");
    EXPECT_EQ(pick("", *title, "def"), "def");
    // The variable is read at each call to pick, so changes between two calls take effect at once.
    env.set("PS3_TITLE", "");
    EXPECT_EQ(pick("", *title, "def"), "def");
    env.set("PS3_TITLE", "env");
    EXPECT_EQ(pick("", *title, "def"), "env");
}

TEST(CliExeDir, FolderOfTheExecutable)
{
    struct dir_case {
        std::string module;
        const char* argv0;
        std::string dir;
    };
    // The module path is used first, then argv[0], then ".". A file directly under a root keeps
    // the slash, giving "/" or "C:/". In the long rows "/z" adds two characters: 518 + 2 = 520 is
    // refused and falls back to argv[0], while 517 + 2 = 519 is taken.
    const dir_case cases[] = {
        {"/usr/lib/tovarin/TovarinRecomp", "ignored/argv0", "/usr/lib/tovarin"},
        {"/TovarinRecomp", nullptr, "/"},
        {"", "C:\\games\\run\\TovarinRecomp.exe", "C:/games/run"},
        {"", "C:\\TovarinRecomp.exe", "C:/"},
        {"", "bin/TovarinRecomp", "bin"},
        {"", "TovarinRecomp", "."},
        {"", "", "."},
        {"", nullptr, "."},
        // 520 characters or more count as no answer; 519 are still taken.
        {std::string(518, 'y') + "/z", "from/argv0", "from"},
        {std::string(518, 'y') + "/z", nullptr, "."},
        {std::string(517, 'y') + "/z", nullptr, std::string(517, 'y')},
    };
    for (const dir_case& c : cases) {
        EXPECT_EQ(cli_exe_dir_from(c.module, c.argv0), c.dir)
            << c.module.substr(0, 40) << " / " << (c.argv0 ? c.argv0 : "<null>");
    }
    // The real answer comes from the system, not from argv[0].
    EXPECT_EQ(cli_exe_dir("nowhere/x"), fs::read_symlink("/proc/self/exe").parent_path().generic_string());
}

// Runs `body` with the current directory deleted, so that relative paths
// cannot be made absolute; the previous directory is restored afterwards.
template <typename Body>
void with_deleted_cwd(Body body)
{
    const fs::path before = fs::current_path();
    // The process id keeps test processes running at the same time from using the same folder.
    const fs::path gone = fs::temp_directory_path() / ("cli_gone_" + std::to_string(host_process_id()));
    fs::create_directories(gone);
    // The process has to be inside the folder before it is removed. Linux allows removing an empty
    // current directory, and asking for the current path then fails.
    fs::current_path(gone);
    fs::remove(gone);
    body();
    // Reached when body returns normally. A fatal assertion inside a lambda body just returns from
    // the lambda, so the directory is still restored.
    fs::current_path(before);
}

// make_absolute rewrites its argument in place and reports success as a bool. An empty path counts
// as success and stays empty, so an unset option does not turn into the current directory; an
// absolute path passes through unchanged.
TEST(CliMakeAbsolute, AgainstTheCurrentDirectory)
{
    std::string empty;
    EXPECT_TRUE(make_absolute(empty));
    EXPECT_EQ(empty, "");

    std::string rel = "a/b.txt";
    ASSERT_TRUE(make_absolute(rel));
    EXPECT_EQ(rel, (fs::current_path() / "a/b.txt").generic_string());

    std::string abs = "/x/y";
    ASSERT_TRUE(make_absolute(abs));
    EXPECT_EQ(abs, "/x/y");

    // On failure the string keeps its old value and the reason goes to stderr. Only the start and
    // end of the message are compared, because the text between the brackets can vary by system.
    with_deleted_cwd([] {
        std::string p = "x";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(make_absolute(p));
        const std::string msg = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p, "x");
        EXPECT_EQ(msg.rfind("error: cannot resolve x (", 0), 0u) << msg;
        EXPECT_EQ(msg.substr(msg.size() - 2), ")\n");
    });
}

// The folder list is split at ';' and every entry is made absolute by itself. The source follows
// the usual order: --dev-flash, then a non-empty PS3_DEV_FLASH, then dev_flash under the build
// folder.
TEST_F(CliResolve, FirmwareFolderList)
{
    const std::string cwd = fs::current_path().generic_string();
    std::string out;

    ASSERT_TRUE(resolve_firmware(out, parsed({}), "/b"));
    EXPECT_EQ(out, "/b/dev_flash");

    // "C:/fw" has no leading slash, so on Linux it is relative and gets the current directory in
    // front. The empty entry between the two semicolons is kept as it is and not filled in.
    ASSERT_TRUE(resolve_firmware(out, parsed({"--dev-flash=C:/fw;;D:/fw2"}), "/b"));
    EXPECT_EQ(out, cwd + "/C:/fw;;" + cwd + "/D:/fw2");

    // A trailing semicolon, which means an empty last entry, survives as well.
    ASSERT_TRUE(resolve_firmware(out, parsed({"--dev-flash=/fw;"}), "/b"));
    EXPECT_EQ(out, "/fw;");

    env.set("PS3_DEV_FLASH", "fw");
    ASSERT_TRUE(resolve_firmware(out, parsed({}), "/b"));
    EXPECT_EQ(out, cwd + "/fw");
    ASSERT_TRUE(resolve_firmware(out, parsed({"--dev-flash=/opt"}), "/b"));
    EXPECT_EQ(out, "/opt");

    env.set("PS3_DEV_FLASH", "");
    ASSERT_TRUE(resolve_firmware(out, parsed({}), "/b"));
    EXPECT_EQ(out, "/b/dev_flash");

    // "/ok" needs no current directory, but "rel" does, and one entry that cannot be resolved
    // fails the whole list. The message names that entry and not the full list.
    with_deleted_cwd([&] {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(resolve_firmware(out, parsed({"--dev-flash=/ok;rel"}), "/b"));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("error: cannot resolve rel ("), std::string::npos);
    });
}

// Real folders under a temporary build folder.
class CliGameFiles : public CliResolve {
protected:
    void SetUp() override
    {
        // The base version must run too, or variables from the user's environment would steer the
        // lookup.
        CliResolve::SetUp();
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together give each running test its own folder.
        build = (fs::temp_directory_path() / ("cli_game_" + std::to_string(host_process_id()) + "_" + info->name()))
                    .generic_string();
        // Clears anything an interrupted earlier run with the same name may have left.
        fs::remove_all(build);
        fs::create_directories(build);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload reports a failed deletion through ec, so cleanup does not throw.
        fs::remove_all(build, ec);
    }

    // Creates a small file under the build folder along with its parent folders. The temporary
    // stream closes at the end of its statement, so the file is complete on return.
    void touch(const std::string& rel)
    {
        const fs::path p = fs::path(build) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }

    // Resolves as the launcher does, then looks for the files.
    std::string find(std::vector<const char*> args, ResolvedPaths& paths)
    {
        // The temporary build folder plays the executable's folder. cli_resolve fills paths first,
        // and find_game_files then works on the same object and may change game_root and elf. The
        // result is the path of PARAM.SFO, or empty when no matching pair of files is found.
        const CliOptions opt = parsed(std::move(args));
        cli_resolve(opt, build, paths);
        return find_game_files(opt, paths);
    }

    std::string build;
};

// Both layouts exist here, and the files directly in the game folder win over those under
// PS3_GAME.
TEST_F(CliGameFiles, GameFolderFirst)
{
    touch("game/PARAM.SFO");
    touch("game/USRDIR/EBOOT.elf");
    touch("game/PS3_GAME/PARAM.SFO");
    touch("game/PS3_GAME/USRDIR/EBOOT.elf");
    ResolvedPaths p;
    EXPECT_EQ(find({}, p), build + "/game/PARAM.SFO");
    EXPECT_EQ(p.game_root, build + "/game");
    EXPECT_EQ(p.elf, build + "/game/USRDIR/EBOOT.elf");
}

// The ELF path moves into PS3_GAME together with PARAM.SFO, but game_root remains the folder above
// it.
TEST_F(CliGameFiles, DiscLayoutUnderPs3Game)
{
    touch("game/PS3_GAME/PARAM.SFO");
    touch("game/PS3_GAME/USRDIR/EBOOT.elf");
    ResolvedPaths p;
    EXPECT_EQ(find({}, p), build + "/game/PS3_GAME/PARAM.SFO");
    EXPECT_EQ(p.game_root, build + "/game");  // the game root stays
    EXPECT_EQ(p.elf, build + "/game/PS3_GAME/USRDIR/EBOOT.elf");

    // A given ELF is the candidate instead of the disc's own.
    touch("other.elf");
    const std::string given = build + "/other.elf";
    ResolvedPaths q;
    EXPECT_EQ(find({"--elf", given.c_str()}, q), build + "/game/PS3_GAME/PARAM.SFO");
    EXPECT_EQ(q.elf, given);
    // The disc's own ELF still exists at this point, yet a given path that does not exist fails
    // the lookup and is not replaced.
    const std::string missing = build + "/missing.elf";
    EXPECT_EQ(find({"--elf", missing.c_str()}, q), "");
}

// The build folder itself is the last place tried, and when it matches it becomes the game root.
TEST_F(CliGameFiles, BuildFolderOnlyWhenNothingWasChosen)
{
    touch("PARAM.SFO");
    touch("USRDIR/EBOOT.elf");
    ResolvedPaths p;
    EXPECT_EQ(find({}, p), build + "/PARAM.SFO");
    EXPECT_EQ(p.game_root, build);
    EXPECT_EQ(p.elf, build + "/USRDIR/EBOOT.elf");

    // The files in the build folder are still there. Naming an ELF, a game folder or PS3_VFS_ROOT
    // rules that folder out, even when the named ELF is the very one inside it.
    const std::string elf = build + "/USRDIR/EBOOT.elf";
    const std::string game_dir = "--game-dir=" + build + "/game";
    EXPECT_EQ(find({"--elf", elf.c_str()}, p), "");
    EXPECT_EQ(find({game_dir.c_str()}, p), "");
    EnvGuard local{{"PS3_VFS_ROOT", (build + "/game").c_str()}};
    EXPECT_EQ(find({}, p), "");
}

// Both layouts have an ELF, but PARAM.SFO is a folder in each, so neither counts. The failed
// lookup leaves the ELF path as cli_resolve set it.
TEST_F(CliGameFiles, FoldersAreNotFiles)
{
    fs::create_directories(build + "/game/PARAM.SFO");
    touch("game/USRDIR/EBOOT.elf");
    fs::create_directories(build + "/game/PS3_GAME/PARAM.SFO");
    touch("game/PS3_GAME/USRDIR/EBOOT.elf");
    ResolvedPaths p;
    EXPECT_EQ(find({}, p), "");
    EXPECT_EQ(p.elf, build + "/game/USRDIR/EBOOT.elf");
}

// The shader cache folder is exported even when it is just the default. The other variables have
// to stay unset, which is not the same as being set to an empty string.
TEST_F(CliResolve, TuningExportsOnlyWhatWasGiven)
{
    ResolvedPaths p = resolved({});
    cli_apply_tuning(parsed({}), p);
    EXPECT_EQ(env_value("RSX_SHADER_CACHE"), "/b/shader_cache_d3d12");
    for (const char* name : kResolveVars) {
        if (std::string(name) != "RSX_SHADER_CACHE") {
            EXPECT_EQ(env_value(name), "<unset>") << name;
        }
    }
    for (const CliRsxOption& row : kRsxOptions)
        EXPECT_EQ(env_value(row.env), "<unset>") << row.env;
}

TEST_F(CliResolve, TuningExportsEveryGivenOption)
{
    std::vector<std::string> args = {
        "--rsx-shader-cache=0", "--mute",          "--aspect=fit",           "--audio-wav=o\\a.wav",
        "--tex-dump=d",         "--tex-replace=r", "--tex-replace-mb=512",   "--gcm-flip-wrap-wait=0",
        "--gcm-fifo-kick=1",    "--jc-parallel=0", "--pad-script-hold=12",
    };
    // Values alternate between 0 and 1, so rows 0 to 3 get 0, 1, 0, 1 and a mix-up of neighbours
    // shows. Row 13 gets its maximum of 2, and row 14 gets 99, which its wide range allows.
    for (int r = 0; r < kRsxOptionCount; ++r)
        args.push_back(std::string(kRsxOptions[r].option) + "=" + std::to_string(r == 13 ? 2 : r == 14 ? 99 : r % 2));
    // The pointers are collected after args is complete, because a growing vector can move its
    // strings and leave earlier c_str() pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    const CliOptions opt = parsed(argv);
    ResolvedPaths p;
    cli_resolve(opt, "/b", p);
    cli_apply_tuning(opt, p);

    // "0" is passed on as a word of its own and not turned into a folder path.
    EXPECT_EQ(env_value("RSX_SHADER_CACHE"), "0");
    EXPECT_EQ(env_value("PS3_MUTE"), "1");
    EXPECT_EQ(env_value("RSX_ASPECT"), "fit");
    // The option was given with a backslash, so the export comes from the resolved path and not
    // from the raw text.
    EXPECT_EQ(env_value("AUDIO_WAV"), "o/a.wav");
    EXPECT_EQ(env_value("TEX_DUMP"), "d");
    EXPECT_EQ(env_value("TEX_REPLACE"), "r");
    EXPECT_EQ(env_value("TEX_REPLACE_MB"), "512");
    // A given 0 is exported as well, because the unset value is -1.
    EXPECT_EQ(env_value("GCM_FLIP_WRAP_WAIT"), "0");
    EXPECT_EQ(env_value("GCM_FIFO_KICK"), "1");
    EXPECT_EQ(env_value("JC_PARALLEL"), "0");
    EXPECT_EQ(env_value("PAD_SCRIPT_HOLD"), "12");
    for (int r = 0; r < kRsxOptionCount; ++r)
        EXPECT_EQ(env_value(kRsxOptions[r].env), std::to_string(r == 13 ? 2 : r == 14 ? 99 : r % 2))
            << kRsxOptions[r].env;

    // Paths found in the environment are exported again as resolved.
    EnvGuard local{{"TEX_DUMP", "from\\env"}};
    // p still holds "d" from the first round, which the second cli_resolve has to replace.
    const CliOptions none = parsed({});
    cli_resolve(none, "/b", p);
    cli_apply_tuning(none, p);
    EXPECT_EQ(env_value("TEX_DUMP"), "from/env");
}

// The inner guard restores the value from before its first change, so after "a" and "b" the title
// is "outer" again. A variable that did not exist before is unset, not left empty.
TEST_F(CliResolve, EnvGuardRestoresWhatItTouched)
{
    env.set("PS3_TITLE", "outer");
    {
        EnvGuard inner{{"PS3_TITLE", nullptr}, {"PS3_HDD0_ROOT", "h"}};
        inner.set("PS3_TITLE", "a");
        inner.set("PS3_TITLE", "b");
        EXPECT_EQ(env_value("PS3_TITLE"), "b");
    }
    EXPECT_EQ(env_value("PS3_TITLE"), "outer");
    EXPECT_EQ(env_value("PS3_HDD0_ROOT"), "<unset>");
    EXPECT_EQ(cli_setenv("PS3_HDD1_ROOT", "x"), 0);  // the fixture's guard unsets it again
}

class CliTargetElf : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Spans several 64 KiB blocks and a partial one.
        bytes.resize(3 * 65536 + 1234);
        // i * 131 repeats every 256 bytes, which would make all full 64 KiB blocks equal. The
        // shift adds 65536 / 512 = 128 from one block to the next, so neighbouring blocks differ.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
        // This digest comes from the project's own hash function; the "abc" check below uses a
        // fixed digest that does not depend on it.
        host_sha256(bytes.data(), bytes.size(), digest);
    }
    std::vector<uint8_t> bytes;
    uint8_t digest[32];
};

TEST_F(CliTargetElf, SizeThenDigest)
{
    // The arguments are data, actual size, expected size and expected digest. A null pointer is
    // refused even when the sizes agree, and a size off by one in either direction fails although
    // the digest passed in is the right one.
    EXPECT_TRUE(matches_target_elf(bytes.data(), bytes.size(), bytes.size(), digest));
    EXPECT_FALSE(matches_target_elf(nullptr, bytes.size(), bytes.size(), digest));
    EXPECT_FALSE(matches_target_elf(bytes.data(), bytes.size() - 1, bytes.size(), digest));
    EXPECT_FALSE(matches_target_elf(bytes.data(), bytes.size(), bytes.size() + 1, digest));
    // Flips one bit in the first byte, in the first byte of the second block and in the last byte,
    // which lies in the partial block. Each must change the result, so no part of the buffer may
    // be skipped.
    for (size_t at : {size_t{0}, size_t{65536}, bytes.size() - 1}) {
        std::vector<uint8_t> altered = bytes;
        altered[at] ^= 0x01;
        EXPECT_FALSE(matches_target_elf(altered.data(), altered.size(), altered.size(), digest)) << at;
    }

    // The published digest of "abc".
    const uint8_t abc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                             0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                             0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    // The size of 3 leaves out the string's terminating zero, which is not part of the hashed
    // text.
    EXPECT_TRUE(matches_target_elf(reinterpret_cast<const uint8_t*>("abc"), 3, 3, abc));
}

// The build's supported ELF is the sample title's, written next to the launcher.
TEST_F(CliTargetElf, SampleTitleIsTheSupportedBuild)
{
    // The sample title has to be built before this test runs. Binary mode keeps the bytes exact,
    // as both size and digest depend on them.
    std::ifstream in(TOVARIN_BIN_DIR "/game/USRDIR/EBOOT.elf", std::ios::binary);
    ASSERT_TRUE(in) << "sample title not built";
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without the last two arguments the data is compared with the size and digest of the build's
    // supported ELF, so a changed sample title must come with matching values.
    EXPECT_TRUE(matches_target_elf(elf.data(), elf.size()));
    EXPECT_FALSE(matches_target_elf(bytes.data(), bytes.size()));
}

}  // namespace
