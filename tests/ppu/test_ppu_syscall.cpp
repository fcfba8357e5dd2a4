// The system-call front end: console writes (repeat folding, clamp, written
// length), the numbers it serves itself (330, 337, 352, 988), numbers nobody
// serves, the pump before the sleeps, the in-flight record, the trace and
// block-profile lines, and the frame-trace spans.
#include "runtime/ppu/ppu_syscall.h"

#include "runtime/gcm/gcm_handlers.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_syscall_pending.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/lv2/kernel/sys_memory_mapper.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/ppu/diag/ppu_guard_probe.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/diag/ps3_frame_trace.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives lv2_syscall with hand-built register contexts and checks what it leaves in r3, in guest
// memory and on the two captured log streams. The fixture fills the kernel table before each test,
// and a test then puts test_handler or a lambda into single slots to see which numbers reach the
// table. Test and handler share g_view: the test sets the result and clock there, and the handler
// reports back what it saw. Switches come from the environment, so a test sets them before its
// first call, or resets the state that remembers the earlier decision.
constexpr uint32_t kBuf = 0x00100000;
constexpr uint32_t kLenOut = 0x00200000;
// Expected texts spell this value out as 0x00012340, and the frame-trace test expects it as the
// call site, so a change here must be carried into those strings.
constexpr uint32_t kLr = 0x00012340;
constexpr uint32_t kTestNum = 500;        // an empty slot of the kernel table
constexpr uint32_t kCallerGuest = 0x0BAD0000;

