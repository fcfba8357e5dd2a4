// The lv2 file-system calls on descriptors: open flags and the open retry,
// descriptor numbering and limits, transfers and seeks, bad descriptors, the
// sync and truncate numbers, and a close that races with a read.
#include "tests/lv2/test_sys_fs_fixture.h"

#include "runtime/host/host_clock.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

namespace fs = std::filesystem;

using SysFsOpen = SysFsTest;

TEST_F(SysFsOpen, FlagsChooseTheStreamAndFailuresAnswerAtOnce)
{
    // What lies at the path before the open.
    enum setup { MISSING, FILE_ABSENT_PARENT, FILE, FOLDER };
    // Flags combine by adding bits: 0x241 is the write-only 0x1, the create 0x40 and the truncate
    // 0x200 that the retry test below passes one at a time. The text "<missing>" is what file_text
    // gives for a file that does not exist.
    const struct {
        const char* what;
        uint32_t flags;
        setup before;
        const char* initial;
        const char* text;        // written after the open (null: none)
        uint32_t expect;
        uint64_t written;
        const char* after;       // content once closed
    } cases[] = {
        {"exclusive create of an existing file", 0xC1, FILE, "keep", nullptr, LV2_EEXIST, 0, "keep"},
        {"exclusive create of a missing file", 0xC2, MISSING, nullptr, "x", 0, 1, "x"},
        {"read-only open of a missing file", 0x0, MISSING, nullptr, nullptr, LV2_ENOENT, 0, "<missing>"},
        {"read-write open of a missing file", 0x2, MISSING, nullptr, nullptr, LV2_ENOENT, 0, "<missing>"},
        {"create under a missing folder", 0x41, FILE_ABSENT_PARENT, nullptr, nullptr, LV2_ENOENT, 0, "<missing>"},
        {"read-only open of a folder", 0x0, FOLDER, nullptr, nullptr, LV2_EISDIR, 0, nullptr},
        {"read-write open of a folder", 0x2, FOLDER, nullptr, nullptr, LV2_EISDIR, 0, nullptr},
        {"write-only create of a missing file (the w+b retry)", 0x41, MISSING, nullptr, "new", 0, 3, "new"},
        {"truncate", 0x241, FILE, "abcdef", "", 0, 0, ""},
        {"append", 0x442, FILE, "ab", "cd", 0, 2, "abcd"},
        {"write-only without truncate overwrites in place", 0x1, FILE, "hello", "J", 0, 1, "Jello"},
        {"read-only open refuses writes", 0x0, FILE, "data", "zz", 0, 0, "data"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a name of its own, so no row sees a file left by another. The row with the
        // missing parent becomes "nowhere/f4", in a folder that is never created.
        const std::string rel = (c.before == FILE_ABSENT_PARENT ? "nowhere/f" : "f") + std::to_string(n++);
        if (c.before == FILE)
            put_file(rel, c.initial);
        if (c.before == FOLDER)
            fs::create_directories(host(rel));
        const uint64_t t0 = host_clock_ms();
        uint32_t fd = 0;
        EXPECT_EQ(open(rel, c.flags, &fd), lv2_error(c.expect));
        EXPECT_LT(host_clock_ms() - t0, 1000u) << "answered without the retry";
        if (c.expect == 0) {
            // 0 to 2 belong to the console, so files start at 3.
            EXPECT_GE(fd, 3u);
            // Null skips the write, while the empty text of the truncate row still makes one, of 0
            // bytes.
            if (c.text) {
                int64_t rc = -1;
                EXPECT_EQ(write(fd, c.text, &rc), c.written);
                // A write refused on a read-only descriptor also returns 0; only the count of 0
                // shows the refusal.
                EXPECT_EQ(rc, 0);
            }
            // Closed before the content is compared, so that nothing written is still held back in
            // the stream.
            EXPECT_EQ(call(sys_fs_close, {fd}), 0);
        }
        if (c.after) {
            EXPECT_EQ(file_text(rel), c.after);
        }
    }
}

TEST_F(SysFsOpen, ZeroPathOrOutAddressIsInvalid)
{
    // The file exists, so only the zero argument can make these opens fail.
    put_file("f", "x");
    EXPECT_EQ(call(sys_fs_open, {0, 0, kOut}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(call(sys_fs_open, {str("/dev_hdd0/f"), 0, 0}), lv2_error(LV2_EINVAL));
}

// A guest path within the 1,023-byte limit whose host path is longer than the
// 1,024-byte host buffer is refused; cut, it would name another file.
TEST_F(SysFsOpen, AHostPathThatDoesNotFitIsRefusedNotCut)
{
    // Four folders of 200 letters and a slash make 804 bytes. The path is split because a single
    // name of that length would go beyond the file system's own limit for one component.
    std::string rel;
    for (int i = 0; i < 4; ++i)
        rel += std::string(200, static_cast<char>('a' + i)) + "/";
    fs::create_directories(host(rel));
    // "/dev_hdd0/" takes 10 bytes and the folders 804, which leaves 198 for the file name.
    rel += std::string(1012 - 10 - rel.size(), 'f');   // a 1,012-byte guest path
    // The guest path without its mount is 1,002 bytes, so the host root has to add at least 22 for
    // this test to mean anything.
    ASSERT_GT(host(rel).size(), 1023u);
    const uint32_t path = str("/dev_hdd0/" + rel);
    // One open that would create the file and one that only reads it: the length must be refused
    // before the flags matter.
    for (uint32_t flags : {0x42u, 0x0u}) {
        EXPECT_EQ(call(sys_fs_open, {path, flags, kOut}), lv2_error(LV2_ENAMETOOLONG)) << flags;
    }
    EXPECT_EQ(call(sys_fs_stat, {path, kBuf}), lv2_error(LV2_ENAMETOOLONG));
    EXPECT_EQ(call(sys_fs_mkdir, {path}), lv2_error(LV2_ENAMETOOLONG));
    // The first 804 bytes are the folder part. A path cut to the buffer would still end inside
    // this folder, under a shorter name, so a file or folder created by mistake would be counted
    // here.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(host(rel.substr(0, 804)))) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 0u);
}

TEST_F(SysFsOpen, DescriptorsRunFromThreeTo258AndAFreedOneIsReused)
{
    put_file("f", "x");
    // Handing out upwards from 3 makes the 256 slots end at 258.
    for (uint32_t i = 0; i < SYS_FS_FILE_SLOTS; ++i) {
        uint32_t fd = 0;
        ASSERT_EQ(open("f", 0, &fd), 0);
        ASSERT_EQ(fd, 3 + i);
    }
    EXPECT_EQ(open("f", 0), lv2_error(LV2_EMFILE));
    // 100 is now the only free descriptor, so the next open has to return it.
    EXPECT_EQ(call(sys_fs_close, {100}), 0);
    uint32_t fd = 0;
    EXPECT_EQ(open("f", 0, &fd), 0);
    EXPECT_EQ(fd, 100u);
}

// Fails every open with EACCES until a deadline, as a file that another program
// holds for a while does.
std::atomic<uint64_t> s_locked_until_ms{0};
// Counts the attempts, which tells a single try from a retry even when both end in the same error.
std::atomic<uint32_t> s_opener_calls{0};

// Stands in for the normal opener. Once the deadline has passed it opens the file for real, so a
// recovered open yields a stream that can be read.
host_file* locked_opener(const char* path, const char* mode)
{
    s_opener_calls.fetch_add(1);
    if (host_clock_ms() < s_locked_until_ms.load()) {
        errno = EACCES;
        return nullptr;
    }
    return host_file_open_mode(path, mode);
}

TEST_F(SysFsOpen, AReadOpenRetriesWhileTheFileIsHeldAndCreatingOpensDoNot)
{
    put_file("held", "payload");
    sys_fs_set_opener_for_tests(locked_opener);
    // Throws away earlier output, so that the searches below see only what these opens print.
    take_log();

    s_locked_until_ms = host_clock_ms() + 50;
    uint32_t fd = 0;
    EXPECT_EQ(open("held", 0, &fd), 0);
    // The opener refuses before the deadline, so a success must have come from a later attempt.
    EXPECT_GE(host_clock_ms(), s_locked_until_ms.load());
    EXPECT_EQ(read(fd, 7), "payload");
    const std::string log = take_log();
    EXPECT_NE(log.find("[sys_fs] open recovered after retry: " + host("held") + "\n"), std::string::npos) << log;

    // Write-only, create and truncate opens give up at once.
    for (uint32_t flags : {0x1u, 0x40u, 0x200u}) {
        // Held for a minute, so an open that did retry could not succeed by luck within the test.
        s_locked_until_ms = host_clock_ms() + 60000;
        s_opener_calls = 0;
        EXPECT_EQ(open("held", flags), lv2_error(LV2_ENOENT)) << flags;
        EXPECT_EQ(s_opener_calls.load(), 1u) << flags;
    }
    const std::string failed = take_log();
    // The guest sees only ENOENT. The log line keeps the host's reason, EACCES (13), and shows
    // that the file is there with the 7 bytes of "payload".
    EXPECT_NE(failed.find("[sys_fs] open FAILED: " + host("held") + " (errno=13 Permission denied, exists=1, size=7)\n"),
              std::string::npos)
        << failed;
    s_locked_until_ms = 0;
}

using SysFsTransfer = SysFsTest;

TEST_F(SysFsTransfer, SeeksMoveTheStreamAndRefusalsKeepIt)
{
    uint32_t fd = 0;
    ASSERT_EQ(open("rw", 0x242, &fd), 0);
    ASSERT_EQ(write(fd, "0123456789"), 10u);
    // Each step starts where the read before it stopped. The first seeks to 3 and reads "34",
    // which leaves 5; the second adds 2 and reads "78" from 7; the third goes to 10 - 4 = 6 and
    // leaves 8. The refused seek to -1 then shows by reading "89" that the position did not move.
    const struct {
        uint32_t whence;
        int64_t offset;
        uint32_t expect;
        uint64_t pos;            // reported position (when it succeeds)
        const char* next_two;    // what a 2-byte read then delivers
    } steps[] = {
        {0, 3, 0, 3, "34"},
        {1, 2, 0, 7, "78"},
        {2, -4, 0, 6, "67"},
        {0, -1, LV2_EINVAL, 0, "89"},   // stays at 8
        {3, 0, LV2_EINVAL, 0, ""},      // stays at the end
        {2, 5, 0, 15, ""},              // past the end reads nothing
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "whence " << s.whence << " offset " << s.offset);
        poke_be32(kOut + 24, 0xAAAAAAAA);
        EXPECT_EQ(call(sys_fs_lseek, {fd, static_cast<uint64_t>(s.offset), s.whence, kOut + 24}),
                  lv2_error(s.expect));
        if (s.expect == 0) {
            EXPECT_EQ(peek_be64(kOut + 24), s.pos);
        }
        int64_t rc = -1;
        // Reading at or past the end is no error: it returns 0 and delivers nothing.
        EXPECT_EQ(read(fd, 2, &rc), s.next_two);
        EXPECT_EQ(rc, 0);
    }
    // A write after a read lands at the position the reads reached.
    ASSERT_EQ(call(sys_fs_lseek, {fd, 2, 0, 0}), 0);
    // Reading one byte at 2 moves the position to 3, and that is where the X lands.
    EXPECT_EQ(read(fd, 1), "2");
    EXPECT_EQ(write(fd, "X"), 1u);
    // The descriptor is still open, so the written byte has to reach the file without waiting for
    // a close.
    EXPECT_EQ(file_text("rw"), "012X456789") << "a seek past the end alone does not grow the file";
}

TEST_F(SysFsTransfer, TransfersStopAtTheEndOfGuestMemory)
{
    // As long as the 64 bytes asked for, so only the end of guest memory can shorten a transfer.
    put_file("big", std::string(64, 'q'));
    uint32_t fd = 0;
    ASSERT_EQ(open("big", 0x2, &fd), 0);
    // The count is the distance from the buffer to the limit: 0x20000000 - 0x1FFFFFFC = 4. A size
    // of 0 stands for the full 4 GiB, where 0xFFFFFFF0 leaves 16 bytes.
    const struct {
        uint32_t vm_size;
        uint32_t buf;
        uint64_t read_count;
    } cases[] = {
        {0, 0xFFFFFFF0u, 16},            // the 4 GiB space
        {0x20000000, 0x1FFFFFFCu, 4},    // a smaller accessor limit
        {0x20000000, 0x20000000u, 0},    // at the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buf);
        ppu_vm_size = c.vm_size;
        ASSERT_EQ(call(sys_fs_lseek, {fd, 0, 0, 0}), 0);
        EXPECT_EQ(call(sys_fs_read, {fd, c.buf, 64, kOut}), 0);
        EXPECT_EQ(peek_be64(kOut), c.read_count);
        // Writing at the end keeps the original 64 bytes in front, so the next row again has
        // enough to read.
        ASSERT_EQ(call(sys_fs_lseek, {fd, 0, 2, 0}), 0);
        EXPECT_EQ(call(sys_fs_write, {fd, c.buf, 64, kOut}), 0);
        EXPECT_EQ(peek_be64(kOut), c.read_count);
    }
    // The limit is a global, so it must go back to the full space for the tests that follow.
    ppu_vm_size = 0;
}

TEST_F(SysFsTransfer, BadDescriptorsAreRefusedAndTheConsoleDescriptorsAcceptWrites)
{
    put_file("f", "x");
    uint32_t closed = 0;
    ASSERT_EQ(open("f", 0, &closed), 0);
    ASSERT_EQ(call(sys_fs_close, {closed}), 0);

    const struct {
        const char* name;
        lv2_syscall_fn fn;
    } calls[] = {
        {"read", sys_fs_read},   {"write", sys_fs_write}, {"close", sys_fs_close},         {"lseek", sys_fs_lseek},
        {"fstat", sys_fs_fstat}, {"fsync", sys_fs_fsync}, {"ftruncate", sys_fs_ftruncate},
    };
    // All calls get the same registers, though these mean different things to them: kBuf is a
    // buffer to read but an offset to lseek. The descriptor has to decide the answer whatever the
    // rest holds.
    for (const auto& c : calls) {
        // A descriptor just closed, one not opened, the last slot, the first number past the
        // slots, and the largest 32-bit value.
        for (uint64_t fd : {uint64_t{closed}, uint64_t{4}, uint64_t{258}, uint64_t{259}, uint64_t{0xFFFFFFFF}}) {
            poke_be32(kOut, 0x55555555);
            EXPECT_EQ(call(c.fn, {fd, kBuf, 0, kOut}), lv2_error(LV2_EBADF)) << c.name << " fd " << fd;
            EXPECT_EQ(peek_be32(kOut), 0x55555555u) << c.name << ": nothing written out";
        }
        for (uint64_t fd : {0, 1, 2}) {
            const int64_t rc = call(c.fn, {fd, kBuf, 7, kOut});
            // Writes to the console descriptors, 0 included, report all 7 bytes as taken. The
            // other calls treat these numbers as bad descriptors.
            if (c.fn == sys_fs_write) {
                EXPECT_EQ(rc, 0) << fd;
                EXPECT_EQ(peek_be64(kOut), 7u) << fd;
            } else {
                EXPECT_EQ(rc, lv2_error(LV2_EBADF)) << c.name << " fd " << fd;
            }
        }
    }
    // Neither the writes nor the truncates through the closed descriptor reached its old file.
    EXPECT_EQ(file_text("f"), "x");
}

TEST_F(SysFsTransfer, FstatDescribesTheOpenFile)
{
    put_file("f", std::string(1234, 'a'));
    uint32_t fd = 0;
    ASSERT_EQ(open("f", 0, &fd), 0);
    // The pattern makes a byte written past the end of the record visible.
    std::memset(vm_base + kBuf, 0xEE, 64);
    ASSERT_EQ(call(sys_fs_fstat, {fd, kBuf}), 0);
    struct stat st;
    ASSERT_EQ(::stat(host("f").c_str(), &st), 0);
    EXPECT_EQ(peek_be32(kBuf), 0x81A4u);
    EXPECT_EQ(peek_be32(kBuf + 4), 0u);
    EXPECT_EQ(peek_be32(kBuf + 8), 0u);
    // The 64-bit fields start at 20, 36 and 44, which are not multiples of 8, so the record is
    // packed and cannot be copied from a naturally aligned struct.
    EXPECT_EQ(peek_be64(kBuf + 20), static_cast<uint64_t>(st.st_mtime));
    EXPECT_EQ(peek_be64(kBuf + 36), 1234u);
    EXPECT_EQ(peek_be64(kBuf + 44), 4096u);
    // The last field starts at 44 and takes 8 bytes, which gives the 52.
    EXPECT_EQ(vm_base[kBuf + SYS_FS_STAT_SIZE], 0xEE) << "52 bytes only";
    EXPECT_EQ(call(sys_fs_fstat, {fd, 0}), lv2_error(LV2_EINVAL));
}

// 820 takes a descriptor only: whatever the length register holds, the file
// keeps its size. The truncates are 831 (path) and 832 (descriptor).
TEST_F(SysFsTransfer, SyncAndTruncateNumbers)
{
    // The calls below go through the table, so a handler registered under the wrong number fails
    // as well.
    lv2_syscall_fn table[LV2_SYSCALL_COUNT] = {};
    sys_fs_init(table);
    for (uint32_t n : {810u, 815u, 819u, 834u})
        EXPECT_EQ(table[n], nullptr) << n;

    put_file("t", "0123456789");
    uint32_t fd = 0;
    ASSERT_EQ(open("t", 0x2, &fd), 0);
    // Values left over in r4: had 820 been wired to the truncate, 0 or 3 would shorten the file.
    for (uint64_t garbage : {uint64_t{0}, uint64_t{3}, ~uint64_t{0}})
        EXPECT_EQ(call(table[820], {fd, garbage}), 0);
    EXPECT_EQ(fs::file_size(host("t")), 10u);
    EXPECT_EQ(call(table[820], {1, 0}), lv2_error(LV2_EBADF));

    EXPECT_EQ(call(table[832], {fd, 4}), 0);
    EXPECT_EQ(file_text("t"), "0123");
    // Growing from 4 to 6 fills the new bytes with zeros. The expected string needs its explicit
    // length, because it contains them.
    EXPECT_EQ(call(table[832], {fd, 6}), 0);
    EXPECT_EQ(file_text("t"), std::string("0123\0\0", 6));
    // All bits set is -1 as a signed length, which is refused and not taken as a huge size.
    EXPECT_EQ(call(table[832], {fd, ~uint64_t{0}}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(call(table[832], {fd + 1, 0}), lv2_error(LV2_EBADF));

    // Truncates by path while the descriptor stays open; the seek to the end further down must
    // then find the new size of 2.
    EXPECT_EQ(call(table[831], {str("/dev_hdd0/t"), 2}), 0);
    EXPECT_EQ(file_text("t"), "01");
    EXPECT_EQ(call(table[831], {str("/dev_hdd0/none"), 2}), lv2_error(LV2_ENOENT));
    // A path that climbs out of its mount is answered like a missing file.
    EXPECT_EQ(call(table[831], {str("/dev_hdd0/../t"), 0}), lv2_error(LV2_ENOENT));
    EXPECT_EQ(call(table[831], {str("/dev_hdd0/t"), ~uint64_t{0}}), lv2_error(LV2_EINVAL));
    EXPECT_EQ(file_text("t"), "01");

    // A write is on disk after the sync.
    ASSERT_EQ(call(sys_fs_lseek, {fd, 0, 2, 0}), 0);
    EXPECT_EQ(write(fd, "z"), 1u);
    EXPECT_EQ(call(table[820], {fd}), 0);
    EXPECT_EQ(file_text("t"), "01z");
}

TEST_F(SysFsTransfer, ReadDiagnosticLines)
{
    put_file("d", "ABCDEFGH");
    set_env("VESK_FSDBG", "1");
    set_env("PS3_FSTRACE", "2");
    uint32_t fd = 0;
    ASSERT_EQ(open("d", 0, &fd), 0);
    // Drops what the open printed, so the exact comparison below covers the two reads alone.
    take_log();
    // Takes 3 of the 8 bytes. The head field shows them as 414243 and fills its fourth byte with
    // 00.
    ppu_context ctx = PpuContextBuilder().r(3, fd).r(4, kBuf).r(5, 3).r(6, kOut).lr(0x12345678).build();
    ASSERT_EQ(sys_fs_read(&ctx), 0);
    // Asks for 9 where 5 remain. With PS3_FSTRACE at 2 the [fs] line appears for this second read
    // and not for the first, ahead of the [FSDBG] line of the same read.
    ctx = PpuContextBuilder().r(3, fd).r(4, kBuf).r(5, 9).r(6, kOut).lr(0x100).build();
    ASSERT_EQ(sys_fs_read(&ctx), 0);
    EXPECT_EQ(take_log(), "[FSDBG] read fd=3 '" + host("d") +
                              "' pos=0 want=3 got=3 head=41424300 lr=0x12345678\n"
                              "[fs] n=2 fd=3 off=3 size=9 -> 5\n"
                              "[FSDBG] read fd=3 '" + host("d") + "' pos=3 want=9 got=5 head=44454647 lr=0x00000100\n");
}

// The title work-around: an open of the "Titles/" folder itself is sent to the
// English title list, and the report names the guest path.
TEST_F(SysFsTransfer, TitleSwitchesRedirectAndReportFolderOpens)
{
    put_file("Titles/Titles_English.xml", "<en/>");
    uint32_t fd = 0;
    EXPECT_EQ(open("Titles/", 0, &fd), lv2_error(LV2_EISDIR)) << "switches off";
    set_env("VESK_TITLEFIX", "1");
    set_env("VESK_TITLEOPEN", "1");
    take_log();
    // The context is built by hand because the report prints the link register, which the open
    // helper does not let a test choose.
    ppu_context ctx = PpuContextBuilder().r(3, str("/dev_hdd0/Titles/")).r(4, 0).r(5, kOut).lr(0xABC0).build();
    ASSERT_EQ(sys_fs_open(&ctx), 0);
    fd = peek_be32(kOut);
    EXPECT_EQ(read(fd, 16), "<en/>");
    const std::string log = take_log();
    const std::string target = host("Titles/Titles_English.xml");
    // Searching from position 0 only asks whether the log begins with this text. The comparison
    // stops after "rva:", since the addresses that follow depend on the build. The length of 17 is
    // 10 for the mount and 7 for "Titles/".
    EXPECT_EQ(log.rfind("[TITLEOPEN] path='/dev_hdd0/Titles/' (len=17, ends_slash=1) guest_lr=0x0000ABC0\n"
                        "[TITLEOPEN-bt] rva:",
                        0),
              0u)
        << log;
    EXPECT_NE(log.find("[TITLEFIX] redirected empty-filename title open -> " + target + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[sys_fs] open OK: " + target + "\n"), std::string::npos) << log;
}

// A close while a read waits inside the host: the descriptor is gone at once,
// the stream stays until the read is done, and the slot comes back after it.
TEST_F(SysFsTransfer, CloseRacingWithAReadWaitsForTheRead)
{
    // A named pipe lets the test hold a host read open for as long as it likes, which a plain file
    // cannot do.
    const std::string fifo = host("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR);   // keeps the read end from blocking at open
    ASSERT_GE(writer, 0);
    put_file("other", "o");
    uint32_t fd = 0;
    ASSERT_EQ(open("pipe", 0, &fd), 0);

    // Half of the 4 bytes the reader asks for, so its read takes these and goes on waiting.
    ASSERT_EQ(::write(writer, "ab", 2), 2);
    std::atomic<int64_t> read_rc{-1};
    std::thread reader([&] { read_rc = call(sys_fs_read, {fd, kBuf, 4, kOut + 32}); });
    // The reader has taken the first two bytes: it is inside the host read.
    int pending = 2;
    // FIONREAD gives the bytes still in the pipe; 0 means the reader has taken them. The loop
    // gives up after 5000 waits of 1 ms.
    for (int i = 0; i < 5000 && pending > 0; ++i) {
        ASSERT_EQ(ioctl(writer, FIONREAD, &pending), 0);
        if (pending > 0)
            host_sleep_ms(1);
    }
    ASSERT_EQ(pending, 0);

    EXPECT_EQ(call(sys_fs_close, {fd}), 0);
    // Uses another buffer and no count address, so it cannot disturb the results of the waiting
    // read.
    EXPECT_EQ(call(sys_fs_read, {fd, kBuf + 64, 1, 0}), lv2_error(LV2_EBADF));
    EXPECT_EQ(call(sys_fs_close, {fd}), lv2_error(LV2_EBADF));
    uint32_t other = 0;
    EXPECT_EQ(open("other", 0, &other), 0);
    // A slot released too early would be handed out here, and the waiting read would then share it
    // with a different file.
    EXPECT_NE(other, fd) << "the slot is still in use by the read";

    // Supplies the missing two bytes, which lets the read finish after its descriptor was closed.
    ASSERT_EQ(::write(writer, "cd", 2), 2);
    reader.join();
    ::close(writer);
    EXPECT_EQ(read_rc.load(), 0);
    // Both halves arrive in one read, so the stream stayed open across the close.
    EXPECT_EQ(peek_be64(kOut + 32), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_base + kBuf), 4), "abcd");
    uint32_t again = 0;
    EXPECT_EQ(open("other", 0, &again), 0);
    EXPECT_EQ(again, fd) << "the last user gave the slot back";
}

} // namespace
