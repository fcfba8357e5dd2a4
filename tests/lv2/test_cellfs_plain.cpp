// The plain cellFs layer of the firmware table (paths through the mapping
// service, its own descriptors, results written big-endian), the mapping
// functions as imports, and the cellFsUtil host helpers.
#include "tests/lv2/test_cellfs_fixture.h"

#include "tests/kit/log_capture.h"

namespace {

// Calls the plain handlers directly and checks each one twice over: by the code it returns and by
// what it did to a temporary host tree. A test puts guest strings at kPathEa and kPath2Ea, passes
// their addresses through this helper, and reads result words back from kOutEa or kOut2Ea. Strings
// stay in guest memory until overwritten, so several calls in a row often share one path. Most
// tests use the "/m/" mapping made in SetUp, while the cellFsUtil tests go through the mounts of
// the base fixture.
uint64_t plain(uint64_t (*fn)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t),
               std::initializer_list<uint64_t> args)
{
    // Arguments a test leaves out reach the handler as 0, so a short list also means null pointers
    // for the rest. At most eight fit.
    uint64_t r[8] = {};
    size_t i = 0;
    for (uint64_t a : args)
        r[i++] = a;
    return fn(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
}

class CellFsPlain : public CellFsTest {
protected:
    void SetUp() override
    {
        // The base SetUp has to run first: it prepares guest memory and checks the temporary
        // folder that root_ is built from.
        CellFsTest::SetUp();
        root_ = tmp_.path() + "/mapped";
        std::filesystem::create_directories(root_);
        // The guest prefix ends in a slash and the host side does not: "/m/t.bin" becomes root_ +
        // "/t.bin".
        cellfs_add_path_mapping("/m/", root_.c_str());
    }
    // Writes both strings anew on each call, so afterwards kPathEa and kPath2Ea hold these two
    // paths and not what the test had put there.
    uint64_t on(uint64_t (*fn)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t),
                const std::string& a, const std::string& b)
    {
        put_str(kPathEa, a);
        put_str(kPath2Ea, b);
        return plain(fn, {kPathEa, kPath2Ea});
    }
    // Host folder behind "/m/". Tests look at files here directly, so a result does not rest on
    // the layer being tested.
    std::string root_;
};

TEST_F(CellFsPlain, TruncateCutsExistingFilesOnly)
{
    host_write(root_ + "/t.bin", "0123456789");
    put_str(kPathEa, "/m/t.bin");
    EXPECT_EQ(plain(cellfs_plain_truncate, {kPathEa, 4}), 0u);
    EXPECT_EQ(host_read(root_ + "/t.bin"), "0123");
    // A missing file is an error and is not created by the call.
    put_str(kPathEa, "/m/none.bin");
    EXPECT_EQ(plain(cellfs_plain_truncate, {kPathEa, 4}), LV2_ENOENT);
    EXPECT_FALSE(host_exists(root_ + "/none.bin"));
    put_str(kPathEa, "/unmapped/t.bin");
    EXPECT_EQ(plain(cellfs_plain_truncate, {kPathEa, 4}), LV2_ENOENT);
    // Taken literally this would leave root_ for the folder above it; the answer is the same code
    // as for a missing file.
    put_str(kPathEa, "/m/../t.bin");
    EXPECT_EQ(plain(cellfs_plain_truncate, {kPathEa, 0}), LV2_ENOENT);
    // The lambda drops the return code: only the log line counts here, with a null path printed as
    // <null>.
    const log_capture_text text = log_capture_run(LOG_CAPTURE_OUT, [] { plain(cellfs_plain_truncate, {0, 7}); });
    EXPECT_EQ(text.out, "[cellFs] Truncate(path='<null>', size=7)\n");
}

