// The SPU diagnostics: settling of the local-store switches, the watches, the
// low-read, job-manager and code-write probes, the PC histogram, the
// interrupt-wait report, the PC trace with its limit and filters, the
// taskset context dump and the recent-pc ring.
#include "runtime/spu/spu_diag.h"
#include "runtime/spu/spu_diag_probe.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_recomp.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the SPU diagnostic hooks with hand-built contexts and compares the text they write to
// stderr, or to a trace file, with exact expected strings. A test sets environment variables,
// resets the runtime, fills registers or local store, then calls the hooks inside a capture. The
// order matters: a switch is read from the environment at its first use after a reset and kept
// from then on, so variables changed without a reset would not be seen. The closing tests run the
// execution driver to fill the recent-pc ring, and start four threads that settle the switches
// together.
class SpuDiagnostics : public RuntimeTest {
protected:
    void with(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        // The variables must be in place before the reset, because the next hook call settles the
        // switches from whatever the environment holds then.
        env_.apply(vars);
        runtime_reset_for_tests();
    }
    static void store(spu_context* ctx, uint32_t at, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
    {
        const spu_reg r{{w0, w1, w2, w3}};
        spu_stq(ctx, at, &r);
    }
    static std::string err_of(const std::function<void()>& body) { return log_capture_run(LOG_CAPTURE_ERR, body).err; }

    // Lives as long as the fixture, so variables set through with() cover the whole test body.
    EnvGuard env_;
};

TEST_F(SpuDiagnostics, WithNothingSetTheFirstLoadSettlesTheReadDiagnosticOff)
{
    runtime_reset_for_tests();
    auto ctx = spu_test_context(3);
    // After a reset the switch holds -1, meaning not settled yet; the first load turns it into 0
    // or 1.
    EXPECT_EQ(g_spu_ls_rdiag.load(), -1);
    spu_reg r;
    for (uint32_t at : {0x100u, 0x40u, 0x2000u})
        spu_lq(ctx.get(), at, &r);
    // Three loads but one call of the slow path: once the switch is 0, later loads skip it.
    EXPECT_EQ(spu_ls_read_diag_calls_for_tests(), 1u);
    EXPECT_EQ(g_spu_ls_rdiag.load(), 0);
    store(ctx.get(), 0x100, 1, 2, 3, 4);
    store(ctx.get(), 0x110, 1, 2, 3, 4);
    // The write switch is separate from the read switch and is settled by the stores, not by the
    // loads above.
    EXPECT_EQ(g_spu_ls_wdiag.load(), 0);
}

TEST_F(SpuDiagnostics, WatchedQuadwordsPrintTheirStoresAndLoads)
{
    with({{"SPU_LS_WATCH", "0x1234, 0x2000"}});
    auto ctx = spu_test_context(3);
    ctx->pc = 0x4A8;
    // The link register is printed as a local-store address: 0x40310 wraps at 256 KB (mask
    // 0x3FFFF) to 0x00310.
    ctx->gpr[0].w[0] = 0x40310;
    uint32_t n = 0;
    const uint32_t* list = spu_ls_watch_list(&n);
    ASSERT_EQ(n, 2u);
    // Watches cover whole quadwords, so 0x1234 is kept as 0x1230, and the store at 0x1238 below
    // hits it too.
    EXPECT_EQ(list[0], 0x1230u);
    EXPECT_EQ(list[1], 0x2000u);
    const std::string wr = err_of([&] { store(ctx.get(), 0x1238, 0x01020304, 0xA0B0C0D0, 0, 0xFFFFFFFF); });
    EXPECT_EQ(wr, "[spu-watch WR 0x01230 pc=0x004A8 lr=0x00310] 01020304 A0B0C0D0 00000000 FFFFFFFF\n");
    spu_reg r;
    // Only the first load may print: 0x2004 lies in the watched quadword 0x2000, while the store
    // at 0x2010 is already in the next one.
    const std::string rd = err_of([&] {
        spu_lq(ctx.get(), 0x2004, &r);
        spu_lq(ctx.get(), 0x3000, &r);   // not watched
        store(ctx.get(), 0x2010, 9, 9, 9, 9);
    });
    EXPECT_EQ(rd, "[spu-watch rd 0x02000 pc=0x004A8 lr=0x00310] 00000000 00000000 00000000 00000000\n");
    EXPECT_EQ(g_spu_ls_rdiag.load(), 1);
    EXPECT_EQ(g_spu_ls_wdiag.load(), 1);
}

TEST_F(SpuDiagnostics, TheWatchListTakesFourAddressesInAnyBase)
{
    struct row {
        const char* text;
        std::vector<uint32_t> want;
    };
    // The rows cover repeated separators, decimal and octal (010 is 8, which rounds down to 0),
    // and rounding of 0x3FFFF to 0x3FFF0. Six addresses are cut to four, and duplicates after
    // rounding stay as separate entries. Text that is no number ends the parse, so 0x200 after
    // junk is lost.
    const row rows[] = {
        {"0x1234,,  0x2000", {0x1230, 0x2000}},
        {"4096 010 0x3FFFF", {0x1000, 0x0, 0x3FFF0}},
        {"1,2,3,4,5,6", {0, 0, 0, 0}},
        {"0x100 junk 0x200", {0x100}},
        {"", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EnvGuard g{{"SPU_LS_WATCH", r.text}};
        // Each row needs its own reset, or the list parsed for the row before would still be in
        // force.
        runtime_reset_for_tests();
        uint32_t n = 0;
        const uint32_t* list = spu_ls_watch_list(&n);
        EXPECT_EQ(std::vector<uint32_t>(list, list + n), r.want);
    }
}

TEST_F(SpuDiagnostics, LowReadsPrintEachNewPairOfTheFirstTwentyFour)
{
    with({{"SPU_LS_LOWREAD", "1"}});
    auto ctx = spu_test_context(4);
    ctx->pc = 0x1234;
    ctx->gpr[1].w[0] = 0x3FF00;
    ctx->gpr[2].w[0] = 0x2;
    ctx->gpr[3].w[0] = 0x33;
    ctx->gpr[4].w[0] = 0x44;
    const std::string first = err_of([&] {
        spu_ls_read_probe(ctx.get(), 0x1A4);
        spu_ls_read_probe(ctx.get(), 0x1A8);   // the same pair (0x1A0)
        spu_ls_read_probe(ctx.get(), 0x200);   // not low
    });
    char want[256];
    // The message holds the context's address, which differs from run to run, so the expected line
    // has to be formatted here.
    std::snprintf(want, sizeof want,
                  "[spu-lowread] img=4 read LS 0x1A4 at pc=0x01234 ctx=%p r1=0x3FF00 r2=0x00000002 r3=0x00000033 "
                  "r4=0x00000044\n",
                  static_cast<void*>(ctx.get()));
    EXPECT_EQ(first, want);
    // A context in policy-module mode and one with image 0 are both exempt, even for an address as
    // low as 0x10.
    auto pm = spu_test_context(4);
    pm->pm_mode = 1;
    auto image0 = spu_test_context(0);
    EXPECT_EQ(err_of([&] {
                  spu_ls_read_probe(pm.get(), 0x10);
                  spu_ls_read_probe(image0.get(), 0x10);
              }),
              "");
    // 23 more pairs print, the 25th does not.
    std::string rest = err_of([&] {
        // The sweep covers 0x000 to 0x1F0 in quadword steps and swaps the already reported 0x1A0
        // for 0x1F1. One line was used above, so the budget of 24 runs out after i = 22, at 0x160.
        for (uint32_t i = 0; i < 32; ++i)
            spu_ls_read_probe(ctx.get(), i * 0x10 == 0x1A0 ? 0x1F0 + 1 : i * 0x10);
    });
    size_t lines = 0;
    for (char c : rest)
        lines += c == '\n';
    // A count of exactly 23 also shows that the silent reads above, the repeat, the high one and
    // the two exempt contexts, used up none of the budget.
    EXPECT_EQ(lines, 23u);
}

TEST_F(SpuDiagnostics, JobManagerProbesOfImageTwoInAPolicyModule)
{
    with({{"SPU_JQM_PROBE", "1"}});
    auto ctx = spu_test_context(2);
    ctx->pm_mode = 1;
    // The probes take these values from local store when they fire, so they must be written before
    // the load and the store below.
    spu_test_put_be32(ctx.get(), 0x12D0, 1);          // loadJobNum
    spu_test_put_be32(ctx.get(), 0x12C0, 0x22);       // nextLoad
    spu_test_put_be32(ctx.get(), 0x12E0, 0x33);       // runJobNum
    spu_test_put_be32(ctx.get(), 0xE30, 0xCAFEF00D);   // bufferSetArray[1] word 0
    spu_test_put_be32(ctx.get(), 0xC00, 0x11111111);
    spu_reg r;
    const std::string res = err_of([&] { spu_lq(ctx.get(), 0xE34, &r); });
    // The offset counts from 0xDF0: 0xE34 - 0xDF0 = 0x44, which falls in the entry of job 1 at
    // 0xE30.
    EXPECT_EQ(res, "[jqm-res] bufferSetArray read jobNum=1 logBufSet=1 off=0x44\n");
    // Storing to 0x1320 triggers the code report, and word 0 is the code address. Its page is the
    // address in 1 KB units: 0x12C40 >> 10 = 0x4B.
    const std::string code = err_of([&] { store(ctx.get(), 0x1320, 0x00012C40, 0, 0, 0); });
    std::string want = "[jqm-code] codeLS=0x12C40 (page 0x4B) loadJobNum=0x1 nextLoad=0x22 runJobNum=0x33\n"
                       "  bufferSetArray[job=0x1 @0xE30]: CAFEF00D";
    // The entry is dumped as eight words and the load commands as 32; one word of each was set
    // above and the rest read as zero.
    for (int i = 0; i < 7; ++i)
        want += " 00000000";
    want += "\n  loadCommands[0xC00]: 11111111";
    for (int i = 0; i < 31; ++i)
        want += " 00000000";
    want += "\n";
    EXPECT_EQ(code, want);
    // The same read with the same mode but another image prints nothing.
    auto other = spu_test_context(3);
    other->pm_mode = 1;
    EXPECT_EQ(err_of([&] { spu_lq(other.get(), 0xE34, &r); }), "") << "image 3";
}

TEST_F(SpuDiagnostics, CodeWritesOfTheWatchedImageInItsRange)
{
    with({{"SPU_SMC_WATCH", "5"}, {"SPU_SMC_LO", "0x1000"}, {"SPU_SMC_HI", "0x1100"}});
    auto ctx = spu_test_context(5);
    ctx->pc = 0x2F0;
    auto other = spu_test_context(6);
    const std::string lines = err_of([&] {
        store(ctx.get(), 0x0FF0, 1, 1, 1, 1);              // below
        store(ctx.get(), 0x1000, 0x4080000C, 0, 0, 0);     // in
        store(other.get(), 0x1010, 2, 2, 2, 2);            // another image
        store(ctx.get(), 0x1100, 3, 3, 3, 3);              // at the end
    });
    // The range includes its low end and excludes its high end, and only the first word of the
    // stored quadword is shown.
    EXPECT_EQ(lines, "[spu-SMC] img=5 WROTE CODE @0x01000 (pc=0x002F0) = 4080000C\n");
}

TEST_F(SpuDiagnostics, APcHistogramByBucketEveryFourMillionHops)
{
    // The report depends on an exact total, so the hop count has to start from zero.
    runtime_reset_for_tests();
    struct row {
        uint32_t pc;
        const char* label;
    };
    // The addresses sit on bucket edges: 0x34F is the last of BlockClear and 0x350 the first of
    // H2L_Body, while 0x1493B still counts as DrawEdge and 0x1493C falls to other.
    const row rows[] = {{0x100, "other"},      {0x188, "BlockClear"}, {0x34F, "BlockClear"},
                        {0x350, "H2L_Body"},   {0x758, "Host2Local"}, {0x928, "Local2Local"},
                        {0x10F8, "main"},      {0x51E8, "DrawRect"},  {0x8700, "DrawEdge"},
                        {0x1493B, "DrawEdge"}, {0x1493C, "other"}};
    auto a = spu_test_context(1);
    a->thread_id = 0x0B;   // slot 3
    std::string quiet = err_of([&] {
        for (const row& r : rows) {
            a->pc = r.pc;
            spu_pchist_tick(a.get());
        }
    });
    EXPECT_EQ(quiet, "");
    auto b = spu_test_context(1);
    b->thread_id = 0x10;   // slot 0
    b->pc = 0x2000;
    const std::string report = err_of([&] {
        // The 11 hops above count toward the same total, so 4000000 - 11 = 3999989 more bring the
        // report on the very last tick.
        for (uint64_t i = 0; i < 4000000 - std::size(rows); ++i)
            spu_pchist_tick(b.get());
    });
    // Slots and buckets without hops are left out of the report.
    EXPECT_EQ(report, "[pchist] 4000000 hops\n"
                      "   spu0 main=3999989\n"
                      "   spu3 other=2 BlockClear=2 H2L_Body=1 Host2Local=1 Local2Local=1 main=1 DrawRect=1 "
                      "DrawEdge=2\n");
}

TEST_F(SpuDiagnostics, TheInterruptWaitReportEveryFourMebicallsWithItsQuadword)
{
    // The quadword address is read as hex without a prefix: 3F0 means 0x003F0.
    with({{"SPU_IRQWAIT_DIAG", "1"}, {"SPU_IRQWAIT_LS", "3F0"}});
    auto ctx = spu_test_context(7);
    ctx->pc = 0x804;
    ctx->event_status.store(0x10);
    ctx->event_mask = 0x1F;
    ctx->list_parked = 2;
    ctx->list_stall_status = 1;
    spu_test_put_be32(ctx.get(), 0x3F0, 0xDEADBEEF);
    const std::string line = err_of([&] {
        std::thread t([&] {
            // 4194304 is 4 * 1024 * 1024, the exact count at which the line is due, so one call
            // fewer would print nothing.
            for (uint64_t i = 0; i < 4194304; ++i)
                spu_irqwait_diag(ctx.get());
        });
        // Joined inside the captured body, so the line is written before the capture ends.
        t.join();
    });
    EXPECT_EQ(line, "[irq-wait] img=7 pc=0x00804 dispatches=4194304 status=0x10 mask=0x1F list_stall_mask=0x2 "
                    "list_stall_stat=0x1 LS[003F0]=DEADBEEF 00000000 00000000 00000000\n");
    EXPECT_EQ(g_spu_irqwait_diag.load(), 1);
    // An explicit 0 means off, just as leaving the variable out does for the other switches; the
    // reset makes the next call read it.
    EnvGuard off{{"SPU_IRQWAIT_DIAG", "0"}};
    runtime_reset_for_tests();
    spu_irqwait_diag(ctx.get());
    EXPECT_EQ(g_spu_irqwait_diag.load(), 0);
}

TEST_F(SpuDiagnostics, ThePcTraceStopsAtItsLimitWithTheEndMarker)
{
    with({{"SPU_TRACE", "1"}, {"SPU_TRACE_MAX", "3"}});
    auto ctx = spu_test_context(1);
    ctx->gpr[5].w[0] = 0x11111111;
    const std::string out = err_of([&] {
        // The second address wraps to 0x00104. With a limit of 3 the third entry gives way to the
        // end marker, so 0x108, 0x10C and the register line do not appear.
        for (uint32_t pc : {0x100u, 0x40104u, 0x108u, 0x10Cu})
            spu_trace_pc(ctx.get(), pc);
        spu_trace_rt(ctx->gpr, 5);
    });
    EXPECT_EQ(out, "00100\n00104\n-- SPU_TRACE_MAX reached; trace stopped --\n");
}

TEST_F(SpuDiagnostics, ThePcTraceFiltersAndItsFile)
{
    TempDir dir;
    const std::string path = dir.path() + "/trace.txt";
    // Naming a file is enough to turn the trace on without SPU_TRACE, and a limit of 0 does not
    // stop it.
    with({{"SPU_TRACE_FILE", path.c_str()}, {"SPU_TRACE_MAX", "0"}, {"SPU_TRACE_IMG", "9"}});
    auto mine = spu_test_context(9);
    auto other = spu_test_context(8);
    // Register numbers are taken modulo 128, so 130 means r2 and the trace below must print it
    // under that name.
    mine->gpr[130 & 0x7F] = {{0x01234567, 0x89ABCDEF, 0, 1}};
    const std::string err = err_of([&] {
        spu_trace_pc(mine.get(), 0x200);
        spu_trace_rt(mine->gpr, 130);
        spu_trace_pc(other.get(), 0x300);   // another image: suppressed, and its register too
        // This call gets registers but no context, so its silence has to carry over from the
        // filtered spu_trace_pc just before it.
        spu_trace_rt(other->gpr, 2);
    });
    EXPECT_EQ(err, "");
    runtime_reset_for_tests();   // closes the file
    // The trace prints the register as two 64-bit halves in host byte order. Copying the bytes the
    // same way keeps the expected text right on either byte order.
    uint64_t halves[2];
    std::memcpy(halves, &mine->gpr[2], sizeof halves);
    char reg[80];
    std::snprintf(reg, sizeof reg, "  r2   %016llX %016llX\n", static_cast<unsigned long long>(halves[0]),
                  static_cast<unsigned long long>(halves[1]));
    EXPECT_EQ(log_capture_read_file(path), std::string("00200\n") + reg);
}

TEST_F(SpuDiagnostics, TheTasksetContextDumpPrintsItsFirstSix)
{
    with({{"ZARN_E60", "1"}});
    auto ctx = spu_test_context(1);
    ctx->gpr[20].w[0] = 0x20;
    ctx->gpr[24].w[0] = 0x24;
    // Only the first and last of the seven dumped quadwords, 0x2700 to 0x2770, are set, so a
    // shifted address would show up as a wrong field.
    spu_test_put_be32(ctx.get(), 0x2700, 0xA);
    spu_test_put_be32(ctx.get(), 0x2770, 0xB);
    const std::string out = err_of([&] {
        // Eight calls against six expected lines show that the dump goes quiet after its sixth.
        for (int i = 0; i < 8; ++i)
            spu_dbg_e60(ctx.get());
    });
    const std::string line = "[E60] r20=00000020 r24=00000024 | run2700=0000000A ready2710=00000000 pend2720=00000000 "
                             "en2730=00000000 sig2740=00000000 wait2750=00000000 x2770=0000000B\n";
    std::string six;
    for (int i = 0; i < 6; ++i)
        six += line;
    EXPECT_EQ(out, six);
}

// The recent-pc ring: a run of 40 hops, each at its own pc; a count of 100
// gives the last 32, oldest first.
void f_walk(spu_context* ctx)
{
    const uint32_t next = ctx->pc + 4;
    // The bound is 0x10A0, so the hop at 0x109C is the 40th and last. It leaves no next function
    // pending, and that ends the run.
    if (next < 0x1000 + 40 * 4) {
        ctx->pc = next;
        g_spu_trampoline_fn = f_walk;
    }
}

void e_walk(spu_context* ctx)
{
    // The entry only sets up the first hop; it is not recorded itself, so the ring starts with
    // 0x1000.
    ctx->pc = 0x1000;
    g_spu_trampoline_fn = f_walk;
}

TEST_F(SpuDiagnostics, RecentPcsGiveTheLastThirtyTwoOldestFirst)
{
    runtime_reset_for_tests();
    auto ctx = spu_test_context(1);
    spu_run_with_halt(e_walk, ctx.get());
    uint32_t pcs[100] = {};
    const uint32_t n = spu_recent_pcs(pcs, 100);
    ASSERT_EQ(n, 32u);
    // Of hops 0 to 39 the ring keeps 8 to 39, so pcs[0] is 0x1000 + 8 * 4 = 0x1020.
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(pcs[i], 0x1000 + (8 + i) * 4) << i;
    uint32_t three[3];
    ASSERT_EQ(spu_recent_pcs(three, 3), 3u);
    // A smaller request gives the newest entries, still oldest first: hops 37, 38 and 39, ending
    // at 0x109C.
    EXPECT_EQ(three[2], 0x1000u + 39 * 4);
}

// SPU threads settling the switches and counting the histogram at once.
TEST_F(SpuDiagnostics, ConcurrentSettlingAndCounting)
{
    // The threads load from 0x80, outside the watched quadword, so the diagnostic is on but prints
    // nothing.
    with({{"SPU_LS_WATCH", "0x40"}});
    std::vector<std::thread> threads;
    std::atomic<int> printed{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &printed] {
            // Contexts are not shared; the threads meet only in the global switches, the watch
            // list and the histogram.
            auto ctx = spu_test_context(1);
            ctx->thread_id = static_cast<uint32_t>(t);
            spu_reg r;
            // Four threads make 8000 ticks in all, far short of the 4000000 that bring a report.
            for (int i = 0; i < 2000; ++i) {
                spu_lq(ctx.get(), 0x80, &r);
                ctx->pc = static_cast<uint32_t>(i * 16);
                spu_pchist_tick(ctx.get());
            }
            uint32_t n = 0;
            spu_ls_watch_list(&n);
            printed += n == 1;
        });
    // The joins must come before the checks, and before printed, which the threads hold by
    // reference, goes out of scope.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(printed.load(), 4);
    EXPECT_EQ(g_spu_ls_rdiag.load(), 1);
}

}   // namespace
