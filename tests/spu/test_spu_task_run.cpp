// SPURS tasks on host threads: the dispatcher (a hit starts one "spu job"
// thread, a miss none), the taskset context the thread writes, the runner's r3
// and r4, persistent local stores, the reports to the task bookkeeping, and
// the other titles' image paths behind their switches.
#include "runtime/host/host_event.h"
#include "runtime/host/host_thread.h"
#include "runtime/spu/spu_dispatch.h"
#include "runtime/spu/spu_job_runner.h"
#include "runtime/spu/spu_neighbour_hooks.h"
#include "runtime/spu/spu_overlay.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spu/spu_spurs_hooks.h"
#include "runtime/spu/spu_task.h"
#include "runtime/vm/vm.h"
#include "tests/kit/elf_builder.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Decimal 2113930753, the form in which the log lines and the dump file name below show this image
// id.
constexpr int32_t kPlain = 0x7E000601;
constexpr int32_t kBink = 3;
constexpr int32_t kCri = 22;
// The guest areas lie far enough apart not to overlap. The stress test places four tasksets 0x4000
// apart from here, the last beginning at 0x0040C000, still well below kSpurs.
constexpr uint32_t kTaskset = 0x00400000;
constexpr uint32_t kSpurs = 0x00480000;
constexpr uint64_t kTasksetArg = 0x1122334455667788ull;
constexpr uint32_t kCtx = 0x00500000;
constexpr uint32_t kElf = 0x00600000;

// What one run of a test task saw.
struct run_seen {
    // Register words in host order, as the context holds them. Word 0 is the first of the four.
    uint32_t r3[4];
    uint32_t r4[4];
    int32_t image;
    // Each of these is the big-endian word at the local store address in its name, converted to
    // host order and read before the task writes anything.
    uint32_t w27c4, w27bc, w27d4, w2700, w2fb8, w27a0, w2798;
    uint8_t elf_byte;
    // The counter after this run's increment: 1 on a newly loaded store, 2 on the second run over
    // a kept one.
    uint32_t count;
    // Stays empty if the host has no name for the current thread.
    std::string thread;
};

// Guards s_runs and s_calls, which task threads append to while the test thread may be reading or
// dispatching.
std::mutex s_lock;
std::vector<run_seen> s_runs;
std::vector<std::string> s_calls;

// Reads through memcpy, so the address need not be aligned, and swaps because the local store
// keeps guest big-endian order.
uint32_t ls_be32(const spu_context* ctx, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, ctx->ls_ptr + at, 4);
    return __builtin_bswap32(v);
}

void f_task(spu_context* ctx)
{
    run_seen r{};
    std::memcpy(r.r3, ctx->gpr[3].w, sizeof r.r3);
    std::memcpy(r.r4, ctx->gpr[4].w, sizeof r.r4);
    r.image = ctx->image_id;
    r.w27c4 = ls_be32(ctx, 0x27C4);
    r.w27bc = ls_be32(ctx, 0x27BC);
    r.w27d4 = ls_be32(ctx, 0x27D4);
    r.w2700 = ls_be32(ctx, 0x2700);
    r.w2fb8 = ls_be32(ctx, 0x2FB8);
    r.w27a0 = ls_be32(ctx, 0x27A0);
    r.w2798 = ls_be32(ctx, 0x2798);
    r.elf_byte = ctx->ls_ptr[0x100];
    // A counter the local store keeps, and a byte the ELF loads overwritten:
    // a reloaded store shows neither.
    const uint32_t n = ls_be32(ctx, 0x3000) + 1;
    const uint32_t be = __builtin_bswap32(n);
    std::memcpy(ctx->ls_ptr + 0x3000, &be, 4);
    ctx->ls_ptr[0x100] = 0x99;
    r.count = n;
    char name[64] = {};
    if (host_thread_name_of(host_thread_current_id(), name, sizeof name))
        r.thread = name;
    // The lock is taken only for the append. The local store belongs to this run and needs none.
    std::lock_guard<std::mutex> hold(s_lock);
    s_runs.push_back(r);
}

// The run (counted from 1) from which f_fetch fetches, and how many bytes.
size_t s_fetch_from = 2;
// Both are globals because a task function receives nothing but its context. A test that changes
// them must put 2 and 512 back for the tests that rely on the defaults.
uint32_t s_fetch_size = 512;

// Image 22's video work: from its s_fetch_from-th run on it fetches from guest memory.
void f_fetch(spu_context* ctx)
{
    // f_task appends its record first, so the count read below includes the current run: with
    // s_fetch_from at 2, the first run sees 1 and returns, the second sees 2 and fetches.
    f_task(ctx);
    size_t runs;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        runs = s_runs.size();
    }
    if (runs < s_fetch_from)
        return;
    // Writes one channel with the value in the register's first word, where a channel write takes
    // its operand.
    const auto wr = [ctx](uint32_t ch, uint32_t v) {
        const spu_reg r{{v, 0, 0, 0}};
        spu_wrch(ctx, ch, &r);
    };
    // A DMA get in the usual channel order: local address, high and low half of the guest address,
    // size, tag, command. The command write starts the transfer, so it has to come after the five
    // parameters.
    wr(16, 0x4000);
    wr(17, 0);
    wr(18, 0x00700000);
    wr(19, s_fetch_size);
    wr(20, 1);
    wr(21, 0x40);
}

// Builds an SPU ELF with one 32-byte segment loaded at its entry, 0x100. The first byte is 0x42,
// which f_task reads back to tell a loaded store. The tag goes into the second byte, so images
// with different tags get different fingerprints while that check still holds.
std::vector<uint8_t> task_elf(uint8_t tag)
{
    std::vector<uint8_t> bytes(32, 0x42);
    bytes[1] = tag;
    ElfBuilder b;
    b.entry(0x100).spu().load(0x100, bytes);
    return b.build();
}

// Appends one line such as "mark 4194304 5", with taskset and task in decimal. tag() builds the
// same ending for the expected values, so the two formats must change together.
void record(const std::string& what, uint32_t taskset, uint32_t task)
{
    std::lock_guard<std::mutex> hold(s_lock);
    s_calls.push_back(what + " " + std::to_string(taskset) + " " + std::to_string(task));
}

