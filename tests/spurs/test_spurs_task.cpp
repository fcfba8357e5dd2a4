// Task bookkeeping: the exit step's exit codes, bits and scan, the running
// set, and what a start that did not happen leaves behind.
#include "tests/spurs/test_spurs_task_fixture.h"

#include <string>

namespace {

using namespace spurs_task_test;

// Checks what the runtime records as tasks start, fail to start and exit. Three kinds of state
// have to agree: the enabled, ready and pending bits in guest memory, the running set that keeps a
// task from being started twice, and the exit slots of a taskset2. Tests plant tasks straight into
// guest memory, run a scan or an exit step, and compare these with the starts the fixture's seam
// recorded. Started tasks run on their own, so wait_tasks_ended comes before the list of starts is
// read. The last test swaps the seam's dispatcher for the runtime's own and relies on the join
// alone for that order.
class SpursTaskBook : public SpursTaskTest {};

TEST_F(SpursTaskBook, TheExitOfTask5OfATaskset2RecordsItsExitCodeSlot)
{
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset2(ts), 0u);
    // create_task returns the new id, so the ids run from 0 to 5. With ELF address 0 a task is
    // created and marked running, but no program starts.
    for (uint32_t i = 0; i < 6; ++i)
        ASSERT_EQ(create_task(ts, 0), i);
    const uint32_t slot = ts + TS2_EXIT_SLOTS + 16 * 5;
    // A fill other than zero shows that the clearing really writes the 16 bytes, since fresh
    // memory could already read as zero.
    std::memset(vm_base + slot, 0x33, 16);
    // A new task's slot is cleared when it is created.
    quiet([&] {
        spu_taskset2_set_exit(ts, 5, 0, 0);
        return 0;
    });
    EXPECT_EQ(std::vector<uint8_t>(vm_base + slot, vm_base + slot + 16), std::vector<uint8_t>(16, 0));
    quiet([&] {
        spu_taskset_task_exited(ts, 5);
        return 0;
    });
    std::vector<uint8_t> want(16, 0);
    want[15] = 2;
    EXPECT_EQ(std::vector<uint8_t>(vm_base + slot, vm_base + slot + 16), want);
    EXPECT_FALSE(bit(ts, TS_ENABLED, 5));
    EXPECT_FALSE(bit(ts, TS_READY, 5));
    EXPECT_TRUE(bit(ts, TS_ENABLED, 4));
    EXPECT_EQ(vm_base[ts + TS2_EXIT_SLOTS + 16 * 4 + 15], 0) << "only the exited task's slot";
    // A plain taskset has no slots.
    const uint32_t plain = taskset_at(1);
    ASSERT_EQ(create_taskset(plain), 0u);
    ASSERT_EQ(create_task(plain, 0), 0u);
    quiet([&] {
        spu_taskset_task_exited(plain, 0);
        return 0;
    });
    // This reads where a taskset2 would keep task 0's slot; a 2 here would mean the exit step
    // wrote to a taskset without slots.
    EXPECT_EQ(vm_base[plain + TS2_EXIT_SLOTS + 15], 0);
}

