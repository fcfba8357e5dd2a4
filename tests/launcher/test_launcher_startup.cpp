// The launcher's start-up sequence, run as a child process: exit codes and the
// exact messages of each failure, and the road to the last built step.
#include "samples/sample_title.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/sfo_builder.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the built launcher as a child process for each case and judges it by its exit code, its two
// output streams and the files it leaves behind. The tests expect 2 for a bad command line, 1 for
// game files or paths that are refused, and the sample's own exit code when the game ran. Tests
// that need game files use a fixture that copies the sample into a temporary build folder, so each
// may damage its copy. Every start goes through one helper that removes environment variables
// which could change the result.
const std::string kLauncher = std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp";
// Only the source of the copies; tests change the copy in their own folder and never this one.
const std::string kSampleGame = std::string(TOVARIN_BIN_DIR) + "/game";

// Variables a developer's shell may carry that would steer resolution.
const std::vector<std::string> kSteering = {
    "PS3_VFS_ROOT",     "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_GAMEDATA_ROOT",
    "PS3_DEV_FLASH",    "PS3_TITLE",     "RSX_SHADER_CACHE", "TEX_DUMP",       "TEX_REPLACE",
    "PS3_VERBOSE",      "RT_EXIT_TRACE_FILE",
};

// Callers pass only the options. Both parameters are taken by value because the function adds to
// them.
subprocess_result launch(std::vector<std::string> args, subprocess_options opt = {})
{
    args.insert(args.begin(), kLauncher);
    // Names are appended, so a caller's own unset_env entries stay in force.
    for (const std::string& v : kSteering)
        opt.unset_env.push_back(v);
    return run_subprocess(args, opt);
}

// A file that cannot be opened gives an empty string, not an error, so callers must not take an
// empty result as proof of an empty file.
std::string read_file(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A build folder holding a copy of the sample game, with optional changes.
class LauncherStartup : public ::testing::Test {
protected:
    // The target folder exists before the copy, so the contents of the sample land directly in it.
    // GoogleTest makes a new fixture for each test, so changes do not carry over.
    void SetUp() override
    {
        build = tmp.path() + "/build";
        game = build + "/game";
        fs::create_directories(game);
        fs::copy(kSampleGame, game, fs::copy_options::recursive);
    }
    // Built from game at each call, so valid only once SetUp has run.
    std::string elf() const { return game + "/USRDIR/EBOOT.elf"; }
    std::string sfo() const { return game + "/PARAM.SFO"; }

    TempDir tmp;
    std::string build, game;
};

// No build folder is passed, and the code is 2 rather than 1: the command line is refused before
// game files matter. Comparing the whole of both streams also rules out any extra output.
TEST(LauncherCommandLine, ErrorsExitTwoWithTheParserMessage)
{
    struct bad_case {
        std::vector<std::string> args;
        std::string message;
    };
    const bad_case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--width=159"}, "bad value '159' for --width"},
        {{"--hdd0"}, "missing value for --hdd0"},
        {{"a.elf", "b.elf"}, "more than one ELF path: b.elf"},
        {{"--fullscreen", "--windowed"}, "--fullscreen and --windowed cannot be used together"},
    };
    for (const bad_case& c : cases) {
        subprocess_result r = launch(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_EQ(r.err, "error: " + c.message + "\nRun with --help for the option list.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(LauncherCommandLine, HelpWinsOverVersionAndMatchesTheGoldenText)
{
    const std::string golden = read_file(std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/help.txt");
    // A missing golden file would read as empty and then match a launcher that prints nothing.
    ASSERT_FALSE(golden.empty());
    // In the second list --version comes first, so the result cannot depend on the order of the
    // options.
    for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"--version", "--help"}}) {
        subprocess_result r = launch(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, golden);
        EXPECT_EQ(r.err, "");
    }
    subprocess_result v = launch({"--version"});
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(v.out, "tovarin-port 0.1 (corvane 0.19.0)\n");
}

TEST_F(LauncherStartup, MissingGameFilesExitOneAtOnceFromAnExistingConsole)
{
    // Only the game folder goes; the build folder stays, so the launcher can still work out the
    // default location that the message names.
    fs::remove_all(game);
    subprocess_result r = launch({"--build-dir", build});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Game files not found.\nPut PARAM.SFO and USRDIR/EBOOT.elf for this build's game profile in:\n  " +
                         game + "\nUse --game-dir or --elf to select another location.\nELF path checked: " + game +
                         "/USRDIR/EBOOT.elf\n");
}

TEST_F(LauncherStartup, ElfOfAnotherSizeOrDigestIsRefused)
{
    // Read once before the loop, so the second variant starts from the good bytes and not from the
    // first variant's flipped bit.
    std::string original = read_file(elf());
    for (int variant = 0; variant < 2; ++variant) {
        std::string bytes = original;
        if (variant == 0)
            bytes[bytes.size() / 2] ^= 0x01;   // same size, other digest
        else
            bytes += '\0';                      // other size
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the launcher starts.
        std::ofstream(elf(), std::ios::binary | std::ios::trunc) << bytes;
        subprocess_result r = launch({"--build-dir", build});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Unsupported or unreadable EBOOT.elf at " + elf() +
                             ". Use the decrypted official 1.03 ELF for this build.\n");
    }
}