// Fixture for the tests that start tasks. It replaces three bookkeeping hooks with recorders, lays
// out one taskset, and afterwards waits for the task threads before it puts anything back.
class SpuTaskRun : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // Taken before the test registers its own programs, so that TearDown can hand the reset
        // the count from before the test.
        startup = spu_workload_count();
        // Whole hook tables are saved, so a test may replace further members of either one without
        // restoring them itself.
        saved = g_spu_neighbour_hooks;
        saved_spurs = g_spu_spurs_hooks;
        g_spu_neighbour_hooks.task_mark = [](uint32_t t, uint32_t k) { record("mark", t, k); };
        g_spu_neighbour_hooks.task_not_started = [](uint32_t t, uint32_t k) { record("not-started", t, k); };
        g_spu_neighbour_hooks.task_exited = [](uint32_t t, uint32_t k) { record("exited", t, k); };
        s_runs.clear();
        s_calls.clear();
        // Needs the guest memory that the base SetUp provides, so it cannot move ahead of that
        // call.
        lay_out_taskset();
    }
    void TearDown() override
    {
        // Threads come first: one still running could call a hook, look up a program or touch
        // guest memory that the lines below restore or release.
        host_thread_reap_closed(10'000'000);
        g_spu_neighbour_hooks = saved;
        g_spu_spurs_hooks = saved_spurs;
        spu_workload_reset_for_tests(startup);
        GuestMemoryTest::TearDown();
    }

    // A taskset whose task t has argument {0xA0+t, 0xB0+t, 0xC0+t, 0xD0+t}, its
    // ELF at kElf and no context.
    void lay_out_taskset()
    {
        // The upper 16 bits of the first word are set. Starting a task directly does not depend on
        // them: the persistent store test starts tasks up to 24.
        poke_be32(kTaskset + 0x10, 0xFFFF0000);   // READY
        poke_be32(kTaskset + 0x30, 0xFFFF0000);   // ENABLED
        // A 64-bit address with its high half zero, so the word at +0x64 is the SPURS address. The
        // context builder copies that word on its own.
        poke_be64(kTaskset + 0x60, kSpurs);
        poke_be64(kTaskset + 0x68, kTasksetArg);
        // Entries are 48 bytes from +0x80 on: four argument words, the ELF address at +16 and the
        // context address at +24, which is not written here. Task 5 begins at +0x170 and has the
        // arguments 0xA5, 0xB5, 0xC5 and 0xD5.
        for (uint32_t t = 0; t < 32; ++t) {
            const uint32_t info = kTaskset + 0x80 + 48 * t;
            for (uint32_t i = 0; i < 4; ++i)
                poke_be32(info + 4 * i, 0xA0 + 0x10 * i + t);
            poke_be64(info + 16, kElf);
        }
    }

    // Registers a test program under `image_id`; its ELF is placed at kElf.
    std::vector<uint8_t> place(int32_t image_id, spu_fn fn = f_task, uint8_t tag = 1)
    {
        // The fingerprint covers the complete image, so the bytes and the size given at dispatch
        // must be the ones registered here. That is why the same vector is registered, copied to
        // guest memory and measured for start().
        std::vector<uint8_t> img = task_elf(tag);
        spu_workload_register_img(spu_workload_fingerprint(img.data(), img.size()), fn, image_id, "test task");
        poke_bytes(kElf, img.data(), img.size());
        elf_size = static_cast<uint32_t>(img.size());
        return img;
    }

    // Dispatches whatever ELF lies at kElf, with the size from the last place() or set by the
    // test. The result is 1 when a thread was started and 0 when none was. A result of 1 does not
    // mean that the task ran, since the ELF is loaded later on that thread.
    int32_t start(uint32_t taskset, uint32_t task, uint32_t ctx = 0)
    {
        return spu_workload_dispatch_task(vm_base + kElf, elf_size, ctx, taskset, task);
    }

    // Waits until every task thread has ended.
    static void settle() { ASSERT_TRUE(host_thread_reap_closed(10'000'000)); }

    // Returns a copy made under the lock, so the caller can index it while threads are still
    // appending. Each call copies anew.
    static std::vector<run_seen> runs()
    {
        std::lock_guard<std::mutex> hold(s_lock);
        return s_runs;
    }
    static std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> hold(s_lock);
        return s_calls;
    }

    uint32_t startup = 0;
    uint32_t elf_size = 0;
    spu_neighbour_hooks saved{};
    spu_spurs_hooks saved_spurs{};
};

// The ending that record() writes, with its leading space, to be joined to a hook name in the
// expected calls.
std::string tag(uint32_t t, uint32_t k)
{
    return " " + std::to_string(t) + " " + std::to_string(k);
}

// Needs guest memory only: the context builder is called directly, with no hooks, program or
// thread.
class SpuTaskContext : public GuestMemoryTest {};

