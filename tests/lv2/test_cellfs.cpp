// cellFs context handlers on files: open flags, transfers and positions, the
// descriptor space and its limits, bad descriptors, name operations with their
// real outcomes, containment of guest paths, block sizes and the exit flush.
#include "tests/lv2/test_cellfs_fixture.h"

#include "runtime/lv2/kernel/sys_process_exit.h"
#include "runtime/ppu/ppu_hle.h"
#include "tests/kit/log_capture.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// One row of the open table. A null before or after means no such file, while an empty string
// means an empty one. write is dereferenced whenever rc is 0, so such a row needs a string there,
// and "" skips the write.
struct open_case {
    const char* what;
    uint32_t flags;
    const char* before;   // null: the file does not exist
    const char* write;    // written right after the open
    uint32_t rc;
    const char* after;    // host content afterwards; null: the file does not exist
};

class CellFsOpenFlags : public CellFsTest, public ::testing::WithParamInterface<open_case> {};

// Runs once per table row: prepare the host file, open through the guest path, perhaps write,
// close, then compare the host content with the row.
TEST_P(CellFsOpenFlags, CreateTruncateAppendAndExclusive)
{
    const open_case& c = GetParam();
    const std::string host = game_ + "/data/f.bin";
    // The folder exists in all rows, so a missing-file answer comes from the file itself and not
    // from the folder above it.
    std::filesystem::create_directories(game_ + "/data");
    if (c.before)
        host_write(host, c.before);
    int32_t fd = -1;
    ASSERT_EQ(open("/dev_bdvd/data/f.bin", c.flags, &fd), c.rc) << c.what;
    if (c.rc == 0) {
        EXPECT_GE(fd, 3);
        // The seek to 0 makes the append row telling: "abc" plus "XY" must give "abcXY", where a
        // write that honoured the seek would give "XYc".
        if (*c.write) {
            EXPECT_EQ(call(cellFsLseek, {static_cast<uint64_t>(fd), 0, 0, kOutEa}), 0u);
            EXPECT_EQ(write(fd, c.write), std::strlen(c.write));
        }
        // The close has to come before the host file is read, since written bytes may still sit in
        // the stream until then.
        EXPECT_EQ(close(fd), 0u);
    }
    // Checked for refused opens too: a failed exclusive create must leave "keep" intact, and a
    // failed open of a missing file must not create it.
    if (c.after)
        EXPECT_EQ(host_read(host), c.after) << c.what;
    else
        EXPECT_FALSE(host_exists(host)) << c.what;
}

// The flags add up from the bits the labels name: 0x241 is 0x200 truncate, 0x40 create and 0x1
// write-only, and 0xC1 is 0x80 exclusive with 0x40 and 0x1. 0x402 is 0x400 append with 0x2
// read-write.
INSTANTIATE_TEST_SUITE_P(
    Flags, CellFsOpenFlags,
    ::testing::Values(open_case{"write-only, create, truncate empties", 0x241, "old content", "new", 0, "new"},
                      open_case{"write-only, create, truncate creates", 0x241, nullptr, "new", 0, "new"},
                      open_case{"read-write append writes at the end despite the seek", 0x402, "abc", "XY", 0,
                                "abcXY"},
                      open_case{"write-only without truncate overwrites in place", 0x1, "abcdef", "XY", 0, "XYcdef"},
                      open_case{"exclusive create makes a new file", 0xC1, nullptr, "n", 0, "n"},
                      open_case{"exclusive create refuses an existing file", 0xC1, "keep", "", LV2_EEXIST, "keep"},
                      open_case{"0x80 without create is ignored", 0x81, "keep", "K", 0, "Keep"},
                      open_case{"read-only of a missing file", 0x0, nullptr, "", LV2_ENOENT, nullptr},
                      open_case{"write-only without create of a missing file", 0x1, nullptr, "", LV2_ENOENT,
                                nullptr}));

TEST_F(CellFsTest, OpeningAFolderAnswersIsADirectoryAndTakesNoDescriptor)
{
    std::filesystem::create_directories(game_ + "/USRDIR/sub");
    int32_t fd = -1;
    EXPECT_EQ(open("/dev_bdvd/USRDIR/sub", 0, &fd), LV2_EISDIR);
    // Create and truncate make no difference: a folder is still refused as a folder.
    EXPECT_EQ(open("/dev_bdvd/USRDIR/sub", 0x241, &fd), LV2_EISDIR);
    host_write(game_ + "/USRDIR/a", "x");
    // Descriptors are handed out lowest first from 3, so getting 3 here shows that neither refused
    // open kept a slot.
    EXPECT_EQ(open_ok("/dev_bdvd/USRDIR/a", 0), 3);
}

