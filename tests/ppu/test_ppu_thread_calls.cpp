// The small PPU-thread calls and what other parts learn from the table:
// priorities (guest, host and the priority start wait), names, stack
// information, join state, the primary thread's registration, the profiling
// stamps and the blocked flag.
#include "tests/ppu/ppu_thread_fixture.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_thread.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/diag/ps3_frame_trace.h"
#include "runtime/ppu/ppu_observe_probe.h"
#include "tests/kit/log_capture.h"

#include <atomic>
#include <string>

namespace {

using namespace ppu_thread_test;

// Guest code addresses of the entries below, registered anew by SetUp for each test. Some of the
// numbers also appear in other tests with different functions behind them, so they hold just for
// the fixture that registered them.
constexpr uint32_t kCodeWait = 0x00010200;
constexpr uint32_t kCodeBlock = 0x00010300;
constexpr uint32_t kCodeSpin = 0x00010400;
constexpr uint32_t kCodeName = 0x00010500;

// Ends the loop of the spinning threads. It is atomic because the test sets it on one host thread
// while the spinners read it on others.
std::atomic<int> s_spin_go{0};
std::atomic<int> s_blocked_at_create{0};
// Written by the thread under test and read after its join, so it needs no lock.
char s_host_name[64];

void entry_wait(ppu_context* ctx)
{
    host_event_wait(&g_release[ctx->gpr[3] % 64], -1);
}

// Reports a block, as a blocking call does, then waits.
void entry_block(ppu_context* ctx)
{
    // Sets the thread's blocked flag before the wait. A creator held by the priority start wait
    // looks for this flag, and entry_wait, which does not set it, would not let that creator go.
    ppu_thread_note_block(ctx->tid);
    host_event_wait(&g_release[ctx->gpr[3] % 64], -1);
}

// Busy until released (never blocks).
void entry_spin(ppu_context*)
{
    // Uses CPU time without ever noting a block, which the start wait test and the CPU time test
    // both rely on.
    while (!s_spin_go.load())
        ;
}

void entry_name(ppu_context*)
{
    // Asks from inside the new thread, so the result is the name the host thread carries while
    // guest code runs.
    host_thread_name_of(host_thread_current_id(), s_host_name, sizeof s_host_name);
}

class PpuThreadCalls : public PpuThreadTest {
protected:
    void SetUp() override
    {
        PpuThreadTest::SetUp();
        ppu_register_function(kCodeWait, entry_wait);
        ppu_register_function(kCodeBlock, entry_block);
        ppu_register_function(kCodeSpin, entry_spin);
        ppu_register_function(kCodeName, entry_name);
        // Has to be cleared again because the last tear-down left it set. Otherwise a new spinner
        // would end at once.
        s_spin_go = 0;
        s_host_name[0] = '\0';
    }
    void TearDown() override
    {
        // Nothing but this flag ends a spinning thread, so it is set before the base class tears
        // down. This also covers a test that failed before it released its spinners.
        s_spin_go = 1;
        PpuThreadTest::TearDown();
    }