TEST_F(CellFsPlain, RenameMakesTheTargetFoldersAndReportsFailures)
{
    host_write(root_ + "/a.txt", "A");
    // Neither x nor x/y exists yet, so success means the rename made both.
    EXPECT_EQ(on(cellfs_plain_rename, "/m/a.txt", "/m/x/y/b.txt"), 0u);
    EXPECT_EQ(host_read(root_ + "/x/y/b.txt"), "A");
    EXPECT_FALSE(host_exists(root_ + "/a.txt"));

    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_OUT));
    const uint64_t rc = on(cellfs_plain_rename, "/m/none.txt", "/m/c.txt");
    // The capture ends before the first check, because gtest prints its failures to stdout too and
    // they would land in the captured text.
    const log_capture_text text = log_capture_stop(&cap);
    EXPECT_EQ(rc, LV2_ENOENT);
    // The match stops after "failed: ", leaving the wording of the reason open.
    EXPECT_NE(text.out.find("[cellFs] Rename: rename('" + root_ + "/none.txt', '" + root_ + "/c.txt') failed: "),
              std::string::npos)
        << text.out;
    // A target without a mapping fails before the source is touched; the last check of this test
    // still finds b.txt in place.
    EXPECT_EQ(on(cellfs_plain_rename, "/m/x/y/b.txt", "/elsewhere/b.txt"), LV2_ENOENT);
    EXPECT_EQ(plain(cellfs_plain_rename, {0, kPath2Ea}), LV2_EFAULT);

    // An existing target is never replaced.
    host_write(root_ + "/keep.txt", "K");
    // The refusal is reported as LV2_ENOENT, not LV2_EEXIST, and both files keep their contents.
    EXPECT_EQ(on(cellfs_plain_rename, "/m/x/y/b.txt", "/m/keep.txt"), LV2_ENOENT);
    EXPECT_EQ(host_read(root_ + "/keep.txt"), "K");
    EXPECT_EQ(host_read(root_ + "/x/y/b.txt"), "A");
}

TEST_F(CellFsPlain, FilesAndFoldersUseTheirOwnDescriptors)
{
    put_str(kPathEa, "/m/new/f.bin");
    ASSERT_EQ(plain(cellfs_plain_open, {kPathEa, 0x242, kOutEa}), 0u);   // folders above made
    const uint32_t fd = peek_be32(kOutEa);
    // File descriptors start at 3 while folders below start at 0, so the same number can name one
    // of each.
    EXPECT_EQ(fd, 3u);
    poke_bytes(kBufEa, "plain data", 10);
    EXPECT_EQ(plain(cellfs_plain_write, {fd, kBufEa, 10, kOut2Ea}), 0u);
    EXPECT_EQ(peek_be64(kOut2Ea), 10u);
    // Read from the host while the descriptor is still open, so the bytes cannot be waiting for
    // the close.
    EXPECT_EQ(host_read(root_ + "/new/f.bin"), "plain data");   // flushed
    // Counted from the end, 10 - 4 gives position 6. Taken as an unsigned 64-bit offset, the same
    // argument would land about 4 GiB further on.
    EXPECT_EQ(plain(cellfs_plain_lseek, {fd, 0xFFFFFFFCull, 2, kOut2Ea}), 0u);   // a 32-bit offset: -4
    EXPECT_EQ(peek_be64(kOut2Ea), 6u);
    // From position 6 only 4 of the 100 bytes asked for are left. The target lies 0x100 past
    // kBufEa, so the text written from there earlier cannot pass for the result.
    EXPECT_EQ(plain(cellfs_plain_read, {fd, kBufEa + 0x100, 100, kOut2Ea}), 0u);
    EXPECT_EQ(peek_str(kBufEa + 0x100, peek_be64(kOut2Ea)), "data");

    // kPathEa still holds "/m/new/f.bin" from the open; the size at offset 36 must already be the
    // 10 bytes written.
    EXPECT_EQ(plain(cellfs_plain_stat, {kPathEa, kOut2Ea}), 0u);
    EXPECT_EQ(peek_be32(kOut2Ea) & 0xF000, 0x8000u);
    EXPECT_EQ(peek_be64(kOut2Ea + 36), 10u);
    EXPECT_EQ(peek_be64(kOut2Ea + 44), 4096u);

    put_str(kPathEa, "/m/new");
    ASSERT_EQ(plain(cellfs_plain_opendir, {kPathEa, kOutEa}), 0u);
    EXPECT_EQ(peek_be32(kOutEa), 0u);   // folders count from 0
    EXPECT_EQ(plain(cellfs_plain_readdir, {0, kBufEa, kOut2Ea}), 0u);
    EXPECT_EQ(peek_be64(kOut2Ea), 258u);
    // The name starts at byte 2 of the entry, and the comparison takes in its terminating zero.
    EXPECT_EQ(peek_str(kBufEa + 2, 2), std::string(".\0", 2));
    EXPECT_EQ(plain(cellfs_plain_closedir, {0}), 0u);
    EXPECT_EQ(plain(cellfs_plain_closedir, {0}), LV2_EBADF);

    EXPECT_EQ(plain(cellfs_plain_close, {fd}), 0u);
    EXPECT_EQ(plain(cellfs_plain_close, {fd}), LV2_EBADF);
    EXPECT_EQ(plain(cellfs_plain_ftruncate, {fd, 0}), LV2_EBADF);
    // The result pointer is null in this call and the two after it, yet the closed descriptor
    // decides the answer.
    EXPECT_EQ(plain(cellfs_plain_read, {fd, kBufEa, 1, 0}), LV2_EBADF);
    EXPECT_EQ(plain(cellfs_plain_write, {fd, kBufEa, 1, 0}), LV2_EBADF);
    EXPECT_EQ(plain(cellfs_plain_lseek, {fd, 0, 0, 0}), LV2_EBADF);
}