// Each search restarts one character after the last hit, so overlapping matches count: "aa" is
// found twice in "aaa".
uint32_t count_of(const std::string& text, const std::string& what)
{
    uint32_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string repeat(const std::string& s, uint32_t n)
{
    std::string out;
    for (uint32_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// What the test handler saw while it ran.
struct handler_view {
    uint32_t calls = 0;
    // Copies of the calling thread's in-flight record, taken while the call is still open. The
    // number is stored plus one, so call 500 shows up as 501.
    uint32_t inflight_num = 0, inflight_a3 = 0, inflight_a4 = 0;
    uint64_t inflight_t0 = 0;
    int64_t result = 0;
    // Fake milliseconds that the handler lets pass before it returns. Ignored while clock is null.
    uint64_t advance_ms = 0;
    // Borrowed from the running test. It points at a local FakeClock, so the test sets it back to
    // null before that clock goes out of scope.
    FakeClock* clock = nullptr;
};
handler_view g_view;

int64_t test_handler(ppu_context* ctx)
{
    ++g_view.calls;
    // The record arrays have PPU_SC_INFLIGHT entries, and one test calls with thread 64, so the
    // index is checked before it is used.
    if (ctx->tid < PPU_SC_INFLIGHT) {
        g_view.inflight_num = g_sc_inflight_num[ctx->tid].load();
        g_view.inflight_a3 = g_sc_inflight_a3[ctx->tid].load();
        g_view.inflight_a4 = g_sc_inflight_a4[ctx->tid].load();
        g_view.inflight_t0 = g_sc_inflight_t0[ctx->tid].load();
    }
    // Moving the clock inside the handler makes the front end measure the call as lasting that
    // long, without a real wait.
    if (g_view.clock)
        g_view.clock->advance_ms(g_view.advance_ms);
    return g_view.result;
}

class SyscallFrontEnd : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        // The whole kernel table, then the reset again: the raw SPU registrar
        // adds firmware rows.
        lv2_register_all_syscalls(g_lv2_syscalls);
        runtime_reset_for_tests();
        // Clears the counters and the clock pointer, so a handler never sees what an earlier test
        // left behind.
        g_view = {};
    }
    void TearDown() override
    {
        lv2_register_all_syscalls(g_lv2_syscalls);   // drops the tests' own handlers
        GuestMemoryTest::TearDown();
    }

    // The number goes into r11 and the arguments into r3 to r6. The thread is fixed at 5, which is
    // why tests look at slot 5 of the in-flight and merge arrays and expect "tid=5" in log lines.
    static ppu_context sc(uint64_t num, uint64_t r3 = 0, uint64_t r4 = 0, uint64_t r5 = 0, uint64_t r6 = 0)
    {
        return PpuContextBuilder().r(11, num).r(3, r3).r(4, r4).r(5, r5).r(6, r6).lr(kLr).thread(5).build();
    }
    // One console write of `text` through 403; r3 comes back in *r3.
    static void tty(const std::string& text, uint64_t num = 403, uint64_t* r3 = nullptr)
    {
        poke_bytes(kBuf, text.data(), text.size());
        // r4 holds the buffer, r5 the length and r6 the address that receives the written length.
        // The length is the string's size, so embedded zero bytes are part of the write.
        ppu_context ctx = sc(num, 0, kBuf, text.size(), kLenOut);
        lv2_syscall(&ctx);
        if (r3)
            *r3 = ctx.gpr[3];
    }
    // All writes share one capture, so the returned text shows the whole run, including markers
    // that a later line triggers for an earlier one.
    static log_capture_text lines(const std::vector<std::string>& texts)
    {
        return log_capture_run(LOG_CAPTURE_BOTH, [&] {
            for (const std::string& t : texts)
                tty(t);
        });
    }
};

TEST_F(SyscallFrontEnd, EqualConsoleLinesAreFoldedIntoRepeatCounts)
{
    // Copies 2 to 4 are shown with a marker that has no newline, and later copies are hidden
    // except the 1000th. The different line then closes the run with a summary, but only if it was
    // longer than 4. For 7 equal lines that gives 4 copies, markers x2 to x4 and "repeated 7
    // times"; for 4 nothing was hidden, so no summary follows.
    const struct {
        uint32_t equal;        // equal lines, then one different line
        uint32_t shown;        // copies of the equal line written to standard output
        const char* err;
    } cases[] = {
        {1, 1, ""},
        {2, 2, "[tty] (x2) "},
        {4, 4, "[tty] (x2) [tty] (x3) [tty] (x4) "},
        {5, 4, "[tty] (x2) [tty] (x3) [tty] (x4) [tty] previous line repeated 5 times\n"},
        {7, 4, "[tty] (x2) [tty] (x3) [tty] (x4) [tty] previous line repeated 7 times\n"},
        {1000, 5, "[tty] (x2) [tty] (x3) [tty] (x4) [tty] (x1000) [tty] previous line repeated 1000 times\n"},
        {1001, 5, "[tty] (x2) [tty] (x3) [tty] (x4) [tty] (x1000) [tty] previous line repeated 1001 times\n"},
    };
    for (const auto& c : cases) {
        host_state_reset_floor(host_floor::ppu);   // each case starts a new run of lines
        std::vector<std::string> texts(c.equal, "same line\n");
        texts.push_back("other\n");
        log_capture_text t = lines(texts);
        EXPECT_EQ(t.out, repeat("same line\n", c.shown) + "other\n") << c.equal;
        EXPECT_EQ(t.err, c.err) << c.equal;
    }
}

TEST_F(SyscallFrontEnd, FoldingComparesTheTextUpToItsFirstZeroByte)
{
    // The explicit length 7 keeps the bytes after the zero, which a plain literal would lose. The
    // two writes differ only there, and the second still counts as a repeat.
    log_capture_text t = lines({std::string("abc\0xyz", 7), std::string("abc\0qrs", 7)});
    EXPECT_EQ(t.err, "[tty] (x2) ");
}

TEST_F(SyscallFrontEnd, LinesOf128BytesOrMoreAreNeverFoldedNorBreakARun)
{
    // The newline added below counts too: 126 letters make a line of 127 bytes, the longest that
    // is folded, and 127 letters make 128. The two long lines sit between the second and third
    // short one, yet the third is still marked x3.
    const std::string l127(126, 'a'), l128(127, 'b');
    log_capture_text t = lines({l127 + "\n", l127 + "\n", l128 + "\n", l128 + "\n", l127 + "\n"});
    EXPECT_EQ(t.err, "[tty] (x2) [tty] (x3) ");
    EXPECT_EQ(count_of(t.out, l128 + "\n"), 2u);
    EXPECT_EQ(count_of(t.out, l127 + "\n"), 3u);
}

TEST_F(SyscallFrontEnd, NoDedupeSwitchWritesEveryLine)
{
    EnvGuard env{{"TTY_NO_DEDUPE", ""}};
    // With folding on, six equal lines would give four copies and three markers.
    log_capture_text t = lines(std::vector<std::string>(6, "same\n"));
    EXPECT_EQ(t.out, repeat("same\n", 6));
    EXPECT_EQ(t.err, "");
}

TEST_F(SyscallFrontEnd, MarkedLinesReportThemselvesAFewTimes)
{
    // The pool-corruption markers report whatever the switches say, 3 times per process.
    log_capture_text t = lines({"heap: Bad signature at 0x1234\n", "x sentinel\n", "a double-deallocate\n",
                                "out of memory on request 5\n"});
    EXPECT_EQ(count_of(t.err, "[POOLTRACE]"), 3u);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
    // starts with this prefix. The reported line keeps its own newline inside the quotes.
    EXPECT_EQ(t.err.rfind("\n[POOLTRACE] \"heap: Bad signature at 0x1234\n\"\n", 0), 0u) << t.err;
    EXPECT_EQ(count_of(t.out, "\n"), 4u) << "the lines are written as usual";

    // Both switches must be set before the reset on the next line, because the writes above have
    // already made the front end decide without them.
    EnvGuard env{{"TTY_BT", "needle"}, {"VESK_TTYWATCH", "1"}};
    host_state_reset_floor(host_floor::ppu);   // the front end decides its switches again
    t = lines({"a needle here\n", "no match\n", "FATAL: stop\n"});
    EXPECT_NE(t.err.find("\n[TTY_BT] \"a needle here\n\"\n"), std::string::npos) << t.err;
    EXPECT_EQ(count_of(t.err, "[TTY_BT]"), 1u);
    EXPECT_NE(t.err.find("[VESK_TTYWATCH] \"FATAL: stop\n\" host-bt: 0x"), std::string::npos) << t.err;
}

TEST_F(SyscallFrontEnd, LongWriteIsClampedButReportsTheRequestedLength)
{
    std::string big(0x5000, 'z');
    // Marks offset 16383, the last byte inside the 0x4000 limit, so a cut one byte too early would
    // show. Of the 20480 bytes asked for, 16384 are written.
    big[0x3FFF] = 'E';
    // Starts at 1 so that the zero expected below must come from the call.
    uint64_t r3 = 1;
    log_capture_text t = log_capture_run(LOG_CAPTURE_BOTH, [&] { tty(big, 403, &r3); });
    EXPECT_EQ(t.out, big.substr(0, 0x4000));
    EXPECT_EQ(t.err, "[tty] suspicious len=20480 (buf=0x00100000) clamped\n");
    EXPECT_EQ(peek_be32(kLenOut), 0x5000u);
    EXPECT_EQ(r3, 0u);
}

TEST_F(SyscallFrontEnd, WriteStopsAtTheEndOfGuestMemory)
{
    // Leaves room for only 4 of the 8 bytes. The length word moves to 0x8000 for this test, since
    // kLenOut would lie beyond the new end; it still receives the requested 8.
    ppu_vm_size = kBuf + 4;
    poke_bytes(kBuf, "abcdefgh", 8);
    ppu_context ctx = sc(403, 0, kBuf, 8, 0x8000);
    log_capture_text t = log_capture_run(LOG_CAPTURE_OUT, [&] { lv2_syscall(&ctx); });
    EXPECT_EQ(t.out, "abcd");
    EXPECT_EQ(peek_be32(0x8000), 8u);
}

TEST_F(SyscallFrontEnd, Call988WithABufferIsAConsoleWriteAndWithoutOneFails)
{
    uint64_t r3 = 1;
    log_capture_text t = log_capture_run(LOG_CAPTURE_BOTH, [&] { tty("via 988\n", 988, &r3); });
    EXPECT_EQ(t.out, "via 988\n");
    EXPECT_EQ(peek_be32(kLenOut), 8u);
    EXPECT_EQ(r3, 0u);

    std::vector<uint64_t> results;
    t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (uint32_t i = 0; i < 10; ++i) {
            ppu_context ctx = sc(988, 0x100000000ull + i, 0x100000000ull);   // low half of r4 is 0
            lv2_syscall(&ctx);
            results.push_back(ctx.gpr[3]);
        }
    });
    EXPECT_EQ(results, std::vector<uint64_t>(10, 0xFFFFFFFF80010003ull));
    // Ten calls fail alike, but only the first eight write a line. The operation printed is the
    // low half of r3: 0x100000000 appears as 0.
    EXPECT_EQ(count_of(t.err, "[ppu] syscall 988 PPU exception operation "), 8u);
    EXPECT_EQ(t.err.substr(0, t.err.find('\n') + 1), "[ppu] syscall 988 PPU exception operation 0 is unavailable\n");
    EXPECT_EQ(lv2_pending_calls(988), 0u) << "the kernel's handler is never reached";
}