TEST_F(CellFsTest, ReadWriteSeekAndReadWithOffsetKeepTheirPositions)
{
    const int32_t fd = open_ok("/dev_hdd0/f.txt", 0x242);   // read-write, create, truncate
    EXPECT_EQ(write(fd, "hello world"), 11u);
    EXPECT_EQ(tell(fd), 11u);
    EXPECT_EQ(call(cellFsLseek, {static_cast<uint64_t>(fd), 0, 0, kOutEa}), 0u);
    EXPECT_EQ(peek_be64(kOutEa), 0u);
    // Leaves the position at 5, which the offset read below must not disturb.
    EXPECT_EQ(read(fd, 5), "hello");

    // At its own offset; the position stays where lseek put it.
    EXPECT_EQ(call(cellFsReadWithOffset, {static_cast<uint64_t>(fd), 6, kBufEa, 100, kOutEa}), 0u);
    // 100 bytes were asked for at offset 6 of an 11-byte file, so the count is 5. The string is
    // cut by that count and not by a terminator in the buffer.
    EXPECT_EQ(peek_str(kBufEa, peek_be64(kOutEa)), "world");
    EXPECT_EQ(tell(fd), 5u);
    // An offset of -1 arrives as a huge unsigned 64-bit value and must be taken as negative, not
    // as a position far past the end.
    EXPECT_EQ(call(cellFsReadWithOffset, {static_cast<uint64_t>(fd), static_cast<uint64_t>(-1), kBufEa, 1, kOutEa}),
              LV2_EINVAL);

    // From the end, a bad whence, and a seek before the start that leaves the position alone.
    EXPECT_EQ(call(cellFsLseek, {static_cast<uint64_t>(fd), static_cast<uint64_t>(-5), 2, kOutEa}), 0u);
    // Whence 2 counts from the end: 11 - 5 = 6.
    EXPECT_EQ(peek_be64(kOutEa), 6u);
    EXPECT_EQ(call(cellFsLseek, {static_cast<uint64_t>(fd), 0, 3, kOutEa}), LV2_EINVAL);
    // Whence 1 counts from the current position: 6 - 100 is below zero, so the seek is refused and
    // the tell that follows still finds 6.
    EXPECT_EQ(call(cellFsLseek, {static_cast<uint64_t>(fd), static_cast<uint64_t>(-100), 1, kOutEa}), LV2_EINVAL);
    EXPECT_EQ(tell(fd), 6u);

    // The end of the file is a short read, then an empty one, both successes.
    EXPECT_EQ(read(fd, 100), "world");
    EXPECT_EQ(read(fd, 100), "");
    EXPECT_EQ(close(fd), 0u);
    EXPECT_EQ(host_read(hdd0_ + "/f.txt"), "hello world");
}

// C stdio wants a flush or a reposition between output and input on one update stream. The guest
// calls here do neither at the first two changes of direction, so the handlers must keep the
// position right by themselves.
TEST_F(CellFsTest, ChangingDirectionOnOneDescriptorKeepsTheStreamConsistent)
{
    host_write(hdd0_ + "/f", "0123456789");
    const int32_t fd = open_ok("/dev_hdd0/f", 0x2);
    EXPECT_EQ(write(fd, "ab"), 2u);
    EXPECT_EQ(read(fd, 3), "234");   // continues after the written bytes
    // The write took bytes 0 and 1 and the read bytes 2 to 4, so the position is 5 and "Z"
    // replaces the "5".
    EXPECT_EQ(write(fd, "Z"), 1u);
    EXPECT_EQ(call(cellFsLseek, {static_cast<uint64_t>(fd), 0, 0, kOutEa}), 0u);
    EXPECT_EQ(read(fd, 100), "ab234Z6789");   // read after write returns what was written
    EXPECT_EQ(close(fd), 0u);
    EXPECT_EQ(host_read(hdd0_ + "/f"), "ab234Z6789");
}

