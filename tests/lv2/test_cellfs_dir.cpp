// cellFs context handlers on folders: entries one by one and as lists with
// their status, in name order with "." and "..", the buffer and pointer rules
// of the lists, and folder descriptors.
#include "tests/lv2/test_cellfs_fixture.h"

#include <sys/stat.h>

#include <vector>

namespace {

class CellFsDir : public CellFsTest {
protected:
    void SetUp() override
    {
        CellFsTest::SetUp();
        host_write(hdd0_ + "/d/b.txt", "bbbb");
        host_write(hdd0_ + "/d/a.bin", "a");
        std::filesystem::create_directories(hdd0_ + "/d/sub");
        ::chmod((hdd0_ + "/d/a.bin").c_str(), 0640);
    }
    int32_t open_d()
    {
        int32_t fd = -1;
        EXPECT_EQ(opendir("/dev_hdd0/d/", &fd), 0u);
        return fd;
    }
    struct entry {
        uint8_t type;
        std::string name;
        bool operator==(const entry&) const = default;
    };
    // One readdir: the entry, or an empty name at the end (bytes word 0).
    entry readdir(int32_t fd)
    {
        std::memset(vm_base + kBufEa, 0xEE, 258);
        EXPECT_EQ(call(cellFsReaddir, {static_cast<uint64_t>(fd), kBufEa, kOutEa}), 0u);
        const uint64_t bytes = peek_be64(kOutEa);
        if (bytes == 0)
            return {0, ""};
        EXPECT_EQ(bytes, 258u);
        const uint8_t len = vm_base[kBufEa + 1];
        EXPECT_EQ(vm_base[kBufEa + 2 + len], 0) << "terminated";
        return {vm_base[kBufEa], peek_str(kBufEa + 2, len)};
    }
};

TEST_F(CellFsDir, ReaddirDeliversEveryEntryInNameOrderThenNothing)
{
    const int32_t fd = open_d();
    std::vector<entry> got;
    for (entry e = readdir(fd); !e.name.empty(); e = readdir(fd))
        got.push_back(e);
    const std::vector<entry> want = {{1, "."}, {1, ".."}, {2, "a.bin"}, {2, "b.txt"}, {1, "sub"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(readdir(fd), (entry{0, ""}));   // the end stays the end
    EXPECT_EQ(call(cellFsReaddir, {static_cast<uint64_t>(fd), 0, kOutEa}), LV2_EFAULT);
    EXPECT_EQ(call(cellFsClosedir, {static_cast<uint64_t>(fd)}), 0u);
    EXPECT_EQ(call(cellFsReaddir, {static_cast<uint64_t>(fd), kBufEa, kOutEa}), LV2_EBADF);
}

TEST_F(CellFsDir, EntryListsFillWholeRecordsWithTheirStatus)
{
    const int32_t fd = open_d();
    auto list = [&](uint32_t size) {
        poke_be32(kOutEa, 0xFFFFFFFF);
        std::memset(vm_base + kBufEa, 0xEE, 4 * 312);
        EXPECT_EQ(call(cellFsGetDirectoryEntries, {static_cast<uint64_t>(fd), kBufEa, size, kOutEa}), 0u);
        return peek_be32(kOutEa);
    };
    EXPECT_EQ(list(311), 0u);   // no room for one record, nothing consumed
    EXPECT_EQ(list(624), 2u);   // ".", ".."
    EXPECT_EQ(peek_str(kBufEa + 54, 2), std::string(".\0", 2));
    EXPECT_EQ(peek_str(kBufEa + 312 + 54, 3), std::string("..\0", 3));
    EXPECT_EQ(peek_be32(kBufEa) & 0xF000, 0x4000u);

    EXPECT_EQ(list(4 * 312 - 1), 3u);   // a.bin, b.txt, sub
    const uint32_t a = kBufEa;
    EXPECT_EQ(peek_be32(a), 0x8000u | 0640);
    EXPECT_EQ(peek_be64(a + 36), 1u);
    EXPECT_EQ(peek_be64(a + 44), 512u);
    EXPECT_EQ(vm_base[a + 52], 2);
    EXPECT_EQ(vm_base[a + 53], 5);
    EXPECT_EQ(peek_str(a + 54, 6), std::string("a.bin\0", 6));
    EXPECT_EQ(vm_base[a + 310], 0);   // the record is zeroed before it is filled
    EXPECT_EQ(vm_base[a + 311], 0);
    EXPECT_EQ(peek_be64(a + 312 + 36), 4u);
    const uint32_t sub = kBufEa + 2 * 312;
    EXPECT_EQ(peek_be32(sub) & 0xF000, 0x4000u);
    EXPECT_EQ(vm_base[sub + 52], 1);
    EXPECT_EQ(vm_base[kBufEa + 3 * 312], 0xEE);   // nothing past the third record

    EXPECT_EQ(list(10 * 312), 0u);   // the end
}

// A guest path near its limit under a long mount root makes a host path
// longer than the guest's limit: the open folder keeps all of it, so its
// entries' status is read from the right place.
TEST_F(CellFsDir, AFolderWhoseHostPathIsLongerThanAGuestPathListsItsEntries)
{
    std::string rel;
    for (int i = 0; i < 5; i++)
        rel += "/" + std::string(200, char('p' + i));
    const std::string guest = "/dev_hdd0" + rel;
    ASSERT_LT(guest.size(), 1024u);   // within the guest's limit
    ASSERT_GT(hdd0_.size() + rel.size(), 1023u);
    host_write(hdd0_ + rel + "/inside.txt", "12345");
    int32_t fd = -1;
    ASSERT_EQ(opendir(guest.c_str(), &fd), 0u);
    EXPECT_EQ(call(cellFsGetDirectoryEntries, {static_cast<uint64_t>(fd), kBufEa, 3 * 312, kOutEa}), 0u);
    EXPECT_EQ(peek_be32(kOutEa), 3u);
    EXPECT_EQ(peek_str(kBufEa + 2 * 312 + 54, 11), std::string("inside.txt\0", 11));
    EXPECT_EQ(peek_be64(kBufEa + 2 * 312 + 36), 5u);
}

TEST_F(CellFsDir, EntryListsCheckTheirPointersBeforeTheDescriptor)
{
    const int32_t fd = open_d();
    ppu_vm_size = kBufEa + 1000;
    struct list_case {
        const char* what;
        uint64_t fd, buf, size, count;
        uint32_t rc;
    };
    const list_case cases[] = {
        {"null buffer", 999, 0, 312, kOutEa, LV2_EFAULT},
        {"null count", 999, kBufEa, 312, 0, LV2_EFAULT},
        {"buffer past guest memory", static_cast<uint64_t>(fd), kBufEa, 1001, kOutEa, LV2_EFAULT},
        {"count word past guest memory", static_cast<uint64_t>(fd), kBufEa, 312, kBufEa + 997, LV2_EFAULT},
        {"buffer that fits", static_cast<uint64_t>(fd), kBufEa, 1000, kOutEa, 0},
        {"descriptor below 3", 2, kBufEa, 312, kOutEa, LV2_EBADF},
        {"unused descriptor", 200, kBufEa, 312, kOutEa, LV2_EBADF},
    };
    for (const list_case& c : cases)
        EXPECT_EQ(call(cellFsGetDirectoryEntries, {c.fd, c.buf, c.size, c.count}), c.rc) << c.what;
    ppu_vm_size = 0;
    host_write(hdd0_ + "/f", "x");
    const int32_t file = open_ok("/dev_hdd0/f", 0);
    EXPECT_EQ(call(cellFsGetDirectoryEntries, {static_cast<uint64_t>(file), kBufEa, 312, kOutEa}), LV2_EBADF);
}

TEST_F(CellFsDir, OpendirOfMissingPathsAndFilesFails)
{
    int32_t fd = -1;
    EXPECT_EQ(opendir("/dev_hdd0/none", &fd), LV2_ENOENT);
    EXPECT_EQ(opendir("/dev_hdd0/d/a.bin", &fd), LV2_ENOENT);
    // Folders and files share one descriptor space.
    EXPECT_EQ(open_ok("/dev_hdd0/d/a.bin", 0), 3);
    ASSERT_EQ(opendir("/dev_hdd0/d", &fd), 0u);
    EXPECT_EQ(fd, 4);
    EXPECT_EQ(close(3), 0u);
    ASSERT_EQ(opendir("/dev_hdd0/d/sub", &fd), 0u);
    EXPECT_EQ(fd, 3);
    EXPECT_EQ(readdir(3), (entry{1, "."}));
}

} // namespace
