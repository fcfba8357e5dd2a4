/*
 * Runs folder listing, parent-folder creation and the path queries against a fresh temporary
 * folder. The list() helper opens a folder, takes entries until host_dir_next answers false and
 * closes the handle, so a test compares plain vectors. A folder that cannot be opened gives an
 * empty vector, which the size check then catches.
 */
#include "runtime/host/host_dir.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void touch(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fclose(f);
}

struct listed {
    std::string name;
    int32_t is_dir;
};

std::vector<listed> list(const std::string& path)
{
    std::vector<listed> out;
    host_dir* d = host_dir_open(path.c_str());
    if (!d)
        return out;
    host_dir_entry e;
    // The one entry is refilled on each turn, so its name is copied into a std::string before the
    // next call.
    while (host_dir_next(d, &e))
        out.push_back({e.name, e.is_dir});
    host_dir_close(d);
    return out;
}

TEST(HostDir, ListsEveryEntrySortedByNameWithFolderFlags)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    // Created in an order unlike the sorted one.
    touch(tmp.path() + "/zeta.bin");
    ASSERT_EQ(mkdir((tmp.path() + "/Beta").c_str(), 0755), 0);
    touch(tmp.path() + "/alpha.txt");
    touch(tmp.path() + "/_under");
    ASSERT_EQ(mkdir((tmp.path() + "/real").c_str(), 0755), 0);
    // The target is relative to the link's own folder. The listing is expected to flag the link as
    // a folder, so the flag describes what the link points to.
    ASSERT_EQ(symlink("real", (tmp.path() + "/link").c_str()), 0);

    // The order is by byte value, not alphabetical without case: '.' is 0x2E, 'B' 0x42, '_' 0x5F
    // and 'a' 0x61.
    const std::vector<listed> expect = {
        {".", 1}, {"..", 1}, {"Beta", 1}, {"_under", 0}, {"alpha.txt", 0}, {"link", 1}, {"real", 1}, {"zeta.bin", 0},
    };
    const std::vector<listed> got = list(tmp.path());
    // Fatal on a mismatch, because the loop below indexes both vectors by the same count.
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(got[i].name, expect[i].name) << i;
        EXPECT_EQ(got[i].is_dir, expect[i].is_dir) << expect[i].name;
    }
}

TEST(HostDir, RefusesWhatIsNotAReadableFolder)
{
    TempDir tmp;
    touch(tmp.path() + "/file");
    for (const std::string& p : {tmp.path() + "/missing", tmp.path() + "/file", std::string()})
        EXPECT_EQ(host_dir_open(p.c_str()), nullptr) << p;
    EXPECT_EQ(host_dir_open(nullptr), nullptr);
    host_dir_entry e;
    EXPECT_FALSE(host_dir_next(nullptr, &e));
    host_dir_close(nullptr);
}

TEST(HostDir, MakesTheParentFoldersOfAPathAndAnswersWhatExists)
{
    TempDir tmp;
    const std::string leaf = tmp.path() + "/a/b/c/leaf.txt";
    EXPECT_FALSE(host_path_exists((tmp.path() + "/a").c_str()));
    host_make_parent_dirs(leaf.c_str());
    for (const char* p : {"/a", "/a/b", "/a/b/c"})
        EXPECT_TRUE(host_path_is_dir((tmp.path() + p).c_str())) << p;
    EXPECT_FALSE(host_path_exists(leaf.c_str())) << "the last component is left alone";
    touch(leaf);
    EXPECT_TRUE(host_path_exists(leaf.c_str()));
    EXPECT_FALSE(host_path_is_dir(leaf.c_str()));
    // The trailing separator makes x a parent rather than the last component, so x itself is
    // created, unlike leaf.txt above.
    host_make_parent_dirs((tmp.path() + "//x/").c_str());   // an empty name between separators is skipped
    EXPECT_TRUE(host_path_is_dir((tmp.path() + "/x").c_str()));
}

} // namespace
