// SPU thread group execution: how start runs each thread (lifted, a
// registered fallback, nothing), the exit records that become join's cause
// and status, terminate, restarts, a refused host thread, and the job-ABI
// runner's register layout beside the lifted one.
#include "tests/spu/spu_group_fixture.h"

#include "runtime/host/host_thread.h"
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/ppu/diag/ppu_guard_probe.h"
#include "runtime/spu/spu_lifted.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/runtime_reset.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {

class SpuGroupRun : public SpuGroupTest {};

TEST_F(SpuGroupRun, JoinReportsTheCauseAndStatusTheThreadsEndedWith)
{
    const struct {
        const char* what;
        uint32_t code[2];
        uint32_t word[2];
        uint32_t cause;
        int32_t status;
        int32_t thread_status[2];
    } cases[] = {
        {"both exit with 5", {0x102, 0x102}, {5, 5}, 2, 0, {5, 5}},
        {"one exits with -3", {0x102, 0x102}, {5, 0xFFFFFFFD}, 2, -3, {5, -3}},
        {"a group exit with 7", {0x102, 0x101}, {1, 7}, 1, 7, {1, 0}},
        {"an exit without a word is a fault", {0x102 | kNoMailboxWord, 0x102}, {0, 4}, 2, 0, {0, 4}},
        {"another stop code is a fault", {0x3, 0x102}, {9, 4}, 2, 0, {0, 4}},
    };
    for (const auto& c : cases) {
        const uint32_t g = create(2, "runs");
        uint32_t tid[2];
        for (uint32_t i = 0; i < 2; ++i)
            tid[i] = thread(g, i, kStopProgram, c.code[i], c.word[i]);
        ASSERT_EQ(start(g), 0) << c.what;
        const join_result j = join(g);
        EXPECT_EQ(j.rc, 0);
        EXPECT_EQ(j.cause, c.cause) << c.what;
        EXPECT_EQ(j.status, c.status) << c.what;
        for (uint32_t i = 0; i < 2; ++i) {
            int32_t status = 99;
            EXPECT_EQ(exit_status(tid[i], &status), 0);
            EXPECT_EQ(status, c.thread_status[i]) << c.what << " thread " << i;
        }
        EXPECT_EQ(destroy(g), 0);
    }
}

TEST_F(SpuGroupRun, TerminateJoinAndStartsWithoutWork)
{
    // Terminate answers at join at once, while the thread still runs.
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kHoldProgram, 0, 4);
    ASSERT_EQ(start(g), 0);
    int32_t status = 0;
    EXPECT_EQ(exit_status(tid, &status), lv2_error(LV2_ESTAT));
    EXPECT_EQ(start(g), lv2_error(LV2_ESTAT)) << "a lifted thread still runs";
    EXPECT_EQ(quiet([&] { return call(sys_spu_thread_group_terminate_handler, {g, 7}); }), 0);
    join_result j = join(g);
    EXPECT_EQ(j.cause, 4u);
    EXPECT_EQ(j.status, 7);
    EXPECT_EQ(destroy(g), lv2_error(LV2_EBUSY)) << "its thread still runs";
    g_group_hold_release.store(1);
    while (exit_status(tid, &status) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(status, 4);
    EXPECT_EQ(destroy(g), 0);

    // A group never started, and one with no threads.
    const uint32_t idle = create(1);
    j = join(idle);
    EXPECT_EQ(j.cause, 2u);
    EXPECT_EQ(j.status, 0);
    const uint32_t empty = create(0);
    EXPECT_EQ(start(empty), 0);
    j = join(empty);
    EXPECT_EQ(j.cause, 2u);
    EXPECT_EQ(j.status, 0);
    // A thread with no translation and no fallback ends at once with 0.
    const uint32_t none = create(1);
    const uint32_t lone = thread(none, 0, kUntranslated);
    EXPECT_EQ(start(none), 0);
    EXPECT_EQ(exit_status(lone, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(call(sys_spu_thread_group_start_handler, {0x7777}), lv2_error(LV2_ESRCH));
    EXPECT_EQ(join(0x7777).cause, 2u);
}

// A host thread the system refuses ends its run (status 0) instead of
// leaving it running for ever; a start that started nothing says so.
TEST_F(SpuGroupRun, AHostThreadThatCannotBeCreatedEndsItsRun)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kStopProgram, 0x102, 6);
    host_thread_fail_creates_for_tests(1);
    EXPECT_EQ(start(g), lv2_error(LV2_EAGAIN));
    int32_t status = -1;
    EXPECT_EQ(exit_status(tid, &status), 0) << "not left running";
    EXPECT_EQ(status, 0);
    const join_result j = join(g);
    EXPECT_EQ(j.cause, 2u);
    EXPECT_EQ(j.status, 0);
    // The next start runs it.
    ASSERT_EQ(start(g), 0);
    join(g);
    EXPECT_EQ(exit_status(tid, &status), 0);
    EXPECT_EQ(status, 6);
}