    // sys_ppu_thread_get_priority into kOutArea (preset to a marker).
    int64_t get_priority(uint64_t tid, uint32_t* priority, uint64_t caller = 1)
    {
        // The marker shows whether the call wrote its output: 0xEEEEEEEE afterwards means that the
        // word was left alone.
        poke_be32(kOutArea, 0xEEEEEEEE);
        const int64_t rc = call(sys_ppu_thread_get_priority, caller, {tid, kOutArea});
        *priority = peek_be32(kOutArea);
        return rc;
    }
};

TEST_F(PpuThreadCalls, PrioritiesOfThreadsInAndOutsideTheTable)
{
    uint64_t tid = 0, ended = 0;
    ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 0, .priority = 1500}, &tid), 0);
    ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 1}, &ended), 0);
    // Running this thread to its end gives the test a record that was used and then freed, which
    // is answered differently from one never used.
    host_event_set(&g_release[1]);
    ASSERT_EQ(join(ended), 0);

    uint32_t p = 0;
    EXPECT_EQ(get_priority(tid, &p), 0);
    EXPECT_EQ(p, 1500u);
    EXPECT_EQ(call(sys_ppu_thread_set_priority, 1, {tid, 300}), 0);
    EXPECT_EQ(get_priority(tid, &p), 0);
    EXPECT_EQ(p, 300u);
    EXPECT_EQ(get_priority(1, &p), 0);
    EXPECT_EQ(p, PPU_THREAD_MAIN_PRIORITY);

    const struct {
        uint64_t tid;
        int64_t rc;
        uint32_t stored;
    } others[] = {
        {0x7FFF0000 | 0x1234, 0, 1000},            // a host thread that calls guest code
        {40, 0, 1000},                             // never used
        {0, 0, 1000},
        {ended, lv2_error(LV2_ESRCH), 0xEEEEEEEE}, // used and ended
    };
    // A get answers the default 1000 for ids that never named a thread here, but fails for a
    // thread that ended and then writes nothing.
    for (const auto& o : others) {
        EXPECT_EQ(get_priority(o.tid, &p), o.rc) << o.tid;
        EXPECT_EQ(p, o.stored) << o.tid;
    }
    EXPECT_EQ(call(sys_ppu_thread_get_priority, 1, {tid, 0}), 0) << "no out-pointer";
    EXPECT_EQ(call(sys_ppu_thread_set_priority, 1, {ended, 5}), lv2_error(LV2_ESRCH));
    // A set is stricter than a get: it has no default to fall back on and refuses an id beyond the
    // table.
    EXPECT_EQ(call(sys_ppu_thread_set_priority, 1, {65, 5}), lv2_error(LV2_ESRCH));
}

// Lower numbers are more urgent. The rows sit on both sides of the limit: 255 still raises the
// host thread, 256 no longer does.
TEST_F(PpuThreadCalls, UrgentGuestPrioritiesRaiseTheHostThread)
{
    const struct {
        int32_t guest;
        host_thread_priority host;
    } cases[] = {
        {0, host_thread_priority::above_normal},
        {255, host_thread_priority::above_normal},
        {256, host_thread_priority::normal},
        {1000, host_thread_priority::normal},
    };
    uint64_t i = 0;
    for (const auto& c : cases) {
        uint64_t tid = 0;
        ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = i, .priority = c.guest}, &tid), 0);
        // The thread still waits on its event, so its host handle is valid while it is asked.
        EXPECT_EQ(host_thread_get_priority(g_ppu_threads[tid - 1].host), c.host) << c.guest;
        // Later guest priority changes leave the host priority alone.
        EXPECT_EQ(call(sys_ppu_thread_set_priority, 1, {tid, 100}), 0);
        EXPECT_EQ(host_thread_get_priority(g_ppu_threads[tid - 1].host), c.host) << c.guest;
        // The event index equals the argument this thread was given. It is counted up here, after
        // its last use in the round.
        host_event_set(&g_release[i++]);
        EXPECT_EQ(join(tid), 0);
    }
}

