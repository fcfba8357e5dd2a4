// The SPURS kernel's look and its workers on a guest CellSpurs: which idle
// worker gets which workload, how ready counts, signals, the workload flag and
// the idle back-off drive it, the policy modules it cannot run, and the wake-up
// of a committed SPU line.
#include "runtime/spurs/spurs_hooks.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/temp_dir.h"
#include "tests/spu/spu_test_context.h"
#include "tests/spurs/spurs_workload_fixture.h"

#include <filesystem>
#include <string>

namespace {

// Calls the kernel's look by hand, so each test decides when workers are given work and when they
// run it. A look assigns workloads to idle workers and updates the guest's ready, contention,
// signal and flag fields; running the workers then gives the contention back. The tests set those
// guest fields, look, and compare the workers' state and the guest bytes with expected values.
// Tests that loop over rows on one instance address remove the workload, and where they init again
// also finalize, before the next row.
class SpursKernel : public SpursWorkloadTest {};

TEST_F(SpursKernel, OneLookHandsEachIdleWorkerOneWorkloadWithinItsLimits)
{
    struct row {
        const char* what;
        uint32_t nspus, max_c;
        uint8_t prio[8];
        uint32_t ready;
        uint32_t first_mask;   // workers busy after the first look
        uint8_t ready_left;
        uint32_t second_mask;  // after they ran and a second look
    };
    // Each dispatch takes one from the ready count. In the first row SPUs 0 and 1 take two of 9
    // and leave 7; in the third, two workers take two of 3, so the second look has work for one
    // worker only.
    const row rows[] = {
        {"priority 0 on SPU 2", 3, 8, {1, 1, 0, 1, 1, 1, 1, 1}, 9, 0b011, 7, 0b011},
        {"maximum contention 1", 3, 1, {1, 1, 1, 1, 1, 1, 1, 1}, 9, 0b001, 8, 0b001},
        {"a ready count of 3 on two of three workers", 3, 2, {1, 1, 1, 1, 1, 1, 1, 1}, 3, 0b011, 1, 0b001},
        {"nothing ready, no tick", 2, 8, {1, 1, 1, 1, 1, 1, 1, 1}, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        spurs_instance* inst = init(r.nspus);
        const uint32_t wid = add(1, r.max_c, r.prio);
        ASSERT_EQ(ready_store(wid, r.ready), 0u);
        look(inst, false);
        EXPECT_EQ(busy_mask(inst), r.first_mask);
        EXPECT_EQ(vm_base[k_wl_spurs + wid], r.ready_left);
        // The byte at 0x20 + wid counts the workers now on the workload, so it equals the number
        // of busy bits and falls to 0 once they have run.
        EXPECT_EQ(vm_base[k_wl_spurs + 0x20 + wid], __builtin_popcount(r.first_mask));
        EXPECT_EQ(inst->workers[0].data, r.first_mask ? 0x1122334455667788ull : 0);
        run_all(inst);
        EXPECT_EQ(vm_base[k_wl_spurs + 0x20 + wid], 0);
        look(inst, false);
        EXPECT_EQ(busy_mask(inst), r.second_mask);
        run_all(inst);
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            ASSERT_EQ(cellSpursRemoveWorkload(k_wl_spurs, wid, 0, 0, 0, 0, 0, 0), 0u);
            ASSERT_EQ(cellSpursFinalize(k_wl_spurs, 0, 0, 0, 0, 0, 0, 0), 0u);
        });
    }
}