TEST_F(SyscallFrontEnd, UserMemorySizeIsAnsweredByTheFrontEnd)
{
    ppu_context none = sc(352, 0);
    lv2_syscall(&none);
    EXPECT_EQ(none.gpr[3], 0u);

    // Only the low half of r3 is used as the address, so the two words land at 0x00300000 and
    // 0x00300004.
    ppu_context ctx = sc(352, 0xFFFFFFFF00300000ull);
    lv2_syscall(&ctx);
    EXPECT_EQ(ctx.gpr[3], 0u);
    EXPECT_EQ(peek_be32(0x00300000), 0x10000000u);
    EXPECT_EQ(peek_be32(0x00300004), 0x0C000000u);
    EXPECT_EQ(lv2_pending_calls(352), 0u);

    // The number is the low 32 bits of r11: this one is 352 too.
    ppu_context high = sc(0x100000000ull + 352, 0x00400000);
    log_capture_run(LOG_CAPTURE_ERR, [&] { lv2_syscall(&high); });
    EXPECT_EQ(lv2_pending_calls(352), 0u);
    EXPECT_EQ(peek_be32(0x00400000), 0x10000000u);
}

TEST_F(SyscallFrontEnd, MappedMemoryCallsGoToTheMapperNotTheTable)
{
    // Static because a lambda stored as a plain function pointer cannot capture a local. The
    // assignment below is needed because the value would survive a repeated run of this test.
    static int s_table_calls;
    s_table_calls = 0;
    for (uint32_t n : {330u, 337u})
        g_lv2_syscalls[n] = [](ppu_context*) -> int64_t {
            ++s_table_calls;
            return 0;
        };
    ppu_context ctx = sc(330, 0x10000000, 0, 0x10000000, kLenOut);
    lv2_syscall(&ctx);
    EXPECT_EQ(ctx.gpr[3], 0u);
    EXPECT_EQ(peek_be32(kLenOut), 0x40000000u);

    // 337 maps the object's recorded size (1 MiB without one); a failure
    // reaches r3 sign-extended.
    sys_mmapper_block_size_record(0x1005, 0x200000);
    // The rows depend on their order. The first object takes 0x200000 bytes at 0x40000000, so the
    // second lands at 0x40200000. The third call fails and leaves the address word as it was,
    // which is why its row repeats 0x40200000.
    const struct {
        uint32_t start, id;
        uint64_t r3;
        uint32_t address;
    } maps[] = {{0x40000000, 0x1005, 0, 0x40000000},
                {0x40000000, 0x1006, 0, 0x40200000},
                {0x30000000, 0x1006, 0xFFFFFFFF80010002ull, 0x40200000}};
    for (const auto& m : maps) {
        ppu_context map = sc(337, m.start, m.id, 0, kLenOut);
        lv2_syscall(&map);
        EXPECT_EQ(map.gpr[3], m.r3) << std::hex << m.start << " " << m.id;
        EXPECT_EQ(peek_be32(kLenOut), m.address) << std::hex << m.start << " " << m.id;
    }
    EXPECT_EQ(s_table_calls, 0);

    // Until the kernel installs its calls, both numbers go to the table.
    ppu_syscall_set_mapper_calls({});
    for (uint32_t n : {330u, 337u}) {
        ppu_context table = sc(n, 0x10000000, 0, 0x10000000, kLenOut);
        lv2_syscall(&table);
    }
    EXPECT_EQ(s_table_calls, 2);
}