TEST_F(PpuThreadCalls, PriorityStartWaitLetsAMoreUrgentThreadBlockFirst)
{
    with_env({{"PS3_PRIO_START", "1"}});
    // More urgent than the primary thread (1001): the creator returns once it blocked.
    uint64_t tid = 0;
    ASSERT_EQ(create({.opd = opd(0, kCodeBlock), .arg = 0, .priority = 500}, &tid), 0);
    // Read right after the create, without polling: the creator came back because the flag was
    // already set.
    EXPECT_EQ(g_ppu_threads[tid - 1].blocked.load(), 1);

    // More urgent but never blocking: the creator waits 200 ms and says so.
    uint64_t spinner = 0;
    // The spinner never notes a block, so the create can return just through its time limit. The
    // measured time shows that it did wait, and the log line that it gave up.
    const uint64_t start = host_clock_ms();
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        ASSERT_EQ(create({.opd = opd(1, kCodeSpin), .priority = 600, .name = name(0, "spinner")}, &spinner), 0);
    });
    EXPECT_GE(host_clock_ms() - start, 200u);
    EXPECT_NE(log.err.find("[SYS] PS3_PRIO_START: tid=3 \"spinner\" (prio 600) did not block within 200 ms; its "
                           "creator goes on\n"),
              std::string::npos)
        << log.err;

    // Less urgent, or created by a thread outside the table (priority 1000): no wait.
    for (auto [prio, caller] : {std::pair{2000, uint64_t(1)}, std::pair{1000, kOutsideTid}}) {
        // Priority 2000 is less urgent than the primary thread's 1001. Priority 1000 would be more
        // urgent than 1001, but its creator outside the table counts as 1000 itself, and an equal
        // priority does not wait.
        uint64_t other = 0;
        log = log_capture_run(LOG_CAPTURE_ERR, [&] {
            ASSERT_EQ(create({.opd = opd(1, kCodeSpin), .priority = prio, .caller = caller}, &other), 0);
        });
        EXPECT_EQ(log.err.find("PS3_PRIO_START"), std::string::npos) << prio;
    }
    // Lets the three spinners end. The event does the same for the first thread.
    s_spin_go = 1;
    host_event_set(&g_release[0]);
}

TEST_F(PpuThreadCalls, NamesOfThreadsAndHostThreads)
{
    // 70 characters are more than a record keeps: the first 63 stay and the rest is cut off.
    const std::string long_name(70, 'n');
    const struct {
        const char* given;
        std::string kept;
    } cases[] = {
        {"worker", "worker"},
        {long_name.c_str(), std::string(63, 'n')},
        {"", ""},
    };
    uint32_t i = 0;
    for (const auto& c : cases) {
        uint64_t tid = 0;
        ASSERT_EQ(create({.opd = opd(0, kCodeName), .name = name(i++, c.given)}, &tid), 0);
        // The thread may already have finished, but a joinable record keeps its name until the
        // join.
        EXPECT_STREQ(g_ppu_threads[tid - 1].name, c.kept.c_str());
        ASSERT_EQ(join(tid), 0);
        // The host name is the guest name with "ppu " in front, cut again to the host's own limit.
        // A long guest name can therefore lose more characters here than in the record.
        EXPECT_EQ(std::string(s_host_name), ("ppu " + c.kept).substr(0, HOST_THREAD_NAME_MAX));
    }

    uint64_t tid = 0;
    ASSERT_EQ(create({.opd = opd(1, kCodeWait), .arg = 0, .name = name(0, "before")}, &tid), 0);
    EXPECT_EQ(call(sys_ppu_thread_rename, 1, {tid, name(1, "after")}), 0);
    EXPECT_STREQ(g_ppu_threads[tid - 1].name, "after");
    // A null name pointer counts as success and keeps the old name, whereas an unused thread id is
    // an error.
    EXPECT_EQ(call(sys_ppu_thread_rename, 1, {tid, 0}), 0) << "no name: unchanged";
    EXPECT_STREQ(g_ppu_threads[tid - 1].name, "after");
    EXPECT_EQ(call(sys_ppu_thread_rename, 1, {40, name(1, "x")}), lv2_error(LV2_ESRCH));
    host_event_set(&g_release[0]);
    EXPECT_EQ(join(tid), 0);
}

TEST_F(PpuThreadCalls, ThreadNameFormatsAndCutsTo63Characters)
{
    char seen[80];
    // Names the host thread that calls it, here the one running the test, so the result can be
    // read back at once.
    ps3_thread_name("lv2 %s %d", "timer", 7);
    ASSERT_TRUE(host_thread_name_of(host_thread_current_id(), seen, sizeof seen));
    EXPECT_STREQ(seen, "lv2 timer 7");
    // 100 characters are cut to 63, the same limit as for names in the thread table.
    ps3_thread_name("%s", std::string(100, 'x').c_str());
    ASSERT_TRUE(host_thread_name_of(host_thread_current_id(), seen, sizeof seen));
    EXPECT_EQ(std::string(seen), std::string(63, 'x'));
    // The test's host thread lives on after this test, so the long name must not stay with it.
    host_thread_set_name(nullptr);
}

