/*
 * Tests small host services: random bytes, the program's own path, virtual memory, and raw console
 * output with its process facts. The memory tests write marker bytes at chosen offsets and look
 * for zeros after a discard. The console tests put a pipe in place of a standard stream, write
 * through the raw calls, then put the stream back before reading the pipe to its end. Terminal
 * ownership is checked in a child process, which reports its answer as an exit code.
 */
#include "runtime/host/host_console.h"
#include "runtime/host/host_module_path.h"
#include "runtime/host/host_random.h"
#include "runtime/host/host_vm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(HostRandom, FillsBuffersOfAnySize)
{
    // A null buffer is accepted only together with a size of zero.
    EXPECT_TRUE(host_random_bytes(nullptr, 0));
    EXPECT_FALSE(host_random_bytes(nullptr, 1));

    uint8_t a[64] = {}, b[64] = {};
    ASSERT_TRUE(host_random_bytes(a, sizeof a));
    ASSERT_TRUE(host_random_bytes(b, sizeof b));
    // Two honest fills of 64 bytes agree with a chance of 1 in 2^512, so equal buffers mean that
    // nothing was filled.
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));

    // One getrandom call stops short of this; the tail must still be filled.
    std::vector<uint8_t> big((32u << 20) + 5, 0);
    ASSERT_TRUE(host_random_bytes(big.data(), big.size()));
    size_t nonzero = 0;
    for (size_t i = big.size() - 4096; i < big.size(); ++i)
        nonzero += big[i] != 0;
    // About 255 in 256 random bytes are nonzero, some 4080 of these 4096; the bound of 3500 leaves
    // wide room for chance.
    EXPECT_GT(nonzero, 3500u);
}

TEST(HostModulePath, NamesThisTestProgram)
{
    std::string path = host_module_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    // Tied to the name of the built executable: renaming the test program means changing this text
    // too.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "test_host");
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
}

TEST(HostVm, GuestSizedReservationIsAlignedSparseAndDiscardable)
{
    // 4 GiB plus one 64 KiB granule, so offsets go past what 32 bits can hold. The last two spots
    // are the final byte below 4 GiB and the final byte of the whole range.
    const uint64_t size = (4ull << 30) + 0x10000, align = 0x10000;
    uint8_t* base = static_cast<uint8_t*>(host_vm_reserve(size, align));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % align, 0u);

    const uint64_t spots[] = {0, 0x10000, 0x12345678, 0xFFFFFFFF, size - 1};
    // The low bit is forced on so that no marker is zero, the value a discarded page reads as:
    // offset 0x10000 stores 1 and 0x12345678 stores 0x79.
    for (uint64_t off : spots)
        base[off] = static_cast<uint8_t>(off | 1);
    for (uint64_t off : spots)
        EXPECT_EQ(base[off], static_cast<uint8_t>(off | 1)) << off;

    // Dropping one granule leaves its neighbours alone.
    ASSERT_TRUE(host_vm_discard(base + 0x10000, 0x10000));
    EXPECT_EQ(base[0x10000], 0);
    EXPECT_EQ(base[0], 1);

    ASSERT_TRUE(host_vm_discard(base, size));
    for (uint64_t off : spots)
        EXPECT_EQ(base[off], 0) << off;

    // Access is narrowed to reading and widened again; the read between them shows that a
    // read-only page is still readable.
    EXPECT_TRUE(host_vm_protect(base, host_vm_page_size(), HOST_VM_READ));
    EXPECT_EQ(base[0], 0);
    EXPECT_TRUE(host_vm_protect(base, host_vm_page_size(), HOST_VM_READWRITE));
    host_vm_release(base, size);
}

TEST(HostVm, RefusesWhatCannotBeReserved)
{
    EXPECT_EQ(host_vm_reserve(0, 0), nullptr);
    EXPECT_EQ(host_vm_reserve(4096, 3 * 4096), nullptr);   // not a power of two
    // 2^62 bytes is more than a process can address, so the reservation itself has to fail.
    EXPECT_EQ(host_vm_reserve(1ull << 62, 0), nullptr);

    // A small size still gets whole pages at a large alignment.
    void* p = host_vm_reserve(1, 1ull << 21);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (1ull << 21), 0u);
    // Only one byte was asked for, yet the last byte of the first page must be writable.
    static_cast<uint8_t*>(p)[host_vm_page_size() - 1] = 7;
    host_vm_release(p, 1);

    uint8_t local[16];
    EXPECT_FALSE(host_vm_discard(local + 1, 4));   // not page aligned
    EXPECT_GT(host_vm_page_size(), 0u);
}