TEST_F(CellFsTest, TransfersAreCutAtTheEndOfGuestMemory)
{
    // The file holds 64 bytes, as many as each call asks for, so the first read comes back short
    // because of guest memory and not because of the file.
    host_write(hdd0_ + "/f", std::string(64, 'q'));
    const int32_t fd = open_ok("/dev_hdd0/f", 0x2);
    // Puts the end of guest memory 0x1000 bytes past the buffer. near_end lies 16 bytes below it,
    // so 16 of the 64 bytes fit.
    ppu_vm_size = kBufEa + 0x1000;
    const uint32_t near_end = kBufEa + 0x1000 - 16;
    EXPECT_EQ(call(cellFsRead, {static_cast<uint64_t>(fd), near_end, 64, kOutEa}), 0u);
    EXPECT_EQ(peek_be64(kOutEa), 16u);
    EXPECT_EQ(call(cellFsWrite, {static_cast<uint64_t>(fd), near_end, 64, kOutEa}), 0u);
    EXPECT_EQ(peek_be64(kOutEa), 16u);
    // The buffer starts exactly at the end, so no byte fits. That is a success with a count of 0,
    // not an error.
    EXPECT_EQ(call(cellFsRead, {static_cast<uint64_t>(fd), kBufEa + 0x1000, 64, kOutEa}), 0u);
    EXPECT_EQ(peek_be64(kOutEa), 0u);
    // Lifts the artificial end again, which leaves the 4 GiB limit of 32-bit addresses for the
    // last case.
    ppu_vm_size = 0;
    // A buffer that runs past 4 GiB is cut there too.
    EXPECT_EQ(call(cellFsLseek, {static_cast<uint64_t>(fd), 0, 0, kOutEa}), 0u);
    // 0x100000000 - 0xFFFFFFF8 = 8, so 8 of the 64 bytes fit. The address must not wrap round to 0
    // for the rest.
    EXPECT_EQ(call(cellFsRead, {static_cast<uint64_t>(fd), 0xFFFFFFF8u, 64, kOutEa}), 0u);
    EXPECT_EQ(peek_be64(kOutEa), 8u);
    EXPECT_EQ(close(fd), 0u);
}

TEST_F(CellFsTest, DescriptorsRunFromThreeTo255LowestFirstSharedWithFolders)
{
    host_write(hdd0_ + "/f", "x");
    std::vector<int32_t> fds;
    // 3 to 255 inclusive is 253 descriptors, so this loop fills the space exactly.
    for (int i = 0; i < 253; ++i)
        fds.push_back(open_ok("/dev_hdd0/f", 0));
    EXPECT_EQ(fds.front(), 3);
    EXPECT_EQ(fds.back(), 255);
    int32_t fd = -1;
    EXPECT_EQ(open("/dev_hdd0/f", 0, &fd), LV2_EMFILE);   // the 254th
    // Folders and sdata files draw on the same space, so they are refused as well although the
    // open files are all plain ones.
    EXPECT_EQ(opendir("/dev_hdd0", &fd), LV2_EMFILE);
    put_str(kPathEa, "/dev_hdd0/f");
    EXPECT_EQ(call(cellFsSdataOpen, {kPathEa, 0, kOutEa}), LV2_EMFILE);

    // 100 is freed before 7. Getting 7 back first shows that the lowest number wins, not the one
    // that has been free longest.
    EXPECT_EQ(close(100), 0u);
    EXPECT_EQ(close(7), 0u);
    // A folder takes the number a file gave up, and the next file then gets 100: one set of
    // numbers serves both kinds.
    ASSERT_EQ(opendir("/dev_hdd0", &fd), 0u);
    EXPECT_EQ(fd, 7);
    EXPECT_EQ(open_ok("/dev_hdd0/f", 0), 100);
}

TEST_F(CellFsTest, BadOrClosedDescriptorsAnswerBadDescriptor)
{
    host_write(hdd0_ + "/f", "abc");
    const int32_t closed = open_ok("/dev_hdd0/f", 0x2);
    ASSERT_EQ(close(closed), 0u);
    std::filesystem::create_directories(hdd0_ + "/d");
    int32_t dir = -1;
    ASSERT_EQ(opendir("/dev_hdd0/d", &dir), 0u);

    // One handler with the arguments that follow the descriptor, in register order from r4 on.
    struct op {
        const char* name;
        ps3_hle_ctx_fn fn;
        std::vector<uint64_t> rest;
    };
    // The other arguments are ones the handlers would accept, so the descriptor is the only thing
    // left to refuse.
    const op ops[] = {
        {"close", cellFsClose, {}},
        {"read", cellFsRead, {kBufEa, 4, kOutEa}},
        {"write", cellFsWrite, {kBufEa, 4, kOutEa}},
        {"lseek", cellFsLseek, {0, 0, kOutEa}},
        {"read_with_offset", cellFsReadWithOffset, {0, kBufEa, 4, kOutEa}},
        {"fstat", cellFsFstat, {kOutEa}},
        {"ftruncate", cellFsFtruncate, {0}},
        {"fgetblocksize", cellFsFGetBlockSize, {kOutEa, kOut2Ea}},
    };
    // 0..2 are never handed out; a folder descriptor is no file descriptor.
    const uint64_t fds[] = {0, 2, 200, 256, 0xFFFFFFFFull, static_cast<uint64_t>(closed),
                            static_cast<uint64_t>(dir)};
    // Tries each operation on each number. 2 lies just below the valid range and 256 just above
    // it, 200 is inside it but was never opened, and 0xFFFFFFFF is -1 in 32 bits.
    for (const op& o : ops) {
        for (uint64_t fd : fds) {
            // The context is built by hand because the argument count differs per operation: the
            // descriptor goes in r3 and the rest from r4 upwards.
            PpuContextBuilder b;
            b.r(3, fd);
            int n = 4;
            for (uint64_t a : o.rest)
                b.r(n++, a);
            ppu_context ctx = b.build();
            o.fn(&ctx);
            // The handler leaves its result in r3, and the low 32 bits hold the error code.
            EXPECT_EQ(static_cast<uint32_t>(ctx.gpr[3]), LV2_EBADF) << o.name << " fd " << fd;
        }
    }
    // A file descriptor is no folder descriptor: closedir leaves the file open.
    const int32_t file = open_ok("/dev_hdd0/f", 0);
    EXPECT_EQ(call(cellFsClosedir, {static_cast<uint64_t>(file)}), LV2_EBADF);
    // The read shows that the refused closedir did not close the file, and that none of the
    // refused writes and truncations above changed its content.
    EXPECT_EQ(read(file, 3), "abc");
    EXPECT_EQ(call(cellFsClosedir, {static_cast<uint64_t>(dir)}), 0u);
    // The first closedir released the descriptor, so a second one must be refused.
    EXPECT_EQ(call(cellFsClosedir, {static_cast<uint64_t>(dir)}), LV2_EBADF);
}