TEST_F(PpuThreadCalls, FrameTraceLearnsThreadNamesWhileItRecords)
{
    const std::string trace = log_capture_temp_path("ppu_thread_ft");
    // The trace is switched on in a child process, so its global state does not reach the other
    // tests. The exit codes 1, 2 and 3 stand for a missing name after registration, creation and
    // renaming.
    log_capture_child child = log_capture_run_child([&] {
        EnvGuard env{{"PS3_FTRACE", ("1000:1:" + trace).c_str()}};
        // The trace decides its switch again (and attaches anew), and the
        // primary thread registers again while it records; the rest of the
        // fixture's set-up stays.
        ps3_ft_reset_for_tests();
        ppu_observe_detach_for_tests();
        // Registering again while the trace records is the point here: a primary thread registered
        // before the trace was on would not have left its name in it.
        ppu_thread_reset_for_tests();
        ppu_thread_register_main();
        if (std::string(g_ps3_ft.names[1]) != "main")
            return 1;
        uint64_t tid = 0;
        // The name is looked up as soon as the create returns, so it has to be recorded by the
        // create and not later by the new thread.
        if (create({.opd = opd(0, kCodeWait), .arg = 0, .name = name(0, "traced")}, &tid) != 0 ||
            std::string(g_ps3_ft.names[tid]) != "traced")
            return 2;
        call(sys_ppu_thread_rename, 1, {tid, name(1, "renamed")});
        if (std::string(g_ps3_ft.names[tid]) != "renamed")
            return 3;
        host_event_set(&g_release[0]);
        join(tid);
        ps3_ft_reset_for_tests();   // frees the spans before the child exits
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 0) << child.text.err;
    // Names are stored in the trace only while it records. This process never switched it on, so
    // the entry for thread 1 must be empty.
    EXPECT_TRUE(std::string(g_ps3_ft.names[1]).empty()) << "the trace is off here";
}

TEST_F(PpuThreadCalls, PrimaryThreadRegistration)
{
    // 3071 is the highest priority accepted. 3072 is out of range and gives the default 1001,
    // while 0 is a valid priority and is kept.
    const struct {
        uint32_t asked;
        int32_t kept;
    } cases[] = {{1500, 1500}, {3071, 3071}, {3072, 1001}, {0, 0}};
    for (const auto& c : cases) {
        ppu_thread_reset_for_tests();   // each case registers into an empty table
        EXPECT_EQ(ppu_thread_register_main_priority(c.asked), 1u);
        EXPECT_EQ(g_ppu_threads[0].priority, c.kept) << c.asked;
    }
    const ppu_thread_record& main = g_ppu_threads[0];
    EXPECT_EQ(main.state.load(), PPU_THREAD_RUNNING);
    EXPECT_STREQ(main.name, "main");
    EXPECT_EQ(main.ctx.tid, 1u);
    // The primary thread runs on a host thread that the table did not create, so its record has no
    // host handle.
    EXPECT_EQ(main.host, nullptr);
    char host_name[64];
    ASSERT_TRUE(host_thread_name_of(host_thread_current_id(), host_name, sizeof host_name));
    EXPECT_STREQ(host_name, "ppu main");
    host_thread_set_name(nullptr);

    ppu_thread_set_main_stack(0x0FE00000, 0x100000);
    EXPECT_EQ(main.stack_addr, 0x0FE00000u);
    EXPECT_EQ(main.stack_size, 0x100000u);
    // Once taken, a second registration changes nothing but the priority rule.
    ppu_thread_register_main();
    // Registering again must not wipe the record, or the stack set above would be lost.
    EXPECT_EQ(main.stack_size, 0x100000u);

    uint64_t tid = 0;
    ppu_thread_reset_for_tests();   // the table only: the entry descriptors stay in guest memory
    // The creator is given as a thread outside the table because no primary thread is registered
    // at this point.
    ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 0, .caller = kOutsideTid}, &tid), 0);
    EXPECT_EQ(tid, 1u) << "without a primary thread record 0 is an ordinary record";
    ppu_thread_register_main();
    EXPECT_STRNE(g_ppu_threads[0].name, "main") << "record 0 was not free";
    host_event_set(&g_release[0]);
    // The caller has to be named here as well. The default caller is thread 1, which is now the
    // target, and that would be refused as a thread joining itself.
    EXPECT_EQ(join(tid, nullptr, kOutsideTid), 0);
}