TEST_F(SpursKernel, SignalsAndTheRaisedFlagAreWorkAndAreTakenByTheDispatch)
{
    spurs_instance* inst = init(1);
    const uint32_t a = add(1, 1), b = add(1, 1);
    // Signal bits run from the top of the byte: wid 0 is 0x80, wid 1 is 0x40. The ready count
    // stays 0, so the signal alone makes this work.
    vm_base[k_wl_spurs + 0x70] = 0x80 >> a;   // a's signal bit
    EXPECT_EQ(look(inst, false), 1u);
    EXPECT_EQ(inst->workers[0].wid, a);
    EXPECT_EQ(vm_base[k_wl_spurs + 0x70], 0);
    run_all(inst);
    log_capture_run(LOG_CAPTURE_ERR, [&] { ASSERT_EQ(_cellSpursWorkloadFlagReceiver(k_wl_spurs, b, 1, 0, 0, 0, 0, 0), 0u); });
    EXPECT_EQ(look(inst, false), 0u);   // armed: no work
    // Zero means raised and all ones means armed; the dispatch to the receiver writes all ones
    // back, so one raise gives one dispatch.
    poke_be32(k_wl_spurs + 0x6C, 0);    // the title raises the flag
    EXPECT_EQ(look(inst, false), 1u);
    EXPECT_EQ(inst->workers[0].wid, b);
    EXPECT_EQ(peek_be32(k_wl_spurs + 0x6C), 0xFFFFFFFFu);
}

TEST_F(SpursKernel, AnIdleWorkloadBacksOffUpToTheIdleMaximum)
{
    struct row {
        const char* idle_max;
        uint32_t ticks, dispatches;
        uint8_t exponent;
    };
    // The gap to the next dispatch is 2 to the exponent, which grows by one per idle dispatch up
    // to the maximum. Unset, it stops at 4: the sixth dispatch is at tick 32 and the next would be
    // at 48, past the 40 ticks. With "20" the tenth is at 512 and the next would be at 768.
    const row rows[] = {
        {"0", 40, 40, 0},      // polled on every tick
        {nullptr, 40, 6, 4},   // ticks 1, 2, 4, 8, 16, 32 ... then every 16th
        {"20", 600, 10, 8},    // the exponent stops at 8: 1, 2, 4, ..., 256, 512
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.idle_max ? r.idle_max : "unset");
        EnvGuard env{{"SPURS_IDLE_MAX", r.idle_max}};
        spurs_instance* inst = init(1);
        const uint32_t wid = add(1, 1);
        uint32_t dispatched = 0;
        for (uint32_t t = 0; t < r.ticks; ++t) {
            dispatched += look(inst, true);
            run_all(inst);
        }
        EXPECT_EQ(dispatched, r.dispatches);
        EXPECT_EQ(inst->backoff[wid], r.exponent);
        // A wake-up clears the back-off, so the workload does not sit out the rest of its gap.
        EXPECT_EQ(cellSpursWakeUp(k_wl_spurs, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(inst->backoff[wid], 0);
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            ASSERT_EQ(cellSpursRemoveWorkload(k_wl_spurs, wid, 0, 0, 0, 0, 0, 0), 0u);
            ASSERT_EQ(cellSpursFinalize(k_wl_spurs, 0, 0, 0, 0, 0, 0, 0), 0u);
        });
    }
}

TEST_F(SpursKernel, AnUnknownModuleIsReportedAndDumpedOnceAndNeverRuns)
{
    TempDir dir;
    EnvGuard env{{"SPU_DUMP_MISS", dir.path().c_str()}};
    spurs_instance* inst = init(2);
    // One changed byte gives the image another fingerprint, so the lookup finds no registered
    // translation.
    vm_base[k_wl_pm + 3] ^= 0xFF;   // no longer the registered image
    const uint32_t wid = add(1, 2);
    ASSERT_EQ(ready_store(wid, 5), 0u);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                for (int i = 0; i < 3; ++i)
                                    EXPECT_EQ(spurs_kernel_look(inst, true), 0u);
                            }).err;
    // The first and last match being the same proves a single report over three looks. Two missing
    // matches would also compare equal, so the next check is needed to prove the report is there.
    EXPECT_EQ(err.find("PM NOT LIFTED (fp=0x"), err.rfind("PM NOT LIFTED")) << err;
    EXPECT_NE(err.find("size=256) -- workload will not run"), std::string::npos) << err;
    EXPECT_NE(err.find("PM dumped to " + dir.path() + "/spujob_"), std::string::npos) << err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // A refused module must not use up ready counts: all 5 are still there.
    EXPECT_EQ(vm_base[k_wl_spurs + wid], 5);
}