TEST_F(SpuTaskContext, TheTasksetContextIsWrittenAsTheTaskProgramReadsIt)
{
    // A taskset header and entry with a distinct byte everywhere, so that a
    // word taken from the wrong place shows.
    for (uint32_t i = 0; i < 0x80 + 48 * 8; ++i)
        vm_base[kTaskset + i] = static_cast<uint8_t>(i * 7 + 1);
    // Since 7 and 256 share no factor, the 256 values in any run of 256 bytes above all differ.
    // The store starts as 0xEE rather than zero, so that a zero the builder must write can be told
    // from a byte it left alone.
    std::vector<uint8_t> ls(SPU_LS_SIZE, 0xEE);
    // The ELF address is the builder's return value, in host order, hence the swap before the
    // comparison with the guest bytes.
    const uint64_t elf = spurs_pm_build_context(ls.data(), kTaskset, 5, 0x0C0C0C0C, 0x0D0D0D0D);
    // Task 5's entry lies at 0x80 + 48 * 5 = 0x170 in the taskset.
    const uint8_t* info = vm_base + kTaskset + 0x80 + 48 * 5;
    uint64_t want_elf;
    std::memcpy(&want_elf, info + 16, 8);
    EXPECT_EQ(elf, __builtin_bswap64(want_elf));

    // The expected store has the same 0xEE background, so a stray write outside the fields listed
    // below fails as surely as a missing one.
    std::vector<uint8_t> want(SPU_LS_SIZE, 0xEE);
    const auto put = [&](uint32_t at, const void* p, size_t n) { std::memcpy(want.data() + at, p, n); };
    const auto put32 = [&](uint32_t at, uint32_t v) {
        const uint32_t be = __builtin_bswap32(v);
        put(at, &be, 4);
    };
    // Zero words have to be listed as well, because an untouched word would read 0xEEEEEEEE.
    put32(0x1C0, 0);
    // Offset 0x64 is the low word of the 64-bit SPURS address at 0x60. It is copied in guest
    // order, so no swap is needed.
    put(0x1C4, vm_base + kTaskset + 0x64, 4);
    put32(0x1C8, 0x0C0C0C0C);
    put32(0x1CC, 0x0D0D0D0D);
    // Six characters without the terminating zero: the byte after them must still be 0xEE.
    put(0x1E4, "TKTKTK", 6);
    // The 128-byte taskset header lands at 0x2700, which puts the SPURS word at 0x2764 and the
    // taskset argument at 0x2768. The runner takes r4 from there.
    put(0x2700, vm_base + kTaskset, 128);
    // The 48-byte entry is not copied in one piece: its arguments, ELF address and context address
    // go to 0x2780, 0x2790 and 0x2798.
    put(0x2780, info, 16);
    put(0x2790, info + 16, 8);
    put(0x2798, info + 24, 8);
    std::memset(want.data() + 0x27A0, 0xFF, 16);
    put32(0x27B8, 0);
    put32(0x27BC, kTaskset);
    put32(0x27C0, 0x100);
    put32(0x27C4, 0xA70);
    put32(0x27CC, 0x0C0C0C0C);
    put32(0x27D0, 0x0D0D0D0D);
    put32(0x27D4, 5);
    // Holds the local store address of the header copy above.
    put32(0x2FB8, 0x2700);
    put32(0x2FC0, 0);
    put32(0x2FC4, 0);
    for (uint32_t at = 0; at < SPU_LS_SIZE; ++at)
        ASSERT_EQ(ls[at], want[at]) << std::hex << "LS 0x" << at;
}

// The r3 and r4 a task program starts with, for every way the runner is asked.
TEST_F(SpuTaskRun, RegistersThreeAndFourFollowTheContextTheRunFinds)
{
    struct row {
        const char* what;
        uint32_t flag;
        int32_t image;
        bool planted;          // the word at 0x27C4 is 0xA70
        uint32_t spurs_word;   // the word at 0x2764
        bool words;            // context words {0x0040ABCD, w1, 7, 8}
        uint32_t w1;
        uint32_t r3[4];
        uint32_t r4[4];
    };
    // The same value as kCtx, but only a number here: the runner passes it on in r3, and nothing
    // is placed at that address.
    const uint32_t arg = 0x00500000;
    // The rows give the order of choice. Flag 0 passes the bare argument even over a planted
    // context. With flag 1, context words win, and an empty word 1 is filled with the argument.
    // Next comes a planted context, whose arguments go to r3 and, if its SPURS word is not zero,
    // whose header fills r4. Otherwise r3 is {0x00400000, argument, 0, 0}, where the first word is
    // the runner's own value, as no taskset is passed. Image 22 keeps this r3 even when planted,
    // yet gets r4 either way.
    const row rows[] = {
        {"plain argument", 0, kPlain, true, 0x4800, false, 0, {arg, 0, 0, 0}, {0, 0, 0, 0}},
        {"context words, word 1 empty", 1, kPlain, false, 0, true, 0, {0x0040ABCD, arg, 7, 8}, {0, 0, 0, 0}},
        {"context words, word 1 kept", 1, kPlain, false, 0, true, 0x99, {0x0040ABCD, 0x99, 7, 8}, {0, 0, 0, 0}},
        {"no context planted", 1, kPlain, false, 0x4800, false, 0, {0x00400000, arg, 0, 0}, {0, 0, 0, 0}},
        {"planted: the task argument", 1, kPlain, true, 0, false, 0, {0xA1, 0xA2, 0xA3, 0xA4}, {0, 0, 0, 0}},
        {"planted with SPURS: r4", 1, kPlain, true, 0x4800, false, 0, {0xA1, 0xA2, 0xA3, 0xA4},
         {0x55, 0x66, 0, 0x4800}},
        {"image 22 planted", 1, kCri, true, 0x4800, false, 0, {0x00400000, arg, 0, 0}, {0x55, 0x66, 0, 0x4800}},
        {"image 22 not planted", 1, kCri, false, 0x4800, false, 0, {0x00400000, arg, 0, 0}, {0x55, 0x66, 0, 0x4800}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> ls(SPU_LS_SIZE, 0);
        const auto put32 = [&](uint32_t at, uint32_t v) {
            const uint32_t be = __builtin_bswap32(v);
            std::memcpy(ls.data() + at, &be, 4);
        };
        if (r.planted)
            put32(0x27C4, 0xA70);
        // The words that could feed r3 and r4 are filled in for every row, planted or not. A row
        // that expects zeros or the default therefore proves that the runner did not use them.
        put32(0x2764, r.spurs_word);
        put32(0x2768, 0x55);
        put32(0x276C, 0x66);
        for (uint32_t i = 0; i < 4; ++i)
            put32(0x2780 + 4 * i, 0xA1 + i);
        const uint32_t words[4] = {0x0040ABCD, r.w1, 7, 8};
        // Cleared for each row so that seen[0] is this row's run. The runner calls the function
        // before it returns, so there is no thread to wait for.
        s_runs.clear();
        ASSERT_EQ(spu_task_run_lifted_job_abi(f_task, ls.data(), arg, r.image, r.flag, r.words ? words : nullptr), 0u);
        const std::vector<run_seen> seen = runs();
        ASSERT_EQ(seen.size(), 1u);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(seen[0].r3[i], r.r3[i]) << "r3 word " << i;
            EXPECT_EQ(seen[0].r4[i], r.r4[i]) << "r4 word " << i;
        }
        EXPECT_EQ(seen[0].image, r.image);
        // What the run left in its store comes back.
        EXPECT_EQ(ls[0x100], 0x99);
    }
    // Without a function there is nothing to run: the runner reports all ones and does not need a
    // store.
    EXPECT_EQ(spu_task_run_lifted_job_abi(nullptr, nullptr, 0, kPlain, 1, nullptr), 0xFFFFFFFFu);
}

