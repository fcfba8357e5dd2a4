// sceNpTrophy: contexts, registration with its two status calls, unlocks and
// the trophy file in a folder of the test's own.
#include "runtime/host/host_file.h"
#include "runtime/net/np_trophy.h"
#include "runtime/sysutil/sysutil_events.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the trophy calls in the order a title would: Init, a context and a handle, registration,
// then unlocks and queries. open() does the first three and keeps the handle that reg(), unlock()
// and unlock_time() pass on, so it has to come first. Progress lives in the library's memory and
// in one JSON file per communication ID: registration reads the file, unlocks and the end of a
// context write it. Resetting the runtime and opening again therefore stands in for a new process.
// Status callbacks arrive through the fake guest caller and collect in `statuses`.
constexpr uint32_t kOut = 0x10000;       // context and handle numbers, progress, counts
constexpr uint32_t kCommId = 0x10100;    // the 12-byte communication ID record
constexpr uint32_t kFlags = 0x10200;
constexpr uint32_t kCount = 0x10210;
constexpr uint32_t kRecord = 0x10300;
constexpr uint32_t kPath = 0x10800;
constexpr uint32_t kStatusCb = 0x20000;
constexpr uint32_t kArg = 0x1234;

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

uint32_t call(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0)
{
    // The handlers return 64 bits; the cut to 32 lets results compare directly with the error
    // codes. Arguments left out go in as zero, which is a null pointer where an address is
    // expected.
    return static_cast<uint32_t>(fn(a, b, c, d, e, 0, 0, 0));
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened yields an empty string, so a missing file shows up as a failed
    // comparison.
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class NpTrophy : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        ASSERT_FALSE(dir.path().empty());
        // Must come before the first registration, which already looks for a file in this folder.
        np_trophy_set_storage_path(dir.path().c_str());
        // The status is argument 1, and argument 4 has to be the value given at registration. The
        // status is recorded before on_status runs, so it is kept even when that hook ends the
        // library.
        guest.on(kStatusCb, [this](const fake_guest_call& c) {
            statuses.push_back(static_cast<uint32_t>(c.args[1]));
            EXPECT_EQ(c.args[4], kArg);
            if (on_status)
                on_status();
            return 0;
        });
    }

    void put_comm_id(const char* text)
    {
        std::memset(vm_base + kCommId, 0, 12);
        // At most 12 bytes are copied, the size of the record; the clearing above ends shorter IDs
        // with zeros.
        std::memcpy(vm_base + kCommId, text, std::min<size_t>(std::strlen(text), 12));
    }
    // Init, a context for `comm_id` and a handle; the context's number.
    uint32_t open(const char* comm_id = "ABCD12345")
    {
        // Init fails while the library is already running, so a second open() in a test needs a
        // Term or a reset in between. These are EXPECTs because a fatal assertion cannot be used
        // in a function that returns a value.
        EXPECT_EQ(call(sceNpTrophyInit), 0u);
        put_comm_id(comm_id);
        EXPECT_EQ(call(sceNpTrophyCreateContext, kOut, kCommId), 0u);
        const uint32_t ctx = peek_be32(kOut);
        EXPECT_EQ(call(sceNpTrophyCreateHandle, kOut), 0u);
        handle = peek_be32(kOut);
        return ctx;
    }
    uint32_t reg(uint32_t ctx) { return call(sceNpTrophyRegisterContext, ctx, handle, kStatusCb, kArg); }
    uint32_t unlock(uint32_t ctx, int32_t id)
    {
        // The cast sends -1 as 0xFFFFFFFF with the upper 32 bits clear. kOut receives the platinum
        // trophy's ID, so it overwrites what an earlier call left there.
        return call(sceNpTrophyUnlockTrophy, ctx, handle, static_cast<uint32_t>(id), kOut);
    }
    uint64_t unlock_time(uint32_t ctx, uint32_t id)
    {
        // The fourth argument is an output that may be null; the fifth takes the record, whose
        // first eight bytes are the time. A trophy unlocked without a recorded time reads 0.
        EXPECT_EQ(call(sceNpTrophyGetTrophyInfo, ctx, handle, id, 0, kRecord), 0u);
        return peek_be64(kRecord);
    }
    std::string file(const char* comm_id = "ABCD12345") { return read_file(dir.path() + "/" + comm_id + ".json"); }

    TempDir dir;
    FakeGuestCaller guest;
    std::vector<uint32_t> statuses;
    // Runs inside the library's status callback, that is, while the registering call is still in
    // progress. Empty means nothing extra happens.
    std::function<void()> on_status;
    uint32_t handle = 0;
};