// A module's size is a guest word: one beyond the runner's room, or an image
// that leaves guest memory, is refused before anything reads it.
TEST_F(SpursKernel, AModuleThatCannotFitIsNotLiftedWithoutBeingRead)
{
    struct row {
        uint32_t pm, size;
    };
    // In order: one byte more than the 0x3F600 the runner takes, an empty image, one whose end
    // 0x100000F00 lies past the 32-bit address space, and the largest size a guest word can hold.
    const row rows[] = {{k_wl_pm, 0x3F601}, {k_wl_pm, 0}, {0xFFFFFF00u, 0x1000}, {k_wl_pm, 0xFFFFFFFFu}};
    spurs_instance* inst = init(1);
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        uint32_t rc = 0;
        const uint32_t wid = add(1, 1, nullptr, &rc, k_wl_spurs, r.pm, r.size);
        // Adding the workload succeeds even so; the refusal comes at the first look and is kept as
        // state -1.
        ASSERT_EQ(rc, 0u);
        ASSERT_EQ(ready_store(wid, 1), 0u);
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { EXPECT_EQ(spurs_kernel_look(inst, false), 0u); }).err;
        EXPECT_NE(err.find("no image in guest memory) -- workload will not run"), std::string::npos) << err;
        EXPECT_EQ(spurs_workload_pm(wid)->state, -1);
        log_capture_run(LOG_CAPTURE_ERR, [&] { ASSERT_EQ(cellSpursRemoveWorkload(k_wl_spurs, wid, 0, 0, 0, 0, 0, 0), 0u); });
    }
}

TEST_F(SpursKernel, SpursTwoWidsAboveFifteenRunWithTheirHighNibble)
{
    spurs_instance* inst = init(1, true);
    // Wids are handed out from 0 upward, so seventeen adds are needed to reach wid 16.
    for (uint32_t i = 0; i < 17; ++i)
        ASSERT_EQ(add(1, 1), i);
    ASSERT_EQ(ready_store(16, 2), 0u);
    EXPECT_EQ(look(inst, false), 1u);
    EXPECT_EQ(inst->workers[0].wid, 16u);
    // Wid 16 shares the contention byte of wid 0 and counts in its high nibble, so one worker
    // reads as 0x10. Its ready count has a byte of its own at 0x10, down from 2 to 1.
    EXPECT_EQ(vm_base[k_wl_spurs + 0x20], 0x10);
    EXPECT_EQ(vm_base[k_wl_spurs + 0x10], 1);
    run_all(inst);
    EXPECT_EQ(vm_base[k_wl_spurs + 0x20], 0);
}

TEST_F(SpursKernel, ACommittedFirstLineKicksOnlyItsInstance)
{
    // Without the hooks a committed line would not reach any instance's kick counter.
    spurs_install_hooks();
    spurs_instance* a = init(1);
    spurs_instance* b = init(1, false, k_wl_spurs + 0x1000);
    auto ctx = spu_test_context();
    spu_context_release_guard release(ctx.get());
    // Issues one atomic MFC command as an SPU program would: local store address, effective
    // address, then the command, which starts the transfer and so must be written last. Channel 27
    // then gives the atomic status.
    const auto atomic = [&](uint32_t cmd, uint32_t ea) {
        for (auto [ch, v] : {std::pair{16u, 0x1000u}, {18u, ea}, {21u, cmd}}) {
            const spu_reg reg{{v, 0, 0, 0}};
            spu_wrch(ctx.get(), ch, &reg);
        }
        spu_reg st{};
        spu_rdch(&st, ctx.get(), 27);
        return st.w[0];
    };
    // The line at 0x80 is committed first and must not kick. GETLLAR (0xD0) answers 4 and takes
    // the reservation that PUTLLC (0xB4) needs to succeed with 0.
    for (uint32_t line : {k_wl_spurs + 0x80, k_wl_spurs}) {
        ASSERT_EQ(atomic(0xD0, line), 4u);
        ASSERT_EQ(atomic(0xB4, line), 0u);
    }
    // Two commits but one kick: only the instance's first 128 bytes count, and the instance 0x1000
    // further on is left alone.
    EXPECT_EQ(a->kick.load(), 1u);
    EXPECT_EQ(b->kick.load(), 0u);
}

} // namespace