TEST_F(SpuTaskRun, AStartedTaskRunsOnItsOwnThreadInItsTasksetContextAndReportsItsExit)
{
    place(kPlain);
    // settle() is inside the capture because several of the expected lines come from the task's
    // thread. After the start alone they might not have been printed yet.
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(start(kTaskset, 5), 1);
        settle();
    });
    const std::vector<run_seen> r = runs();
    ASSERT_EQ(r.size(), 1u) << log.err;
    // Planted, so r3 is the task's argument and r4 the taskset argument and SPURS.
    EXPECT_EQ(r[0].r3[0], 0xA5u);
    EXPECT_EQ(r[0].r3[3], 0xD5u);
    // The 64-bit taskset argument is split over words 0 and 1, high half first. The SPURS address
    // goes into word 3.
    EXPECT_EQ(r[0].r4[0], 0x11223344u);
    EXPECT_EQ(r[0].r4[1], 0x55667788u);
    EXPECT_EQ(r[0].r4[3], kSpurs);
    EXPECT_EQ(r[0].w27bc, kTaskset);
    EXPECT_EQ(r[0].w27d4, 5u);
    EXPECT_EQ(r[0].elf_byte, 0x42);
    EXPECT_EQ(r[0].thread, "spu job");
    // Marked by the dispatcher and by the thread, then the exit.
    EXPECT_EQ(calls(), (std::vector<std::string>{"mark" + tag(kTaskset, 5), "mark" + tag(kTaskset, 5),
                                                 "exited" + tag(kTaskset, 5)}));
    // The text stops before the fingerprint, which depends on the image bytes. In the next line
    // args is zero because start() passes no context by default.
    EXPECT_NE(log.err.find("[spu_workload] dispatch HIT (async) fp="), std::string::npos);
    EXPECT_NE(log.err.find("args=0x00000000 image=2113930753 -> spawning thread\n"), std::string::npos) << log.err;
    EXPECT_NE(log.err.find("[taskset] built SpursTasksetContext image=2113930753 taskset=0x00400000 task=5\n"),
              std::string::npos);
    EXPECT_NE(log.err.find("[spu_workload] async image=2113930753 RETURNED rc=0 (job ran to completion, did not "
                           "loop)\n"),
              std::string::npos);
}

// Task argument and context words: a context whose first word is 0x0040xxxx
// supplies r3 itself.
TEST_F(SpuTaskRun, ContextWordsOfTheTaskSupplyRegisterThreeOnlyWhenTheyCarryTheMark)
{
    place(kPlain);
    struct row {
        uint32_t w0, w1;
        uint32_t r3[4];
    };
    // The upper half of word 0 decides. 0x0040 takes all four words, with the context address put
    // in for an empty word 1. 0x0041 is no mark, so r3 falls back to task 5's arguments from the
    // taskset.
    const row rows[] = {
        {0x0040ABCD, 0, {0x0040ABCD, kCtx, 0x77, 0x88}},
        {0x0040ABCD, 0x12, {0x0040ABCD, 0x12, 0x77, 0x88}},
        {0x0041ABCD, 0, {0xA5, 0xB5, 0xC5, 0xD5}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.w0);
        s_runs.clear();
        // The runtime reads the four words from 16 bytes into the context, not from its start.
        poke_be32(kCtx + 16, w.w0);
        poke_be32(kCtx + 20, w.w1);
        poke_be32(kCtx + 24, 0x77);
        poke_be32(kCtx + 28, 0x88);
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            EXPECT_EQ(start(kTaskset, 5, kCtx), 1);
            settle();
        });
        const std::vector<run_seen> r = runs();
        ASSERT_EQ(r.size(), 1u);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(r[0].r3[i], w.r3[i]) << "word " << i;
    }
}

TEST_F(SpuTaskRun, AKernelHandOverRunsWithoutATasksetAndReportsNothing)
{
    place(kPlain);
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        // This entry takes no taskset or task id, so there is nothing from which to build a
        // context and nobody to report an exit to.
        EXPECT_EQ(spu_workload_dispatch_async(vm_base + kElf, elf_size, 0), 1);
        settle();
    });
    const std::vector<run_seen> r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].w27c4, 0u) << "no context without a taskset";
    // The runner's default first word, as in the "no context planted" row above, although the
    // value equals kTaskset.
    EXPECT_EQ(r[0].r3[0], 0x00400000u);
    // Looks only for calls that begin with "exited". Marks are left open, since the test makes no
    // claim about them.
    for (const std::string& c : calls())
        EXPECT_EQ(c.rfind("exited", 0), std::string::npos) << c;
}