TEST_F(CellFsTest, PathsThatClimbOutOfTheirMountAreRefusedWithoutTouchingTheHost)
{
    // A real file and a real folder outside the mounts, so that damage done by an escaping path
    // would show in the checks below.
    host_write(tmp_.path() + "/secret", "outside");
    std::filesystem::create_directories(tmp_.path() + "/outdir");
    // Each path steps above its mount, some only after detours. In "/dev_hdd0/x/./../../secret"
    // the "." changes nothing, the first ".." undoes x and the second leaves the mount. Doubled
    // slashes must not count as a level.
    const char* escapes[] = {"/dev_bdvd/../secret", "/dev_bdvd/a/../../secret", "/dev_hdd0/../secret",
                             "/dev_hdd0/x/./../../secret", "/dev_bdvd//..//secret"};
    for (const char* guest : escapes) {
        int32_t fd = -1;
        EXPECT_EQ(open(guest, 0, &fd), LV2_ENOENT) << guest;
        // Create and truncate would empty the outside file if the path got through, which the
        // content check after the loop would catch.
        EXPECT_EQ(open(guest, 0x241, &fd), LV2_ENOENT) << guest;
        put_str(kPathEa, guest);
        EXPECT_EQ(call(cellFsSdataOpen, {kPathEa, 0, kOutEa}), LV2_ENOENT) << guest;
        EXPECT_EQ(on_path(cellFsStat, guest), LV2_ENOENT) << guest;
        EXPECT_EQ(on_path(cellFsUnlink, guest), LV2_ENOENT) << guest;
    }
    EXPECT_EQ(host_read(tmp_.path() + "/secret"), "outside");
    int32_t fd = -1;
    EXPECT_EQ(opendir("/dev_hdd0/../outdir", &fd), LV2_ENOENT);
    EXPECT_EQ(on_path(cellFsMkdir, "/dev_hdd0/../made"), LV2_ENOENT);
    EXPECT_EQ(on_path(cellFsRmdir, "/dev_hdd0/../outdir"), LV2_ENOENT);
    // A refused mkdir must leave nothing behind, and the refused rmdir must leave its folder
    // standing.
    EXPECT_FALSE(host_exists(tmp_.path() + "/made"));
    EXPECT_TRUE(host_exists(tmp_.path() + "/outdir"));
    // Climbing inside the mount is fine.
    host_write(hdd0_ + "/in", "inside");
    // This test creates no folder "a", and a host lookup of "a/../in" would fail on it. The open
    // succeeds because "a/.." is resolved within the guest path first.
    EXPECT_GE(open_ok("/dev_hdd0/a/../in", 0), 3);
}

