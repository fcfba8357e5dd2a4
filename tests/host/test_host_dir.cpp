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
    ASSERT_EQ(symlink("real", (tmp.path() + "/link").c_str()), 0);

    const std::vector<listed> expect = {
        {".", 1}, {"..", 1}, {"Beta", 1}, {"_under", 0}, {"alpha.txt", 0}, {"link", 1}, {"real", 1}, {"zeta.bin", 0},
    };
    const std::vector<listed> got = list(tmp.path());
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

} // namespace