TEST_F(SpuTaskRun, AnImageWithoutTranslationStartsNoThreadAndIsWrittenOnce)
{
    // Tag 9 is registered nowhere, so the fingerprint lookup must miss. place() would register the
    // image, hence the copy and the size by hand.
    std::vector<uint8_t> img = task_elf(9);
    poke_bytes(kElf, img.data(), img.size());
    elf_size = static_cast<uint32_t>(img.size());
    TempDir dir;
    EnvGuard env{{"SPU_DUMP_MISS", dir.path().c_str()}};
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Two starts of the same bytes under different task ids: both miss, yet only one file may
        // be written, as the count at the end checks.
        EXPECT_EQ(start(kTaskset, 3), 0);
        EXPECT_EQ(start(kTaskset, 4), 0);
        settle();
    });
    EXPECT_TRUE(runs().empty());
    EXPECT_TRUE(calls().empty()) << "no thread, so no mark";
    char line[96];
    std::snprintf(line, sizeof line, "[spu_workload] async dispatch MISS fp=0x%016llX size=%u\n",
                  static_cast<unsigned long long>(spu_workload_fingerprint(img.data(), img.size())), elf_size);
    EXPECT_NE(log.err.find(line), std::string::npos) << log.err;
    EXPECT_EQ(log.err.find("spawning thread"), std::string::npos);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        EXPECT_EQ(std::filesystem::file_size(e.path()), img.size());
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(SpuTaskRun, ATaskWhoseThreadIsRefusedLeavesTheRunningSetForTheNextScan)
{
    place(kPlain);
    // Refuses just the next thread creation, so the retry below succeeds without resetting
    // anything.
    host_thread_fail_creates_for_tests(1);
    log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(start(kTaskset, 7), 0); });
    // The dispatcher marks the task before it creates the thread, so a refusal has to take the
    // mark back. The second mark, which comes from the thread, is absent.
    EXPECT_EQ(calls(), (std::vector<std::string>{"mark" + tag(kTaskset, 7), "not-started" + tag(kTaskset, 7)}));
    // The retry runs.
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(start(kTaskset, 7), 1);
        settle();
    });
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(SpuTaskRun, AnElfThatDoesNotLoadReportsNoExit)
{
    // Registered, but its segment would pass the end of the local store.
    ElfBuilder b;
    // 0x3FFF0 + 32 = 0x40010, which is 16 bytes past the end of the 256 KB local store at 0x40000.
    b.entry(0x100).spu().load(0x3FFF0, std::vector<uint8_t>(32, 1));
    std::vector<uint8_t> img = b.build();
    spu_workload_register_img(spu_workload_fingerprint(img.data(), img.size()), f_task, kPlain, "broken");
    poke_bytes(kElf, img.data(), img.size());
    elf_size = static_cast<uint32_t>(img.size());
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Still 1: the lookup hits and the thread starts, and only the thread finds that the ELF
        // does not load.
        EXPECT_EQ(start(kTaskset, 2), 1);
        settle();
    });
    EXPECT_NE(log.err.find("[spu_workload] async image=2113930753 ELF LOAD FAILED\n"), std::string::npos);
    EXPECT_TRUE(runs().empty());
    // Both marks are present, the dispatcher's and the thread's, but there is no exit because the
    // program never ran.
    EXPECT_EQ(calls(), (std::vector<std::string>{"mark" + tag(kTaskset, 2), "mark" + tag(kTaskset, 2)}));
}

TEST_F(SpuTaskRun, APersistentLocalStoreIsReusedWithoutReloadingUpToTwentyFourTasks)
{
    place(kPlain);
    EnvGuard env{{"POMR_PERSIST_LS", "1"}};
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (uint32_t t = 0; t < 25; ++t) {
            EXPECT_EQ(start(kTaskset, t), 1);
            // Waiting after each start keeps the runs in task order, so r[t] belongs to task t,
            // and r[25] and r[26] are the two repeats.
            settle();
        }
        EXPECT_EQ(start(kTaskset, 0), 1);
        settle();
        EXPECT_EQ(start(kTaskset, 24), 1);
        settle();
    });
    const std::vector<run_seen> r = runs();
    ASSERT_EQ(r.size(), 27u);
    for (uint32_t t = 0; t < 25; ++t) {
        // Each first run starts from a newly loaded store: the counter goes from 0 to 1, and 0x42
        // is the byte from the ELF.
        EXPECT_EQ(r[t].count, 1u) << t;
        EXPECT_EQ(r[t].elf_byte, 0x42) << t;
    }
    // Task 0's store kept its counter and was not loaded again.
    EXPECT_EQ(r[25].count, 2u);
    EXPECT_EQ(r[25].elf_byte, 0x99);
    // The 25th task had no entry left: a fresh store each time.
    EXPECT_EQ(r[26].count, 1u);
    EXPECT_EQ(r[26].elf_byte, 0x42);
    EXPECT_NE(log.err.find("[persist-ls] taskset=0x00400000 task=23 image=2113930753 first load\n"),
              std::string::npos);
    // The first 24 uses print: task 0's reuse was the 25th.
    EXPECT_EQ(log.err.find("REUSE (state retained)"), std::string::npos);
    // Matches only the persistent store line, where the image follows the task. The "[taskset]
    // built" line names the image first and ends with the task, so it cannot match.
    EXPECT_EQ(log.err.find("task=24 image"), std::string::npos);
}

// A test of its own because the one above uses up the 24 printed lines on first loads. Here the
// reuse is the second line and does appear.
TEST_F(SpuTaskRun, TheSecondRunOfAPersistentTaskSaysItsStateWasRetained)
{
    place(kPlain);
    EnvGuard env{{"POMR_PERSIST_LS", "1"}};
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(start(kTaskset, 9), 1);
            settle();
        }
    });
    EXPECT_NE(log.err.find("[persist-ls] taskset=0x00400000 task=9 image=2113930753 first load\n"), std::string::npos);
    EXPECT_NE(log.err.find("[persist-ls] taskset=0x00400000 task=9 image=2113930753 REUSE (state retained)\n"),
              std::string::npos);
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[1].count, 2u);
}

