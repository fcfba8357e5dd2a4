// The indirect-call diagnostics: rings and breadcrumbs after a known sequence,
// the r2 watch, call traces and their filters, library traces, the return
// watch, the gated call histogram, the garbage-call back trace and the
// investigation record of the first unresolved calls.
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/diag/ppu_icall_rings.h"
#include "runtime/ppu/ppu_registry.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// with_env registers kFnA and kFnB afresh for every case. kUnknown is never registered, so a call
// to it stays unresolved.
constexpr uint32_t kFnA = 0x00010100;
constexpr uint32_t kFnB = 0x00010200;
constexpr uint32_t kUnknown = 0x00500000;

// Leaves 0xA in r3, the value the return watch case looks for, while fn_b leaves 0, which the
// histogram counts under ret0. Both overwrite r3, so a case that checks a printed r3 has to reload
// it before the next call.
void fn_a(ppu_context* ctx)
{
    ctx->gpr[3] = 0xA;
}

void fn_b(ppu_context* ctx)
{
    ctx->gpr[3] = 0;
}

// The target travels in ctr, so it has to be stored before the call path runs.
void bctrl(ppu_context* ctx, uint32_t target)
{
    ctx->ctr = target;
    ps3_indirect_call(ctx);
    ppu_drain(ctx);
}

class IcallDiag : public GuestMemoryTest {
protected:
    void TearDown() override
    {
        // The contexts are locals of the test bodies and are gone by now, so a pointer to one must
        // not outlive the test.
        g_active_ctx = nullptr;
        GuestMemoryTest::TearDown();
    }
    // Sets the switches (null unsets) and has the call path and the
    // diagnostics read them anew.
    void with_env(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        // The environment has to change before the resets, and the functions are registered after
        // the registry reset. A case that needs further functions registers them after this call.
        // An empty list changes no variable, so values set earlier through env_ stay in force.
        env_.apply(vars);
        ppu_registry_reset_for_tests();
        ppu_indirect_reset_for_tests();
        ppu_icall_diag_reset_for_tests();
        ppu_register_function(kFnA, fn_a);
        ppu_register_function(kFnB, fn_b);
    }
    static std::string err_of(const std::function<void()>& body) { return log_capture_run(LOG_CAPTURE_ERR, body).err; }

    EnvGuard env_;
};

TEST_F(IcallDiag, RingsHoldTheLast512TargetsPerThreadSlotAndBreadcrumbsTheLastOne)
{
    with_env({{"BCTRL_RING", "1"}, {"PS3_BREADCRUMB", "1"}});
    ppu_context t3 = PpuContextBuilder().thread(3).build();
    // Thread 19 folds onto ring 3 but keeps its own breadcrumb slot. Thread 65 folds onto slot 1
    // in both tables, for breadcrumbs because 65 - 64 = 1.
    ppu_context t19 = PpuContextBuilder().thread(19).build();   // shares ring 3
    ppu_context t65 = PpuContextBuilder().thread(65).build();   // breadcrumb slot 1
    // Every third call, counted from 0, goes to kFnB, so the expected target of call n follows
    // from n % 3.
    for (uint32_t i = 0; i < 600; ++i)
        bctrl(&t3, i % 3 == 0 ? kFnB : kFnA);
    bctrl(&t19, kFnB);
    bctrl(&t65, kFnA);
    bctrl(&t65, kFnB);
    // The position counts on without wrapping, 600 calls of thread 3 plus one of thread 19;
    // readers mask it to find the slot.
    EXPECT_EQ(g_bctrl_pos[3].load(), 601u);
    // 600 & 0x1FF is slot 88. Call 88 had put kFnA there (88 % 3 = 1), so finding kFnB shows that
    // the ring wrapped and took thread 19's call.
    EXPECT_EQ(g_bctrl_ring[3][600 & 0x1FF].load(), kFnB) << "the newest entry, thread 19's";
    EXPECT_EQ(g_bctrl_ring[3][599 & 0x1FF].load(), kFnA);   // call 599 of thread 3
    EXPECT_EQ(g_bctrl_ring[3][597 & 0x1FF].load(), kFnB);   // call 597
    // 89 % 3 = 2, hence kFnA. This slot would be the next one overwritten.
    EXPECT_EQ(g_bctrl_ring[3][89].load(), kFnA) << "call 601 - 512 = 89 is the oldest kept";
    EXPECT_EQ(g_bctrl_pos[1].load(), 2u);
    EXPECT_EQ(g_bctrl_ring[1][0].load(), kFnA);
    EXPECT_EQ(g_bctrl_ring[1][1].load(), kFnB);
    EXPECT_EQ(g_bc_last[3].load(), kFnA);   // call 599
    EXPECT_EQ(g_bc_cnt[3].load(), 600u);
    EXPECT_EQ(g_bc_last[19].load(), kFnB) << "breadcrumbs keep 64 slots";
    EXPECT_EQ(g_bc_cnt[19].load(), 1u);
    EXPECT_EQ(g_bc_last[1].load(), kFnB);
    EXPECT_EQ(g_bc_cnt[1].load(), 2u);
}

