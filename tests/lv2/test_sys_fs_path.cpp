// The lv2 file-system calls on paths and folders: containment in the mount,
// stat records, mkdir, rename, rmdir and unlink outcomes, and folder listings.
#include "tests/lv2/test_sys_fs_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace {

namespace fs = std::filesystem;

using SysFsPath = SysFsTest;

// A guest path that climbs out of "/dev_hdd0/" reaches nothing outside it.
TEST_F(SysFsPath, PathsThatClimbOutOfTheMountAreNotFound)
{
    // The victims sit beside hdd0 in the temporary tree, so a ".." applied to the mount's root
    // would land on exactly these names.
    std::ofstream(tmp_.path() + "/victim") << "v";
    fs::create_directories(tmp_.path() + "/victim_dir");
    put_file("f", "F");
    // Each row is one call. Rows with path2 pass it in r4; the others pass r4_value there, which
    // is the flags for open and the output address for stat and opendir. Only the open rows need
    // r5, for the address that receives the descriptor.
    const struct {
        const char* name;
        lv2_syscall_fn fn;
        const char* path;
        const char* path2;   // second path (rename), else r4 = r4_value
        uint64_t r4_value;
        uint64_t r5;
    } cases[] = {
        {"open", sys_fs_open, "/dev_hdd0/../victim", nullptr, 0x0, kOut},
        {"open truncating", sys_fs_open, "/dev_hdd0/sub/../../victim", nullptr, 0x241, kOut},
        {"stat", sys_fs_stat, "/dev_hdd0/../victim", nullptr, kBuf, 0},
        {"opendir", sys_fs_opendir, "/dev_hdd0/..", nullptr, kOut, 0},
        {"mkdir", sys_fs_mkdir, "/dev_hdd0/../newdir", nullptr, 0, 0},
        {"rename from outside", sys_fs_rename, "/dev_hdd0/../victim", "/dev_hdd0/in", 0, 0},
        {"rename to outside", sys_fs_rename, "/dev_hdd0/f", "/dev_hdd0/a/../../stolen", 0, 0},
        {"rmdir", sys_fs_rmdir, "/dev_hdd0/../victim_dir", nullptr, 0, 0},
        {"unlink", sys_fs_unlink, "/dev_hdd0/x/../../victim", nullptr, 0, 0},
    };
    // Some rows climb through a folder that does not exist: in "sub/../../victim" the first ".."
    // cancels "sub" and the second one leaves the mount. Looking only at how a path begins would
    // miss these.
    for (const auto& c : cases) {
        // Slot 1 lies 0x1000 bytes after slot 0, so the second path does not overwrite the first.
        const uint64_t r4 = c.path2 ? str(c.path2, 1) : c.r4_value;
        EXPECT_EQ(call(c.fn, {str(c.path), r4, c.r5}), lv2_error(LV2_ENOENT)) << c.name;
    }
    // An error code alone does not prove that the host tree was left alone, so the tree is checked
    // as well. A victim that was truncated and one that was deleted would both read back as an
    // empty string here.
    std::ifstream in(tmp_.path() + "/victim");
    std::string victim((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(victim, "v");
    EXPECT_TRUE(fs::is_directory(tmp_.path() + "/victim_dir"));
    EXPECT_FALSE(fs::exists(tmp_.path() + "/newdir"));
    EXPECT_FALSE(fs::exists(tmp_.path() + "/stolen"));
    EXPECT_EQ(file_text("f"), "F");
    // Capture has been running since SetUp, so this search covers both open rows.
    EXPECT_EQ(take_log().find("open OK"), std::string::npos);

    // "." and ".." that stay inside the mount are fine.
    EXPECT_EQ(call(sys_fs_stat, {str("/dev_hdd0/./sub/../f"), kBuf}), 0);
}

// The guest record is big-endian and packed: three 4-byte words, then 8-byte fields from offset 12
// on, although 12 is not a multiple of 8. The last field starts at 44 and ends at 52.
TEST_F(SysFsPath, StatRecords)
{
    put_file("f", std::string(1234, 'a'));
    fs::create_directories(host("d"));
    // The two times differ so that swapped fields would show. utimensat cannot set the change
    // time, so its expected value is read back from the host below.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};   // access, modification
    ASSERT_EQ(utimensat(AT_FDCWD, host("f").c_str(), times, 0), 0);

    // The filler exposes fields the call leaves unwritten, such as the words at 4 and 8 that must
    // become zero, and any write past the end of the record.
    std::memset(vm_base + kBuf, 0xEE, 64);
    ASSERT_EQ(call(sys_fs_stat, {str("/dev_hdd0/f"), kBuf}), 0);
    struct stat st;
    ASSERT_EQ(::stat(host("f").c_str(), &st), 0);
    const struct {
        uint32_t off;
        uint64_t value;
        bool wide;
    } fields[] = {
        {0, 0x81A4, false}, {4, 0, false},     {8, 0, false},
        {12, 1000000000, true}, {20, 1200000000, true}, {28, static_cast<uint64_t>(st.st_ctime), true},
        {36, 1234, true},   {44, 4096, true},
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.wide ? peek_be64(kBuf + f.off) : peek_be32(kBuf + f.off), f.value) << "offset " << f.off;
    EXPECT_EQ(vm_base[kBuf + SYS_FS_STAT_SIZE], 0xEE);

    // The folder's record goes into the same buffer, so a first word left over from the file would
    // still read 0x81A4.
    ASSERT_EQ(call(sys_fs_stat, {str("/dev_hdd0/d"), kBuf}), 0);
    EXPECT_EQ(peek_be32(kBuf), 0x41E4u);
    EXPECT_EQ(peek_be64(kBuf + 44), 4096u);

    EXPECT_EQ(call(sys_fs_stat, {str("/dev_hdd0/none"), kBuf}), lv2_error(LV2_ENOENT));
    EXPECT_EQ(call(sys_fs_stat, {0, kBuf}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(call(sys_fs_stat, {str("/dev_hdd0/f"), 0}), lv2_error(LV2_EINVAL));
}

// The steps run in order on one tree and build on each other: "newdir" is made by the first step
// and refused by the second, and "renamed" exists only after the first rename. Moving a row can
// change the expected result of later ones.
TEST_F(SysFsPath, MkdirRenameRmdirUnlinkReportTheirOutcome)
{
    put_file("full/x", "x");
    fs::create_directories(host("empty"));
    put_file("file", "F");
    put_file("other", "O");
    const std::string too_long(300, 'n');   // longer than a host file name may be
    // The values index k_fn below, so both lists must keep the same order.
    enum op { MKDIR, RENAME, RMDIR, UNLINK };
    const struct {
        op what;
        const char* path;
        const char* to;
        uint32_t expect;
    } steps[] = {
        {MKDIR, "newdir", nullptr, 0},
        {MKDIR, "newdir", nullptr, LV2_EEXIST},
        {MKDIR, "file", nullptr, LV2_EEXIST},
        {MKDIR, "no/such", nullptr, LV2_ENOENT},
        {MKDIR, too_long.c_str(), nullptr, LV2_ENOENT},   // any other refusal too
        {RENAME, "file", "renamed", 0},
        {RENAME, "renamed", "other", LV2_ENOENT},   // never replaces its target
        {RENAME, "missing", "m2", LV2_ENOENT},
        {RMDIR, "full", nullptr, LV2_ENOTEMPTY},
        {RMDIR, "renamed", nullptr, LV2_ENOTDIR},
        {RMDIR, "missing", nullptr, LV2_ENOENT},
        {RMDIR, "empty", nullptr, 0},
        {UNLINK, "newdir", nullptr, LV2_EISDIR},
        {UNLINK, "missing", nullptr, LV2_ENOENT},
        {UNLINK, "full/x", nullptr, 0},
    };
    static constexpr lv2_syscall_fn k_fn[] = {sys_fs_mkdir, sys_fs_rename, sys_fs_rmdir, sys_fs_unlink};
    for (const auto& s : steps) {
        // Calls that take a single path get 0 in r4.
        const uint64_t to = s.to ? str(std::string("/dev_hdd0/") + s.to, 1) : 0;
        // The loop variable is a reference into steps, so subtracting the array gives the row
        // number for the message.
        EXPECT_EQ(call(k_fn[s.what], {str(std::string("/dev_hdd0/") + s.path), to}), lv2_error(s.expect))
            << "step " << (&s - steps) << " " << s.path;
    }
    EXPECT_TRUE(fs::is_directory(host("newdir")));
    EXPECT_EQ(file_text("file"), "<missing>");
    // The refused rename onto "other" must leave both files as they were: "F" still under the old
    // name, "O" in the target.
    EXPECT_EQ(file_text("renamed"), "F");
    EXPECT_EQ(file_text("other"), "O");
    EXPECT_FALSE(fs::exists(host("empty")));
    EXPECT_FALSE(fs::exists(host("full/x")));
    // "full" was refused while it still held x. The last step emptied it, but nothing removed it
    // afterwards.
    EXPECT_TRUE(fs::is_directory(host("full")));

    // The second path is valid here, so for rename the error can only come from the null first
    // one. The line after the loop tests the reverse.
    for (lv2_syscall_fn fn : k_fn)
        EXPECT_EQ(call(fn, {0, str("/dev_hdd0/y", 1)}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(call(sys_fs_rename, {str("/dev_hdd0/renamed"), 0}), lv2_error(LV2_EINVAL));
}

using SysFsDir = SysFsTest;

// Names are ordered by byte value, so upper case comes before lower case: C, Z, a, b.txt. An order
// that ignores case would give a, b.txt, C, Z.
TEST_F(SysFsDir, ReaddirListsEveryEntrySortedByName)
{
    put_file("list/b.txt", "b");
    put_file("list/a", "a");
    fs::create_directories(host("list/Z"));
    fs::create_directories(host("list/C"));
    ASSERT_EQ(call(sys_fs_opendir, {str("/dev_hdd0/list"), kOut}), 0);
    const uint32_t dfd = peek_be32(kOut);
    EXPECT_EQ(dfd, 1u);

    const struct {
        const char* name;
        uint8_t type;
    } expected[] = {{".", 1}, {"..", 1}, {"C", 1}, {"Z", 1}, {"a", 2}, {"b.txt", 2}};
    // A record holds the type in byte 0, the name's length in byte 1 and the name from byte 2. For
    // "b.txt" the length is 5, the name fills bytes 2 to 6, the NUL is byte 7, and byte 8 must
    // still be filler. The reported count is the full record size all the same.
    for (const auto& e : expected) {
        std::memset(vm_base + kBuf, 0xEE, SYS_FS_DIRENT_SIZE);
        ASSERT_EQ(call(sys_fs_readdir, {dfd, kBuf, kOut + 8}), 0);
        EXPECT_EQ(peek_be64(kOut + 8), SYS_FS_DIRENT_SIZE) << e.name;
        const size_t len = std::strlen(e.name);
        EXPECT_EQ(vm_base[kBuf], e.type) << e.name;
        EXPECT_EQ(vm_base[kBuf + 1], len) << e.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_base + kBuf + 2)), e.name);
        EXPECT_EQ(vm_base[kBuf + 3 + len], 0xEE) << "the name and its NUL only";
    }
    // The end is a success with a count of 0, and asking again gives the same answer. The poke
    // spoils the high word of the 64-bit count, while on the first pass the low word still holds
    // the last record's size, so both words must be written.
    for (int end = 0; end < 2; ++end) {
        poke_be32(kOut + 8, 0x77777777);
        EXPECT_EQ(call(sys_fs_readdir, {dfd, kBuf, kOut + 8}), 0);
        EXPECT_EQ(peek_be64(kOut + 8), 0u) << "end of the folder";
    }
    EXPECT_EQ(call(sys_fs_closedir, {dfd}), 0);
    EXPECT_EQ(call(sys_fs_closedir, {dfd}), lv2_error(LV2_EBADF));
    EXPECT_EQ(call(sys_fs_readdir, {dfd, kBuf, kOut}), lv2_error(LV2_EBADF));

    // An entry that does not fit below the end of guest memory is refused, not written.
    ASSERT_EQ(call(sys_fs_opendir, {str("/dev_hdd0/list"), kOut}), 0);
    poke_be32(kOut + 8, 0x77777777);
    // Only two bytes remain from this address to the end of the 32-bit space. The refusal must
    // also leave the count word alone.
    EXPECT_EQ(call(sys_fs_readdir, {peek_be32(kOut), 0xFFFFFFFEull, kOut + 8}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(peek_be32(kOut + 8), 0x77777777u);
}

TEST_F(SysFsDir, DirectoryDescriptorsRunFromOneTo64)
{
    fs::create_directories(host("d"));
    put_file("file", "x");
    for (uint32_t i = 0; i < SYS_FS_DIR_SLOTS; ++i) {
        ASSERT_EQ(call(sys_fs_opendir, {str("/dev_hdd0/d"), kOut}), 0);
        ASSERT_EQ(peek_be32(kOut), 1 + i);
    }
    // With every slot taken, another folder is refused, but a file can still be opened.
    EXPECT_EQ(call(sys_fs_opendir, {str("/dev_hdd0/d"), kOut}), lv2_error(LV2_EMFILE));
    uint32_t fd = 0;
    EXPECT_EQ(open("file", 0, &fd), 0);
    EXPECT_EQ(fd, 3u) << "file descriptors are a space of their own";

    // Descriptor 7 is now the only free slot, so the next opendir must hand it out again, which
    // fills the table once more.
    EXPECT_EQ(call(sys_fs_closedir, {7}), 0);
    ASSERT_EQ(call(sys_fs_opendir, {str("/dev_hdd0/d"), kOut}), 0);
    EXPECT_EQ(peek_be32(kOut), 7u);
    // These are the values just below and just above the valid range, and the largest 32-bit
    // value.
    for (uint64_t bad : {uint64_t{0}, uint64_t{65}, uint64_t{0xFFFFFFFF}}) {
        EXPECT_EQ(call(sys_fs_closedir, {bad}), lv2_error(LV2_EBADF)) << bad;
        EXPECT_EQ(call(sys_fs_readdir, {bad, kBuf, kOut}), lv2_error(LV2_EBADF)) << bad;
    }
    // All slots are in use again here, yet the result is not LV2_EMFILE: a bad path or a null
    // argument is reported ahead of the full table. A path that names a file counts as not found.
    EXPECT_EQ(call(sys_fs_opendir, {str("/dev_hdd0/none"), kOut}), lv2_error(LV2_ENOENT));
    EXPECT_EQ(call(sys_fs_opendir, {str("/dev_hdd0/file"), kOut}), lv2_error(LV2_ENOENT));
    EXPECT_EQ(call(sys_fs_opendir, {0, kOut}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(call(sys_fs_opendir, {str("/dev_hdd0/d"), 0}), lv2_error(LV2_EINVAL));
}

} // namespace