TEST_F(SyscallFrontEnd, NumbersNobodyServesWriteAStubLineAndAnswerZero)
{
    const struct {
        uint64_t r11;
        uint32_t num;
    } numbers[] = {{2000, 2000}, {2, 2}, {1024, 1024}, {0x100000000ull + 2, 2}};
    for (const auto& n : numbers) {
        // r3 starts at 0x99, so the zero expected below must have been stored by the call.
        ppu_context ctx = sc(n.r11, 0x99);
        log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] { lv2_syscall(&ctx); });
        EXPECT_EQ(t.err, "[ppu] lv2_syscall " + std::to_string(n.num) + " (stub)\n");
        EXPECT_EQ(ctx.gpr[3], 0u);
    }
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 40; ++i) {
            ppu_context ctx = sc(2000);
            lv2_syscall(&ctx);
        }
    });
    // The loop above has already used 4 of the 30 lines, so 40 more calls write only 26.
    EXPECT_EQ(count_of(t.err, "(stub)"), 30u - 4u) << "30 lines per process";
}

TEST_F(SyscallFrontEnd, OnlyTheTwoSleepsRunTheGraphicsPump)
{
    const struct {
        uint64_t num;
        uint32_t pumps;
    } cases[] = {{141, 1}, {142, 1}, {140, 0}, {143, 0}, {403, 0}, {0x100000000ull + 141, 1}, {2000, 0}};
    for (const auto& c : cases) {
        // The pump counter keeps growing, so each case compares it with its value just before the
        // call.
        const uint64_t before = gcm_pump_stats_now().entries;
        ppu_context ctx = sc(c.num);
        log_capture_run(LOG_CAPTURE_BOTH, [&] { lv2_syscall(&ctx); });
        EXPECT_EQ(gcm_pump_stats_now().entries - before, c.pumps) << c.num;
    }
}