TEST_F(SpursTaskBook, TheScanStartsStartableTasksInIdOrder)
{
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset(ts), 0u);
    struct row {
        uint32_t task;
        uint32_t elf;
        bool ready, pending;
        bool starts;
        const char* what;
    };
    // The rows are not in id order, so a start order of 7, 12, 40, 100 comes from the scan and not
    // from the planting. Without its low four bits 0x0000000C becomes 0, no ELF at all, while
    // k_elf | 0x8 becomes k_elf again.
    const std::vector<row> rows = {
        {40, k_elf, true, false, true, "ready"},
        {7, k_elf, false, true, true, "pending but not ready"},
        {9, k_elf, false, false, false, "neither ready nor pending"},
        {11, 0x0000000C, true, false, false, "an ELF address of only low bits"},
        {12, k_elf | 0x8, true, false, true, "the low four bits of the ELF address are ignored"},
        {13, k_other_elf, true, false, false, "an ELF no unit is registered for: a miss"},
        {14, k_args, true, false, false, "not an SPU ELF"},
        {100, k_elf, true, true, true, "ready and pending"},
    };
    for (const row& r : rows)
        plant_task(ts, r.task, r.elf, r.ready, r.pending);
    // Enabled, ready, but running already.
    plant_task(ts, 20, k_elf, true, false);
    // Its bits alone would make task 20 startable; only this mark, made before the scan, holds it
    // back.
    spu_taskset_mark(ts, 20);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { spu_taskset_start_pending(ts); }).err;
    wait_tasks_ended();
    std::vector<uint32_t> started;
    for (const seam_start& s : starts())
        started.push_back(s.task);
    EXPECT_EQ(started, (std::vector<uint32_t>{7, 12, 40, 100}));
    EXPECT_FALSE(bit(ts, TS_PENDING, 7)) << "a started task's pending bit is taken";
    EXPECT_FALSE(bit(ts, TS_READY, 7)) << "and ready is left as it was";
    EXPECT_TRUE(spu_taskset_is_marked(ts, 13)) << "a miss stays in the running set";
    // 4294967295 is 0xFFFFFFFF, logged in place of a task id because no exit led to this scan.
    EXPECT_NE(err.find("[taskset] start task 7 of taskset 0x00200000 elf=0x00600000 (after task 4294967295 exited)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("elf=0x00600000 (after task 4294967295 exited)"), std::string::npos);
}

TEST_F(SpursTaskBook, MarksOfTask128AndTaskset0ChangeNothing)
{
    const uint32_t ts = taskset_at(0);
    // Task ids run from 0 to 127, so 128 is the first one out of range.
    spu_taskset_mark(ts, 128);
    spu_taskset_mark(0, 3);
    EXPECT_FALSE(spu_taskset_is_marked(ts, 128));
    EXPECT_FALSE(spu_taskset_is_marked(0, 3));
    // Neither claimed a running set: 32 other tasksets still get one each.
    for (uint32_t i = 1; i <= SPURS_TASK_RUN_SETS; ++i)
        spu_taskset_mark(taskset_at(i), 1);
    // Checked in a second loop, after the last mark, so that a taskset losing its set to a later
    // one would show.
    for (uint32_t i = 1; i <= SPURS_TASK_RUN_SETS; ++i)
        EXPECT_TRUE(spu_taskset_is_marked(taskset_at(i), 1)) << i;
}

TEST_F(SpursTaskBook, ANinthTasksetsReadyTasksStartAfterAnExit)
{
    std::string err;
    for (uint32_t i = 0; i < 9; ++i) {
        ASSERT_EQ(create_taskset(taskset_at(i)), 0u);
        ASSERT_EQ(create_task(taskset_at(i), 0), 0u);   // marks it running
    }
    const uint32_t ninth = taskset_at(8);
    plant_task(ninth, 1, k_elf, true, false);
    // Task 0 was only marked by its creation, so its exit is called by hand; the scan in that step
    // then finds task 1 of the same taskset.
    err = log_capture_run(LOG_CAPTURE_ERR, [&] { spu_taskset_task_exited(ninth, 0); }).err;
    wait_tasks_ended();
    ASSERT_EQ(starts().size(), 1u) << err;
    EXPECT_EQ(starts()[0].taskset, ninth);
    EXPECT_EQ(starts()[0].task, 1u);
}

TEST_F(SpursTaskBook, ATaskWhoseThreadCouldNotBeMadeIsRetriedByTheNextScan)
{
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset(ts), 0u);
    g_seam.fail_next.store(1);
    // Creation still succeeds and returns id 0; the failed thread shows only in the missing start
    // and the missing mark.
    ASSERT_EQ(create_task(ts), 0u);
    EXPECT_TRUE(starts().empty());
    EXPECT_FALSE(spu_taskset_is_marked(ts, 0)) << "a task that did not start is not running";
    EXPECT_EQ(join(ts, 0), 0u) << "and its join answers at once";
    quiet([&] {
        // The failed start left the task enabled and startable, and the single failure is used up,
        // so a plain scan is enough.
        spu_taskset_start_pending(ts);
        return 0;
    });
    wait_tasks_ended();
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(starts()[0].task, 0u);
    EXPECT_FALSE(bit(ts, TS_ENABLED, 0)) << "it ran and exited";

    // The same inside an exit step; a miss keeps its place in the running set.
    g_seam.fail_next.store(1);
    // Scans go in id order, so task 5 meets the planned failure before task 6 is looked at.
    plant_task(ts, 5, k_elf, true, false);
    plant_task(ts, 6, k_other_elf, true, false);
    quiet([&] {
        spu_taskset_start_pending(ts);
        return 0;
    });
    EXPECT_FALSE(spu_taskset_is_marked(ts, 5));
    EXPECT_TRUE(spu_taskset_is_marked(ts, 6));
    quiet([&] {
        spu_taskset_start_pending(ts);
        return 0;
    });
    wait_tasks_ended();
    // The list still holds task 0's start from above, so the new one is at index 1. Task 6 stays
    // marked and is not tried again.
    ASSERT_EQ(starts().size(), 2u);
    EXPECT_EQ(starts()[1].task, 5u);
}