// --- Registered fallbacks ---

std::atomic<int> s_fb_calls{0};
std::atomic<int> s_fb_inside{0};
std::atomic<int> s_fb_most_inside{0};
std::atomic<int> s_fb_gate[4];

// Call n waits for gate n (the suite opens it), then answers 10 + n.
uint32_t gated_fallback(uint32_t, uint32_t, uint32_t, uint64_t data)
{
    const int n = s_fb_calls.fetch_add(1);
    const int inside = s_fb_inside.fetch_add(1) + 1;
    int most = s_fb_most_inside.load();
    while (inside > most && !s_fb_most_inside.compare_exchange_weak(most, inside)) {
    }
    while (n < 4 && !s_fb_gate[n].load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s_fb_inside.fetch_sub(1);
    return static_cast<uint32_t>(10 + n + data);
}

class SpuGroupFallback : public SpuGroupRun {
protected:
    void SetUp() override
    {
        SpuGroupRun::SetUp();
        s_fb_calls.store(0);
        s_fb_inside.store(0);
        s_fb_most_inside.store(0);
        for (auto& gate : s_fb_gate)
            gate.store(0);
        ASSERT_EQ(spu_register_ppu_fallback(kUntranslated, gated_fallback, 0), 0);
    }
    void TearDown() override
    {
        for (auto& gate : s_fb_gate)
            gate.store(1);
        SpuGroupRun::TearDown();
    }
    static void wait_calls(int n)
    {
        while (s_fb_calls.load() < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(SpuGroupFallback, AFallbackThreadRunsOnAHostThreadAndJoinWaitsForIt)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated);
    ASSERT_EQ(start(g), 0);
    wait_calls(1);
    int32_t status = 0;
    EXPECT_EQ(exit_status(tid, &status), lv2_error(LV2_ESTAT));
    s_fb_gate[0].store(1);
    const join_result j = join(g);
    EXPECT_EQ(j.cause, 2u);
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(exit_status(tid, &status), 0);
    EXPECT_EQ(status, 10);
}

// Destroy counts every running thread, also one that has neither a context
// nor a local store yet, and frees nothing while it runs.
TEST_F(SpuGroupFallback, DestroyWaitsForARunningFallbackThreadAndAnswersBusy)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated);
    ASSERT_EQ(start(g), 0);
    wait_calls(1);
    EXPECT_EQ(destroy(g), lv2_error(LV2_EBUSY));
    EXPECT_EQ(spu_thread_get_group_id(tid), g) << "nothing freed";
    s_fb_gate[0].store(1);
    join(g);
    EXPECT_EQ(destroy(g), 0);
}