TEST_F(NpTrophy, TheFileHoldsTheUnlockedTrophiesInIdOrder)
{
    const uint32_t ctx = open();
    ASSERT_EQ(reg(ctx), 0u);
    // 7 is unlocked before 3, so the ascending order in the file has to come from the IDs and not
    // from the order of unlocking.
    ASSERT_EQ(unlock(ctx, 7), 0u);
    EXPECT_EQ(peek_be32(kOut), 0xFFFFFFFFu);   // no platinum
    ASSERT_EQ(unlock(ctx, 3), 0u);
    const std::string expected = "{\n  \"trophies\": [\n    { \"id\": 3, \"timestamp\": " +
                                 std::to_string(unlock_time(ctx, 3)) + " },\n    { \"id\": 7, \"timestamp\": " +
                                 std::to_string(unlock_time(ctx, 7)) + " }\n  ]\n}\n";
    EXPECT_EQ(file(), expected);
    EXPECT_NE(unlock_time(ctx, 3), 0u);
    // The temporary file beside the real one must be gone once the write is done.
    EXPECT_FALSE(file_exists(dir.path() + "/ABCD12345.json.tmp"));
}

TEST_F(NpTrophy, AContextWithNothingUnlockedWritesAnEmptyListWhenItEnds)
{
    const uint32_t ctx = open("NPWR00001");
    ASSERT_EQ(reg(ctx), 0u);
    // Registration by itself writes nothing; the file first appears when the context is destroyed.
    EXPECT_FALSE(file_exists(dir.path() + "/NPWR00001.json"));
    ASSERT_EQ(call(sceNpTrophyDestroyContext, ctx), 0u);
    EXPECT_EQ(file("NPWR00001"), "{\n  \"trophies\": [\n  ]\n}\n");
}

TEST_F(NpTrophy, AFreshProcessReadsTheFileBack)
{
    {
        const uint32_t ctx = open();
        ASSERT_EQ(reg(ctx), 0u);
        ASSERT_EQ(unlock(ctx, 3), 0u);
        ASSERT_EQ(unlock(ctx, 7), 0u);
    }
    // Read before the reset wipes the library's memory. The context is the literal 1 because the
    // variable ended with the block above.
    const uint64_t t3 = unlock_time(1, 3);
    runtime_reset_for_tests();
    // The reset also drops the folder chosen in SetUp, so it has to be set again before
    // registering.
    np_trophy_set_storage_path(dir.path().c_str());
    const uint32_t ctx = open();
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(reg(ctx), 0u); }).out;
    EXPECT_NE(out.find("[sceNpTrophy] Loaded trophy data from " + dir.path() + "/ABCD12345.json\n"), std::string::npos)
        << out;
    EXPECT_EQ(unlock(ctx, 3), 0x8055160Au);
    EXPECT_EQ(unlock_time(ctx, 3), t3);
    EXPECT_EQ(call(sceNpTrophyGetTrophyUnlockState, ctx, handle, kFlags, kCount), 0u);
    EXPECT_EQ(peek_be32(kFlags), (1u << 3) | (1u << 7));
}

TEST_F(NpTrophy, ForeignLinesAndIdsOutOfRangeAreIgnored)
{
    // The temporary stream is flushed and closed at the end of this statement, before registration
    // reads the file. ID 128 is one past the last valid ID, 127; the entry for 9 has no time and
    // still counts; the "note" line is skipped.
    std::ofstream(dir.path() + "/ABCD12345.json") << "{\n  \"trophies\": [\n    { \"id\": 128, \"timestamp\": 5 },\n"
                                                      "    { \"id\": 9 },\n  \"note\": 1,\n    { \"id\": 2, "
                                                      "\"timestamp\": 77 }\n  ]\n}\n";
    const uint32_t ctx = open();
    ASSERT_EQ(reg(ctx), 0u);
    EXPECT_EQ(call(sceNpTrophyGetTrophyUnlockState, ctx, handle, kFlags, kCount), 0u);
    EXPECT_EQ(peek_be32(kFlags), (1u << 9) | (1u << 2));
    // The fourth word covers IDs 96 to 127; zero here shows that 128 was dropped and not moved to
    // a valid ID.
    EXPECT_EQ(peek_be32(kFlags + 12), 0u);
    EXPECT_EQ(unlock_time(ctx, 9), 0u);
    EXPECT_EQ(unlock_time(ctx, 2), 77u);
}