TEST_F(PpuThreadCalls, StackInformationAndJoinStateOfTheCaller)
{
    // These globals are shared with other tests, so they are saved here and restored once the
    // stack checks are done.
    const uint32_t saved_addr = g_ppu_main_stack_addr, saved_size = g_ppu_main_stack_size;
    // Clears both words before the call, so an answer from an earlier call cannot pass for a new
    // one.
    auto stack_info = [&](uint64_t caller) {
        poke_be32(kOutArea, 0);
        poke_be32(kOutArea + 4, 0);
        EXPECT_EQ(call(sys_ppu_thread_get_stack_information, caller, {kOutArea}), 0);
        return std::pair{peek_be32(kOutArea), peek_be32(kOutArea + 4)};
    };
    // The answer comes from the first source that knows a stack: the caller's record, then these
    // globals, then a fixed 1 MiB at 0xD0000000. The checks below add one source at a time.
    g_ppu_main_stack_addr = 0;
    g_ppu_main_stack_size = 0;
    EXPECT_EQ(stack_info(kOutsideTid), std::pair(0xD0000000u, 0x100000u)) << "nothing known";
    EXPECT_EQ(stack_info(1), std::pair(0xD0000000u, 0x100000u)) << "primary thread without a recorded stack";
    g_ppu_main_stack_addr = 0x0FE00000;
    g_ppu_main_stack_size = 0x100000;
    EXPECT_EQ(stack_info(kOutsideTid), std::pair(0x0FE00000u, 0x100000u));
    ppu_thread_set_main_stack(0x0FD00000, 0x80000);
    // The range stored for thread 1 wins over the one set in the globals just before.
    EXPECT_EQ(stack_info(1), std::pair(0x0FD00000u, 0x80000u));

    with_env({{"PPU_STACKINFO_LOG", "1"}});
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] { stack_info(1); });
    EXPECT_EQ(log.err, "[ppu_thread] get_stack_information tid=1 -> 0x0FD00000+0x80000\n");
    g_ppu_main_stack_addr = saved_addr;
    g_ppu_main_stack_size = saved_size;

    // The marker proves that the 0 read afterwards was written by the call and was not there
    // before.
    poke_be32(kOutArea, 0xEEEEEEEE);
    EXPECT_EQ(call(sys_ppu_thread_get_join_state, kOutsideTid, {kOutArea}), 0);
    EXPECT_EQ(peek_be32(kOutArea), 0u) << "outside the table";
    poke_be32(kOutArea, 0xEEEEEEEE);
    EXPECT_EQ(call(sys_ppu_thread_get_join_state, 1, {kOutArea}), 0);
    EXPECT_EQ(peek_be32(kOutArea), 0u) << "the primary thread is not joinable";
}