// The switches of every title's tasks, one run each.
TEST_F(SpuTaskRun, SwitchesOfThePlainPath)
{
    place(kPlain);
    {
        // Each block has its own guard, so a switch ends with its block. settle() comes before
        // that, so the task has finished while the switch is still set.
        EnvGuard env{{"POMR_NO_TASKSET", "1"}};
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            EXPECT_EQ(start(kTaskset, 1), 1);
            settle();
        });
        // The runs are not cleared between the blocks, so only this first one may count on index
        // 0.
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].w27c4, 0u) << "no context";
    }
    {
        // The two-second delay passes on the fake clock: the test sees the requested time without
        // waiting for it.
        FakeClock clock;
        TempDir dir;
        const std::string prefix = dir.path() + "/ls";
        EnvGuard env{{"POMR_TASK_DELAY", "2"}, {"SPU_LS_DUMP", prefix.c_str()}};
        log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
            EXPECT_EQ(start(kTaskset, 1), 1);
            settle();
        });
        EXPECT_EQ(clock.slept_ns(), 2'000'000'000ull);
        // The dump name is the prefix, "_img", the image id in decimal and ".bin".
        const std::string file = prefix + "_img2113930753.bin";
        EXPECT_NE(log.err.find("[spu_workload] wrote local store -> " + file + "\n"), std::string::npos) << log.err;
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(std::filesystem::file_size(file), SPU_LS_SIZE);
    }
    {
        EnvGuard env{{"SPURS_TASKSET_TRACE", "1"}, {"SPU_CTX_LOG", "1"}};
        log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
            EXPECT_EQ(start(kTaskset, 1), 1);
            settle();
        });
        EXPECT_NE(log.err.find("[spu-ctx] new job context 0x"), std::string::npos) << log.err;
        // Task 1's four arguments, then r4 with the taskset argument in two words, a zero and the
        // SPURS address.
        EXPECT_NE(log.err.find("[taskset] run image=2113930753 r3=000000A1 000000B1 000000C1 000000D1 r4=11223344 "
                               "55667788 00000000 00480000\n"),
                  std::string::npos)
            << log.err;
    }
}

TEST_F(SpuTaskRun, ImageTwentyTwoGetsTheMinimalPlantWithoutATaskset)
{
    place(kCri);
    // Offset 5 is deliberately unaligned. The bytes C0 FF EE 00 land at 5 to 8, so the dump must
    // show five zeros first, which checks its byte order and position.
    poke_be32(kCtx + 5, 0xC0FFEE00);
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(spu_workload_dispatch_async(vm_base + kElf, elf_size, kCtx), 1);
        settle();
    });
    ASSERT_EQ(runs().size(), 1u);
    // The plant consists of marks without content: 0x27C4 and 0x2FB8 are set as in a full context,
    // while the header area at 0x2700 stays zero.
    EXPECT_EQ(runs()[0].w27c4, 0xA70u);
    EXPECT_EQ(runs()[0].w2fb8, 0x2700u);
    EXPECT_EQ(runs()[0].w2700, 0u) << "no taskset copied";
    EXPECT_EQ(runs()[0].r3[0], 0x00400000u);
    EXPECT_EQ(runs()[0].r3[1], kCtx);
    EXPECT_NE(log.err.find("[cri] HLE cri-task ctx (minimal plant)"), std::string::npos);
    EXPECT_NE(log.err.find("[cri] eaContext=0x00500000 64B decode-context:\n     +00: 00 00 00 00 00 C0 FF EE 00"),
              std::string::npos)
        << log.err;
}

TEST_F(SpuTaskRun, ImageTwentyTwoGetsTheRealContextWithItsOwnWords)
{
    place(kCri);
    // The two variables replace words that the ordinary builder fills otherwise: 0x27A0 with 0xFF
    // bytes and 0x2798 from the task's entry.
    EnvGuard env{{"ZARN_G1_LSPAT", "0x1234"}, {"ZARN_G1_CTX", "0x777"}};
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(start(kTaskset, 4), 1);
        settle();
    });
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].w27bc, kTaskset);
    EXPECT_EQ(runs()[0].w27a0, 0x1234u);
    EXPECT_EQ(runs()[0].w2798, 0x777u);
    EXPECT_NE(log.err.find("[cri] REAL SpursTasksetContext built from taskset 0x00400000 task 4 (elf=0x600000)\n"),
              std::string::npos)
        << log.err;
    // Its exit is reported as any task's.
    EXPECT_EQ(calls().back(), "exited" + tag(kTaskset, 4));
}

TEST_F(SpuTaskRun, ImageTwentyTwoWithoutContextOrWithThePolicyModuleInstead)
{
    place(kCri);
    {
        EnvGuard env{{"ZARN_NO_CRI_CTX", "1"}};
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            EXPECT_EQ(start(kTaskset, 4), 1);
            settle();
        });
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].w27c4, 0u);
    }
    // Only the calls are cleared. The run from the first block stays, so a size of 1 further down
    // means that the second block added none.
    s_calls.clear();
    {
        EnvGuard env{{"ZARN_CRI_TASKSET", "1"}};
        log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
            EXPECT_EQ(start(kTaskset, 4), 1);
            settle();
        });
        EXPECT_EQ(runs().size(), 1u) << "the task's own entry does not run";
        EXPECT_NE(log.err.find("[cri] ZARN_CRI_TASKSET: loaded taskset policy"), std::string::npos);
        EXPECT_NE(log.err.find("[spu] tsp_spu_func_00000A00 stub called -- this port was built without the zarn "
                               "lifted taskset policy module\n"),
                  std::string::npos);
        EXPECT_NE(log.err.find("[cri] taskset policy RETURNED rc=0\n"), std::string::npos);
        // The thread starts and marks the task as usual, but the policy stub runs in place of the
        // task and no exit is reported.
        EXPECT_EQ(calls(), (std::vector<std::string>{"mark" + tag(kTaskset, 4), "mark" + tag(kTaskset, 4)}))
            << "no exit";
    }
}

TEST_F(SpuTaskRun, ImageTwentyTwoRunsAgainUntilItFetchesItsVideo)
{
    place(kCri, f_fetch);
    // The word at the address from which f_fetch reads.
    poke_be32(0x00700000, 1);
    // Keeps the pause between the two runs from taking real time and lets the test check its
    // length.
    FakeClock clock;
    EnvGuard env{{"ZARN_CRI_RESUME", "1"}, {"ZARN_CRI_WAKE", "1"}};
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(start(kTaskset, 4), 1);
        settle();
    });
    // The first run found no work; the reloaded second fetched 512 bytes.
    ASSERT_EQ(runs().size(), 2u);
    // A store kept from the first run would show 2 here.
    EXPECT_EQ(runs()[1].count, 1u) << "reloaded";
    // One pause of 3 ms, between the first run and the second. None follows the run that fetched.
    EXPECT_EQ(clock.slept_ns(), 3'000'000u);
    EXPECT_TRUE(spu_task_video_dma_seen());
    EXPECT_NE(log.err.find("[cri] RESUME: cri task DECODED real video (attempt 0)\n"), std::string::npos) << log.err;
    EXPECT_NE(log.err.find("[cri] ZARN_CRI_WAKE: woke all event-flag waiters on cri completion\n"),
              std::string::npos);
}