// Points a standard stream at a pipe for the life of the object.
struct stream_capture {
    // saved is a duplicate of the real stream, or -1 once it has been put back. pipe_fd[0] is the
    // reading end and pipe_fd[1] the writing end.
    int stream, saved, pipe_fd[2];
    explicit stream_capture(int s) : stream(s)
    {
        EXPECT_EQ(pipe(pipe_fd), 0);
        // Text still buffered by stdio goes to the real stream first; otherwise it could later
        // land in the pipe.
        fflush(nullptr);
        saved = dup(stream);
        dup2(pipe_fd[1], stream);
    }
    ~stream_capture() { restore(); }
    void restore()
    {
        // Makes a second call harmless: drain() restores, and the destructor then restores again.
        if (saved < 0)
            return;
        // This closes the stream's copy of the writing end and the close below drops the other
        // one. While either stays open, read() in drain() would wait forever instead of seeing the
        // end.
        dup2(saved, stream);
        close(saved);
        close(pipe_fd[1]);
        saved = -1;
    }
    // Call it once, since it closes the reading end. Nothing reads before this point, so the
    // captured text must fit in the pipe's buffer or the writer blocks.
    std::string drain()
    {
        restore();
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(pipe_fd[0]);
        return out;
    }
};

TEST(HostConsole, RawWritesGoToTheNamedStreamOnly)
{
    {
        stream_capture out(1);
        EXPECT_EQ(host_raw_write(HOST_STDOUT, "to stdout", 9), 9);
        EXPECT_EQ(host_raw_write(HOST_STDOUT, nullptr, 0), 0);
        EXPECT_EQ(out.drain(), "to stdout");
    }
    {
        stream_capture err(2);
        EXPECT_EQ(host_raw_write(HOST_STDERR, "to stderr", 9), 9);
        EXPECT_EQ(err.drain(), "to stderr");
    }
    // Only the two output streams are accepted; descriptors 0 and 3 on either side of them are
    // refused.
    EXPECT_EQ(host_raw_write(0, "x", 1), -1);
    EXPECT_EQ(host_raw_write(3, "x", 1), -1);
}

TEST(HostConsole, StderrCanBeSentWhereStdoutGoes)
{
    stream_capture err(2);   // keeps the real stderr to put back
    stream_capture out(1);
    ASSERT_TRUE(host_redirect_stderr_to_stdout());
    host_raw_write(HOST_STDERR, "via stderr", 10);
    err.restore();   // fd 2 lets go of the stdout pipe, so draining it ends
    EXPECT_EQ(out.drain(), "via stderr");
    // The first pipe stays empty because the redirect moved descriptor 2 away from it before the
    // write.
    EXPECT_EQ(err.drain(), "");
}

TEST(HostConsole, ErrorTextsAndProcessFacts)
{
    EXPECT_STREQ(host_error_text(ENOENT), "No such file or directory");
    EXPECT_STREQ(host_error_text(123456), "Unknown error 123456");
    EXPECT_EQ(open("/nonexistent/definitely/not", O_RDONLY), -1);
    // Must directly follow the failed open, as another call in between could change errno.
    EXPECT_EQ(host_last_error(), ENOENT);
    EXPECT_EQ(host_process_id(), static_cast<uint32_t>(getpid()));
}

// Runs the check in a child whose standard input is a fresh pseudo-terminal; with
// lead_session the child first starts a session of its own, so the terminal
// becomes its controlling terminal.
void expect_console_owner(bool lead_session, bool expected)
{
    // The child answers 1 for owned and 0 for not owned; codes 10 to 13 mark a setup step that
    // failed, so they can't pass for an answer. The slave side is opened without O_NOCTTY on
    // purpose: that open is what gives a session leader its controlling terminal.
    EXPECT_EXIT(
        {
            if (lead_session && setsid() < 0)
                std::_Exit(10);
            int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
                std::_Exit(11);
            int slave = open(ptsname(master), O_RDWR);
            if (slave < 0 || dup2(slave, 0) < 0)
                std::_Exit(12);
            if (!host_stdin_is_terminal())
                std::_Exit(13);
            std::_Exit(host_console_owned_by_process() ? 1 : 0);
        },
        ::testing::ExitedWithCode(expected ? 1 : 0), "");
}

TEST(HostConsoleDeathTest, OwnedOnlyByTheLeaderOfTheTerminalsSession)
{
    expect_console_owner(true, true);
    expect_console_owner(false, false);
}

} // namespace
