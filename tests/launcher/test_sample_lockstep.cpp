// The sample title under SPU lockstep with a quantum of one hop: the SPU threads
// take turns, which changes no SPU semantics, so the SPU scenes print the
// golden run's lines. The same run watches a quadword of the DMA scenario's
// local-store buffer (one launch for both: the watch changes nothing either),
// whose store of the transformed words prints a "WR" line.
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The SPU scenes' lines of a run's standard output, in their order.
std::string spu_lines(const std::string& out)
{
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[sample] spu", 0) == 0 || line.rfind("[sample] raw spu", 0) == 0)
            kept += line + "\n";
    return kept;
}

TEST(SampleLockstep, TheSpuScenesPrintTheGoldenLinesInLockstepAndAWatchedStore)
{
    TempDir tmp;
    const std::string build = tmp.path() + "/build";
    fs::create_directories(build + "/game");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/game", build + "/game", fs::copy_options::recursive);
    subprocess_options opt;
    opt.set_env = {{"SDL_AUDIODRIVER", "dummy"}, {"PS3_LANG", "fr"}, {"TZ", "UTC"}, {"SPU_LOCKSTEP", "1"},
                   {"SPU_LOCKSTEP_QUANTUM", "1"}, {"SPU_LS_WATCH", "0x4010"}};
    subprocess_result r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", build}, opt);
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_NE(r.err.find("[lockstep] ARMED quantum=1 (SPU_LOCKSTEP=1; unset to disable)\n"), std::string::npos)
        << r.err;
    const std::string golden =
        spu_lines(read_file(std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_run.txt"));
    ASSERT_NE(golden, "");
    EXPECT_EQ(spu_lines(r.out), golden);
    // Words 4 to 7 of the source hold 4 to 7; the scenario adds 1 to each.
    const size_t wr = r.err.find("[spu-watch WR 0x04010 pc=0x");
    ASSERT_NE(wr, std::string::npos) << r.err;
    const size_t end = r.err.find('\n', wr);
    EXPECT_EQ(r.err.substr(end - 37, 37), "] 00000005 00000006 00000007 00000008") << r.err.substr(wr, end - wr);
}

}   // namespace