TEST_F(PpuThreadCalls, ProfilingStampsSnapshotsAndCpuTime)
{
    uint64_t tid = 0;
    // The spinner stays alive and busy until released, so its record can be sampled and its CPU
    // time grows.
    ASSERT_EQ(create({.opd = opd(0, kCodeSpin), .name = name(0, "busy")}, &tid), 0);
    ppu_thread_record& r = g_ppu_threads[tid - 1];

    uint64_t snap_tid = 0;
    uint32_t pc = 0;
    char snap_name[PPU_THREAD_NAME_CHARS];
    // Snapshots take a record index starting at 0, while the other profiling calls take a thread
    // id. Hence tid - 1 here.
    ASSERT_EQ(ppu_prof_snapshot(uint32_t(tid - 1), &snap_tid, &pc, snap_name), 1);
    EXPECT_EQ(snap_tid, tid);
    // cia was set to the descriptor's address at creation, so this fallback is not the address of
    // the code itself.
    EXPECT_EQ(pc, opd(0, kCodeSpin)) << "no stamp yet: the context's cia";
    EXPECT_STREQ(snap_name, "busy");

    ppu_prof_stamp(&r.ctx, 0x00012340);
    EXPECT_EQ(ppu_thread_prof_pc(tid), 0x00012340u);
    ASSERT_EQ(ppu_prof_snapshot(uint32_t(tid - 1), &snap_tid, &pc, snap_name), 1);
    EXPECT_EQ(pc, 0x00012340u);

    // Contexts outside the table stamp the primary thread's slot.
    ppu_context outside = PpuContextBuilder().thread(1).build();
    ppu_prof_stamp(&outside, 0x00015550);
    // The stamped context carries thread id 1 but is not the context inside record 1. While the
    // primary thread is registered, the stamp must not be taken for its position.
    EXPECT_EQ(ppu_thread_prof_pc(1), 0u) << "thread 1 is not reported";
    EXPECT_EQ(ppu_prof_snapshot(40, &snap_tid, &pc, snap_name), 0) << "free record";
    // 64 is one past the last record index and must be refused like a free record.
    EXPECT_EQ(ppu_prof_snapshot(64, &snap_tid, &pc, snap_name), 0);

    uint64_t cpu = 0;
    // CPU time may still read 0 right after the start, so the loop asks again for up to about 2 s.
    for (int i = 0; i < 2000 && cpu == 0; ++i, host_sleep_ms(1))
        cpu = ppu_thread_cpu_us(tid);
    EXPECT_GT(cpu, 0u) << "a spinning thread uses CPU time";
    EXPECT_EQ(ppu_thread_cpu_us(1), 0u);
    EXPECT_EQ(ppu_thread_cpu_us(40), 0u);
    s_spin_go = 1;
    ASSERT_EQ(join(tid), 0);
    EXPECT_EQ(ppu_thread_prof_pc(tid), 0u) << "free again";

    // Emptying the table while no thread runs makes record 0 free. Index 0 then reports the stamp
    // from outside the table, under id 1 and the name "main".
    ppu_thread_reset_for_tests();   // record 0 free: it answers as the primary thread
    ppu_prof_stamp(&outside, 0x00015550);
    ASSERT_EQ(ppu_prof_snapshot(0, &snap_tid, &pc, snap_name), 1);
    EXPECT_EQ(snap_tid, 1u);
    EXPECT_EQ(pc, 0x00015550u);
    EXPECT_STREQ(snap_name, "main");
    // That stamp is not part of the thread table, so resetting the table alone does not remove it.
    // Without it a free record 0 has nothing to report.
    host_state_reset_floor(host_floor::ppu);   // the stamp outside the table goes with the core's state
    EXPECT_EQ(ppu_prof_snapshot(0, &snap_tid, &pc, snap_name), 0) << "no stamp outside the table yet";
}

