// The README's run command on the sample title: the launcher boots the sample's
// entry, which writes a console line, calls firmware imports and ends the
// process with sys_process_exit(7); standard output matches the golden text
// (with the build folder written as <build>).
#include "samples/sample_title.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

TEST(SampleRun, BootsTheEntryAndMatchesTheGoldenOutput)
{
    TempDir tmp;
    const std::string build = tmp.path() + "/build";
    fs::create_directories(build + "/game");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/game", build + "/game", fs::copy_options::recursive);

    subprocess_options opt;
    for (const char* v : {"PS3_VFS_ROOT", "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_GAMEDATA_ROOT",
                          "PS3_DEV_FLASH", "PS3_TITLE", "PS3_VERBOSE", "PS3_ARGV", "PS3_BOOT_PATH", "RT_EXIT_TRACE"})
        opt.unset_env.push_back(v);
    subprocess_result r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", build}, opt);
    EXPECT_EQ(r.exit_code, kSampleExitCode) << r.err;
    const std::string golden = read_file(std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_run.txt");
    EXPECT_EQ(replace_all(r.out, build, "<build>"), golden);
    EXPECT_NE(r.err.find("[ppu] loaded 2 PT_LOAD segments, entry OPD 0x00020000\n"), std::string::npos) << r.err;
    // The exit trace's last line: sys_process_exit's road ends with the code.
    const std::string detach = "process detach (ExitProcess path) exit code=7 (0x7)\n";
    ASSERT_GE(r.err.size(), detach.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - detach.size()), detach) << r.err;
}

} // namespace