// A guest path without its terminating zero before the end of guest memory,
// or longer than 1023 bytes, is invalid: no host call sees any part of it.
TEST_F(CellFsTest, UnterminatedOrOverlongGuestPathsAreInvalid)
{
    // Going by the messages below, the unterminated path is at kTailEa and the overlong one at
    // kPathEa. The returned length is used only in those messages.
    const size_t deep = put_invalid_paths("/dev_hdd0");
    // r4 and r5 carry what each handler expects after the path, and 0 where it takes nothing.
    // Flags 0x41 are create and write-only, so an accepted path would leave a file.
    const struct {
        const char* what;
        ps3_hle_ctx_fn fn;
        uint64_t r4, r5;
    } calls[] = {
        {"open creating", cellFsOpen, 0x41, kOutEa}, {"sdata open", cellFsSdataOpen, 0, kOutEa},
        {"stat", cellFsStat, kOutEa, 0},             {"opendir", cellFsOpendir, kOutEa, 0},
        {"mkdir", cellFsMkdir, 0777, 0},             {"rmdir", cellFsRmdir, 0, 0},
        {"unlink", cellFsUnlink, 0, 0},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(call(c.fn, {kTailEa, c.r4, c.r5}), LV2_EINVAL) << c.what << ", unterminated";
        EXPECT_EQ(call(c.fn, {kPathEa, c.r4, c.r5}), LV2_EINVAL) << c.what << ", " << deep << " bytes";
    }
    // Looks for names that a shortened path could have created through the creating open or mkdir.
    // Refusing the call is not enough if the host was touched first.
    EXPECT_FALSE(host_exists(hdd0_ + "/abcdef"));
    EXPECT_FALSE(host_exists(hdd0_ + "/aaaaaaaaa"));
}

TEST_F(CellFsTest, NameOperationsDoTheWorkAndReportTheRealOutcome)
{
    host_write(hdd0_ + "/full/x", "x");
    host_write(hdd0_ + "/file", "f");
    std::filesystem::create_directories(hdd0_ + "/empty");
    // One call and the host state after it. host may differ from the guest path: the "full" rows
    // look at full/x, to show that the content survived the refusal.
    struct name_case {
        ps3_hle_ctx_fn fn;
        const char* what;
        const char* guest;
        uint32_t rc;
        const char* host;   // relative to the hdd0 root
        bool exists_after;
    };
    // The rows run in order on one tree and depend on it: "empty" must still exist for the mkdir
    // row before rmdir removes it, and "file" is unlinked last because earlier rows need it.
    const name_case cases[] = {
        {cellFsMkdir, "mkdir new", "/dev_hdd0/new", 0, "new", true},
        {cellFsMkdir, "mkdir nested makes the folders above", "/dev_hdd0/a/b/c/", 0, "a/b/c", true},
        {cellFsMkdir, "mkdir existing", "/dev_hdd0/empty", LV2_EEXIST, "empty", true},
        {cellFsMkdir, "mkdir over a file", "/dev_hdd0/file", LV2_EEXIST, "file", true},
        {cellFsRmdir, "rmdir empty", "/dev_hdd0/empty", 0, "empty", false},
        {cellFsRmdir, "rmdir not empty", "/dev_hdd0/full", LV2_ENOTEMPTY, "full/x", true},
        {cellFsRmdir, "rmdir missing", "/dev_hdd0/none", LV2_ENOENT, "none", false},
        {cellFsRmdir, "rmdir of a file", "/dev_hdd0/file", LV2_ENOTDIR, "file", true},
        {cellFsUnlink, "unlink missing", "/dev_hdd0/none", LV2_ENOENT, "none", false},
        {cellFsUnlink, "unlink below a file", "/dev_hdd0/file/x", LV2_ENOTDIR, "file", true},
        {cellFsUnlink, "unlink a folder", "/dev_hdd0/full", LV2_EISDIR, "full/x", true},
        {cellFsUnlink, "unlink a file", "/dev_hdd0/file", 0, "file", false},
    };
    for (const name_case& c : cases) {
        // Both the answer and the host are checked, so a handler that reports success without
        // doing the work fails, and so does one that does the work and reports an error.
        EXPECT_EQ(on_path(c.fn, c.guest), c.rc) << c.what;
        EXPECT_EQ(host_exists(hdd0_ + "/" + c.host), c.exists_after) << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_directory(hdd0_ + "/a/b/c"));
}

