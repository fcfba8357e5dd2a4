// The policy-module runner: what a module finds at its start, which runs
// reuse their context, the runs it refuses, modules that halt, the releases
// while runs are under way, the probe and the pipeline log.
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_indirect.h"
#include "runtime/spu/spu_recomp.h"
#include "runtime/spurs/spurs_pm.h"
#include "runtime/spurs/spurs_scheduler.h"
#include "runtime/host/host_state.h"
#include "tests/kit/env_guard.h"
#include "tests/spurs/spurs_workload_fixture.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

constexpr uint32_t k_counter_ls = 0x2000;

// What the last run of a module saw at its start.
struct seen_start {
    uint32_t r0, r1, r3, r4_hi, r4_lo, r5;
    uint32_t spurs, spu, wid, exit_entry, poll_entry;
    uint8_t first_byte_of_copy;
    uint32_t runs;   // the module's own count, kept in its local store
};
seen_start g_seen;
std::atomic<int> g_hold{0};      // 1: the blocking module waits
std::atomic<int> g_holding{0};   // the blocking module is waiting

uint32_t ls32(const spu_context* ctx, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, ctx->ls_ptr + at, 4);
    return __builtin_bswap32(v);
}

void count_and_return(spu_context* ctx)
{
    const uint32_t runs = ls32(ctx, k_counter_ls) + 1;
    const uint32_t be = __builtin_bswap32(runs);
    std::memcpy(ctx->ls_ptr + k_counter_ls, &be, 4);
    g_seen = {ctx->gpr[0].w[0], ctx->gpr[1].w[0], ctx->gpr[3].w[0], ctx->gpr[4].w[0], ctx->gpr[4].w[1],
              ctx->gpr[5].w[0], ls32(ctx, 0x1C4), ls32(ctx, 0x1C8), ls32(ctx, 0x1D8), ls32(ctx, 0x1E0),
              ls32(ctx, 0x1E4), ctx->ls_ptr[0x100 + 0x76], runs};
}

// A module that counts its runs and returns to the kernel's exit entry.
void pm_returns(spu_context* ctx)
{
    count_and_return(ctx);
    ctx->pc = ctx->gpr[0].w[0];
    g_spu_trampoline_fn = spu_indirect_branch;
}

// A module that counts its runs and halts.
void pm_halts(spu_context* ctx)
{
    count_and_return(ctx);
    ctx->status.store(SPU_STATUS_HALTED);
    spu_halt(ctx);
}

// A module that waits while g_hold is set, then returns.
void pm_blocks(spu_context* ctx)
{
    g_holding.store(1);
    while (g_hold.load())
        std::this_thread::yield();
    g_holding.store(0);
    pm_returns(ctx);
}

class SpursPm : public SpursWorkloadTest {
protected:
    void SetUp() override
    {
        SpursWorkloadTest::SetUp();
        g_seen = {};
        g_hold.store(0);
    }
    spu_fn entry() override { return pm_blocks; }

    static int32_t run(spu_fn fn, uint64_t data = 7, uint32_t wid = 0, uint32_t spurs = k_wl_spurs, uint32_t spu = 1,
                       uint32_t size = k_wl_pm_size, std::string* err = nullptr)
    {
        int32_t rc = 0;
        const std::string text = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                     rc = spu_run_policy_module(fn, k_wl_image, vm_base + k_wl_pm, size, data, wid,
                                                                spurs, spu);
                                 }).err;
        if (err)
            *err = text;
        return rc;
    }
};

TEST_F(SpursPm, AModuleStartsWithTheKernelsWordsTheInstanceLineAndItsArguments)
{
    vm_base[k_wl_spurs + 0x76] = 3;
    ASSERT_EQ(run(pm_returns, 0x0123456789ABCDEFull, 5, k_wl_spurs, 2), 0);
    EXPECT_EQ(g_seen.r0, 0x9C0u);
    EXPECT_EQ(g_seen.r1, 0x3FFB0u);
    EXPECT_EQ(g_seen.r3, 0x100u);
    EXPECT_EQ(g_seen.r4_hi, 0x01234567u);
    EXPECT_EQ(g_seen.r4_lo, 0x89ABCDEFu);
    EXPECT_EQ(g_seen.r5, 0u);
    EXPECT_EQ(g_seen.spurs, k_wl_spurs);
    EXPECT_EQ(g_seen.spu, 2u);
    EXPECT_EQ(g_seen.wid, 5u);
    EXPECT_EQ(g_seen.exit_entry, 0x9C0u);
    EXPECT_EQ(g_seen.poll_entry, 0x9D0u);
    EXPECT_EQ(g_seen.first_byte_of_copy, 3);
}