TEST_F(LauncherStartup, TitleIdIsRequiredAndComparedExactly)
{
    struct sfo_case {
        const char* title_id;   // null: no TITLE_ID entry
        std::string message;
    };
    // A missing and an empty ID both count as unreadable. The lower-case form of the right ID is
    // refused like a foreign one, which shows that case matters.
    const sfo_case cases[] = {
        {nullptr, "Game files are incomplete: could not read TITLE_ID from " + sfo() + ".\n"},
        {"", "Game files are incomplete: could not read TITLE_ID from " + sfo() + ".\n"},
        {"npwz37012", "Unsupported title ID in " + sfo() + ". Use the US NPWZ37012 game files.\n"},
        {"BLES00000", "Unsupported title ID in " + sfo() + ". Use the US NPWZ37012 game files.\n"},
    };
    for (const sfo_case& c : cases) {
        SfoBuilder b;
        b.text("CATEGORY", "HG").text("TITLE", "Other");
        // A null leaves the entry out, while "" still writes one with no text.
        if (c.title_id)
            b.text("TITLE_ID", c.title_id);
        ASSERT_TRUE(b.write(sfo()));
        subprocess_result r = launch({"--build-dir", build});
        EXPECT_EQ(r.exit_code, 1) << (c.title_id ? c.title_id : "(none)");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(LauncherStartup, SampleGameBootsAndCreatesItsFolders)
{
    subprocess_result r = launch({"--build-dir", build, "--verbose", "2"});
    EXPECT_EQ(r.exit_code, kSampleExitCode) << r.err;
    EXPECT_NE(r.out.find("[boot] Verbose runtime logging enabled (PS3_VERBOSE=2)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("=== corvane game runner ===\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[sysPrxForUser] sys_process_exit(code=7)\n"), std::string::npos) << r.out;
    // SetUp makes only the game folder, so each of these must come from this run.
    for (const char* dir : {"hdd0", "hdd1", "savedata", "logs", "cache/profile/AppData/Local",
                            "cache/profile/AppData/LocalLow", "cache/profile/AppData/Roaming", "cache/profile/Temp"})
        EXPECT_TRUE(fs::is_directory(build + "/" + dir)) << dir;
    // The default shader cache is not made at start-up: only the compiles of the
    // sample's draw put their shaders there.
    if (fs::exists(build + "/shader_cache_d3d12")) {
        EXPECT_FALSE(fs::is_empty(build + "/shader_cache_d3d12")) << "made before anything was compiled";
        for (const auto& e : fs::directory_iterator(build + "/shader_cache_d3d12"))
            EXPECT_TRUE(e.is_regular_file() && e.path().extension() == ".dxbc") << e.path();
    }
}

TEST_F(LauncherStartup, BareLogNameGoesToTheLogFolder)
{
    // Without game files the launcher stops early with a known message. That message must then be
    // in the log, with nothing on the error stream.
    fs::remove_all(game);
    subprocess_result r = launch({"--build-dir", build, "--log=run.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
    std::string log = read_file(build + "/logs/run.txt");
    // Searching backwards from position 0 is a test for the beginning of the text. A log that was
    // never made reads as empty and fails here.
    EXPECT_EQ(log.rfind("Game files not found.\n", 0), 0u) << log;
}

TEST_F(LauncherStartup, ShaderCacheOptionCreatesItsFolderUnlessZero)
{
    subprocess_result zero = launch({"--build-dir", build, "--rsx-shader-cache", "0"});
    EXPECT_EQ(zero.exit_code, kSampleExitCode);
    // The 0 must not be taken as a folder name inside the build folder.
    EXPECT_FALSE(fs::exists(build + "/0"));

    // Neither sc nor nested exists yet, so parent folders have to be made too.
    subprocess_result made = launch({"--build-dir", build, "--rsx-shader-cache", build + "/sc/nested"});
    EXPECT_EQ(made.exit_code, kSampleExitCode);
    EXPECT_TRUE(fs::is_directory(build + "/sc/nested"));

    // The last name alone has 260 characters, so the path is too long however short the temporary
    // folder's path is.
    subprocess_result longp = launch({"--build-dir", build, "--rsx-shader-cache", build + "/" + std::string(260, 'x')});
    EXPECT_EQ(longp.exit_code, 1);
    EXPECT_EQ(longp.err, "error: D3D12 shader cache path must be shorter than 260 bytes.\n");
}

TEST_F(LauncherStartup, AudioWavMustNameAFile)
{
    fs::create_directories(build + "/wavdir");
    subprocess_result r = launch({"--build-dir", build, "--audio-wav", build + "/wavdir"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: audio WAV destination must name a file: " + build + "/wavdir\n");

    // The out folder does not exist beforehand. Only its creation is checked, not the WAV file
    // itself.
    subprocess_result ok = launch({"--build-dir", build, "--audio-wav", build + "/out/mix.wav"});
    EXPECT_EQ(ok.exit_code, kSampleExitCode);
    EXPECT_TRUE(fs::is_directory(build + "/out"));
    EXPECT_NE(ok.out.find("=== corvane game runner ==="), std::string::npos);
}

} // namespace
