// Tasks under load: PPU threads create tasks in several tasksets while tasks
// signal each other and exit, other threads send signals, join and commit to
// the tasksets' first lines. Each start runs once under its own id, every join
// returns after its task's exit, and no signal to a waiting task is lost (a
// lost one leaves its waiter asleep: the watchdog fails the test).
#include "runtime/vm/vm_guest_words.h"
#include "tests/spurs/test_spurs_task_fixture.h"

#include <cstdlib>
#include <random>

namespace {

using namespace spurs_task_test;

// Each taskset has one creator thread, one listener and its own run of creation numbers, so this
// count sizes the per-taskset arrays below.
constexpr uint32_t k_tasksets = 3;
constexpr uint32_t k_pairs = 24;   // waiter and signaller pairs per creator
// Three tasksets with 24 pairs of two tasks give 144 creations. The listeners are not among them
// and leave no run record.
constexpr uint32_t k_creations = k_tasksets * k_pairs * 2;
constexpr uint32_t k_role_wait = 1, k_role_signal = 2, k_role_listen = 3;

// One record for each pair task, written by the task's own thread. The creator reads done right
// after its join, and the test reads the rest once the threads have ended.
struct run_record {
    std::atomic<uint32_t> runs;
    std::atomic<uint32_t> taskset, task;   // where it ran
    std::atomic<uint32_t> done;
};
run_record s_runs[k_creations];
std::atomic<bool> s_stop;
// Set by a creator to let its listener leave its loop. The listener reads it only after a wait
// returns, so one more signal must follow the store.
std::atomic<bool> s_pairs_done[k_tasksets];
std::atomic<uint32_t> s_listened[k_tasksets];
std::atomic<uint32_t> s_late_joins;

// Reads argument word i, big-endian, from the task's entry and not from the creator's buffer,
// which the creator overwrites for the next pair as soon as CreateTask returns.
uint32_t arg_word(uint32_t taskset, uint32_t task, uint32_t i)
{
    const uint8_t* p = vm_base + taskset + TS_TASK_INFO + TS_TASK_INFO_SIZE * task + 4 * i;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Runs on the task's own thread. The syscall with 2 in gpr 3 is where the listener and the waiters
// sleep until a signal comes.
void stress_role(spu_context* ctx, uint32_t taskset, uint32_t task)
{
    const uint32_t role = arg_word(taskset, task, 0), peer = arg_word(taskset, task, 1),
                   creation = arg_word(taskset, task, 2);
    if (role == k_role_listen) {
        // Task 0 of each taskset takes the SendSignal thread's signals until
        // its creator has made all its pairs.
        const uint32_t i = (taskset - k_ts) / k_ts_stride;
        do {
            ctx->gpr[3].w[0] = 2;
            spu_spurs_taskset_syscall(ctx);
            s_listened[i].fetch_add(1);
        } while (!s_pairs_done[i].load());
        return;
    }
    // The creation number comes from guest memory, so it is checked before it indexes s_runs.
    if (creation >= k_creations)
        return;
    run_record& r = s_runs[creation];
    r.taskset.store(taskset);
    r.task.store(task);
    if (role == k_role_wait) {
        ctx->gpr[3].w[0] = 2;
        spu_spurs_taskset_syscall(ctx);
    } else if (role == k_role_signal) {
        // The waiter may not have reached its wait yet. It gets this one signal only, so the wait
        // must also succeed when the signal came first.
        spu_taskset_signal_task(taskset, peer);
    }
    // Counted before done is set, and both before the role returns. The exit is reported after
    // that, so a correct join cannot see done still 0.
    r.runs.fetch_add(1);
    r.done.store(1);
}

struct creator_arg {
    uint32_t index;
    uint32_t created[k_pairs * 2][3];   // creation -> taskset, id
};

void creator(void* p)
{
    creator_arg* a = static_cast<creator_arg*>(p);
    const uint32_t ts = taskset_at(a->index);
    // Each creator has its own 0x100 bytes for ids and arguments. Within them the waiter's words
    // are at 0, the signaller's at 0x40 and the listener's at 0x80.
    const uint32_t id_out = k_id_out + 0x100 * a->index, args = k_args + 0x100 * a->index;
    vm_rt::vm_write32(args + 0x80, k_role_listen);
    // Made first so that it takes id 0. The signaller thread sends to id 0 only, so its signals
    // cannot wake a pair's waiter and hide a lost one.
    EXPECT_EQ(cellSpursCreateTask(ts, id_out, k_elf, 0, 0, 0, args + 0x80, 0), 0u);
    EXPECT_EQ(vm_checked_load32(id_out), 0u);
    // A pair's waiter can end only after its signaller was made, so the
    // signaller never takes the waiter's id before the waiter is joined.
    for (uint32_t k = 0; k < k_pairs; ++k) {
        // Even numbers are waiters and odd ones signallers: creator 1 with k = 2 gets (24 + 2) * 2
        // = 52 and 53.
        const uint32_t c_wait = (a->index * k_pairs + k) * 2, c_sig = c_wait + 1;
        vm_rt::vm_write32(args, k_role_wait);
        vm_rt::vm_write32(args + 4, 0);
        vm_rt::vm_write32(args + 8, c_wait);
        EXPECT_EQ(cellSpursCreateTask(ts, id_out, k_elf, 0, 0, 0, args, 0), 0u);
        const uint32_t w = vm_checked_load32(id_out);
        vm_rt::vm_write32(args + 0x40, k_role_signal);
        // The signaller needs its peer's id, which is known only once the waiter was created.
        vm_rt::vm_write32(args + 0x44, w);
        vm_rt::vm_write32(args + 0x48, c_sig);
        EXPECT_EQ(cellSpursCreateTask(ts, id_out, k_elf, 0, 0, 0, args + 0x40, 0), 0u);
        const uint32_t s = vm_checked_load32(id_out);
        a->created[2 * k][0] = ts;
        a->created[2 * k][1] = w;
        a->created[2 * k + 1][0] = ts;
        a->created[2 * k + 1][1] = s;
        for (uint32_t c : {c_wait, c_sig}) {
            const uint32_t id = c == c_wait ? w : s;
            EXPECT_EQ(cellSpursJoinTask(ts, id, 0, 0, 0, 0, 0, 0), 0u);
            // Read straight after the join returns. A flag still 0 here means that the join did
            // not wait for the task's exit.
            if (!s_runs[c].done.load())
                s_late_joins.fetch_add(1);
        }
    }
    // Must come before the join of task 0, since the listener would otherwise loop on and that
    // join would not return.
    s_pairs_done[a->index].store(true);
    EXPECT_EQ(cellSpursJoinTask(ts, 0, 0, 0, 0, 0, 0, 0), 0u);
}

void signaller(void*)
{
    std::minstd_rand rng(47);
    while (!s_stop.load()) {
        // The answer is ignored, as the listener may not be created yet or may have ended already.
        cellSpursSendSignal(taskset_at(rng() % k_tasksets), 0, 0, 0, 0, 0, 0, 0);
        host_sleep_ns(0);
    }
}

// Reports commits to the tasksets in turn while tasks are being created. A commit can start a
// ready task, so this races with CreateTask's own start; the check that runs is 1 catches a double
// start.
void committer(void*)
{
    uint32_t i = 0;
    while (!s_stop.load()) {
        spu_taskset_line_committed(taskset_at(i++ % k_tasksets));
        host_sleep_ns(0);
    }
}

class SpursTaskStress : public SpursTaskTest {};

TEST_F(SpursTaskStress, CreatorsSignallersJoinersAndCommitsRace)
{
    // The records are static and keep the values of an earlier run in the same process, so they
    // are cleared before a thread can touch them.
    for (run_record& r : s_runs) {
        r.runs = 0;
        r.done = 0;
        r.taskset = 0;
        r.task = 0;
    }
    s_stop = false;
    s_late_joins = 0;
    for (uint32_t i = 0; i < k_tasksets; ++i) {
        s_pairs_done[i] = false;
        s_listened[i] = 0;
    }
    for (uint32_t i = 0; i < k_tasksets; ++i)
        ASSERT_EQ(create_taskset(taskset_at(i)), 0u);
    // Set before the creators run, because a task that starts with a null role exits at once and
    // leaves no record.
    g_seam.role.store(stress_role);
    static creator_arg args[k_tasksets];
    host_thread_options opt;
    log_capture cap;
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    std::vector<host_thread*> creators, others;
    for (uint32_t i = 0; i < k_tasksets; ++i) {
        args[i].index = i;
        creators.push_back(host_thread_create(creator, &args[i], opt));
    }
    others.push_back(host_thread_create(signaller, nullptr, opt));
    others.push_back(host_thread_create(committer, nullptr, opt));
    bool stuck = false;
    for (host_thread* t : creators)
        stuck |= !host_thread_join(t, 60000000);
    // Only now may the signaller stop: a creator joins its listener, and the listener needs a
    // further signal to see that the pairs are done.
    s_stop = true;
    for (host_thread* t : others)
        stuck |= !host_thread_join(t, 60000000);
    log_capture_stop(&cap);
    if (stuck) {
        ADD_FAILURE() << "a creator did not finish: a task waits for a signal that was lost, or a lock is held";
        std::_Exit(1);   // the watchdog: threads still run against this test's memory
    }
    for (host_thread* t : creators)
        host_thread_close(t);
    for (host_thread* t : others)
        host_thread_close(t);
    // A join can return before the seam's thread is gone, because the exit is reported before the
    // live count drops.
    wait_tasks_ended();
    EXPECT_EQ(s_late_joins.load(), 0u) << "joins that returned before their task's exit";
    for (uint32_t i = 0; i < k_tasksets; ++i)
        for (uint32_t j = 0; j < k_pairs * 2; ++j) {
            // The same numbering as in creator: i = 1 and j = 4 give 48 + 4 = 52, the waiter of
            // pair 2.
            const uint32_t c = i * k_pairs * 2 + j;
            EXPECT_EQ(s_runs[c].runs.load(), 1u) << "creation " << c;
            EXPECT_EQ(s_runs[c].taskset.load(), args[i].created[j][0]) << "creation " << c;
            EXPECT_EQ(s_runs[c].task.load(), args[i].created[j][1]) << "creation " << c << " ran under another id";
        }
    for (uint32_t i = 0; i < k_tasksets; ++i)
        EXPECT_GT(s_listened[i].load(), 0u) << "taskset " << i << "'s listener took signals";
    EXPECT_EQ(spu_taskset_parked_now(), 0u);
}

TEST_F(SpursTaskStress, ConcurrentParkingKeepsEveryTaskInTheRound)
{
    static std::atomic<bool> go;
    // The threads spin on this gate, so that their adds overlap instead of running one after
    // another as the threads are created.
    go = false;
    std::vector<host_thread*> threads;
    host_thread_options opt;
    // Static, with one slot for each thread, because the loop variable changes while the threads
    // read their numbers.
    static uint32_t index[8];
    for (uint32_t i = 0; i < 8; ++i) {
        index[i] = i;
        threads.push_back(host_thread_create(
            [](void* p) {
                const uint32_t i = *static_cast<uint32_t*>(p);
                while (!go.load()) {
                }
                for (uint32_t t = 0; t < 8; ++t) {
                    spu_taskset_parked_add(taskset_at(i), t, 0);
                    // Thread i posts only bit i, to a word that all eight share. A lost update
                    // would leave a gap in the 0xFF taken at the end.
                    spu_ef_bits_post(0x700000, static_cast<uint16_t>(1u << i));
                }
                // Each thread removes just the tasks it added, so the parked count returns to 0
                // whatever the interleaving.
                for (uint32_t t = 0; t < 8; ++t)
                    spu_taskset_parked_del(taskset_at(i), t);
            },
            &index[i], opt));
    }
    go = true;
    for (host_thread* t : threads) {
        ASSERT_TRUE(host_thread_join(t, 60000000));
        host_thread_close(t);
    }
    EXPECT_EQ(spu_taskset_parked_now(), 0u);
    // The round still counts tasks that are no longer parked: eight threads with eight ids each
    // make 64.
    EXPECT_EQ(spu_taskset_round_busy(nullptr, nullptr), 64u) << "all 64 tasks that waited are in the round";
    EXPECT_EQ(spu_ef_bits_take(0x700000), 0xFFu);
}

} // namespace