TEST_F(SpursTaskBook, ATaskStartedByTheScanGetsItsContext)
{
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset(ts), 0u);
    plant_task(ts, 2, k_elf, true, false);
    poke_be64(ts + TS_TASK_INFO + TS_TASK_INFO_SIZE * 2 + 24, 0x00650040);
    quiet([&] {
        // With SPURS_TASK_SCAN_ONLY in place of an id, the exit step still scans and starts task
        // 2.
        spu_taskset_task_exited(ts, SPURS_TASK_SCAN_ONLY);
        return 0;
    });
    wait_tasks_ended();
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(starts()[0].context, 0x00650040u);
}

} // namespace

namespace {

using namespace spurs_task_test;

// The whole road on the SPU runtime's own dispatcher: the task waits for its
// signal through the taskset call, the title signals and joins it, and the
// join returns after the exit step recorded the exit.
TEST_F(SpursTaskBook, OnTheDispatchersThreadATaskWaitsForItsSignalAndTheJoinForItsExit)
{
    // Has to come before create_task, which already starts the task through whichever dispatcher
    // is set.
    spurs_task_dispatch_for_tests(nullptr);
    g_seam.role.store([](spu_context* ctx, uint32_t, uint32_t task) {
        ctx->gpr[3].w[0] = 2;
        spu_spurs_taskset_syscall(ctx);
        const uint32_t arg = spu_test_be32(ctx, 0x2780);
        const uint32_t out = k_args + 0x100 + 4 * task;
        // Guest memory is big-endian, so the doubled value is stored byte by byte from the top: 2
        // * 0x2100 = 0x4200 becomes 00 00 42 00.
        vm_base[out] = static_cast<uint8_t>((2 * arg) >> 24);
        vm_base[out + 1] = static_cast<uint8_t>((2 * arg) >> 16);
        vm_base[out + 2] = static_cast<uint8_t>((2 * arg) >> 8);
        vm_base[out + 3] = static_cast<uint8_t>(2 * arg);
    });
    const uint32_t ts = taskset_at(0);
    ASSERT_EQ(create_taskset2(ts), 0u);
    poke_be32(k_args, 0x2100);
    ASSERT_EQ(create_task(ts, k_elf, 0, k_args), 0u);
    const uint64_t start = host_clock_ms();
    while ((spu_taskset_parked_now() == 0 || !spu_taskset_is_marked(ts, 0)) && host_clock_ms() - start < 20000)
        host_sleep_ms(1);
    ASSERT_EQ(spu_taskset_parked_now(), 1u) << "the task waits for its signal";
    // Still zero while the task is parked, so the value found after the join must have been
    // written after the signal.
    EXPECT_EQ(peek_be32(k_args + 0x100), 0u);
    EXPECT_EQ(quiet([&] { return cellSpursSendSignal(ts, 0, 0, 0, 0, 0, 0, 0); }), 0u);
    EXPECT_EQ(join(ts, 0), 0u);
    EXPECT_EQ(peek_be32(k_args + 0x100), 0x4200u) << "the join returned after the task's work";
    EXPECT_EQ(vm_base[ts + TS2_EXIT_SLOTS + 15], 2) << "and after its exit step";
    EXPECT_FALSE(spu_taskset_is_marked(ts, 0));
    // The join answers for the task and not for its host thread, so finished threads are reaped
    // before the fixture is torn down.
    host_thread_reap_closed(10000000);
}

} // namespace