TEST_F(NpTrophy, Codes)
{
    EXPECT_EQ(call(sceNpTrophyCreateContext, kOut, kCommId), 0x80551601u);
    EXPECT_EQ(call(sceNpTrophyTerm), 0x80551601u);
    const uint32_t ctx = open();
    EXPECT_EQ(call(sceNpTrophyInit), 0x80551602u);
    EXPECT_EQ(unlock(ctx, 1), 0x80551607u);   // before registration
    EXPECT_EQ(call(sceNpTrophyGetGameProgress, ctx, handle, kOut), 0x80551607u);
    EXPECT_EQ(call(sceNpTrophyRegisterContext, ctx, handle, 0, kArg), 0x80551603u);
    // Handle 4 was not created and context 5 lies beyond the four there can be; each has a code of
    // its own.
    EXPECT_EQ(call(sceNpTrophyRegisterContext, ctx, 4, kStatusCb, kArg), 0x80551606u);
    EXPECT_EQ(call(sceNpTrophyRegisterContext, 5, handle, kStatusCb, kArg), 0x80551605u);
    {
        ps3_guest_caller_fn saved = g_ps3_guest_caller;
        // Registration has to call the title back, so without a guest caller it is refused. The
        // caller is put back afterwards, and the next registration succeeds, so the refusal left
        // the context unregistered.
        g_ps3_guest_caller = nullptr;
        EXPECT_EQ(reg(ctx), 0x805516FFu);
        g_ps3_guest_caller = saved;
    }
    ASSERT_EQ(reg(ctx), 0u);
    EXPECT_EQ(reg(ctx), 0x8055160Cu);
    // The rows run in order against one context: 127 succeeds the first time and is already
    // unlocked the second. 0 and 127 are the ends of the valid range.
    struct {
        int32_t id;
        uint32_t code;
    } const unlocks[] = {{128, 0x80551603u}, {-1, 0x80551603u}, {127, 0}, {127, 0x8055160Au}, {0, 0}};
    for (const auto& u : unlocks)
        EXPECT_EQ(unlock(ctx, u.id), u.code) << u.id;
    EXPECT_EQ(call(sceNpTrophyGetTrophyInfo, ctx, handle, 128, kRecord, 0), 0x80551603u);
    EXPECT_EQ(call(sceNpTrophyGetTrophyUnlockState, ctx, handle, 0, kCount), 0x80551603u);
    EXPECT_EQ(call(sceNpTrophyGetRequiredDiskSpace, ctx, handle, kRecord), 0u);
    EXPECT_EQ(peek_be64(kRecord), 1048576u);
    // Starts at 1 because open() already took a context. Several contexts may share one
    // communication ID.
    for (uint32_t i = 1; i < NP_TROPHY_CONTEXTS; ++i)
        EXPECT_EQ(call(sceNpTrophyCreateContext, kOut, kCommId), 0u);
    EXPECT_EQ(call(sceNpTrophyCreateContext, kOut, kCommId), 0x80551604u);   // a fifth
    // A null output is reported even with the table full, so arguments are checked before room.
    EXPECT_EQ(call(sceNpTrophyCreateContext, 0, kCommId), 0x80551603u);
    EXPECT_EQ(call(sceNpTrophyDestroyHandle, 4), 0x80551606u);
    EXPECT_EQ(call(sceNpTrophyDestroyHandle, handle), 0u);
    EXPECT_EQ(call(sceNpTrophyDestroyContext, 5), 0x80551605u);
    EXPECT_EQ(call(sceNpTrophyTerm), 0u);
    // After Term the missing library is reported ahead of the context and handle, which are gone
    // too.
    EXPECT_EQ(unlock(ctx, 2), 0x80551601u);
}

