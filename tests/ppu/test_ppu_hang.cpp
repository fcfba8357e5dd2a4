// Hang reports and dumps: a guest thread blocked in a kernel wait (its call, wait
// object and duration, and its guest stack named by translated function),
// corrupt stack pointers, the indirect-call ring and breadcrumbs, host
// back-traces named through the registry, and the diagnostic files' fixed names.
#include "runtime/ppu/diag/ppu_hang.h"

#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/diag/ppu_icall_diag.h"
#include "runtime/ppu/diag/ppu_icall_rings.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/ppu/ppu_syscall.h"
#include "runtime/vm/vm.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t FN_A = 0x00020000;
constexpr uint32_t FN_B = 0x00020400;
constexpr uint32_t SP = 0x0FE80000;

std::atomic<int> s_sink{0};

void host_fn_a(ppu_context*)
{
    s_sink.fetch_add(1);
}

void host_fn_b(ppu_context*)
{
    s_sink.fetch_add(2);
}

class PpuHangTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        ppu_registry_reset_for_tests();
        ppu_indirect_reset_for_tests();
        ppu_hang_reset_for_tests();
        ppu_icall_rings_reset_for_tests();
    }
    void TearDown() override
    {
        for (uint32_t t = 0; t < PPU_SC_INFLIGHT; ++t)
            g_sc_inflight_num[t].store(0);
        for (auto& h : g_hle_inflight)
            h = nullptr;
        ppu_registry_reset_for_tests();
        ppu_indirect_reset_for_tests();
        ppu_hang_reset_for_tests();
        GuestMemoryTest::TearDown();
    }

    // A back chain of three frames from SP: frame 1 saved lr B + 0x10, frame 2
    // saved lr A + 0x24, then the chain ends (a back link of 0).
    void build_stack()
    {
        poke_be32(SP + 4, SP + 0x80);
        poke_be32(SP + 0x80 + 4, SP + 0x100);
        poke_be32(SP + 0x80 + 20, FN_B + 0x10);
        poke_be32(SP + 0x100 + 20, FN_A + 0x24);
    }
};

// A thread blocked 1.5 s in event_queue_receive on queue 0x4001 is named with
// the call, the queue and the time; an unknown call shows "?", a firmware
// function in flight its name; the blocked thread's guest stack names the
// translated functions of its frames.
TEST_F(PpuHangTest, ABlockedThreadShowsItsWaitAndItsGuestStack)
{
    FakeClock clock;
    ppu_register_function(FN_A, host_fn_a);
    ppu_register_function(FN_B, host_fn_b);
    build_stack();
    ppu_context waiter{}, other{};
    waiter.tid = 5;
    waiter.lr = 0x00010234;
    waiter.gpr[1] = SP;
    waiter.gpr[3] = 0x4001;
    waiter.gpr[4] = 0x0FE81000;
    other.tid = 6;
    other.gpr[1] = 0x0FE70000;
    ppu_resv_register(&waiter);
    ppu_resv_register(&other);
    g_sc_inflight_num[5].store(130 + 1);
    g_sc_inflight_a3[5].store(0x4001);
    g_sc_inflight_a4[5].store(0x0FE81000);
    g_sc_inflight_t0[5].store(host_clock_coarse_ms());
    g_sc_inflight_num[6].store(1000 + 1);
    g_sc_inflight_t0[6].store(host_clock_coarse_ms());
    g_hle_inflight[6] = "cellGcmFlush";
    clock.advance_ms(1500);

    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                ppu_report_hang();
                                ppu_dump_guest_stack(&waiter, "hang");
                            }).err;
    EXPECT_NE(err.find("[WATCHDOG]   guest-tid 5   lr=0x00010234 r3=0x00004001 r4=0x0FE81000 sp=0x0FE80000 IN sc 130 "
                       "event_queue_receive(0x4001, 0xFE81000) for 1500ms\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[WATCHDOG]   guest-tid 6   lr=0x00000000 r3=0x00000000 r4=0x00000000 sp=0x0FE70000 IN hle "
                       "cellGcmFlush IN sc 1000 ?(0x0, 0x0) for 1500ms\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[GSTACK:hang] sp=0x0FE80000 cia=0x00000000 lr=0x00010234 r3=0x00004001 "), std::string::npos)
        << err;
    EXPECT_NE(err.find("      r0 : 00000000 0FE80000 00000000 00004001 0FE81000 "), std::string::npos) << err;
    EXPECT_NE(err.find("      rawstk: 00000000 0FE80080 00000000"), std::string::npos) << err;
    EXPECT_NE(err.find("[GSTACK:hang] chain: func_00020400+0x10 func_00020000+0x24\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[GSTACK:hang] sp=0x0FE80000: func_00020400+0x10 func_00020000+0x24\n"), std::string::npos)
        << err;
    EXPECT_EQ(ppu_hang_syscall_name(41), std::string("ppu_thread_exit"));
    EXPECT_EQ(ppu_hang_syscall_name(802), std::string("fs_read"));
}

