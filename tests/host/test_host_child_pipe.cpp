#include "runtime/host/host_child_pipe.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HostChildPipe, TheChildReadsEveryByteAndEndsAtTheClose)
{
    TempDir tmp;
    const std::string out = tmp.path() + "/out";
    const char* argv[] = {"sh", "-c", "cat > \"$0\"; exit 3", out.c_str(), nullptr};
    host_child_pipe* c = host_child_pipe_start(argv);
    ASSERT_NE(c, nullptr);
    EXPECT_GT(host_child_pipe_pid(c), 0);
    // Larger than a pipe's buffer, so the writes wait for the reader.
    std::vector<unsigned char> data(300000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    EXPECT_TRUE(host_child_pipe_write(c, data.data(), data.size()));
    EXPECT_FALSE(host_child_pipe_broken(c));
    EXPECT_EQ(host_child_pipe_close(c), 3);
    EXPECT_EQ(read_file(out), std::string(data.begin(), data.end()));
}

TEST(HostChildPipe, AnArgumentReachesTheChildAsItIsWithoutAShell)
{
    TempDir tmp;
    const std::string out = tmp.path() + "/out";
    const std::string odd = tmp.path() + "/it's \"a\" $(touch gotcha); name.mp4";
    const char* argv[] = {"sh", "-c", "printf '%s' \"$0\" > \"$1\"", odd.c_str(), out.c_str(), nullptr};
    host_child_pipe* c = host_child_pipe_start(argv);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(host_child_pipe_close(c), 0);
    EXPECT_EQ(read_file(out), odd);
}

TEST(HostChildPipe, AChildThatStopsReadingEndsTheWritesWithoutASignal)
{
    const char* argv[] = {"sh", "-c", "head -c 10 > /dev/null", nullptr};
    host_child_pipe* c = host_child_pipe_start(argv);
    ASSERT_NE(c, nullptr);
    // Without the held-back signal the first write after the child's exit would
    // end this test binary.
    std::vector<unsigned char> chunk(65536, 0x5A);
    bool ok = true;
    for (int i = 0; i < 1000 && ok; ++i)
        ok = host_child_pipe_write(c, chunk.data(), chunk.size());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(host_child_pipe_broken(c));
    EXPECT_FALSE(host_child_pipe_write(c, chunk.data(), 1));
    EXPECT_EQ(host_child_pipe_close(c), 0);
}

TEST(HostChildPipe, AMissingProgramIsNotStarted)
{
    const char* argv[] = {"tovarin-no-such-program-here", nullptr};
    errno = 0;
    EXPECT_EQ(host_child_pipe_start(argv), nullptr);
    EXPECT_EQ(errno, ENOENT);
    const char* empty[] = {nullptr};
    EXPECT_EQ(host_child_pipe_start(empty), nullptr);
    EXPECT_EQ(host_child_pipe_close(nullptr), -1);
}

TEST(HostChildPipe, ASecondChildDoesNotHoldTheFirstOnesInputOpen)
{
    // Were the first pipe's write end inherited by the second child, the
    // first child would never see the end of its input and its close would
    // wait for ever.
    const char* argv[] = {"cat", nullptr};
    host_child_pipe* a = host_child_pipe_start(argv);
    host_child_pipe* b = host_child_pipe_start(argv);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(host_child_pipe_close(a), 0);
    EXPECT_EQ(host_child_pipe_close(b), 0);
}

}  // namespace