TEST_F(NpTrophy, UnlockStateWordsAndProgress)
{
    std::string saved = "{\n  \"trophies\": [";
    // Thirty entries, 90 to 119, the last one also with a comma before the closing bracket, which
    // the reader accepts. With 0 and 33 unlocked below that makes 32.
    for (int id = 90; id < 120; ++id)
        saved += "\n    { \"id\": " + std::to_string(id) + ", \"timestamp\": 1 },";
    std::ofstream(dir.path() + "/ABCD12345.json") << saved << "\n  ]\n}\n";
    const uint32_t ctx = open();
    ASSERT_EQ(reg(ctx), 0u);
    ASSERT_EQ(unlock(ctx, 0), 0u);
    ASSERT_EQ(unlock(ctx, 33), 0u);
    ASSERT_EQ(call(sceNpTrophyGetTrophyUnlockState, ctx, handle, kFlags, kCount), 0u);
    // Trophy n is bit n % 32 of word n / 32: 33 is bit 1 of word 1, which reads 2, and 90 is bit
    // 26 of word 2.
    EXPECT_EQ(peek_be32(kFlags), 1u);
    EXPECT_EQ(peek_be32(kFlags + 4), 2u);
    EXPECT_EQ(peek_be32(kFlags + 8), 0xFC000000u);   // 90..95 from the file
    EXPECT_EQ(peek_be32(kFlags + 12), 0x00FFFFFFu);  // 96..119
    EXPECT_EQ(peek_be32(kCount), 128u);
    ASSERT_EQ(call(sceNpTrophyGetGameProgress, ctx, handle, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 25u);   // 32 of 128
    ASSERT_EQ(call(sceNpTrophyGetGameInfo, ctx, handle, kRecord, kRecord + 0x500), 0u);
    EXPECT_EQ(peek_be32(kRecord), 32u);
    EXPECT_EQ(peek_be32(kRecord + 16), 21u);
    // The two texts sit 128 bytes apart, at 20 and 148, behind five 32-bit words.
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kRecord + 20), "PS3 Game");
    EXPECT_STREQ(reinterpret_cast<const char*>(vm_base + kRecord + 148), "Trophy set");
    EXPECT_EQ(peek_be32(kRecord + 0x500), 32u);
    EXPECT_EQ(peek_be32(kRecord + 0x500 + 16), 32u);
}

TEST_F(NpTrophy, RegistrationCallsThreeAtOnceAndEightAtTheNextPump)
{
    const uint32_t ctx = open();
    ASSERT_EQ(reg(ctx), 0u);
    // Status 3 arrives before the registering call returns; status 8 waits in a queue until the
    // title pumps its callbacks.
    EXPECT_EQ(statuses, std::vector<uint32_t>{3});
    cellSysutilCheckCallback();
    EXPECT_EQ(statuses, (std::vector<uint32_t>{3, 8}));
    // A second pump brings nothing more, so status 8 is delivered once.
    cellSysutilCheckCallback();
    EXPECT_EQ(statuses.size(), 2u);
}

TEST_F(NpTrophy, AStatusCallbackThatEndsTheLibraryEndsTheRegistration)
{
    const uint32_t ctx = open();
    // Term runs from within the registering call, which must notice on return that its context is
    // gone and answer that the library is not initialised.
    on_status = [] { EXPECT_EQ(call(sceNpTrophyTerm), 0u); };
    EXPECT_EQ(reg(ctx), 0x80551601u);
    // Without the hook, a status 8 queued by mistake would simply be recorded by the pump and fail
    // the check below.
    on_status = nullptr;
    cellSysutilCheckCallback();
    EXPECT_EQ(statuses, std::vector<uint32_t>{3});   // nothing queued
}

