// SPU thread groups under load (run under ThreadSanitizer in CI): guest
// threads creating, starting, joining and destroying groups at once, and
// mailbox writers racing a worker that publishes and withdraws its context.
#include "tests/spu/spu_group_fixture.h"

#include "runtime/host/host_thread.h"
#include "runtime/spu/spu_lifted.h"

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace {

// Both tests keep their checks on the test thread: the racing threads only count or store, and the
// expectations run once those threads are joined, so the vectors they fill need no lock.
class SpuGroupStress : public SpuGroupTest {};

constexpr int kPpuThreads = 4;
constexpr int kRounds = 12;

// Private to one thread. The guest addresses of two sides lie 0x100 apart, so a wrong result word
// comes from the handlers and not from a neighbour's write.
struct ppu_side {
    uint32_t out;    // this thread's result words
    uint32_t args;   // its argument blocks
    std::vector<uint32_t> groups, tids;
    int failures = 0;
};

// Arguments land in r3 upward, in list order. The context is built anew for each call, so threads
// share no registers.
int64_t sc(lv2_syscall_fn fn, std::initializer_list<uint64_t> args)
{
    PpuContextBuilder b;
    int n = 3;
    for (uint64_t a : args)
        b.r(n++, a);
    ppu_context ctx = b.build();
    return fn(&ctx);
}

uint32_t be32(uint32_t ea)
{
    uint32_t v;
    std::memcpy(&v, vm_base + ea, 4);
    return __builtin_bswap32(v);
}

void be64(uint32_t ea, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(vm_base + ea, &v, 8);
}

// Counts failures where an assertion might be expected. The out words are reused by each call, so
// a result has to be read before the next call overwrites it.
void run_rounds(ppu_side* side, uint32_t image)
{
    for (int r = 0; r < kRounds; ++r) {
        // A failed create leaves no id to work with, so the round is skipped, and the missing id
        // also shows in the final set sizes.
        if (sc(sys_spu_thread_group_create_handler, {side->out, 2, 100, 0}) != 0) {
            ++side->failures;
            continue;
        }
        const uint32_t g = be32(side->out);
        side->groups.push_back(g);
        for (uint32_t i = 0; i < 2; ++i) {
            const uint32_t args = side->args + i * 32;
            // The low word becomes the exit status checked below: thread 1 gets 0x0000010200000004
            // and must exit with 4.
            be64(args, (uint64_t(0x102) << 32) | (3 + i));
            sc(sys_spu_thread_initialize_handler, {side->out, g, i, image, 0, args});
            side->tids.push_back(be32(side->out));
        }
        side->failures += sc(sys_spu_thread_group_start_handler, {g}) != 0;
        side->failures += sc(sys_spu_thread_group_join_handler, {g, side->out, side->out + 4}) != 0;
        side->failures += be32(side->out) != 2 || be32(side->out + 4) != 0;
        // A round that got its group appends exactly two ids and a skipped round none, so an even
        // index is always thread 0. In the third full round k is 4 and 5, expecting 3 and 4.
        for (size_t k = side->tids.size() - 2; k < side->tids.size(); ++k) {
            side->failures += sc(sys_spu_thread_get_exit_status_handler, {side->tids[k], side->out + 8}) != 0;
            side->failures += be32(side->out + 8) != 3 + (k % 2);
        }
        side->failures += sc(sys_spu_thread_group_destroy_handler, {g}) != 0;
    }
}

TEST_F(SpuGroupStress, GuestThreadsRunGroupsAtOnceWithoutSharingASlot)
{
    const uint32_t stop_image = image(kStopProgram);
    // Sized before any thread starts: the threads hold pointers to the elements, which growth
    // would move.
    std::vector<ppu_side> sides(kPpuThreads);
    for (int i = 0; i < kPpuThreads; ++i)
        sides[i] = {0x10100000u + i * 0x100u, 0x10200000u + i * 0x100u, {}, {}, 0};
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        std::vector<std::thread> ppu;
        for (ppu_side& s : sides)
            ppu.emplace_back(run_rounds, &s, stop_image);
        for (std::thread& t : ppu)
            t.join();
    });
    std::set<uint32_t> groups, tids;
    for (const ppu_side& s : sides) {
        EXPECT_EQ(s.failures, 0);
        groups.insert(s.groups.begin(), s.groups.end());
        tids.insert(s.tids.begin(), s.tids.end());
    }
    // A set drops duplicates, so an id given out twice, even after its group was destroyed, leaves
    // fewer than 4 * 12 = 48.
    EXPECT_EQ(groups.size(), size_t(kPpuThreads * kRounds)) << "every group id handed out once";
    EXPECT_EQ(tids.size(), size_t(kPpuThreads * kRounds * 2)) << "every thread id handed out once";
    for (uint32_t tid : tids)
        EXPECT_EQ(spu_thread_get_group_id(tid), 0u) << "freed";
    EXPECT_TRUE(host_thread_reap_closed(-1)) << "every host thread's handle was closed";
}

// The job's program: takes the inbound mailbox word when there is one.
std::atomic<uint32_t> s_words_seen{0};

// Reading an empty inbound mailbox stalls an SPU, and the writers may not have got in yet, hence
// the count check first.
void take_word(spu_context* ctx)
{
    if (ctx->in_mbox.count.load() != 0) {
        spu_channel_read(&ctx->in_mbox);
        s_words_seen.fetch_add(1);
    }
    spu_set_stop(ctx, 0x102);
    spu_stop(ctx);
}

TEST_F(SpuGroupStress, MailboxWritersRaceAWorkerThatWithdrawsItsContext)
{
    const uint32_t g = create(1);
    // The group is never started here. The thread only supplies the id that both the job arguments
    // and the writers use.
    const uint32_t tid = thread(g, 0, kUntranslated);
    s_words_seen.store(0);
    std::atomic<bool> done{false};
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        std::thread worker([&] {
            const spu_job_abi_args job{0, 0, tid, g};
            for (int i = 0; i < 200; ++i)
                spu_run_lifted_job_abi(take_word, nullptr, 0, 0, &job);
            done.store(true);
        });
        std::vector<std::thread> writers;
        for (int w = 0; w < 2; ++w)
            writers.emplace_back([&] {
                PpuContextBuilder b;
                // The write's result is not checked, since a write can fall between two runs of
                // the job.
                while (!done.load()) {
                    ppu_context ctx = b.r(3, tid).r(4, 0x51).build();
                    sys_spu_thread_write_spu_mb_handler(&ctx);
                }
            });
        worker.join();
        for (std::thread& t : writers)
            t.join();
    });
    EXPECT_EQ(destroy(g), 0);
}

} // namespace