// Stack pointers at the end of the guest space, on a guard page and just below
// one: the dump prints what is readable, reports the first word that is not
// and ends, without a fault (in a child, so that a fault shows as a signal).
TEST_F(PpuHangTest, ACorruptStackPointerEndsTheDumpWithoutFaulting)
{
    constexpr uint32_t GUARD = 0x0FE90000;
    struct sp_case {
        uint32_t sp;
        int words;   // rawstk words printed
    };
    const sp_case cases[] = {{0xFFFFFFF8, 2}, {GUARD, 0}, {GUARD - 12, 3}, {0xFFFFFFFF, 0}};
    for (const sp_case& c : cases) {
        SCOPED_TRACE(c.sp);
        const log_capture_child child = log_capture_run_child([&] {
            if (!vm_guard_add(GUARD, VM_GUARD_PAGE))
                return 2;
            ppu_context ctx{};
            ctx.gpr[1] = c.sp;
            ppu_dump_guest_stack(&ctx, "bad");
            return 0;
        });
        ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.text.err;
        ASSERT_EQ(child.exit_code, 0);
        const std::string& err = child.text.err;
        const size_t raw = err.find("      rawstk:");
        ASSERT_NE(raw, std::string::npos) << err;
        const std::string line = err.substr(raw, err.find('\n', raw) - raw);
        EXPECT_EQ(line.size(), std::string("      rawstk:").size() + 9u * c.words) << line;
        EXPECT_NE(err.find("[GSTACK:bad] chain:\n"), std::string::npos) << err;
    }
}

// More than 512 indirect calls on a thread: the dump lists exactly the last 512
// targets, oldest first; an empty ring prints nothing; breadcrumbs list the
// slots that counted calls.
TEST_F(PpuHangTest, RingDumpListsTheLast512TargetsOldestFirst)
{
    constexpr uint32_t CALLS = 600;
    for (uint32_t i = 0; i < CALLS; ++i) {
        g_bctrl_ring[3][g_bctrl_pos[3].load() & (PPU_BCTRL_RING_LEN - 1)].store(0x10000 + i);
        g_bctrl_pos[3].fetch_add(1);
    }
    g_bc_last[3].store(0x00012340);
    g_bc_cnt[3].store(7);
    g_bc_last[63].store(0x00054320);
    g_bc_cnt[63].store(1);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                ppu_dump_bctrl_ring(0x13, "t");   // ring 3
                                ppu_dump_bctrl_ring(4, "empty");
                                pomr_breadcrumb_dump("bc");
                            }).err;
    std::string expect = "[BCTRL:t] tid=3 last 512 indirect targets:";
    char item[16];
    for (uint32_t i = CALLS - PPU_BCTRL_RING_LEN; i < CALLS; ++i) {
        std::snprintf(item, sizeof item, " %08X", 0x10000 + i);
        expect += item;
    }
    expect += "\n[BC:bc]: t3=00012340(7) t63=00054320(1)\n";
    EXPECT_EQ(err, expect);
}

// BCTRL_RING with a path sends the dumps to the ring file of the log folder;
// the file's name is fixed whatever the variable holds, and nothing else is
// created. Without a log folder the dumps go to standard error.
TEST_F(PpuHangTest, RingFileHasAFixedNameInTheLogFolder)
{
    g_bctrl_ring[1][0].store(0xABCD0);
    g_bctrl_pos[1].store(1);
    for (const char* value : {"../../outside/ring.txt", "/tmp/elsewhere", "ring%s%n"}) {
        SCOPED_TRACE(value);
        TempDir logs;
        EnvGuard env{{"BCTRL_RING", value}};
        ppu_hang_reset_for_tests();
        ppu_diag_set_log_dir(logs.path().c_str());
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { ppu_dump_bctrl_ring(1, "f"); }).err;
        EXPECT_EQ(err, "");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(logs.path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"bctrl_ring.txt"});
        EXPECT_EQ(log_capture_read_file(logs.path() + "/bctrl_ring.txt"),
                  "[BCTRL:f] tid=1 last 1 indirect targets: 000ABCD0\n");
        ppu_hang_reset_for_tests();
    }
    EnvGuard env{{"BCTRL_RING", "x"}};
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { ppu_dump_bctrl_ring(1, "e"); }).err;
    EXPECT_EQ(err, "[BCTRL:e] tid=1 last 1 indirect targets: 000ABCD0\n");
}

// Two translated functions, the outer calling the inner, which asks for the
// host back-traces: each names the inner function before the outer one.
constexpr uint32_t BT_OUTER = 0x00030000;
constexpr uint32_t BT_INNER = 0x00030400;
std::string s_bt_text;

__attribute__((noinline)) void bt_inner(ppu_context*)
{
    s_bt_text = log_capture_run(LOG_CAPTURE_ERR, [] {
                    ppu_log_host_chain("c");
                    zarn_host_bt("h");
                    ppu_guest_callstack("g");
                }).err;
    s_sink.fetch_add(1);
}

__attribute__((noinline)) void bt_outer(ppu_context* ctx)
{
    bt_inner(ctx);
    s_sink.fetch_add(1);
}

TEST_F(PpuHangTest, HostBackTracesNameTheTranslatedFunctionsOfTheStack)
{
    ppu_register_function(BT_OUTER, bt_outer);
    ppu_register_function(BT_INNER, bt_inner);
    ppu_context ctx{};
    bt_outer(&ctx);
    const std::string& t = s_bt_text;
    auto in_order = [&](const char* line, const std::string& first, const std::string& second) {
        const size_t at = t.find(line);
        const size_t end = t.find('\n', at);
        const size_t a = t.find(first, at);
        const size_t b = a == std::string::npos ? a : t.find(second, a + first.size());
        return at != std::string::npos && a < end && b < end;
    };
    EXPECT_TRUE(in_order("[CHAIN:c]", " 00030400", " 00030000")) << t;
    EXPECT_TRUE(in_order("[HOSTBT h]", " 00030400+", " 00030000+")) << t;
    EXPECT_TRUE(in_order("[GCS:g] host rva:", "(f_00030400)", "(f_00030000)")) << t;
    EXPECT_TRUE(in_order("[GCS:g] host-bt->guest:", " func_00030400+0x", " func_00030000+0x")) << t;
}

} // namespace