TEST_F(SpuTaskRun, OnlyAFetchOfMoreThan256BytesByImageTwentyTwoIsASignOfVideoWork)
{
    struct row {
        int32_t image;
        uint32_t size;
        bool seen;
    };
    // Each row isolates one condition: a large fetch by another image, a fetch of exactly 256
    // bytes, and 272, the next size a DMA transfer of whole 16-byte units can have.
    const row rows[] = {{kPlain, 512, false}, {kCri, 256, false}, {kCri, 272, true}};
    // Every run fetches from here on. The runs are not cleared in the loop, but their count is at
    // least 1 each time.
    s_fetch_from = 1;
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        // The sign of video work has to be gone before each row, or one row's result could carry
        // over into the next. The source word is written again after the reset.
        runtime_reset_for_tests();
        poke_be32(0x00700000, 1);
        s_fetch_size = r.size;
        std::vector<uint8_t> ls(SPU_LS_SIZE, 0);
        spu_task_run_lifted_job_abi(f_fetch, ls.data(), 0, r.image, 1, nullptr);
        // Byte 3 is the low byte of the big-endian 1. It proves that the transfer took place, so a
        // false sign is not just a fetch that never happened.
        EXPECT_EQ(ls[0x4000 + 3], 1) << "fetched";
        EXPECT_EQ(spu_task_video_dma_seen(), r.seen);
    }
    // The checks in the loop do not end the test when they fail, so these defaults are put back in
    // that case too.
    s_fetch_from = 2;
    s_fetch_size = 512;
}

TEST_F(SpuTaskRun, ImageThreeDumpsItsDescriptorAndComparesThePolicyContext)
{
    place(kBink);
    poke_be32(kCtx, 0x00700000);   // a descriptor word pointing at guest data
    // Offset 0x50 of the pointed-to data is the word the dump labels "gate". Any non-zero value
    // shows that the pointer was followed.
    poke_be32(0x00700000 + 0x50, 0x0000CAFE);
    // Stands in for the policy module. It records its arguments, so the test can check what it was
    // asked, and fills the output with a context that is easy to tell from the built one.
    g_spu_spurs_hooks.taskset_policy_probe = [](uint32_t taskset, uint32_t task, uint32_t spurs, uint64_t data,
                                                uint32_t wid, uint8_t* out, uint32_t len) -> uint32_t {
        record("probe " + std::to_string(spurs) + " " + std::to_string(data) + " " + std::to_string(wid) + " " +
                   std::to_string(len),
               taskset, task);
        // The module's context differs from the built one in its first word.
        std::memset(out, 0, len);
        // Byte 3 is the low byte of the first big-endian word, so the word reads 0x0000005A in the
        // comparison and in the task.
        out[3] = 0x5A;
        return 0x2;
    };
    EnvGuard env{{"POMR_REAL_POLICY", "1"}, {"POMR_POLICY_CTX", "1"}};
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(start(kTaskset, 6, kCtx), 1);
        settle();
    });
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].w2700, 0x5Au) << "the module's context replaced the built one";
    EXPECT_NE(log.err.find("[bink-desc] arg=0x00500000 256B work-descriptor:\n   +000: 00700000 00000000"),
              std::string::npos)
        << log.err;
    EXPECT_NE(log.err.find("  [desc+00]=0x00700000 -> +00:00000000 +40:00000000 +50:0000CAFE(gate) +54:00000000\n"),
              std::string::npos);
    // Each set is printed as 64 bits. READY and ENABLED show the 0xFFFF0000 that lay_out_taskset()
    // wrote, followed by an empty word.
    EXPECT_NE(log.err.find("[taskset-bits] RUNNING=0000000000000000 READY=FFFF000000000000 "
                           "ENABLED=FFFF000000000000 SIGNALLED=0000000000000000 WAITING=0000000000000000\n"),
              std::string::npos);
    EXPECT_NE(log.err.find("[real-pm] status=0x2 -- LS 0x2700 diff (build_context vs real policy):\n"),
              std::string::npos);
    EXPECT_NE(log.err.find("   0x2700: build=00000000 real=0000005A\n"), std::string::npos);
    // The built context has the taskset's READY word here, copied with the header, while the probe
    // left zeros. Both kinds of difference are listed.
    EXPECT_NE(log.err.find("   0x2710: build=FFFF0000 real=00000000\n"), std::string::npos);
    EXPECT_NE(log.err.find("[real-pm] OVERLAID policy ctx onto binkspu LS 0x2700 (POMR_POLICY_CTX)\n"),
              std::string::npos);
    const std::vector<std::string> c = calls();
    // In decimal: kSpurs, kTaskset as the data argument, workload 3 and 384 (0x180) bytes of
    // context. The call is searched for because the marks share the list.
    EXPECT_NE(std::find(c.begin(), c.end(), "probe 4718592 4194304 3 384" + tag(kTaskset, 6)), c.end());
}

host_event s_a_waiting, s_a_release, s_b_ran;

// Task A waits for a signal through the taskset call; the test signals it.
void f_waits(spu_context* ctx)
{
    ctx->gpr[3].w[0] = 2;
    spu_spurs_taskset_syscall(ctx);
}

// Only signals that it ran. Since it never waits, it finishes as soon as it is let in.
void f_b(spu_context*)
{
    host_event_set(&s_b_ran);
}

