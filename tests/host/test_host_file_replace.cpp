// Replacing a file through a temporary file: the new contents as asked (old
// bytes kept or not, a gap of zeros), and a failed replace that leaves the old
// file and no temporary file.
#include "runtime/host/host_file_replace.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path)
{
    return log_capture_read_file(path);
}

TEST(HostFileReplace, WritesTheNewContentsAsAsked)
{
    TempDir tmp;
    const std::string f = tmp.path() + "/f", t = tmp.path() + "/f.tmp";
    struct replace_case {
        const char* old;   // null: no old file
        uint64_t offset;
        const char* data;
        bool keep_old;
        std::string want;
    };
    for (const replace_case& c : {
             replace_case{"0123456789", 0, "ab", false, "ab"},
             replace_case{"0123456789", 2, "ab", true, "01ab456789"},
             replace_case{"0123456789", 8, "abcd", true, "01234567abcd"},
             replace_case{"01", 4, "ab", true, std::string("01\0\0ab", 6)},
             replace_case{nullptr, 3, "ab", true, std::string("\0\0\0ab", 5)},
             replace_case{nullptr, 0, "", false, ""},
         }) {
        std::filesystem::remove(f);
        if (c.old)
            write_file(f, c.old);
        ASSERT_TRUE(host_file_write_replace(f.c_str(), t.c_str(), c.offset, c.data, std::strlen(c.data), c.keep_old));
        EXPECT_EQ(read_file(f), c.want) << (c.old ? c.old : "(none)") << " at " << c.offset;
        EXPECT_FALSE(std::filesystem::exists(t));
    }
}

TEST(HostFileReplace, AFailedReplaceLeavesTheOldFile)
{
    TempDir tmp;
    const std::string f = tmp.path() + "/f";
    write_file(f, "old");
    // The temporary file cannot be made: its folder is missing.
    const std::string bad_tmp = tmp.path() + "/no/such/folder/f.tmp";
    EXPECT_FALSE(host_file_write_replace(f.c_str(), bad_tmp.c_str(), 0, "new", 3, false));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read_file(f), "old");
    // The target is a folder: the rename fails and the temporary file goes.
    const std::string d = tmp.path() + "/d", t = tmp.path() + "/d.tmp";
    std::filesystem::create_directories(d + "/inside");
    EXPECT_FALSE(host_file_write_replace(d.c_str(), t.c_str(), 0, "new", 3, false));
    EXPECT_FALSE(std::filesystem::exists(t));
    EXPECT_TRUE(std::filesystem::is_directory(d + "/inside"));
}

} // namespace