TEST_F(CellFsPlain, OpenAndMkdirAnswerTheirFailures)
{
    host_write(root_ + "/exists", "e");
    std::filesystem::create_directories(root_ + "/dir");
    struct open_case {
        const char* guest;
        uint32_t flags;
        uint64_t rc;
    };
    // An unmapped path and a missing file under a mapping give the same code; a folder opened as a
    // file has its own.
    for (const open_case& c : {open_case{"/m/exists", 0xC1, LV2_EEXIST}, open_case{"/m/missing", 0, LV2_ENOENT},
                               open_case{"/nowhere/x", 0, LV2_ENOENT}, open_case{"/m/dir", 0, LV2_EISDIR}}) {
        put_str(kPathEa, c.guest);
        EXPECT_EQ(plain(cellfs_plain_open, {kPathEa, c.flags, kOutEa}), c.rc) << c.guest;
    }
    EXPECT_EQ(plain(cellfs_plain_open, {0, 0, kOutEa}), LV2_EFAULT);
    // The open refused with LV2_EEXIST must not have emptied the file.
    EXPECT_EQ(host_read(root_ + "/exists"), "e");

    put_str(kPathEa, "/m/a/b");
    // Makes the missing parent "a" as well. Only when the last folder is already there does the
    // call answer LV2_EEXIST.
    EXPECT_EQ(plain(cellfs_plain_mkdir, {kPathEa, 0777}), 0u);
    EXPECT_EQ(plain(cellfs_plain_mkdir, {kPathEa, 0777}), LV2_EEXIST);
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/a/b"));
    put_str(kPathEa, "/m/exists");
    EXPECT_EQ(plain(cellfs_plain_unlink, {kPathEa}), 0u);
    EXPECT_EQ(plain(cellfs_plain_unlink, {kPathEa}), LV2_ENOENT);
}