TEST_F(SyscallFrontEnd, HighHalfOfR11ChangesNothingTheFrontEndDoes)
{
    // The number is the low 32 bits of r11 for the front end as for the table:
    // each call behaves exactly as the same call with the high half clear.
    for (uint32_t n : {141u, 142u, kTestNum})
        g_lv2_syscalls[n] = test_handler;
    struct outcome {
        uint32_t pumps, handler_calls, kernel_352;
        uint64_t r3;
        uint32_t user_memory;
        std::string err;
    };
    auto run = [](uint64_t r11) {
        const uint64_t pumps = gcm_pump_stats_now().entries;
        const uint32_t calls = g_view.calls;
        const uint32_t kernel = lv2_pending_calls(352);
        // Clears the word first, so a nonzero value afterwards can only come from this call.
        poke_be32(0x00300000, 0);
        ppu_context ctx = sc(r11, 0x00300000);
        const std::string err = log_capture_run(LOG_CAPTURE_BOTH, [&] { lv2_syscall(&ctx); }).err;
        // The counters are reported as differences, which lets two runs be compared although the
        // totals keep growing.
        return outcome{static_cast<uint32_t>(gcm_pump_stats_now().entries - pumps), g_view.calls - calls, lv2_pending_calls(352) - kernel,
                       ctx.gpr[3], peek_be32(0x00300000), err};
    };
    for (uint64_t high : {0x100000000ull, 0xFFFFFFFF00000000ull}) {
        for (uint32_t num : {141u, 142u, 352u, 2u, kTestNum}) {
            const outcome low = run(num);
            const outcome full = run(high | num);
            EXPECT_EQ(full.pumps, low.pumps) << num;
            EXPECT_EQ(full.handler_calls, low.handler_calls) << num;
            EXPECT_EQ(full.kernel_352, low.kernel_352) << num;
            EXPECT_EQ(full.r3, low.r3) << num;
            EXPECT_EQ(full.user_memory, low.user_memory) << num;
            // Number 2 writes a stub line, and those stop after 30 per process. This test writes
            // four, so both runs of a pair still get theirs; many more rounds would make the texts
            // differ.
            EXPECT_EQ(full.err, low.err) << num;
        }
    }
    // The comparisons above would also pass if neither form ran the pump, so this pins the actual
    // count.
    EXPECT_EQ(run(0x100000000ull | 141).pumps, 1u);
}

