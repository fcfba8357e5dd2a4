// The system-call table's dispatch: the number is the low 32 bits of r11,
// default slots are not called, results are stored whole, and the LV2_ERRDBG log.
#include "runtime/ppu/ppu_syscall_table.h"

#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

struct seen_call {
    uint32_t calls = 0;
    uint64_t r3 = 0;
};
seen_call g_seen;

int64_t record_handler(ppu_context* ctx)
{
    ++g_seen.calls;
    g_seen.r3 = ctx->gpr[3];
    return 0x1234;
}

int64_t esrch_handler(ppu_context*)
{
    return lv2_error(LV2_ESRCH);
}

// Fails with the code held in r4.
int64_t code_in_r4_handler(ppu_context* ctx)
{
    return lv2_error(static_cast<uint32_t>(ctx->gpr[4]));
}

// Runs every test on a table whose slots all hold the default, and puts the
// process's table back afterwards.
class SyscallTable : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        std::copy(std::begin(g_lv2_syscalls), std::end(g_lv2_syscalls), saved_);
        std::fill(std::begin(g_lv2_syscalls), std::end(g_lv2_syscalls), lv2_syscall_unimplemented);
        g_seen = {};
    }
    void TearDown() override
    {
        std::copy(std::begin(saved_), std::end(saved_), g_lv2_syscalls);
        RuntimeTest::TearDown();
    }

    static ppu_context call_ctx(uint64_t r11, uint64_t r3 = 0, uint64_t r4 = 0)
    {
        return PpuContextBuilder().r(11, r11).r(3, r3).r(4, r4).lr(0x00012340).build();
    }

    lv2_syscall_fn saved_[LV2_SYSCALL_COUNT] = {};
};

TEST_F(SyscallTable, DispatchTakesTheLow32BitsOfR11)
{
    g_lv2_syscalls[1] = record_handler;
    ppu_context ctx = call_ctx(0x100000001ull, 0xABCD);
    EXPECT_EQ(lv2_syscall_number(&ctx), 1u);
    EXPECT_EQ(lv2_try_syscall(&ctx), 1);
    EXPECT_EQ(g_seen.calls, 1u);
    EXPECT_EQ(g_seen.r3, 0xABCDu);
    EXPECT_EQ(ctx.gpr[3], 0x1234u);

    for (uint64_t r11 : {1024ull, 0xFFFFFFFFull, 0x1000003FFull + 1}) {
        ppu_context out = call_ctx(r11, 0x55);
        EXPECT_EQ(lv2_try_syscall(&out), 0) << r11;
        EXPECT_EQ(out.gpr[3], 0x55u) << "r3 untouched";
    }
    EXPECT_EQ(g_seen.calls, 1u);

    // The number passed along is the one served, whatever r11 holds.
    ppu_context passed = call_ctx(7, 0x66);
    EXPECT_EQ(lv2_dispatch_syscall(1, &passed), 1);
    EXPECT_EQ(g_seen.r3, 0x66u);
}

TEST_F(SyscallTable, DefaultSlotIsNotServedAndNotCalled)
{
    ppu_context ctx = call_ctx(2, 0x55);
    log_capture_text t = log_capture_run(LOG_CAPTURE_BOTH, [&] { EXPECT_EQ(lv2_try_syscall(&ctx), 0); });
    EXPECT_EQ(t.out + t.err, "");
    EXPECT_EQ(ctx.gpr[3], 0x55u);

    // Called directly, the default logs the number and answers "not implemented".
    ppu_context direct = call_ctx(0x2A);
    t = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(lv2_syscall_unimplemented(&direct), lv2_error(LV2_ENOSYS)); });
    EXPECT_EQ(t.err, "[LV2] unimplemented syscall 42 (0x2A)\n");
}

TEST_F(SyscallTable, ResultReachesR3SignExtended)
{
    g_lv2_syscalls[500] = esrch_handler;
    ppu_context ctx = call_ctx(500);
    EXPECT_EQ(lv2_try_syscall(&ctx), 1);
    EXPECT_EQ(ctx.gpr[3], 0xFFFFFFFF80010005ull);
}

TEST_F(SyscallTable, ErrorLogWritesEachDistinctFailureOnceUpTo64)
{
    EnvGuard env{{"LV2_ERRDBG", ""}};
    g_lv2_syscalls[500] = code_in_r4_handler;
    g_lv2_syscalls[501] = code_in_r4_handler;

    auto fail = [](uint32_t num, uint32_t code) {
        ppu_context ctx = PpuContextBuilder().r(11, num).r(3, 0x11).r(4, code).r(5, 0x33).lr(0x100012340ull).build();
        return log_capture_run(LOG_CAPTURE_ERR, [&] { lv2_try_syscall(&ctx); }).err;
    };
    EXPECT_EQ(fail(500, 0x80010005), "[lv2err] syscall 500(r3=0x00000011 r4=0x80010005 r5=0x00000033) -> "
                                     "0x80010005 lr=0x00012340\n");
    EXPECT_EQ(fail(500, 0x80010005), "");
    EXPECT_NE(fail(500, 0x80010002), "") << "another code of the same number";
    EXPECT_NE(fail(501, 0x80010005), "") << "the same code of another number";
    EXPECT_EQ(fail(500, 0), "") << "success is never logged";

    // 3 pairs so far; 61 more fill the log, the next distinct one is dropped.
    std::string more;
    for (uint32_t i = 0; i < 61; ++i)
        more += fail(500, 0x80020000 + i);
    EXPECT_EQ(kit_count_of(more, "[lv2err]"), 61u);
    EXPECT_EQ(fail(500, 0x80030000), "");
}

TEST_F(SyscallTable, ErrorLogIsOffWithoutTheSwitch)
{
    g_lv2_syscalls[500] = esrch_handler;
    ppu_context ctx = call_ctx(500);
    EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [&] { lv2_try_syscall(&ctx); }).err, "");
}

} // namespace