TEST_F(SpuTaskRun, WithTasksRunOneAtATimeAWaitingTaskLetsTheOthersRun)
{
    host_event_init(&s_a_waiting, true, false);
    host_event_init(&s_a_release, true, false);
    host_event_init(&s_b_ran, true, false);
    // With 0 from this hook, task A goes on to the wait hook below instead of returning at once.
    g_spu_neighbour_hooks.taskset_consume_wake = [](uint32_t) { return 0; };
    // Runs on A's thread, inside the taskset call. It tells the test that A has reached its wait,
    // then blocks until the release: 0 after the release, 1 on a timeout, so a failed test does
    // not hang here.
    g_spu_neighbour_hooks.taskset_wait_signal = [](uint32_t, uint32_t) {
        host_event_set(&s_a_waiting);
        return host_event_wait(&s_a_release, 10'000'000) ? 0u : 1u;
    };
    place(kPlain, f_waits, 1);
    // Task B is set up by hand because place() would overwrite A's ELF at kElf and the size
    // start() uses. Tag 2 gives it a fingerprint of its own, and therefore its own function.
    std::vector<uint8_t> b = task_elf(2);
    spu_workload_register_img(spu_workload_fingerprint(b.data(), b.size()), f_b, kPlain + 1, "task b");
    poke_bytes(kElf + 0x1000, b.data(), b.size());
    EnvGuard env{{"POMR_SPU_SERIAL", "1"}};
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(start(kTaskset, 1), 1);
        // B may start only once A is in its wait. Otherwise B might run before A had taken its
        // turn, and the test would prove nothing.
        ASSERT_TRUE(host_event_wait(&s_a_waiting, 10'000'000));
        EXPECT_EQ(spu_workload_dispatch_task(vm_base + kElf + 0x1000, static_cast<uint32_t>(b.size()), 0, kTaskset, 2),
                  1);
        // B runs while A still waits: A gave the lock up for its wait.
        EXPECT_TRUE(host_event_wait(&s_b_ran, 10'000'000));
        // Released only after B has been seen to run, so B's run cannot be explained by A having
        // finished.
        host_event_set(&s_a_release);
        settle();
    });
    // With both tasks over, the lock must be free again, including the hold A takes back after its
    // wait.
    EXPECT_FALSE(spu_serial_held());
}

// Starts from several threads at once, in several tasksets, some on
// persistent stores: each task runs once, under its own taskset and id, and
// its exit names them.
class SpuTaskStress : public SpuTaskRun {};

TEST_F(SpuTaskStress, ConcurrentStartsEachRunOnceUnderTheirOwnIds)
{
    place(kPlain);
    // 4 * 8 = 32 tasks compete for the 24 persistent stores, so both kinds of store are in use at
    // once.
    constexpr uint32_t kStarters = 4, kTasksets = 4, kTasks = 8;
    // Only the task entries are copied, not the headers. Task t thus has the same arguments in
    // every taskset, and the sets differ only by address.
    for (uint32_t ts = 1; ts < kTasksets; ++ts)
        for (uint32_t t = 0; t < kTasks; ++t)
            poke_bytes(kTaskset + ts * 0x4000 + 0x80 + 48 * t, vm_base + kTaskset + 0x80 + 48 * t, 48);
    EnvGuard env{{"POMR_PERSIST_LS", "1"}};
    struct starter_arg {
        uint32_t size;
        uint32_t index;
        // Adds up the dispatch results. As each start returns 1, a starter whose tasks were all
        // accepted ends at kTasks.
        std::atomic<uint32_t> started{0};
    };
    starter_arg args[kStarters];
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        host_thread* starters[kStarters];
        // Each starter has its own taskset, so no two of them start the same task. What they share
        // is the dispatcher, the program table and the persistent stores.
        for (uint32_t i = 0; i < kStarters; ++i) {
            args[i].size = elf_size;
            args[i].index = i;
            host_thread_options opt;
            starters[i] = host_thread_create(
                [](void* p) {
                    auto* a = static_cast<starter_arg*>(p);
                    // Starter i starts the tasks of taskset i, task by task.
                    for (uint32_t t = 0; t < kTasks; ++t)
                        a->started += static_cast<uint32_t>(
                            spu_workload_dispatch_task(vm_base + kElf, a->size, 0,
                                                       kTaskset + a->index * 0x4000, t));
                },
                &args[i], opt);
            ASSERT_NE(starters[i], nullptr);
        }
        // The starters are joined before settle(), so no further task can be started once it waits
        // for the task threads. It also means no starter still uses args when they are read below.
        for (host_thread* t : starters) {
            host_thread_join(t, -1);
            host_thread_close(t);
        }
        settle();
    });
    for (const starter_arg& a : args)
        EXPECT_EQ(a.started.load(), kTasks);
    // Each run is written as taskset, task and first argument. The first two come from the context
    // in its own local store, so a context mixed up between threads shows as a wrong pair.
    std::vector<std::string> ran, exited;
    for (const run_seen& r : runs())
        ran.push_back(std::to_string(r.w27bc) + " " + std::to_string(r.w27d4) + " " + std::to_string(r.r3[0]));
    for (const std::string& c : calls())
        if (c.rfind("exited ", 0) == 0)
            exited.push_back(c.substr(7));
    // Task 3 of taskset 1 is expected as "4210688 3 163": 0x00404000, 3 and 0xA3.
    std::vector<std::string> want_ran, want_exited;
    for (uint32_t ts = 0; ts < kTasksets; ++ts)
        for (uint32_t t = 0; t < kTasks; ++t) {
            const uint32_t at = kTaskset + ts * 0x4000;
            want_ran.push_back(std::to_string(at) + " " + std::to_string(t) + " " + std::to_string(0xA0 + t));
            want_exited.push_back(std::to_string(at) + " " + std::to_string(t));
        }
    // The threads finish in no fixed order, so the lists are compared sorted. Duplicates are kept,
    // so a task that ran twice or not at all still makes them differ.
    std::sort(ran.begin(), ran.end());
    std::sort(exited.begin(), exited.end());
    std::sort(want_ran.begin(), want_ran.end());
    std::sort(want_exited.begin(), want_exited.end());
    EXPECT_EQ(ran, want_ran);
    EXPECT_EQ(exited, want_exited);
}

} // namespace