TEST_F(SyscallFrontEnd, KernelCallIsInFlightOnlyWhileItRuns)
{
    g_lv2_syscalls[kTestNum] = test_handler;
    g_view.result = 42;
    // The record keeps the low 32 bits of an argument, so 0x100000011 is seen as 0x11.
    ppu_context ctx = sc(kTestNum, 0x100000011ull, 0x22);
    lv2_syscall(&ctx);
    EXPECT_EQ(ctx.gpr[3], 42u);
    EXPECT_EQ(g_view.inflight_num, kTestNum + 1);
    EXPECT_EQ(g_view.inflight_a3, 0x11u);
    EXPECT_EQ(g_view.inflight_a4, 0x22u);
    EXPECT_NE(g_view.inflight_t0, 0u);
    // Zero means that no call is open. Storing the number plus one keeps that value free for this
    // use.
    EXPECT_EQ(g_sc_inflight_num[5].load(), 0u);

    // Threads from 64 up have no record.
    ppu_context far = sc(kTestNum);
    far.tid = 64;
    lv2_syscall(&far);
    EXPECT_EQ(g_view.calls, 2u);
    for (uint32_t t = 0; t < PPU_SC_INFLIGHT; ++t)
        EXPECT_EQ(g_sc_inflight_num[t].load(), 0u);
}

TEST_F(SyscallFrontEnd, GuardAddressIsArmedAtTheFirstCallOnly)
{
    // Set before the first call, because that call reads the address. Later calls make no further
    // request, so three calls raise the counter by 1.
    EnvGuard env{{"PPU_GUARD_EA", "0x00123000"}};
    const uint32_t before = g_ppu_guard_probe.requests.load();
    for (int i = 0; i < 3; ++i) {
        ppu_context ctx = sc(352);
        lv2_syscall(&ctx);
    }
    EXPECT_EQ(g_ppu_guard_probe.requests.load() - before, 1u);
    EXPECT_EQ(ppu_guard_page_ea(), 0x00123000u);
}

// A translated function at kCallerGuest whose sc is a call of lv2_syscall.
__attribute__((noinline)) void translated_caller(ppu_context* ctx)
{
    // The trace finds its caller through the return address of this call, so the function needs a
    // real call and a frame of its own; inlined into the test, it would not be named.
    lv2_syscall(ctx);
    __asm__ volatile("" ::: "memory");   // keeps the call from becoming a tail jump
}