TEST_F(NpTrophy, ACommunicationIdIsOneShortFileName)
{
    // The ID becomes a file name, so separators of both kinds, dots that climb and an empty name
    // are refused, as is a tenth character.
    const char* const refused[] = {"../../x", "..", "a/b", "", "ABCDEFGHIJ", "a\\b"};
    const uint32_t ctx = open();
    for (const char* id : refused) {
        put_comm_id(id);
        EXPECT_EQ(call(sceNpTrophyCreateContext, kOut, kCommId), 0x80551603u) << id;
    }
    put_comm_id("ABCDEFGHI");
    EXPECT_EQ(call(sceNpTrophyCreateContext, kOut, kCommId), 0u);
    // Nine characters are the most accepted. The number follows directly on the first context's,
    // so the refused calls used none up.
    EXPECT_EQ(peek_be32(kOut), ctx + 1);
}

TEST_F(NpTrophy, TheTitlesFolderLiesUnderTheSaveRoot)
{
    // Drops the folder set in SetUp, so that the default under the save root applies.
    runtime_reset_for_tests();
    EnvGuard env{{"PS3_GAMEDATA_ROOT", dir.path().c_str()}};
    char folder[512];
    np_trophy_storage_path(folder, sizeof folder);
    EXPECT_EQ(std::string(folder), dir.path() + "/trophies");
    // The title's path is relative to the save root: absolute paths, empty paths, empty parts and
    // ".." are refused, the last even in the middle.
    const char* const refused[] = {"../x", "a/../../x", "/tmp/x", "", "a//b"};
    for (const char* rel : refused) {
        std::memcpy(vm_base + kPath, rel, std::strlen(rel) + 1);
        EXPECT_EQ(call(sceNpTrophySetStoragePath, kPath), 0x80551603u) << rel;
    }
    // A refused path leaves the folder as it was.
    np_trophy_storage_path(folder, sizeof folder);
    EXPECT_EQ(std::string(folder), dir.path() + "/trophies");
    // Ten bytes are the nine characters and the closing zero.
    std::memcpy(vm_base + kPath, "mine/sets", 10);
    EXPECT_EQ(call(sceNpTrophySetStoragePath, kPath), 0u);
    np_trophy_storage_path(folder, sizeof folder);
    EXPECT_EQ(std::string(folder), dir.path() + "/mine/sets");
    // A null path is accepted and changes nothing.
    EXPECT_EQ(call(sceNpTrophySetStoragePath, 0), 0u);
    np_trophy_storage_path(folder, sizeof folder);
    EXPECT_EQ(std::string(folder), dir.path() + "/mine/sets");
    // The folder is made on the first write.
    const uint32_t ctx = open();
    ASSERT_EQ(reg(ctx), 0u);
    ASSERT_EQ(unlock(ctx, 1), 0u);
    EXPECT_TRUE(file_exists(dir.path() + "/mine/sets/ABCD12345.json"));
}

TEST_F(NpTrophy, AFileThatCannotBeWrittenIsReportedAndTheUnlockStillCounts)
{
    const std::string blocker = dir.path() + "/file";
    // With a regular file at this path, neither the folder nor anything in it can be created.
    std::ofstream(blocker) << "x";
    np_trophy_set_storage_path(blocker.c_str());   // a file where the folder should be
    const uint32_t ctx = open();
    ASSERT_EQ(reg(ctx), 0u);
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(unlock(ctx, 4), 0u); }).out;
    EXPECT_NE(out.find("[sceNpTrophy] WARNING: Could not save trophies to " + blocker + "/ABCD12345.json\n"),
              std::string::npos)
        << out;
    // The code for an already unlocked trophy shows that the first unlock was kept in memory
    // although saving failed.
    EXPECT_EQ(unlock(ctx, 4), 0x8055160Au);
}