TEST_F(SpursPm, AContextIsKeptUntilTheRunChangesAndAHaltDoesNotLoseIt)
{
    struct row {
        const char* what;
        spu_fn fn;
        uint64_t data;
        int32_t rc;
        uint32_t runs;       // the module's count: 1 on a fresh context
        bool changed_line;
        bool end_line;
    };
    const row rows[] = {
        {"first run", pm_returns, 7, 0, 1, false, false},
        {"same run again", pm_returns, 7, 0, 2, false, false},
        {"only the data changes", pm_returns, 8, 0, 1, true, false},
        {"another entry", pm_halts, 8, -2, 1, true, true},
        {"a halted module's context stays", pm_halts, 8, -2, 2, false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string err;
        EXPECT_EQ(run(r.fn, r.data, 0, k_wl_spurs, 1, k_wl_pm_size, &err), r.rc);
        EXPECT_EQ(g_seen.runs, r.runs);
        EXPECT_EQ(err.find("workload data changed") != std::string::npos, r.changed_line) << err;
        EXPECT_EQ(err.find("[pm-end] lane 1 ctx=") != std::string::npos, r.end_line) << err;
    }
    // The switches are read at a thread's first run: start the floor over.
    EnvGuard env{{"SPURS_PM_FRESH", ""}};
    host_state_reset_floor(host_floor::spurs);
    std::string err;
    EXPECT_EQ(run(pm_returns, 8, 0, k_wl_spurs, 1, k_wl_pm_size, &err), 0);
    EXPECT_EQ(run(pm_returns, 8, 0, k_wl_spurs, 1, k_wl_pm_size, &err), 0);
    EXPECT_EQ(g_seen.runs, 1u);
    EXPECT_EQ(err.find("workload data changed"), std::string::npos) << err;
}

TEST_F(SpursPm, RunsThatCannotTakePlaceAnswerMinusOneAndTakeNoDirectory)
{
    struct row {
        spu_fn fn;
        uint32_t size, wid, spu;
    };
    const row refused[] = {
        {pm_returns, 0x3F601, 0, 0}, {pm_returns, 0, 0, 0}, {nullptr, 16, 0, 0}, {pm_returns, 16, 32, 0},
        {pm_returns, 16, 0, 6},
    };
    for (const row& r : refused)
        EXPECT_EQ(run(r.fn, 1, r.wid, 0x70000, r.spu, r.size), -1) << r.size;
    EXPECT_EQ(run(pm_returns, 1, 0, k_wl_spurs, 0, 0x3F600), 0);
    // Four instances take the four directories; the refused runs took none.
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_EQ(run(pm_returns, 1, 0, k_wl_spurs + 0x2000 * i), 0) << i;
    EXPECT_EQ(run(pm_returns, 1, 0, 0x70000), -1);
    spurs_policy_release_instance(k_wl_spurs + 0x2000);
    EXPECT_EQ(run(pm_returns, 1, 0, 0x70000), 0);
}

TEST_F(SpursPm, RemoveDuringARunIsBusyAndTheWidStartsAfreshAfterwards)
{
    spurs_instance* inst = init(1);
    const uint32_t wid = add(1, 1);
    ASSERT_EQ(ready_store(wid, 2), 0u);
    ASSERT_EQ(look(inst, false), 1u);
    g_hold.store(1);
    std::thread worker([&] { log_capture_run(LOG_CAPTURE_ERR, [&] { spurs_worker_run_once(inst, 0); }); });
    while (!g_holding.load())
        std::this_thread::yield();
    EXPECT_EQ(cellSpursRemoveWorkload(k_wl_spurs, wid, 0, 0, 0, 0, 0, 0), SPURS_EBUSY);
    EXPECT_EQ(spurs_policy_release_workload(k_wl_spurs, wid), -1);
    EXPECT_EQ(cellSpursFinalize(k_wl_spurs, 0, 0, 0, 0, 0, 0, 0), SPURS_EBUSY);
    g_hold.store(0);
    worker.join();
    EXPECT_EQ(g_seen.runs, 1u);
    ASSERT_EQ(look(inst, false), 1u);
    log_capture_run(LOG_CAPTURE_ERR, [&] { spurs_worker_run_once(inst, 0); });
    EXPECT_EQ(g_seen.runs, 2u);   // the same context
    log_capture_run(LOG_CAPTURE_ERR, [&] { ASSERT_EQ(cellSpursRemoveWorkload(k_wl_spurs, wid, 0, 0, 0, 0, 0, 0), 0u); });
    ASSERT_EQ(add(1, 1), wid);
    ASSERT_EQ(ready_store(wid, 1), 0u);
    ASSERT_EQ(look(inst, false), 1u);
    log_capture_run(LOG_CAPTURE_ERR, [&] { spurs_worker_run_once(inst, 0); });
    EXPECT_EQ(g_seen.runs, 1u);   // its contexts went with the removal
}

TEST_F(SpursPm, TheProbeAnswersAllOnesWhileTheTasksetPolicyImageIsEmpty)
{
    uint8_t out[16] = {1};
    EXPECT_EQ(spurs_run_taskset_policy_probe(0x30000, 1, k_wl_spurs, 5, 0, out, sizeof out), 0xFFFFFFFFu);
    EXPECT_EQ(out[0], 1);
}

// The job list the pipeline log prints is a guest address the module left in
// its local store: one whose 160 bytes leave guest memory prints no list.
TEST_F(SpursPm, ThePipelineLogReadsTheJobListThroughTheCheckedSpan)
{
    EnvGuard env{{"SPURS_PM_PIPE", "1"}};
    struct row {
        uint32_t list;
        bool printed;
    };
    const row rows[] = {{0x30000, true}, {0xFFFFFFA0u, false}, {0, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.list);
        static uint32_t s_list;
        s_list = r.list;
        std::string err;
        EXPECT_EQ(run([](spu_context* ctx) {
                      const uint32_t be = __builtin_bswap32(s_list);
                      std::memcpy(ctx->ls_ptr + 0x13F0, &be, 4);
                      pm_returns(ctx);
                  },
                      1, 3, k_wl_spurs, 0, k_wl_pm_size, &err),
                  0);
        EXPECT_NE(err.find("[pm-pipe] wid=3 run#"), std::string::npos) << err;
        EXPECT_EQ(err.find("         jl+90:") != std::string::npos, r.printed) << err;
    }
}

// The claim log counts the job-manager module's batch fetches (a GET of 0x40
// to local store 0xC00 by image 2), as the MFC counts them on the run's thread.
TEST_F(SpursPm, TheClaimLogReportsARunThatFetchedABatch)
{
    EnvGuard env{{"SPURS_PM_CLAIMLOG", "1"}};
    host_state_reset_floor(host_floor::spurs);
    struct row {
        uint32_t lsa, cmd;
        bool line;
    };
    const row rows[] = {{0xC00, 0x40, true}, {0xC10, 0x40, false}, {0xC00, 0x44, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.lsa + r.cmd);
        static row s_row;
        s_row = r;
        std::string err;
        int32_t rc = 0;
        err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                  rc = spu_run_policy_module(
                      [](spu_context* ctx) {
                          for (auto [ch, v] : {std::pair{16u, s_row.lsa}, {17u, 0u}, {18u, 0x30000u + (s_row.lsa & 0xF0)},
                                               {19u, 16u}, {20u, 1u}, {21u, s_row.cmd}}) {
                              const spu_reg reg{{v, 0, 0, 0}};
                              spu_wrch(ctx, ch, &reg);
                          }
                          pm_returns(ctx);
                      },
                      2, vm_base + k_wl_pm, k_wl_pm_size, r.cmd + r.lsa, 4, k_wl_spurs, 1);
              }).err;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(err.find("[pm-claim] wid=4 spu=1 first=1 claims=0 stages=1 halt_pc=0x009C0") != std::string::npos,
                  r.line)
            << err;
    }
}

} // namespace