TEST_F(CellFsTest, StatAndFstatDescribeFilesAndFolders)
{
    host_write(hdd0_ + "/d/f.bin", "0123456789");
    EXPECT_EQ(on_path(cellFsStat, "/dev_hdd0/d/f.bin"), 0u);
    // 0x81B6 is octal 100666: a regular file, readable and writable for all. The folder's 0x41FF
    // below is octal 40777.
    EXPECT_EQ(peek_be32(kOutEa), 0x81B6u);
    EXPECT_EQ(peek_be32(kOutEa + 4), 0u);
    // The size is a 64-bit field at offset 36 and the modification time one at offset 20. Neither
    // is a multiple of 8, so a host struct with natural alignment would not match this layout.
    EXPECT_EQ(peek_be64(kOutEa + 36), 10u);
    EXPECT_EQ(peek_be64(kOutEa + 44), 512u);
    struct stat st;
    // The host's own stat supplies the expected time, since it depends on when the test runs.
    ASSERT_EQ(::stat((hdd0_ + "/d/f.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<int64_t>(peek_be64(kOutEa + 20)), st.st_mtime);

    // A trailing slash on a folder is accepted.
    EXPECT_EQ(on_path(cellFsStat, "/dev_hdd0/d/"), 0u);
    EXPECT_EQ(peek_be32(kOutEa), 0x41FFu);
    EXPECT_EQ(on_path(cellFsStat, "/dev_hdd0/d/none"), LV2_ENOENT);
    EXPECT_EQ(on_path(cellFsStat, "/dev_hdd0/d/f.bin", 0), 0u);   // no out: only the answer

    const int32_t fd = open_ok("/dev_hdd0/d/f.bin", 0x2);
    EXPECT_EQ(read(fd, 3), "012");
    // Writes to a second address, so the results left by the stat calls above cannot satisfy these
    // checks.
    EXPECT_EQ(call(cellFsFstat, {static_cast<uint64_t>(fd), kOut2Ea}), 0u);
    EXPECT_EQ(peek_be32(kOut2Ea), 0x81B6u);
    EXPECT_EQ(peek_be64(kOut2Ea + 36), 10u);
    EXPECT_EQ(static_cast<int64_t>(peek_be64(kOut2Ea + 20)), st.st_mtime);
    EXPECT_EQ(tell(fd), 3u);   // the size query leaves the position

    // The size drops from 10 to 4 on the host at once, with the descriptor still open.
    EXPECT_EQ(call(cellFsFtruncate, {static_cast<uint64_t>(fd), 4}), 0u);
    EXPECT_EQ(host_read(hdd0_ + "/d/f.bin"), "0123");
}

// The cap is an upper bound, not a replacement: with 0x10, a size of 100 becomes 16 and a size of
// 2 stays 2. The path switch selects files by a part of their path.
TEST_F(CellFsTest, FstatCapShrinksTheSizeOfMatchingPathsOnly)
{
    host_write(hdd0_ + "/big.dat", std::string(100, 'b'));
    host_write(hdd0_ + "/other.dat", std::string(100, 'o'));
    host_write(hdd0_ + "/small.dat", "ss");
    set_env("FS_FSTAT_CAP", "0x10");
    set_env("FS_FSTAT_CAP_PATH", "big");
    struct cap_case {
        const char* guest;
        uint64_t size;
    };
    // "big" occurs in the first path only, so the second file keeps its full 100 bytes.
    for (const cap_case& c : {cap_case{"/dev_hdd0/big.dat", 16}, cap_case{"/dev_hdd0/other.dat", 100}}) {
        const int32_t fd = open_ok(c.guest, 0);
        EXPECT_EQ(call(cellFsFstat, {static_cast<uint64_t>(fd), kOutEa}), 0u);
        EXPECT_EQ(peek_be64(kOutEa + 36), c.size) << c.guest;
    }
    set_env("FS_FSTAT_CAP_PATH", "");   // empty: every path
    for (const cap_case& c : {cap_case{"/dev_hdd0/other.dat", 16}, cap_case{"/dev_hdd0/small.dat", 2}}) {
        const int32_t fd = open_ok(c.guest, 0);
        EXPECT_EQ(call(cellFsFstat, {static_cast<uint64_t>(fd), kOutEa}), 0u);
        EXPECT_EQ(peek_be64(kOutEa + 36), c.size) << c.guest;
    }
}

TEST_F(CellFsTest, BlockSizeComesFromTheSwitch)
{
    host_write(hdd0_ + "/f", "x");
    struct bs_case {
        const char* value;   // null: unset
        uint64_t expect;
    };
    // Hexadecimal and decimal values both work. "0" and "" give the same 4096 as an unset switch,
    // so a block size of 0 never reaches the guest in these cases.
    for (const bs_case& c : {bs_case{nullptr, 4096}, bs_case{"0x10000", 65536}, bs_case{"0", 4096},
                             bs_case{"8192", 8192}, bs_case{"", 4096}}) {
        if (c.value)
            set_env("PS3_FS_BLOCK_SIZE", c.value);
        else
            env_.unset("PS3_FS_BLOCK_SIZE");
        const int32_t fd = open_ok("/dev_hdd0/f", 0);
        poke_be32(kOutEa, 0);
        // The path argument is 0: the answer comes from the switch and needs no file.
        EXPECT_EQ(call(cellFsGetBlockSize, {0, kOutEa, kOut2Ea}), 0u);
        EXPECT_EQ(peek_be64(kOutEa), c.expect) << (c.value ? c.value : "unset");
        EXPECT_EQ(peek_be64(kOut2Ea), c.expect);
        // Wipes the first call's answer, so the descriptor variant has to write its own.
        std::memset(vm_base + kOutEa, 0, 0x200);
        EXPECT_EQ(call(cellFsFGetBlockSize, {static_cast<uint64_t>(fd), kOutEa, kOut2Ea}), 0u);
        EXPECT_EQ(peek_be64(kOutEa), c.expect);
        EXPECT_EQ(peek_be64(kOut2Ea), c.expect);
        EXPECT_EQ(close(fd), 0u);
    }
}

TEST_F(CellFsTest, SdataOpenReadsAndRefusesMissingFiles)
{
    host_write(game_ + "/USRDIR/s.dat", "sdata");
    put_str(kPathEa, "/dev_bdvd/PS3_GAME/USRDIR/s.dat");   // found without PS3_GAME too
    ASSERT_EQ(call(cellFsSdataOpen, {kPathEa, 0, kOutEa}), 0u);
    const int32_t fd = static_cast<int32_t>(peek_be32(kOutEa));
    EXPECT_EQ(read(fd, 100), "sdata");
    // The write reports no bytes, and the host check after it confirms that the file did not
    // change.
    EXPECT_EQ(write(fd, "no"), 0u);   // read-only
    EXPECT_EQ(host_read(game_ + "/USRDIR/s.dat"), "sdata");
    // A folder answers "no such entry" here, unlike cellFsOpen, which answers "is a directory".
    for (const char* missing : {"/dev_bdvd/USRDIR/none.dat", "/dev_bdvd/USRDIR"}) {   // a folder is no data file
        put_str(kPathEa, missing);
        EXPECT_EQ(call(cellFsSdataOpen, {kPathEa, 0, kOutEa}), LV2_ENOENT) << missing;
    }
}

TEST_F(CellFsTest, ReadLinesAndTheEndOfFileSwitch)
{
    host_write(hdd0_ + "/f", "ABCDEFGH");
    set_env("PS3_FSLOG_EOF", "3,4");   // reads on descriptor 3 from byte 4 on see the end
    const int32_t fd = open_ok("/dev_hdd0/f", 0);
    // The switch names descriptor 3, so the rest of the test means nothing unless the file got
    // that number.
    ASSERT_EQ(fd, 3);
    std::string first, second, third;
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Starts at byte 0, below the limit, and passes whole. The second read starts at byte 4
        // and gets nothing although "EFGH" is there.
        first = read(fd, 4);
        second = read(fd, 4);
        third = read(fd, 4);
    });
    EXPECT_EQ(first, "ABCD");
    EXPECT_EQ(second, "");
    EXPECT_EQ(third, "");
    // The first-read mark and the truncation line each appear once, although two reads meet the
    // limit. The magic is "ABCD" in hexadecimal, taken from the first read and repeated by the
    // empty ones, and the total stays at 4.
    EXPECT_EQ(text.err, "[fs] read fd=3 nbytes=4 -> 4 (magic=41424344, total=4)  <= FIRST READ ON THIS FD\n"
                        "[fs] PS3_FSLOG_EOF: fd=3 truncated at 4 bytes\n"
                        "[fs] read fd=3 nbytes=4 -> 0 (magic=41424344, total=4)\n"
                        "[fs] read fd=3 nbytes=4 -> 0 (magic=41424344, total=4)\n");
    // Other descriptors read on.
    const int32_t other = open_ok("/dev_hdd0/f", 0);
    // Reads the very bytes that descriptor 3 was denied, so the limit belongs to the descriptor
    // and not to the file.
    EXPECT_EQ(call(cellFsLseek, {static_cast<uint64_t>(other), 4, 0, kOutEa}), 0u);
    EXPECT_EQ(read(other, 4), "EFGH");
}

TEST_F(CellFsTest, ExitFlushWritesWhatTheStreamsStillHold)
{
    // Neither file is closed before the check, because a close would write the data out and hide
    // what the flush does.
    const int32_t a = open_ok("/dev_hdd0/a", 0x241);
    const int32_t b = open_ok("/dev_hdd0/b", 0x241);
    EXPECT_EQ(write(a, "last words"), 10u);
    EXPECT_EQ(write(b, "and more"), 8u);
    // Without this the test would prove nothing: if the bytes were already on the host, the flush
    // would have no work left. It relies on the stream buffering more than 10 bytes.
    EXPECT_EQ(std::filesystem::file_size(hdd0_ + "/a"), 0u);   // still in the stream
    cellfs_flush_all();
    EXPECT_EQ(host_read(hdd0_ + "/a"), "last words");
    EXPECT_EQ(host_read(hdd0_ + "/b"), "and more");
}

// The same through the title's own exit: the last write reaches the file.
TEST_F(CellFsTest, ProcessExitFlushesTheLastWrite)
{
    // Runs in a child because the exit ends the whole process. The parent then reads the host file
    // the child left behind.
    const log_capture_child child = log_capture_run_child([this] {
        ppu_fs_register();
        const int32_t fd = open_ok("/dev_hdd0/last", 0x241);
        write(fd, "written just before the end");
        // The descriptor is still open here, so only the exit path can bring the bytes to the
        // file. Code 5 tells this exit from the 99 of a call that returned.
        sys_process_exit(5, 0, 0, 0, 0, 0, 0, 0);
        return 99;   // not reached
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 5);
    EXPECT_EQ(host_read(hdd0_ + "/last"), "written just before the end");
}

TEST_F(CellFsTest, RegistrationServesEveryContextName)
{
    ppu_fs_register();
    // Each name is turned into its nid, the key the handler table is asked with. The handlers are
    // looked up, not called.
    for (const char* name : {"cellFsOpen", "cellFsSdataOpen", "cellFsClose", "cellFsRead", "cellFsWrite",
                             "cellFsLseek", "cellFsReadWithOffset", "cellFsFGetBlockSize", "cellFsGetBlockSize",
                             "cellFsStat", "cellFsFstat", "cellFsOpendir", "cellFsGetDirectoryEntries",
                             "cellFsReaddir", "cellFsClosedir", "cellFsMkdir", "cellFsRmdir", "cellFsUnlink",
                             "cellFsFsync", "cellFsFtruncate", "cellFsGetFreeSize", "cellFsChmod", "cellFsUtime",
                             "cellFsSdataOpenByFd", "cellFsAllocateFileAreaWithoutZeroFill", "cellFsAioInit",
                             "cellFsAioFinish", "cellFsAioRead", "cellFsAioWrite", "cellFsAioCancel"})
        EXPECT_TRUE(ps3_hle_has(ps3_compute_nid(name))) << name;
    EXPECT_FALSE(ps3_hle_has(ps3_compute_nid("cellFsRename")));   // the plain layer's
}

// A close that races with transfers on the same descriptor: the transfers
// finish on the stream they started with (no use after free under ASan), and
// every later one answers bad descriptor.
TEST_F(CellFsTest, CloseRacingWithTransfersNeverFreesTheStreamUnderThem)
{
    host_write(hdd0_ + "/race", std::string(1 << 16, 'r'));
    std::atomic<int> bad{0};   // transfers that met the close
    // The overlap depends on thread timing, so a single round may miss it. Many rounds make a
    // meeting likely.
    for (int round = 0; round < 150; ++round) {
        const int32_t fd = open_ok("/dev_hdd0/race", 0x2);
        std::atomic<bool> go{false};
        auto worker = [&](int index) {
            // Each worker has its own 64 KiB buffer area and its own output slot, so the two share
            // nothing but the descriptor under test.
            const uint32_t buf = kBufEa + 0x10000 * static_cast<uint32_t>(index);
            const uint32_t out = kOutEa + 16 * static_cast<uint32_t>(index);
            while (!go.load())
                std::this_thread::yield();
            // Worker 0 starts with a read and worker 1 with a write, and both alternate from
            // there, so the close can meet either kind.
            const ps3_hle_ctx_fn transfers[] = {cellFsRead, cellFsWrite};
            for (int i = 0; i < 1000; ++i) {
                const uint32_t rc = call(transfers[(index + i) % 2], {static_cast<uint64_t>(fd), buf, 256, out});
                if (rc == LV2_EBADF) {
                    bad.fetch_add(1);
                    return;
                }
                // Success or bad descriptor are the only answers allowed. A read at the end of the
                // file counts as success too, with no bytes.
                EXPECT_EQ(rc, 0u);
            }
        };
        std::thread t1(worker, 0), t2(worker, 1);
        go = true;
        std::this_thread::yield();
        EXPECT_EQ(close(fd), 0u);
        // Both workers must end before the next round opens the file: it would get the same
        // number, and a late transfer would land on the new stream.
        t1.join();
        t2.join();
        EXPECT_EQ(close(fd), LV2_EBADF);
    }
    // Guards the test itself: if the workers finished all their transfers before each close, the
    // race was never exercised and a pass would mean nothing.
    EXPECT_GT(bad.load(), 0) << "the close never overlapped a transfer";
}

} // namespace