// Title threads take and give back contexts and handles at once: each number
// goes to one thread at a time (run under ThreadSanitizer too).
TEST_F(NpTrophy, ContextsAndHandlesFromSeveralThreads)
{
    ASSERT_EQ(call(sceNpTrophyInit), 0u);
    put_comm_id("ABCD12345");
    constexpr int kThreads = 4, kRounds = 200;
    std::atomic<int> bad{0};
    // Indexed by kind, 0 for contexts and 1 for handles, then by number. Numbers run from 1 to 4,
    // hence the extra element. Zero means nobody holds the number.
    std::atomic<uint32_t> owner[2][NP_TROPHY_CONTEXTS + 1] = {};
    log_capture_run(LOG_CAPTURE_OUT, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &bad, &owner] {
            // Each thread has its own output word, eight bytes from the next, so that no thread
            // reads a number given to another.
            const uint32_t out = kRecord + static_cast<uint32_t>(t) * 8;
            for (int i = 0; i < kRounds; ++i) {
                const bool handle = i % 2;
                const uint32_t got = handle ? call(sceNpTrophyCreateHandle, out) : call(sceNpTrophyCreateContext, out, kCommId);
                if (got == 0x80551604u)
                    continue;   // all four taken by the others
                const uint32_t n = vm_checked_load32(out);
                if (got != 0 || n < 1 || n > 4) {
                    bad++;
                    continue;
                }
                // Stores t + 1 so that thread 0 differs from "free". A nonzero old value means
                // another thread holds the same number at this moment.
                if (owner[handle][n].exchange(t + 1) != 0)
                    bad++;
                // Cleared before the number is given back: once destroyed, it can go to another
                // thread at once, which would find a stale mark and count a false error.
                owner[handle][n].store(0);
                if ((handle ? call(sceNpTrophyDestroyHandle, n) : call(sceNpTrophyDestroyContext, n)) != 0)
                    bad++;
            }
        });
    for (std::thread& th : threads)
        th.join();
    });
    EXPECT_EQ(bad.load(), 0);
}

// The file is rewritten on every unlock and every end of a context: a reader
// never sees it half written, and a process killed at any moment leaves a
// whole file behind.
TEST_F(NpTrophy, AProcessKilledWhileUnlockingLeavesAWholeFile)
{
    const std::string path = dir.path() + "/ABCD12345.json";
    const std::string head = "{\n  \"trophies\": [";
    const std::string tail = "\n  ]\n}\n";
    const uint32_t ctx = open();
    ASSERT_EQ(reg(ctx), 0u);
    ASSERT_EQ(unlock(ctx, 0), 0u);
    // Ends the library so that the child's first Init succeeds. The file now exists with trophy 0
    // in it, so the parent's reads have something to find from the start.
    ASSERT_EQ(call(sceNpTrophyTerm), 0u);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child gets its own copy of the library's state and of guest memory; the two processes
    // share just the file and the pipe.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child rewrites the file as fast as it can until it is killed.
        close(ready[0]);
        int fd = ::open("/dev/null", O_WRONLY);
        // Sends the child's log lines to nowhere, since its loop would flood the test's output.
        dup2(fd, 1);
        bool told = false;
        uint32_t next = 0;
        for (;;) {
            call(sceNpTrophyInit);
            call(sceNpTrophyCreateContext, kOut, kCommId);
            call(sceNpTrophyCreateHandle, kOut);
            call(sceNpTrophyRegisterContext, 1, 1, kStatusCb, kArg);
            // The IDs run from 1 to 127 and start over, leaving out 0, which the parent checks at
            // the end.
            call(sceNpTrophyUnlockTrophy, 1, 1, static_cast<uint32_t>(next++ % 127 + 1), 0);
            call(sceNpTrophyTerm);
            if (!told) {
                // The byte is sent after a full round, so the parent starts reading when the
                // rewriting is under way.
                told = write(ready[1], "x", 1) == 1;
            }
        }
    }
    // With the parent's own write end closed, a child that dies early makes the read return 0 and
    // not block forever.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    uint32_t whole = 0, torn = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string text = read_file(path);
        // The size check keeps the unsigned subtraction after it from wrapping. An empty or
        // missing file counts as torn as well.
        const bool ok = text.compare(0, head.size(), head) == 0 && text.size() >= tail.size() &&
                        text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
        (ok ? whole : torn)++;
    }
    // SIGKILL cannot be caught, so it may land anywhere in a write. Waiting for the child makes
    // sure nothing changes the file during the checks below.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(torn, 0u) << whole << " whole reads";
    const std::string text = read_file(path);
    ASSERT_GE(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // This process reads back what the killed one left.
    runtime_reset_for_tests();
    np_trophy_set_storage_path(dir.path().c_str());
    const uint32_t again = open();
    ASSERT_EQ(reg(again), 0u);
    // Trophy 0 was unlocked before the fork, so this code shows that it survived the child's
    // rewrites and the kill.
    EXPECT_EQ(unlock(again, 0), 0x8055160Au);
}

} // namespace