TEST_F(CellFsPlain, MappingImportsTakeGuestStrings)
{
    put_str(kPathEa, "/tiny/");
    put_str(kPath2Ea, (tmp_.path() + "/tiny").c_str());
    EXPECT_EQ(plain(cellfs_plain_add_path_mapping, {kPathEa, kPath2Ea}), 0u);
    // This overwrites the guest string that held the prefix, so the translation below works only
    // if the mapping kept its own copy.
    put_str(kPathEa, "/tiny/x.bin");
    EXPECT_EQ(plain(cellfs_plain_translate_path, {kPathEa, kBufEa, 1024}), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vm_base + kBufEa)), tmp_.path() + "/tiny/x.bin");

    // The fill tells the two failures apart: a result that does not fit sets the first byte to 0,
    // a path without a mapping leaves the buffer alone.
    std::memset(vm_base + kBufEa, 'Z', 8);
    EXPECT_EQ(plain(cellfs_plain_translate_path, {kPathEa, kBufEa, 8}), static_cast<uint64_t>(-1));
    EXPECT_EQ(vm_base[kBufEa], 0);   // too long: emptied
    std::memset(vm_base + kBufEa, 'Z', 8);
    put_str(kPathEa, "/unmapped/x");
    EXPECT_EQ(plain(cellfs_plain_translate_path, {kPathEa, kBufEa, 1024}), static_cast<uint64_t>(-1));
    EXPECT_EQ(vm_base[kBufEa], 'Z');   // no mapping: untouched
    EXPECT_EQ(plain(cellfs_plain_translate_path, {0, kBufEa, 1024}), static_cast<uint64_t>(-1));

    put_str(kPathEa, "/rel/");
    put_str(kPath2Ea, "relative");
    plain(cellfs_plain_add_path_mapping, {kPathEa, kPath2Ea});
    put_str(kPathEa, "/base");
    // The root is set after the relative mapping was added and still applies to it: "/rel/f" gives
    // "/base" + "/relative" + "/f".
    EXPECT_EQ(plain(cellfs_plain_set_root_path, {kPathEa}), 0u);
    put_str(kPathEa, "/rel/f");
    EXPECT_EQ(plain(cellfs_plain_translate_path, {kPathEa, kBufEa, 1024}), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vm_base + kBufEa)), "/base/relative/f");
}