// A restart while the first run's worker still runs: the runs take turns on
// the record, and only the current run's end ends it.
TEST_F(SpuGroupFallback, ARestartIsEndedOnlyByItsOwnWorker)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated);
    ASSERT_EQ(start(g), 0);
    wait_calls(1);
    ASSERT_EQ(start(g), 0) << "a fallback thread does not block a restart";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s_fb_calls.load(), 1) << "the second run waits for the first";
    s_fb_gate[0].store(1);
    wait_calls(2);
    int32_t status = 0;
    EXPECT_EQ(exit_status(tid, &status), lv2_error(LV2_ESTAT)) << "the first worker's end left the second run alone";
    s_fb_gate[1].store(1);
    join(g);
    EXPECT_EQ(exit_status(tid, &status), 0);
    EXPECT_EQ(status, 11);
    EXPECT_EQ(s_fb_most_inside.load(), 1);
    EXPECT_EQ(destroy(g), 0);
}

// A mailbox word for a fallback thread whose worker has not published a
// context waits for that worker; it never starts a second run beside it.
TEST_F(SpuGroupFallback, AMailboxWriteNeverRunsTheFallbackBesideItsWorker)
{
    const uint32_t g = create(1);
    const uint32_t tid = thread(g, 0, kUntranslated);
    ASSERT_EQ(start(g), 0);
    wait_calls(1);
    s_fb_gate[1].store(1);   // a second run would not wait
    EXPECT_EQ(quiet([&] { return call(sys_spu_thread_write_spu_mb_handler, {tid, 0x77}); }), 0);
    EXPECT_EQ(s_fb_most_inside.load(), 1);
    EXPECT_EQ(spu_thread_take_pending_inmbox(tid), 0x77u) << "kept for the next run";
    s_fb_gate[0].store(1);
    join(g);
    // At rest, the word re-runs the fallback on the caller.
    EXPECT_EQ(quiet([&] { return call(sys_spu_thread_write_spu_mb_handler, {tid, 0x78}); }), 0);
    int32_t status = 0;
    EXPECT_EQ(exit_status(tid, &status), 0);
    EXPECT_EQ(status, 11);
}

TEST(SpuPpuFallbacks, TheTableKeepsOneEntryPerKey)
{
    EXPECT_EQ(spu_register_ppu_fallback(0x40, gated_fallback, 1), 0);
    EXPECT_EQ(spu_register_ppu_fallback(0x40, spu_lifted_fallback, 2), 0);
    uint64_t data = 0;
    EXPECT_EQ(spu_lookup_ppu_fallback(0x40, &data), spu_lifted_fallback);
    EXPECT_EQ(data, 2u);
    EXPECT_EQ(spu_register_ppu_fallback(0x40, nullptr, 0), 1);
    EXPECT_EQ(spu_lookup_ppu_fallback(0x40, &data), nullptr);
    EXPECT_EQ(data, 0u);
    EXPECT_EQ(spu_register_ppu_fallback(0x40, nullptr, 0), 0);
    for (uint32_t k = 0; k < SPU_PPU_FALLBACKS; ++k)
        ASSERT_EQ(spu_register_ppu_fallback(0x100 + k, gated_fallback, k), 0);
    EXPECT_EQ(spu_register_ppu_fallback(0x40, gated_fallback, 0), -1) << "full";
    EXPECT_EQ(spu_unregister_ppu_fallback(0x100), 1);
    EXPECT_EQ(spu_unregister_ppu_fallback(0x100), 0);
    for (uint32_t k = 1; k < SPU_PPU_FALLBACKS; ++k)
        spu_unregister_ppu_fallback(0x100 + k);
}

// --- The two register layouts ---

spu_reg s_seen_regs[7];

void record_registers(spu_context* ctx)
{
    for (int i = 0; i < 7; ++i)
        s_seen_regs[i] = ctx->gpr[i];
    spu_set_stop(ctx, 0x102);
    spu_stop(ctx);
}