TEST_F(IcallDiag, RingsStayEmptyWithoutTheirSwitches)
{
    // Nothing is unset here, so the case needs an environment without these switches. The zero
    // counts also depend on the globals being cleared between tests, since the case above fills
    // ring 3.
    with_env({});
    ppu_context ctx = PpuContextBuilder().thread(3).build();
    const std::string err = err_of([&] {
        for (int i = 0; i < 10; ++i)
            bctrl(&ctx, kFnA);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(g_bctrl_pos[3].load(), 0u);
    EXPECT_EQ(g_bc_cnt[3].load(), 0u);
}

TEST_F(IcallDiag, TocWatchReportsTheFirstFourCallsWithItsR2)
{
    // The value is read as hex without a prefix.
    with_env({{"PPU_TOCWATCH", "8a000"}});
    ppu_context ctx = PpuContextBuilder().toc(0x8A000).build();
    ppu_context other = PpuContextBuilder().toc(0x8B000).build();
    const std::string err = err_of([&] {
        // A call with another r2 comes first and must not use up one of the four reports.
        bctrl(&other, kFnA);
        for (int i = 0; i < 6; ++i)
            bctrl(&ctx, kFnA);
    });
    EXPECT_EQ(kit_count_of(err, "[TOCWATCH] r2=0x0008A000 ctr=0x00010100 bt: "), 4u) << err;
    // Same count as for the full text above, so no report with another r2 or target slipped in.
    EXPECT_EQ(kit_count_of(err, "[TOCWATCH]"), 4u);
}

TEST_F(IcallDiag, CallTracePrintsItsLinesForTheCallsItsFiltersAdmit)
{
    // One set of switches and the number of calls out of the five below that it should let
    // through.
    struct trace_case {
        std::vector<std::pair<const char*, const char*>> env;
        size_t lines;
    };
    // The five calls are A, B, B with r5 = -2, then A twice with lr = 0x10444. A budget of 3 stops
    // after three, target 10200 admits the two B calls, r5 = -2 admits one, and lr 10444 admits
    // the last two. Addresses are given in hex, r5 as a signed decimal.
    const trace_case cases[] = {
        {{{"PS3_CALLTRACE", "3"}}, 3},
        {{{"PS3_CALLTRACE", "100"}, {"PS3_CALLTRACE_TO", "10200"}}, 2},
        {{{"PS3_CALLTRACE", "100"}, {"PS3_CALLTRACE_R5", "-2"}}, 1},
        {{{"PS3_CALLTRACE", "100"}, {"PS3_CALLTRACE_LR", "10444"}}, 2},
        {{{"PS3_CALLTRACE", "100"}, {"PS3_CALLTRACE_FROM", "00777000"}}, 0},   // no translated caller
        {{{"PS3_CALLTRACE", "0"}}, 0},
    };
    for (const trace_case& c : cases) {
        // Unsets all five switches first, or a filter from the previous case would still apply to
        // this one.
        with_env({{"PS3_CALLTRACE", nullptr}, {"PS3_CALLTRACE_TO", nullptr}, {"PS3_CALLTRACE_R5", nullptr},
                  {"PS3_CALLTRACE_LR", nullptr}, {"PS3_CALLTRACE_FROM", nullptr}});
        for (const auto& [name, value] : c.env)
            env_.set(name, value);
        // env_.set changes just the environment; this call makes the diagnostics read the new
        // values.
        with_env({});
        SCOPED_TRACE(c.env.back().first);
        ppu_context ctx = PpuContextBuilder().r(3, 0x33).r(4, 0x44).r(5, 7).r(31, 0x31).thread(2).build();
        const std::string err = err_of([&] {
            bctrl(&ctx, kFnA);
            bctrl(&ctx, kFnB);
            ctx.gpr[5] = static_cast<uint64_t>(-2);
            bctrl(&ctx, kFnB);
            ctx.gpr[5] = 7;
            ctx.lr = 0x10444;
            bctrl(&ctx, kFnA);
            bctrl(&ctx, kFnA);
        });
        EXPECT_EQ(kit_count_of(err, "[CALL] -> 0x"), c.lines) << err;
        // A traced call prints a second line with r28 to r31, so both counts must agree. The r31
        // set above shows that real register values are printed.
        EXPECT_EQ(kit_count_of(err, "[CALL]    r28=0x00000000 r29=0x00000000 r30=0x00000000 r31=0x00000031\n"), c.lines);
    }
    // The last case left a budget of 0 behind, so the switches are set again, with room for one
    // call and no filter.
    with_env({{"PS3_CALLTRACE", "1"}, {"PS3_CALLTRACE_TO", nullptr}, {"PS3_CALLTRACE_R5", nullptr},
              {"PS3_CALLTRACE_LR", nullptr}, {"PS3_CALLTRACE_FROM", nullptr}});
    ppu_context ctx = PpuContextBuilder().r(3, 0x33).r(4, 0x44).r(5, 7).lr(0x10234).thread(2).build();
    const std::string err = err_of([&] { bctrl(&ctx, kFnA); });
    // rfind with position 0 tests for a prefix. The text after "from=" is left open, so the thread
    // id is checked on its own.
    EXPECT_EQ(err.rfind("[CALL] -> 0x00010100 r3=0x00000033 r4=0x00000044 r5=7 lr=0x00010234 from=", 0), 0u) << err;
    EXPECT_NE(err.find(" tid=2\n"), std::string::npos);
}

TEST_F(IcallDiag, LibraryTracesNameCallsIntoTheLibraryRange)
{
    with_env({{"SPURS_TRACE", "1"}, {"PS3_PRX_CALLTRACE", "1"}});
    // Has to follow with_env, which resets the registry.
    for (uint32_t t : {0x30012520u, 0x30014DC4u, 0x30031200u, 0x3001D718u})
        ppu_register_function(t, fn_a);
    ppu_context ctx = PpuContextBuilder().r(3, 3).r(4, 4).r(5, 5).build();
    const std::string err = err_of([&] {
        // 0x30012520 comes twice to show that the repeat is not traced, and kFnA lies outside the
        // library altogether.
        for (uint32_t t : {0x30012520u, 0x30014DC4u, 0x30012520u, 0x30031200u, 0x3001D718u, kFnA}) {
            // fn_a left 0xA in r3, which would otherwise show up in the next trace line.
            ctx.gpr[3] = 3;
            bctrl(&ctx, t);
        }
    });
    EXPECT_NE(err.find("[LIBTRACE] #1 libsre 0x30012520 r3=0x00000003 r4=0x00000004 r5=0x00000005 <CreateTask>\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[LIBTRACE] #2 libsre 0x30014DC4 r3=0x00000003 r4=0x00000004 r5=0x00000005 <CreateTaskset>\n"),
              std::string::npos);
    EXPECT_EQ(kit_count_of(err, "[LIBTRACE]"), 2u) << "a target is traced once; 0x3001D718 lies past the range";
    EXPECT_EQ(kit_count_of(err, "[SPURSTRACE] call libsre 0x30031200  r3=0x00000003 r4=0x00000004 r5=0x00000005\n"), 1u);
    // The two kinds of trace cover different addresses: 0x30031200 appears here but not under
    // LIBTRACE, and the two named targets the other way round.
    EXPECT_EQ(kit_count_of(err, "[SPURSTRACE]"), 1u);
}

TEST_F(IcallDiag, ReturnWatchNamesTheCallsThatReturnItsValue)
{
    // Hex again: "a" is the 0xA that fn_a returns, while fn_b's 0 must not match.
    with_env({{"PPU_RETWATCH", "a"}});
    ppu_context ctx = PpuContextBuilder().build();
    const std::string err = err_of([&] {
        for (int i = 0; i < 10; ++i) {
            bctrl(&ctx, kFnA);
            bctrl(&ctx, kFnB);
        }
    });
    // Ten calls return the value, but reporting ends after eight.
    EXPECT_EQ(kit_count_of(err, "[RETWATCH] vcall -> func_00010100 returned r3=0x0000000A\n      RET-hostbt:"), 8u)
        << err;
    EXPECT_EQ(kit_count_of(err, "[RETWATCH]"), 8u);
}

TEST_F(IcallDiag, HistogramCountsWhileTheGateFileExistsAndPrintsOnceWhenItGoes)
{
    FakeClock clock;
    TempDir dir;
    const std::string gate = dir.path() + "/gate";
    // An empty file is enough, since its existence is what opens the gate.
    FILE* f = std::fopen(gate.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    with_env({{"PS3_ICALL_GATE", gate.c_str()}, {"PS3_ICALL_TRACE", "4"}});
    ppu_context t4 = PpuContextBuilder().thread(4).build();
    ppu_context t5 = PpuContextBuilder().thread(5).build();
    std::string err = err_of([&] {
        for (int i = 0; i < 3; ++i)
            bctrl(&t5, kFnA);
        bctrl(&t5, kFnB);
        bctrl(&t4, kFnB);
        bctrl(&t4, kFnB);
    });
    // The two lines belong to thread 4, the one named in PS3_ICALL_TRACE. The histogram itself
    // prints nothing while the gate is open.
    EXPECT_EQ(err, "[ict] 00010200 0\n[ict] 00010200 0\n");
    std::remove(gate.c_str());
    err = err_of([&] {
        clock.advance_ms(50);
        bctrl(&t5, kFnA);   // within 100 ms of the last check: still open
        clock.advance_ms(60);
        // 110 ms after the last check the file is looked for again and found gone. The counts are
        // printed and this call is not added, so kFnA stays at 3 + 1 = 4.
        bctrl(&t5, kFnA);
        clock.advance_ms(200);
        // Far enough on for another check, which must not print the histogram a second time.
        bctrl(&t5, kFnA);
    });
    // Lines run from the most calls to the fewest, keyed by thread and target together. ret0
    // counts the calls that returned 0, hence none for fn_a and every one for fn_b.
    EXPECT_EQ(err,
              "[icall] tid=5 target=0x00010100 calls=4 ret0=0\n"
              "[icall] tid=4 target=0x00010200 calls=2 ret0=2\n"
              "[icall] tid=5 target=0x00010200 calls=1 ret0=1\n");
}

TEST_F(IcallDiag, GarbageCallsGetAHostBackTraceWhileTheSwitchIsSet)
{
    with_env({});
    ppu_context ctx = PpuContextBuilder().r(2, 0x8A000).r(3, 0x1234).lr(0x10444).build();
    std::string err = err_of([&] { bctrl(&ctx, 0x10000000); });
    EXPECT_EQ(err.find("GVBT"), std::string::npos);
    env_.set("PPU_VCALL_BT", "1");   // looked up at every garbage call
    err = err_of([&] {
        for (int i = 0; i < 6; ++i) {
            // Keeps the printed "this" at 0x1234 whatever the previous call leaves in r3.
            ctx.gpr[3] = 0x1234;
            bctrl(&ctx, 0x10000000);
        }
    });
    EXPECT_EQ(kit_count_of(err, "      GVBT this=0x00001234 r2=0x0008A000 lr=0x00010444 rva: "), 4u) << err;
}

TEST_F(IcallDiag, UnresolvedCallsGetTheInvestigationRecordThreeTimes)
{
    with_env({});
    // Builds the chain the record follows from r3: object, vtable, descriptor, then code address
    // and TOC. The code address is kUnknown, so the scan for that target has a second place to
    // find.
    constexpr uint32_t kObj = 0x00820000, kVtable = 0x00821000, kOpd = 0x00822000, kStack = 0x0FE80000;
    poke_be32(kObj, kVtable);
    poke_be32(kVtable, kOpd);
    poke_be32(kOpd, kUnknown);
    poke_be32(kOpd + 4, 0x8A000);
    poke_be32(kStack + 8, kFnA + 0x24);     // a return address into a translated function
    poke_be32(kStack + 12, kFnA + 0x24);    // repeated: shown once
    poke_be32(kStack + 16, kFnA + 0x5000);  // too far past its start
    poke_be32(kObj + 0x40, kUnknown);       // the target seen near r3
    ppu_context ctx = PpuContextBuilder().r(1, kStack).r(3, kObj).lr(0x10444).thread(8).build();
    const std::string err = err_of([&] {
        // Four unresolved calls give four headlines but three full records. kUnknown goes first
        // because the single memory scan looks for the first call's target.
        for (uint32_t t : {kUnknown, 0x00600000u, kUnknown, 0x00700000u})
            bctrl(&ctx, t);
    });
    EXPECT_EQ(kit_count_of(err, "[ppu] unresolved indirect call"), 4u) << err;
    EXPECT_EQ(kit_count_of(err, "(llvm-symbolizer --obj=zarn_boot.exe)\n"), 3u);
    EXPECT_EQ(kit_count_of(err, "      UNRES-bt rva: "), 3u);
    EXPECT_EQ(kit_count_of(err, "      UNRES-guest:"), 3u);
    EXPECT_EQ(kit_count_of(err, "      cia=0x00000000 lr=0x00010444 r2=0x00000000 r3=0x00820000 r11=0x00000000 "
                                "r12=0x00000000\n"),
              3u);
    EXPECT_EQ(kit_count_of(err, "      r0 : 00000000 0FE80000 00000000 00820000 00000000 00000000 00000000 00000000\n"),
              3u);
    // The chain is read from r3 and not from the call target, so it comes out the same in all
    // three records.
    EXPECT_EQ(kit_count_of(err, "      CHAIN obj=00820000  *(obj)=vtable=00821000  *(vtable)[0]=opd=00822000  "
                                "*(opd)=code=00500000  *(opd+4)=toc=0008A000\n"),
              3u);
    EXPECT_NE(err.find("      obj[0..7]: 00821000 00000000"), std::string::npos);
    EXPECT_NE(err.find("      STACK@0FE80000: 00000000 00000000 00010124 00010124 00015100"), std::string::npos);
    // The line break right after the one entry shows that the repeated word and 0x00015100 were
    // both left out.
    EXPECT_EQ(kit_count_of(err, "      GUEST-STACK(scan): 00010124:func_00010100+0x24\n"), 3u) << err;
    EXPECT_NE(err.find("      BADWORD @0x00820040 = 0x00500000  (r3=0x00820000 +64)\n      CTX@00820040-0x20:"),
              std::string::npos);
    // The two hits are the word planted at kObj + 0x40 and the descriptor's code address.
    EXPECT_EQ(kit_count_of(err, "      RAMSCAN 0x00500000 at: 00820040 00822000  (total=2)\n"), 1u)
        << "once per process";
    EXPECT_EQ(kit_count_of(err, "RAMSCAN"), 1u);
}

TEST_F(IcallDiag, TheRecordOfACallWithWildPointersEndsAtTheTopOfGuestMemory)
{
    with_env({});
    // Two words fit between r1 and the top of the 32-bit address space (0xFFFFFFF8 + 8 =
    // 0x100000000). A word read at r3 would run past it after two bytes.
    ppu_context ctx = PpuContextBuilder().r(1, 0xFFFFFFF8).r(3, 0xFFFFFFFE).thread(8).build();
    const std::string err = err_of([&] { bctrl(&ctx, kUnknown); });
    // The word that does not fit is shown as 0.
    EXPECT_NE(err.find("      CHAIN obj=FFFFFFFE  *(obj)=vtable=00000000"), std::string::npos) << err;
    EXPECT_NE(err.find("      STACK@FFFFFFF8: 00000000 00000000\n"), std::string::npos) << "two words, then the end";
    // This text ends the memory scan line, which prints once until the diagnostics are reset, so
    // the case depends on the reset in with_env.
    EXPECT_NE(err.find("  (total="), std::string::npos) << "the record ran to its end";
}

} // namespace