TEST_F(SyscallFrontEnd, TraceLinesNameTheCallingTranslatedFunction)
{
    EnvGuard env{{"PS3_SCTRACE", "fail"}};
    // Ties the host function to a guest address, which lets the trace print it as func_0BAD0000
    // plus an offset.
    ppu_register_function(kCallerGuest, translated_caller);
    g_lv2_syscalls[kTestNum] = test_handler;

    g_view.result = lv2_error(LV2_ESRCH);
    ppu_context failing = sc(kTestNum, 1, 2, 3, 4);
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] { translated_caller(&failing); });
    const std::string head = "[sc] 500(0x1, 0x2, 0x3, 0x4) -> 0xFFFFFFFF80010005 tid=5 glr=0x00012340 from ";
    EXPECT_EQ(t.err.rfind(head, 0), 0u) << t.err;
    // The search starts behind the fixed head, and the offset after "+0x" is left open because it
    // depends on the generated code.
    EXPECT_NE(t.err.find("func_0BAD0000+0x", head.size()), std::string::npos) << t.err;
    EXPECT_EQ(count_of(t.err, "\n"), 1u);

    g_view.result = 0;
    ppu_context fine = sc(kTestNum, 1, 2, 3, 4);
    t = log_capture_run(LOG_CAPTURE_ERR, [&] { translated_caller(&fine); });
    EXPECT_EQ(t.err, "") << "only failing calls with \"fail\"";

    // The caller lines of 138 and 141 name the same function.
    ppu_context send = sc(138, 1, 0xA, 0xB, 0xC);
    t = log_capture_run(LOG_CAPTURE_ERR, [&] { translated_caller(&send); });
    EXPECT_NE(t.err.find("[sc-caller] port_send(port=1) from func_0BAD0000+0x"), std::string::npos) << t.err;
    EXPECT_NE(t.err.find(" data=0x0000000A/0x0000000B/0x0000000C\n"), std::string::npos);
}

TEST_F(SyscallFrontEnd, EnterAndWorkerSwitchesWriteTheirLines)
{
    EnvGuard env{{"PS3_SCENTER", "1"}, {"PS3_SCTRACE_TID", "1"}};
    g_lv2_syscalls[kTestNum] = test_handler;
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // 65 calls go past the worker log's limit of 60 lines, while the enter log writes all 65.
        // The extra call of 352 below adds to neither count, because it never gets to the kernel
        // table.
        for (int i = 0; i < 65; ++i) {
            ppu_context ctx = sc(kTestNum, 0x33, 0x44, 0x55, 0x66);
            ctx.tid = 1;
            lv2_syscall(&ctx);
        }
        ppu_context other = sc(352);   // served by the front end: no kernel dispatch
        other.tid = 1;
        lv2_syscall(&other);
    });
    EXPECT_NE(t.err.find("[sc-enter] #1 num=500 tid=1 a3=0x33 a4=0x44 lr=0x00012340\n"), std::string::npos);
    EXPECT_EQ(count_of(t.err, "[sc-enter]"), 65u);
    EXPECT_NE(t.err.find("[WORKERSC tid1 #1] syscall 500 r3=00000033 r4=00000044 r5=00000055 r6=00000066\n"),
              std::string::npos);
    EXPECT_EQ(count_of(t.err, "[WORKERSC tid1"), 60u);
}