TEST_F(SpuGroupRun, LiftedThreadsAndJobAbiRunsLayTheirArgumentsOutDifferently)
{
    constexpr uint64_t kArg = (1ull << 32) + 2;
    auto ctx = std::make_unique<spu_context>();
    const spu_lifted_setup setup{0x2000, 0x1000, kStopProgram, 0, {kArg, 0, 0, 0}, 0};
    spu_lifted_thread_setup(ctx.get(), &setup);
    EXPECT_EQ(ctx->gpr[3].w[0], 1u);
    EXPECT_EQ(ctx->gpr[3].w[1], 2u);
    EXPECT_EQ(ctx->gpr[3].w[2] | ctx->gpr[3].w[3], 0u);
    EXPECT_EQ(ctx->gpr[1].w[0], 0u) << "r1 stays 0";
    EXPECT_EQ(ctx->image_id, kGroupTestImage) << "found from the entry";

    poke_be64(kArgs, kArg);
    const spu_job_abi_args job{0, 0, 0, 0};
    EXPECT_EQ(spu_run_lifted_job_abi(record_registers, nullptr, kArgs, 0, &job), 0u);
    EXPECT_EQ(s_seen_regs[3].w[0], 2u);
    EXPECT_EQ(s_seen_regs[3].w[1], 1u);
    EXPECT_EQ(s_seen_regs[1].w[0], SPU_JOB_ABI_STACK);
    // Without a record: the block address itself in r3, nothing in r4..r6.
    EXPECT_EQ(spu_run_lifted_job_abi(record_registers, nullptr, kArgs, 0, nullptr), 0u);
    EXPECT_EQ(s_seen_regs[3].w[0], kArgs);
    EXPECT_EQ(s_seen_regs[3].w[1], 0u);
    EXPECT_EQ(s_seen_regs[4].w[0] | s_seen_regs[5].w[0] | s_seen_regs[6].w[0], 0u);
    EXPECT_EQ(spu_run_lifted_job_abi(nullptr, nullptr, kArgs, 0, nullptr), 0xFFFFFFFFu);

    // A lifted run's exit record.
    spu_exit_record rec{9, 9, 9, 9};
    spu_lifted_thread_run(nullptr, &rec);
    EXPECT_TRUE(rec.exit_status == 0 && rec.group_exit == 0 && rec.group_status == 0 && rec.fault == 0);
    const spu_lifted_setup seven{0x2000, 0x1000, kStopProgram, 0, {(uint64_t(0x101) << 32) | 7, 0, 0, 0}, 0};
    spu_lifted_thread_setup(ctx.get(), &seven);
    log_capture_run(LOG_CAPTURE_ERR, [&] { spu_lifted_thread_run(ctx.get(), &rec); });
    EXPECT_TRUE(rec.exit_status == 0 && rec.group_exit == 1 && rec.group_status == 7 && rec.fault == 0);
    EXPECT_EQ(ctx->out_mbox.count.load(), 0u) << "the queued words are dropped";
    EXPECT_TRUE(spu_lifted_thread_available(kStopProgram));
    EXPECT_FALSE(spu_lifted_thread_available(kUntranslated));
}

} // namespace

namespace {

// ZARN_GUARD_INST: the first four starts of the run arm the write guard on the
// SPURS instance the title's kernel starts from; later starts do not ask.
TEST_F(SpuGroupRun, TheFirstFourStartsArmTheInstanceGuardWhenAsked)
{
    const struct {
        const char* value;
        uint32_t requests;
    } rows[] = {{nullptr, 0}, {"1", 4}};
    for (const auto& r : rows) {
        EnvGuard env{{"ZARN_GUARD_INST", r.value}};
        runtime_reset_for_tests();
        spu_ports_install_hooks();
        const uint32_t before = g_ppu_guard_probe.requests.load();
        const uint32_t g = create(1);
        thread(g, 0, kUntranslated);
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(start(g), 0);
            join(g);
        }
        EXPECT_EQ(g_ppu_guard_probe.requests.load() - before, r.requests) << (r.value ? r.value : "unset");
        if (r.requests) {
            EXPECT_EQ(ppu_guard_page_ea(), 0x40009D00u);
        }
        runtime_reset_for_tests();
    }
}

} // namespace
