// Host files: the open flags, transfers and positions, sizes, status, removal
// and free space, over a temporary folder.
#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_file_probe.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives each test its own temporary folder. put and get go through the standard streams, so what
// host_file writes is checked by other means than host_file itself.
class HostFile : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running with paths built on an empty folder
    // name.
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
    std::string at(const char* name) const { return tmp_.path() + "/" + name; }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file when put returns.
    void put(const char* name, const std::string& text) const { std::ofstream(at(name), std::ios::binary) << text; }
    std::string get(const char* name) const
    {
        std::ifstream in(at(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    TempDir tmp_;
};

TEST_F(HostFile, OpenFlagsDecideAccessCreationAndTruncation)
{
    struct {
        const char* what;
        uint32_t flags;
        bool exists_before;
        bool opens;
        const char* after_write_of_xy;   // file content after writing "xy" (null: the write must fail)
    } const cases[] = {
        {"read-only", HOST_FILE_READ, true, true, nullptr},
        {"read-only of a missing file", HOST_FILE_READ, false, false, nullptr},
        {"write keeps the rest", HOST_FILE_WRITE, true, true, "xyCDEF"},
        {"write does not create", HOST_FILE_WRITE, false, false, nullptr},
        {"create", HOST_FILE_WRITE | HOST_FILE_CREATE, false, true, "xy"},
        {"exclusive on an existing file", HOST_FILE_WRITE | HOST_FILE_CREATE | HOST_FILE_EXCLUSIVE, true, false,
         nullptr},
        {"truncate", HOST_FILE_WRITE | HOST_FILE_TRUNCATE, true, true, "xy"},
        {"append", HOST_FILE_WRITE | HOST_FILE_APPEND, true, true, "ABCDEFxy"},
        {"read-write", HOST_FILE_READ | HOST_FILE_WRITE, true, true, "xyCDEF"},
    };
    for (const auto& c : cases) {
        // Each case starts without the previous case's file. The result is ignored because there
        // may be nothing to remove.
        host_file_remove(at("f").c_str());
        if (c.exists_before)
            put("f", "ABCDEF");
        // Cleared first, so a value other than 0 after a refused open was set by this case.
        errno = 0;
        host_file* f = host_file_open(at("f").c_str(), c.flags);
        EXPECT_EQ(f != nullptr, c.opens) << c.what;
        if (!f) {
            EXPECT_NE(errno, 0) << c.what;
            continue;
        }
        const size_t wrote = host_file_write(f, "xy", 2);
        // The close must succeed where the write had to; after the write on a read-only file
        // either result is accepted.
        EXPECT_TRUE(host_file_close(f) || !c.after_write_of_xy) << c.what;
        if (c.after_write_of_xy) {
            EXPECT_EQ(wrote, 2u) << c.what;
            // Writing "xy" over ABCDEF gives xyCDEF without truncation and ABCDEFxy when
            // appending.
            EXPECT_EQ(get("f"), c.after_write_of_xy) << c.what;
        } else {
            // Reached by the read-only case on an existing file: the attempted write must have
            // left the content alone.
            EXPECT_EQ(get("f"), "ABCDEF") << c.what;
        }
    }
    // The table asks for just some error number; this checks that an exclusive create on an
    // existing file gives EEXIST.
    put("e", "1");
    errno = 0;
    EXPECT_EQ(host_file_open(at("e").c_str(), HOST_FILE_WRITE | HOST_FILE_CREATE | HOST_FILE_EXCLUSIVE), nullptr);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(HostFile, TransfersPositionsAndEndOfFile)
{
    host_file* f = host_file_open_mode(at("t").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(host_file_write(f, "0123456789", 10), 10u);
    EXPECT_EQ(host_file_tell(f), 10);
    // Four back from the end of ten bytes is position 6, so the read below gets "6789".
    ASSERT_TRUE(host_file_seek(f, -4, HOST_SEEK_END));
    // Zero-filled, so the four bytes read are followed by a terminator and can be compared as a
    // string.
    char buf[16] = {};
    // Asks for 16 bytes and gets the 4 that are left. Such a short read sets the end-of-file mark
    // but not the error mark.
    EXPECT_EQ(host_file_read(f, buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "6789");
    EXPECT_TRUE(host_file_eof(f));
    EXPECT_FALSE(host_file_error(f));
    host_file_clear_error(f);
    EXPECT_FALSE(host_file_eof(f));
    ASSERT_TRUE(host_file_seek(f, 2, HOST_SEEK_SET));
    ASSERT_TRUE(host_file_seek(f, 3, HOST_SEEK_CUR));
    EXPECT_EQ(host_file_tell(f), 5);
    // A seek to before the start is refused and leaves the position at 5.
    EXPECT_FALSE(host_file_seek(f, -1, HOST_SEEK_SET));
    EXPECT_EQ(host_file_tell(f), 5);
    // Beyond 4 GiB: positions are 64-bit.
    ASSERT_TRUE(host_file_seek(f, int64_t{5} << 30, HOST_SEEK_SET));
    EXPECT_EQ(host_file_tell(f), int64_t{5} << 30);
    host_file_lock(f);
    host_file_lock(f);   // recursive
    host_file_unlock(f);
    host_file_unlock(f);
    EXPECT_TRUE(host_file_close(f));
    EXPECT_TRUE(host_file_close(nullptr));
}

TEST_F(HostFile, SizesStatusAndRemoval)
{
    host_file* f = host_file_open_mode(at("s").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    host_file_write(f, "abcdef", 6);
    host_file_info info{};
    // Passes buffered bytes on to the system first, so the status below can report all six.
    ASSERT_TRUE(host_file_flush(f));
    ASSERT_TRUE(host_file_stat_open(f, &info));
    EXPECT_EQ(info.size, 6u);
    EXPECT_FALSE(info.is_dir);
    EXPECT_TRUE(host_file_sync(f));
    EXPECT_TRUE(host_file_truncate(f, 2));
    // 2^63 is one more than a signed 64-bit offset can hold. The refusal leaves the file at two
    // bytes, as the "ab" below shows.
    EXPECT_FALSE(host_file_truncate(f, uint64_t{1} << 63));
    EXPECT_TRUE(host_file_close(f));
    EXPECT_EQ(get("s"), "ab");

    // The length may also grow: the file goes from two bytes to five.
    EXPECT_TRUE(host_file_truncate_path(at("s").c_str(), 5));
    ASSERT_TRUE(host_file_stat(at("s").c_str(), &info));
    EXPECT_EQ(info.size, 5u);
    EXPECT_NE(info.mtime, 0);
    // Octal 0400 is the owner's read permission.
    EXPECT_NE(info.permissions & 0400, 0u);
    errno = 0;
    EXPECT_FALSE(host_file_truncate_path(at("missing").c_str(), 0));
    EXPECT_EQ(errno, ENOENT);

    ASSERT_TRUE(host_dir_make(at("d").c_str()));
    ASSERT_TRUE(host_file_stat(at("d").c_str(), &info));
    EXPECT_TRUE(info.is_dir);
    EXPECT_FALSE(host_dir_make(at("d").c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(host_file_remove(at("d").c_str()));   // a folder is not a file
    EXPECT_TRUE(host_dir_remove(at("d").c_str()));
    EXPECT_FALSE(host_file_stat(at("d").c_str(), &info));

    EXPECT_TRUE(host_file_remove(at("s").c_str()));
    EXPECT_FALSE(host_file_remove(at("s").c_str()));
    EXPECT_EQ(errno, ENOENT);

    uint64_t free_bytes = 0;
    EXPECT_TRUE(host_file_space(tmp_.path().c_str(), &free_bytes));
    EXPECT_GT(free_bytes, 0u);
    EXPECT_FALSE(host_file_space(at("missing").c_str(), &free_bytes));
}

// Kept outside the test because the observer is a lambda without captures and could not reach a
// local vector.
std::vector<std::string> s_synced;

// A folder is flushed only as a folder: a file or a missing path is refused
// with its host error, and tests see what was flushed.
TEST_F(HostFile, FoldersAreFlushedToTheDevice)
{
    // Emptied first, so a repeated run in the same process does not start with old paths.
    s_synced.clear();
    host_file_sync_dir_observe_for_tests([](const char* path) { s_synced.push_back(path); });
    ASSERT_TRUE(host_dir_make(at("d").c_str()));
    put("d/f", "x");
    EXPECT_TRUE(host_file_sync_dir(at("d").c_str()));
    EXPECT_TRUE(host_file_sync_dir(tmp_.path().c_str()));
    errno = 0;
    EXPECT_FALSE(host_file_sync_dir(at("missing").c_str()));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(host_file_sync_dir(at("d/f").c_str()));
    EXPECT_EQ(errno, ENOTDIR);
    // Removes the observer, so the next flush succeeds without being recorded and later tests are
    // not observed.
    host_file_sync_dir_observe_for_tests(nullptr);
    EXPECT_TRUE(host_file_sync_dir(at("d").c_str()));
    // Holds the two successful flushes in call order; the refused paths are absent.
    EXPECT_EQ(s_synced, (std::vector<std::string>{at("d"), tmp_.path()}));
}

} // namespace