TEST_F(SyscallFrontEnd, BlockProfileReportsLongCallsAndSumsWindows)
{
    EnvGuard env{{"PS3_SCBLOCK_PROF", "1"}};
    FakeClock clock;
    g_view.clock = &clock;
    g_lv2_syscalls[kTestNum] = test_handler;
    g_lv2_syscalls[130] = test_handler;

    auto run = [&](uint64_t num, uint64_t ms) {
        g_view.advance_ms = ms;
        ppu_context ctx = sc(num, 0x7, 0x8, 0x9);
        return log_capture_run(LOG_CAPTURE_ERR, [&] { lv2_syscall(&ctx); }).err;
    };
    const std::string blocked = run(kTestNum, 200);
    EXPECT_EQ(blocked.rfind("[BLOCK] syscall 500 blocked 200ms  caller=func_", 0), 0u) << blocked;
    EXPECT_NE(blocked.find("queue=00000007 evbuf=00000008 timeout=00000009 -> ret=00000000 tid=5 glr=0x00012340 t="),
              std::string::npos)
        << blocked;
    // Stays silent but still counts towards the sum checked below.
    EXPECT_EQ(run(kTestNum, 149), "") << "149 ms is not a block";
    EXPECT_NE(run(130, 8), "") << "the queue receive blocks from 8 ms";
    EXPECT_EQ(run(130, 7), "");

    clock.advance_ms(2000);
    const std::string sum = run(kTestNum, 0);
    // 200 + 149 + 0 ms over three calls gives 349 ms. The fake clock has moved 200 + 149 + 8 + 7 +
    // 2000 = 2364 ms by now, shown as 2s. The two calls of 130, 15 ms together, get no line.
    EXPECT_EQ(sum, "[BLOCKSUM] syscall 500: 349ms total over 3 calls (last 2s)\n");
    EXPECT_EQ(run(kTestNum, 0), "") << "a new window started";
    g_view.clock = nullptr;
}

TEST_F(SyscallFrontEnd, BlockLinesWaitForTheFromDelay)
{
    EnvGuard env{{"PS3_SCBLOCK_PROF", "1"}, {"PS3_SCBLOCK_FROM", "1"}};
    FakeClock clock;
    g_view.clock = &clock;
    g_lv2_syscalls[kTestNum] = test_handler;
    auto run = [&](uint64_t ms) {
        g_view.advance_ms = ms;
        ppu_context ctx = sc(kTestNum);
        return log_capture_run(LOG_CAPTURE_ERR, [&] { lv2_syscall(&ctx); }).err;
    };
    EXPECT_EQ(run(200), "");
    // Counted from the start of the first call, the second one starts at 900 ms and ends at 1100
    // ms. The first, over at 200 ms, was just as long but came too early to be reported.
    clock.advance_ms(700);
    EXPECT_EQ(count_of(run(200), "[BLOCK] "), 1u);
    g_view.clock = nullptr;
}

TEST_F(SyscallFrontEnd, FrameTraceRecordsCallsAndMergesSleeps)
{
    const std::string path = log_capture_temp_path("sc-ftrace");
    // The minimum of 0 keeps the very short 352 call from being left out of the trace.
    EnvGuard env{{"PS3_FTRACE", ("0:100:" + path).c_str()}, {"PS3_FTRACE_MIN_US", "0"}};
    ps3_ft_reset_for_tests();   // the trace decides its switches again
    log_capture_run(LOG_CAPTURE_BOTH, [&] {
        ppu_context a = sc(352, 0x00300000);
        lv2_syscall(&a);
        for (int i = 0; i < 3; ++i) {
            ppu_context s = sc(141);
            lv2_syscall(&s);
        }
    });
    // These two checks stop the test if they fail, since the code below reads the first span and
    // needs it to exist.
    ASSERT_EQ(g_ps3_ft.state.load(), PS3_FT_RECORDING);
    ASSERT_EQ(g_ps3_ft.next.load(), 1u) << "the sleeps stay in the open merge record";
    // A reference into the span storage, so it must not be used after the reset at the end of the
    // test.
    const ps3_ft_rec& r = g_ps3_ft.spans[0];
    EXPECT_EQ(r.kind, PS3_FT_KIND_SYSCALL);
    EXPECT_EQ(r.a, 352u);
    EXPECT_EQ(r.b, kLr);
    EXPECT_EQ(r.thread, 5u);
    // Merge records are kept per thread. The three sleeps share thread 5 and the same lr, so they
    // form one open record with a count of 3 instead of three spans.
    EXPECT_EQ(g_ps3_ft.merge[5].count, 3u);
    EXPECT_EQ(g_ps3_ft.merge[5].site, kLr);
    ps3_ft_reset_for_tests();   // frees the spans
}

} // namespace
