/*
 * Tests the two renames on real files in a temporary folder: one refuses a target that exists, the
 * other takes its place. Each check looks at the result, at errno after a failure, and at the
 * contents on both sides, so a refused rename is also shown to have changed nothing.
 */
#include "runtime/host/host_rename.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path)
{
    // A missing file reads as an empty string, which the last check of the replacing test relies
    // on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HostRename, MovesToAFreeNameAndNeverReplacesATarget)
{
    TempDir tmp;
    const std::string a = tmp.path() + "/a", b = tmp.path() + "/b", c = tmp.path() + "/c";
    write_file(a, "first");
    write_file(c, "kept");

    EXPECT_TRUE(host_rename_noreplace(a.c_str(), b.c_str()));
    EXPECT_EQ(read_file(b), "first");

    // Cleared so that the value checked below must come from this call.
    errno = 0;
    EXPECT_FALSE(host_rename_noreplace(b.c_str(), c.c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(b), "first");
    EXPECT_EQ(read_file(c), "kept");

    errno = 0;
    // a was moved to b above, so here the source is missing while the target name is free.
    EXPECT_FALSE(host_rename_noreplace(a.c_str(), (tmp.path() + "/d").c_str()));
    EXPECT_EQ(errno, ENOENT);
}

TEST(HostRename, ReplacingRenameTakesTheTargetsPlace)
{
    TempDir tmp;
    const std::string a = tmp.path() + "/a", b = tmp.path() + "/b", c = tmp.path() + "/c";
    write_file(a, "new");
    write_file(b, "old");

    EXPECT_TRUE(host_rename_replace(a.c_str(), b.c_str()));
    EXPECT_EQ(read_file(b), "new");
    errno = 0;
    EXPECT_FALSE(host_rename_replace(a.c_str(), c.c_str()));
    EXPECT_EQ(errno, ENOENT);

    // The target may also be absent: c does not exist yet, and the rename simply moves b there.
    EXPECT_TRUE(host_rename_replace(b.c_str(), c.c_str()));
    EXPECT_EQ(read_file(c), "new");
    EXPECT_EQ(read_file(b), "");
}

} // namespace