TEST_F(CellFsPlain, UtilHelpersWorkOnGuestPaths)
{
    const std::string guest = "/dev_hdd0/util";
    const std::string base = hdd0_ + "/util";
    put_str(kPathEa, guest + "/a/b");
    // Makes both levels; the file written next relies on folder "a" being there.
    EXPECT_EQ(plain(cellFsUtilMkdirAll, {kPathEa}), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b"));

    put_str(kPathEa, guest + "/a/f.bin");
    poke_bytes(kBufEa, "util bytes", 10);
    EXPECT_EQ(plain(cellFsUtilWriteFile, {kPathEa, kBufEa, 10, kOutEa}), 0u);
    EXPECT_EQ(peek_be64(kOutEa), 10u);
    EXPECT_EQ(plain(cellFsUtilGetFileSize, {kPathEa, kOutEa}), 0u);
    EXPECT_EQ(peek_be64(kOutEa), 10u);
    // Asks for 4 of the 10 bytes, and the count word reports 4, not the file size.
    EXPECT_EQ(plain(cellFsUtilReadFile, {kPathEa, kBufEa + 0x100, 4, kOutEa}), 0u);
    EXPECT_EQ(peek_str(kBufEa + 0x100, peek_be64(kOutEa)), "util");
    put_str(kPath2Ea, guest + "/copy.bin");
    EXPECT_EQ(plain(cellFsUtilCopyFile, {kPathEa, kPath2Ea}), 0u);
    EXPECT_EQ(host_read(base + "/copy.bin"), "util bytes");
    // This helper answers 1 or 0 instead of an error code, so the 0 expected further down means
    // absent, not success.
    EXPECT_EQ(plain(cellFsUtilExists, {kPath2Ea}), 1u);

    // Failures.
    const uint64_t kCannotWrite = 0x80010005;
    // The folder "none" does not exist. The write helper does not make it, unlike the creating
    // open of the plain layer.
    put_str(kPath2Ea, guest + "/none/x.bin");
    EXPECT_EQ(plain(cellFsUtilExists, {kPath2Ea}), 0u);
    EXPECT_EQ(plain(cellFsUtilExists, {0}), 0u);
    EXPECT_EQ(plain(cellFsUtilGetFileSize, {kPath2Ea, kOutEa}), LV2_ENOENT);
    EXPECT_EQ(plain(cellFsUtilReadFile, {kPath2Ea, kBufEa, 4, kOutEa}), LV2_ENOENT);
    EXPECT_EQ(plain(cellFsUtilWriteFile, {kPath2Ea, kBufEa, 4, kOutEa}), kCannotWrite);
    // The two copies differ in which side fails: a target that cannot be created gives
    // kCannotWrite, a missing source gives LV2_ENOENT.
    EXPECT_EQ(plain(cellFsUtilCopyFile, {kPathEa, kPath2Ea}), kCannotWrite);
    EXPECT_EQ(plain(cellFsUtilCopyFile, {kPath2Ea, kPathEa}), LV2_ENOENT);
    EXPECT_EQ(plain(cellFsUtilReadFile, {kPathEa, 0, 4, kOutEa}), LV2_EINVAL);
    EXPECT_EQ(plain(cellFsUtilMkdirAll, {0}), LV2_EINVAL);
    std::memset(vm_base + kBufEa, 'p', 1024);   // no NUL within 1023 characters
    EXPECT_EQ(plain(cellFsUtilMkdirAll, {kBufEa}), LV2_EINVAL);
}

// The helpers' paths are guest paths: a host path names a file below the game
// root, and a path that climbs out of its mount reaches nothing.
TEST_F(CellFsPlain, UtilHelpersReachNoHostFileOutsideTheMounts)
{
    // Lies beside the game and hdd0 folders, so one ".." from the hdd0 mount would reach it.
    const std::string secret = tmp_.path() + "/secret.txt";
    host_write(secret, "outside");
    for (const std::string& path : {secret, std::string("/dev_hdd0/../secret.txt"),
                                    std::string("/dev_bdvd/../../secret.txt")}) {
        put_str(kPathEa, path);
        put_str(kPath2Ea, "/dev_hdd0/copy.txt");
        EXPECT_EQ(plain(cellFsUtilExists, {kPathEa}), 0u) << path;
        EXPECT_EQ(plain(cellFsUtilGetFileSize, {kPathEa, kOutEa}), LV2_ENOENT) << path;
        EXPECT_EQ(plain(cellFsUtilReadFile, {kPathEa, kBufEa, 16, kOutEa}), LV2_ENOENT) << path;
        EXPECT_EQ(plain(cellFsUtilCopyFile, {kPathEa, kPath2Ea}), LV2_ENOENT) << path;
        EXPECT_EQ(plain(cellFsUtilCopyFile, {kPath2Ea, kPathEa}), LV2_ENOENT) << path;
        // Any error will do here; what matters is that the file outside keeps its contents,
        // checked after the loop.
        EXPECT_NE(plain(cellFsUtilWriteFile, {kPathEa, kBufEa, 4, kOutEa}), 0u) << path;
    }
    EXPECT_EQ(host_read(secret), "outside");
    EXPECT_FALSE(host_exists(hdd0_ + "/copy.txt"));
    // Written through the game root, where the guest's host-looking path lies.
    put_str(kPathEa, secret);
    host_write(game_ + secret, "inside");
    // Two host files now match this string, one at the path itself and one below the game root.
    // Their contents show which was opened.
    EXPECT_EQ(plain(cellFsUtilReadFile, {kPathEa, kBufEa, 16, kOutEa}), 0u);
    EXPECT_EQ(peek_str(kBufEa, peek_be64(kOutEa)), "inside");
}

// cellFsRename and cellFsTruncate of the plain layer find what cellFsOpen of
// the context layer wrote, under every mount, and make no folder elsewhere.
TEST_F(CellFsPlain, RenameAndTruncateFindWhatOpenWroteUnderEveryMount)
{
    const std::string hdd1 = tmp_.path() + "/hdd1", save = tmp_.path() + "/save";
    // Set through set_env, not env_ directly, so that roots already read are looked up again.
    set_env("PS3_HDD1_ROOT", hdd1.c_str());
    set_env("PS3_SAVEDATA_ROOT", save.c_str());
    // Save data keeps its whole guest path below its own root, although it starts with
    // "/dev_hdd0/"; the other mounts replace their prefix.
    const struct {
        const char* from;
        const char* to;
        std::string host_to;
    } cases[] = {
        {"/dev_hdd0/game/X/a.txt", "/dev_hdd0/game/X/b.txt", hdd0_ + "/game/X/b.txt"},
        {"/dev_hdd1/c/a.txt", "/dev_hdd1/c/b.txt", hdd1 + "/c/b.txt"},
        {"/dev_hdd0/home/00000001/savedata/S/a.txt", "/dev_hdd0/home/00000001/savedata/S/b.txt",
         save + "/dev_hdd0/home/00000001/savedata/S/b.txt"},
        {"/dev_bdvd/USRDIR/a.txt", "/dev_bdvd/USRDIR/b.txt", game_ + "/USRDIR/b.txt"},
    };
    for (const auto& c : cases) {
        // Both names of a case share one folder, so this also prepares the place where the source
        // is opened.
        std::filesystem::create_directories(std::filesystem::path(c.host_to).parent_path());
        const int32_t fd = open_ok(c.from, 0x242);
        EXPECT_EQ(write(fd, "0123456789"), 10u) << c.from;
        // Writes of the context layer can stay in the stream, so the file is closed before the
        // plain layer cuts it by path.
        EXPECT_EQ(close(fd), 0u);
        put_str(kPathEa, c.from);
        EXPECT_EQ(plain(cellfs_plain_truncate, {kPathEa, 4}), 0u) << c.from;
        EXPECT_EQ(on(cellfs_plain_rename, c.from, c.to), 0u) << c.from;
        EXPECT_EQ(host_read(c.host_to), "0123") << c.from;
    }
    // A relative path, so it is looked up from the working directory of the test run. It is
    // removed before the check, so a failure does not carry over into the next run.
    const bool stray = std::filesystem::exists("gamedata/dev_hdd0/game/X");
    std::error_code ec;
    if (stray)
        std::filesystem::remove_all("gamedata/dev_hdd0/game/X", ec);
    EXPECT_FALSE(stray);
}

// The plain layer refuses guest paths as the context handlers do.
TEST_F(CellFsPlain, UnterminatedOrOverlongGuestPathsAreInvalid)
{
    // With "/m" the long path grows in steps of 10 to 2002 bytes. With its zero it ends at
    // 0x100007D2, just below kPath2Ea, so the two strings do not overlap.
    const size_t deep = put_invalid_paths("/m");
    put_str(kPath2Ea, "/m/ok");
    using plain_fn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
    const struct {
        const char* what;
        plain_fn fn;
        uint64_t r4, r5;
    } calls[] = {
        {"open creating", cellfs_plain_open, 0x41, kOutEa}, {"stat", cellfs_plain_stat, kOutEa, 0},
        {"truncate", cellfs_plain_truncate, 0, 0},         {"opendir", cellfs_plain_opendir, kOutEa, 0},
        {"mkdir", cellfs_plain_mkdir, 0777, 0},             {"unlink", cellfs_plain_unlink, 0, 0},
        {"rename from", cellfs_plain_rename, kPath2Ea, 0},  {"util mkdir", cellFsUtilMkdirAll, 0, 0},
        {"util write", cellFsUtilWriteFile, kBufEa, 0},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(plain(c.fn, {kTailEa, c.r4, c.r5}), LV2_EINVAL) << c.what << ", unterminated";
        EXPECT_EQ(plain(c.fn, {kPathEa, c.r4, c.r5}), LV2_EINVAL) << c.what << ", " << deep << " bytes";
    }
    // "/m/ok" does not exist either, so LV2_EINVAL instead of LV2_ENOENT shows that the bad target
    // is judged before the source is missed.
    EXPECT_EQ(plain(cellfs_plain_rename, {kPath2Ea, kPathEa}), LV2_EINVAL);
    // A path cut short instead of refused would leave one of these names behind.
    EXPECT_FALSE(host_exists(root_ + "/aaaaaaaaa"));
    EXPECT_FALSE(host_exists(hdd0_ + "/abcdef"));
    EXPECT_FALSE(host_exists(game_ + "/abcdef"));
}

TEST_F(CellFsPlain, UtilCopyCarriesFilesLargerThanOnePiece)
{
    // Multiplying by 7 and keeping the low byte runs through all 256 values, zero included, so a
    // copy that stopped at a zero byte would show.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big.push_back(static_cast<char>(i * 7));
    host_write(hdd0_ + "/big.src", big);
    put_str(kPathEa, "/dev_hdd0/big.src");
    put_str(kPath2Ea, "/dev_hdd0/big.dst");
    EXPECT_EQ(plain(cellFsUtilCopyFile, {kPathEa, kPath2Ea}), 0u);
    EXPECT_EQ(host_read(hdd0_ + "/big.dst"), big);
}

} // namespace