// The dispatchers stamp host return addresses; a reader gets the guest
// function they lie in, as an eager stamp of that function would have given.
TEST_F(PpuThreadCalls, HostStampsReadAsTheGuestFunctionTheyLieIn)
{
    uint64_t tid = 0;
    ASSERT_EQ(create({.opd = opd(0, kCodeSpin), .name = name(0, "busy")}, &tid), 0);
    ppu_thread_record& r = g_ppu_threads[tid - 1];
    // The program's base address stands in for the start of a translated function. It is only
    // looked up and never called.
    const uintptr_t start = host_program_base();
    ppu_register_function(0x00012340, reinterpret_cast<ppu_recomp_fn>(start));
    ppu_context outside = PpuContextBuilder().thread(1).build();
    uint64_t snap_tid = 0;
    uint32_t pc = 0;
    char snap_name[PPU_THREAD_NAME_CHARS];

    const struct {
        uintptr_t host;
        uint32_t guest;   // 0: no function, the snapshot falls back to the context's cia
    } rows[] = {{start, 0x00012340}, {start + 0x40, 0x00012340}, {start - 1, 0}};
    // An address belongs to the function that starts at or below it: start + 0x40 still reads as
    // 0x00012340, while start - 1 lies below the registered function and finds none.
    for (const auto& row : rows) {
        ppu_prof_stamp_host(&r.ctx, row.host);
        EXPECT_EQ(ppu_thread_prof_pc(tid), row.guest) << std::hex << row.host;
        ASSERT_EQ(ppu_prof_snapshot(uint32_t(tid - 1), &snap_tid, &pc, snap_name), 1);
        // With no function found, the snapshot falls back to the cia, which holds the descriptor's
        // address. ppu_thread_prof_pc has no such fallback and answers 0.
        EXPECT_EQ(pc, row.guest ? row.guest : opd(0, kCodeSpin));
    }
    // A later guest stamp replaces a host stamp, and the other way round.
    ppu_prof_stamp(&r.ctx, 0x00015550);
    EXPECT_EQ(ppu_thread_prof_pc(tid), 0x00015550u);
    // Guest and host stamps share one current position, so the newest wins whichever kind it is.
    ppu_prof_stamp_host(&r.ctx, start + 8);
    EXPECT_EQ(ppu_thread_prof_pc(tid), 0x00012340u);
    s_spin_go = 1;
    ASSERT_EQ(join(tid), 0);

    ppu_thread_reset_for_tests();   // record 0 free: it answers as the primary thread
    // Stamps from a context outside the table are translated in the same way when they are read
    // through record 0.
    ppu_prof_stamp_host(&outside, start + 8);
    ASSERT_EQ(ppu_prof_snapshot(0, &snap_tid, &pc, snap_name), 1);
    EXPECT_EQ(pc, 0x00012340u);
}

TEST_F(PpuThreadCalls, BlockedFlagIsSetOnceAndOnlyForTableIds)
{
    uint64_t tid = 0;
    ASSERT_EQ(create({.opd = opd(0, kCodeWait), .arg = 0}, &tid), 0);
    EXPECT_EQ(g_ppu_threads[tid - 1].blocked.load(), 0);
    ppu_thread_note_block(tid);
    // Noting a block twice leaves the flag at 1: it records that the thread has blocked, not how
    // often.
    ppu_thread_note_block(tid);
    EXPECT_EQ(g_ppu_threads[tid - 1].blocked.load(), 1);
    for (uint64_t t : {0ull, 65ull, 0x7FFF0001ull})
        ppu_thread_note_block(t);   // ignored
    // A join notes its caller as blocked.
    host_event_set(&g_release[0]);
    // Read before the join, so the change to 1 below can be put down to the join itself.
    EXPECT_EQ(g_ppu_threads[0].blocked.load(), 0);
    EXPECT_EQ(join(tid), 0);
    EXPECT_EQ(g_ppu_threads[0].blocked.load(), 1);
}

TEST_F(PpuThreadCalls, YieldAnswersZeroAndSpinWaitLogsItsFirstSix)
{
    with_env({{"PS1_SPINWAIT", "1"}});
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Ten calls are more than the six that are logged, so the test shows both that the log
        // stops and that the later yields still answer 0.
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(call(sys_ppu_thread_yield, 1, {}), 0);
    });
    size_t lines = 0;
    for (char ch : log.err)
        lines += ch == '\n';
    EXPECT_EQ(lines, 6u) << log.err;
}

} // namespace
