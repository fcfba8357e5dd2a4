// The lockstep scheduler: the decision, the token's ring order, quanta,
// blocked contexts, the full ring, nested runs, channel counts that tick, the
// waits that give the token up, and driver runs on several threads of which
// never more than one executes SPU code.
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_exec.h"
#include "runtime/spu/spu_lockstep.h"
#include "runtime/spu/spu_lockstep_probe.h"
#include "runtime/spu/spu_recomp.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ctx_ptr = std::unique_ptr<spu_context>;

// Long enough that only a deadlock reaches it.
constexpr auto kStuck = std::chrono::seconds(30);

class SpuLockstep : public RuntimeTest {
protected:
    // Turns lockstep on with the given quantum and decides it (its line kept).
    void on(const char* quantum)
    {
        env_.set("SPU_LOCKSTEP", "1");
        env_.set("SPU_LOCKSTEP_QUANTUM", quantum);
        runtime_reset_for_tests();
        armed_line_ = log_capture_run(LOG_CAPTURE_ERR, [] { kq_lockstep_enabled(); }).err;
    }
    static ctx_ptr make(uint32_t thread_id)
    {
        ctx_ptr c = spu_test_context();
        c->thread_id = thread_id;
        return c;
    }
    // Waits until `n` threads wait for the token.
    static void await_waiters(uint32_t n)
    {
        const auto until = std::chrono::steady_clock::now() + kStuck;
        while (spu_lockstep_view_for_tests().waiting < n && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(spu_lockstep_view_for_tests().waiting, n);
    }
    static spu_context* holder() { return spu_lockstep_view_for_tests().holder; }

    EnvGuard env_;
    std::string armed_line_;
};

TEST_F(SpuLockstep, TheDecisionAndItsQuantum)
{
    struct row {
        const char* lockstep;
        const char* quantum;
        int on;
        const char* line;
    };
    const row rows[] = {
        {nullptr, nullptr, 0, ""},
        {"", "5", 0, ""},
        {"0", "5", 0, ""},
        {"1", nullptr, 1, "[lockstep] ARMED quantum=65536 (SPU_LOCKSTEP=1; unset to disable)\n"},
        {"yes", "", 1, "[lockstep] ARMED quantum=65536 (SPU_LOCKSTEP=1; unset to disable)\n"},
        {"1", "0", 1, "[lockstep] ARMED quantum=1 (SPU_LOCKSTEP=1; unset to disable)\n"},
        {"1", "300", 1, "[lockstep] ARMED quantum=300 (SPU_LOCKSTEP=1; unset to disable)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.lockstep ? r.lockstep : "(unset)") + " / " + (r.quantum ? r.quantum : "(unset)"));
        EnvGuard g{{"SPU_LOCKSTEP", r.lockstep}, {"SPU_LOCKSTEP_QUANTUM", r.quantum}};
        runtime_reset_for_tests();
        int answer = -1;
        const std::string line = log_capture_run(LOG_CAPTURE_ERR, [&] { answer = kq_lockstep_enabled(); }).err;
        EXPECT_EQ(answer, r.on);
        EXPECT_EQ(g_kq_lockstep_on.load(), r.on);
        EXPECT_EQ(line, r.line);
        EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [] { kq_lockstep_enabled(); }).err, "") << "decided once";
    }
}

TEST_F(SpuLockstep, OffNothingWaitsAndNothingJoins)
{
    runtime_reset_for_tests();
    ctx_ptr a = make(1), b = make(2);
    kq_lockstep_register(a.get());
    kq_lockstep_register(b.get());   // would wait for a's token if lockstep were on
    kq_lockstep_tick(b.get());
    kq_lockstep_block_begin(b.get());
    kq_lockstep_block_end(b.get());
    EXPECT_EQ(holder(), nullptr);
    EXPECT_EQ(spu_lockstep_view_for_tests().ring_count, 0);
    kq_lockstep_unregister(a.get());
    kq_lockstep_unregister(b.get());
}

TEST_F(SpuLockstep, ALoneHolderKeepsRunningEveryQuantum)
{
    on("2");
    ctx_ptr a = make(1);
    kq_lockstep_register(a.get());
    EXPECT_EQ(holder(), a.get());
    for (int i = 0; i < 10; ++i)
        kq_lockstep_tick(a.get());
    EXPECT_EQ(holder(), a.get());
    EXPECT_EQ(spu_lockstep_view_for_tests().passes, 0u);
    kq_lockstep_unregister(a.get());
    EXPECT_EQ(holder(), nullptr);
}

// Three contexts on three threads, quantum 2: each hop appends its context's
// letter, so the string is the order of the turns; b blocks in its second turn
// and is skipped until a and c are done.
TEST_F(SpuLockstep, TheTokenGoesRoundInSlotOrderAndSkipsABlockedContext)
{
    on("2");
    ctx_ptr c[3] = {make(0xA), make(0xB), make(0xC)};
    kq_lockstep_register(c[0].get());   // slot 0 holds the token
    std::mutex order_lock;
    std::string order;
    std::atomic<int> b_state{0};   // 1: b is blocked, 2: b may go on
    auto run = [&](int i, int hops) {
        if (i != 0)
            kq_lockstep_register(c[i].get());
        for (int h = 0; h < hops; ++h) {
            {
                std::lock_guard<std::mutex> g(order_lock);
                order += static_cast<char>('a' + i);
            }
            if (i == 1 && h == 3) {
                kq_lockstep_block_begin(c[1].get());
                b_state = 1;
                while (b_state.load() != 2)
                    std::this_thread::yield();
                kq_lockstep_block_end(c[1].get());
            }
            kq_lockstep_tick(c[i].get());
        }
        kq_lockstep_unregister(c[i].get());
    };
    std::thread tb([&] { run(1, 6); });
    await_waiters(1);
    std::thread tc([&] { run(2, 6); });
    await_waiters(2);
    std::thread ta([&] { run(0, 8); });
    const auto until = std::chrono::steady_clock::now() + kStuck;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(order_lock);
            if ((b_state.load() == 1 && order.size() == 18) || std::chrono::steady_clock::now() > until)
                break;
        }
        std::this_thread::yield();
    }
    ta.join();
    tc.join();
    b_state = 2;
    tb.join();
    EXPECT_EQ(order, "aabbccaabb" "ccaaccaa" "bb");
    EXPECT_EQ(holder(), nullptr);
}

TEST_F(SpuLockstep, ARegisteringContextWaitsForTheHoldersQuantumBlockOrEnd)
{
    struct row {
        const char* name;
        int how;   // 0: ticks past its quantum, 1: blocks, 2: ends its run
    };
    for (const row r : {row{"quantum", 0}, row{"block", 1}, row{"end", 2}}) {
        SCOPED_TRACE(r.name);
        on("3");
        ctx_ptr a = make(1), b = make(2);
        kq_lockstep_register(a.get());
        std::atomic<bool> b_runs{false};
        std::thread tb([&] {
            kq_lockstep_register(b.get());
            b_runs = true;
            kq_lockstep_unregister(b.get());
        });
        await_waiters(1);
        kq_lockstep_tick(a.get());
        kq_lockstep_tick(a.get());
        EXPECT_FALSE(b_runs.load()) << "two hops of a quantum of three";
        EXPECT_EQ(holder(), a.get());
        if (r.how == 0)
            kq_lockstep_tick(a.get());   // hands over, waits for b's end
        else if (r.how == 1)
            kq_lockstep_block_begin(a.get());
        else
            kq_lockstep_unregister(a.get());
        tb.join();
        EXPECT_TRUE(b_runs.load());
        if (r.how == 1)
            kq_lockstep_block_end(a.get());
        if (r.how != 2) {
            EXPECT_EQ(holder(), a.get());
            kq_lockstep_unregister(a.get());
        }
        EXPECT_EQ(holder(), nullptr);
    }
}

TEST_F(SpuLockstep, QuantumZeroOffersTheTokenAtEveryHop)
{
    on("0");
    ctx_ptr a = make(1), b = make(2);
    kq_lockstep_register(a.get());
    std::atomic<int> b_hops{0};
    std::thread tb([&] {
        kq_lockstep_register(b.get());
        for (int i = 0; i < 5; ++i) {
            ++b_hops;
            kq_lockstep_tick(b.get());
        }
        kq_lockstep_unregister(b.get());
    });
    await_waiters(1);
    for (int i = 0; i < 5; ++i) {
        kq_lockstep_tick(a.get());   // b's next hop runs meanwhile
        EXPECT_EQ(b_hops.load(), i + 1);
    }
    kq_lockstep_unregister(a.get());   // b's last tick waits for this
    tb.join();
    EXPECT_EQ(spu_lockstep_view_for_tests().passes, 10u);
    EXPECT_EQ(holder(), nullptr);
}

TEST_F(SpuLockstep, TheThirtyThirdContextRunsUngatedWithFourWarnings)
{
    on("1");
    std::vector<ctx_ptr> ring;
    for (uint32_t i = 0; i < 32; ++i)
        ring.push_back(make(i));
    kq_lockstep_register(ring[0].get());
    // The other 31 wait for the token, and each hands it on at once when it comes.
    std::vector<std::thread> waiters;
    for (uint32_t i = 1; i < 32; ++i)
        waiters.emplace_back([&, i] {
            kq_lockstep_register(ring[i].get());
            kq_lockstep_unregister(ring[i].get());
        });
    await_waiters(31);
    EXPECT_EQ(spu_lockstep_view_for_tests().ring_count, 32);
    std::string lines;
    for (uint32_t i = 0; i < 6; ++i) {
        ctx_ptr extra = make(0x100 + i);
        lines += log_capture_run(LOG_CAPTURE_ERR, [&] {
                     kq_lockstep_register(extra.get());   // returns at once: ungated
                     kq_lockstep_block_begin(extra.get());
                     kq_lockstep_block_end(extra.get());
                     kq_lockstep_tick(extra.get());
                     kq_lockstep_unregister(extra.get());
                 }).err;
        EXPECT_EQ(holder(), ring[0].get());
    }
    EXPECT_EQ(lines, "[lockstep] WARNING ring full -- spu=100 runs UNGATED\n"
                     "[lockstep] WARNING ring full -- spu=101 runs UNGATED\n"
                     "[lockstep] WARNING ring full -- spu=102 runs UNGATED\n"
                     "[lockstep] WARNING ring full -- spu=103 runs UNGATED\n");
    kq_lockstep_unregister(ring[0].get());
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(holder(), nullptr);
}

// A nested run of one context keeps its one place and the token: the inner
// run's end hands nothing on while the outer run goes on.
TEST_F(SpuLockstep, ANestedRunKeepsTheTokenUntilTheOutermostEnd)
{
    on("100");
    ctx_ptr a = make(1), b = make(2);
    kq_lockstep_register(a.get());
    std::atomic<bool> b_runs{false};
    std::thread tb([&] {
        kq_lockstep_register(b.get());
        b_runs = true;
        kq_lockstep_unregister(b.get());
    });
    await_waiters(1);
    kq_lockstep_register(a.get());     // the nested run
    kq_lockstep_unregister(a.get());   // its end
    EXPECT_EQ(holder(), a.get());
    EXPECT_FALSE(b_runs.load());
    EXPECT_EQ(spu_lockstep_view_for_tests().ring_count, 2);
    kq_lockstep_unregister(a.get());   // the outer run's end
    tb.join();
    EXPECT_TRUE(b_runs.load());
}

// A holder polling a channel count that another ring member's work would
// raise: each count of 0 is a tick, so the other member gets its turn.
TEST_F(SpuLockstep, ACountOfAChannelThatIsNotReadyIsATick)
{
    on("1");
    ctx_ptr a = make(1), b = make(2);
    kq_lockstep_register(a.get());
    std::thread tb([&] {
        kq_lockstep_register(b.get());
        spu_ring_push(&a->in_mbox, 0x1234);   // b's work: a word for a
        kq_lockstep_unregister(b.get());
    });
    await_waiters(1);
    auto polled = std::async(std::launch::async, [&] {
        uint32_t polls = 0;
        while (spu_rchcnt(a.get(), 29) == 0)
            ++polls;
        return polls;
    });
    ASSERT_EQ(polled.wait_for(kStuck), std::future_status::ready) << "the poll never let b run";
    EXPECT_GE(polled.get(), 1u);
    tb.join();
    kq_lockstep_unregister(a.get());
}

// A raw SPU's outbound-mailbox write waits for the PPU to take the previous
// word; the PPU side here is another ring member, which must get the token.
TEST_F(SpuLockstep, ARawSpusMailboxWaitGivesTheTokenUp)
{
    on("1");
    spu_channel_hooks_off hooks;
    ctx_ptr a = make(1), b = make(2);
    std::unique_ptr<uint8_t[]> raw_ls(new uint8_t[SPU_LS_SIZE]());
    a->ls_ptr = raw_ls.get();   // a raw SPU's local store is its window, not ctx->ls
    kq_lockstep_register(a.get());
    spu_ring_push(&a->out_mbox, 1);   // the previous word, not taken yet
    uint32_t taken = 0;
    std::thread tb([&] {
        kq_lockstep_register(b.get());
        taken = spu_channel_read(&a->out_mbox);
        kq_lockstep_unregister(b.get());
    });
    await_waiters(1);
    auto wrote = std::async(std::launch::async, [&] {
        const spu_reg r{{2, 0, 0, 0}};
        spu_wrch(a.get(), 28, &r);
    });
    ASSERT_EQ(wrote.wait_for(kStuck), std::future_status::ready) << "the write kept the token while it waited";
    tb.join();
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(a->out_mbox.front.load(), 2u);
    EXPECT_EQ(holder(), a.get());
    kq_lockstep_unregister(a.get());
}

// Driver runs on four threads, quantum 1, each hop body counting how many
// contexts are inside SPU code at once; one hop of each run starts a nested run
// of its own context.
std::atomic<int> s_inside{0};
std::atomic<int> s_most{0};
std::atomic<uint64_t> s_bodies{0};

void body()
{
    const int now = s_inside.fetch_add(1) + 1;
    int most = s_most.load();
    while (now > most && !s_most.compare_exchange_weak(most, now)) {
    }
    for (int i = 0; i < 50; ++i)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    s_bodies.fetch_add(1);
    s_inside.fetch_sub(1);
}

void f_inner(spu_context* ctx)
{
    body();
    if (--ctx->gpr[4].w[0] != 0)
        g_spu_trampoline_fn = f_inner;
}

constexpr int kRunThreads = 4;
constexpr uint32_t kRunHops = 300;

void f_outer(spu_context* ctx)
{
    // The first hop of each run waits until every run has joined the ring, so
    // the runs overlap however the threads start.
    if (ctx->gpr[3].w[0] == kRunHops)
        while (spu_lockstep_view_for_tests().ring_count < kRunThreads)
            std::this_thread::yield();
    body();
    if (ctx->gpr[3].w[0] == 150) {
        ctx->gpr[4].w[0] = 40;
        spu_run_with_halt(f_inner, ctx);
    }
    if (--ctx->gpr[3].w[0] != 0)
        g_spu_trampoline_fn = f_outer;
}

TEST_F(SpuLockstep, DriverRunsOnSeveralThreadsNeverOverlap)
{
    on("1");
    s_inside = 0;
    s_most = 0;
    s_bodies = 0;
    constexpr int kThreads = kRunThreads;
    constexpr uint32_t kHops = kRunHops;
    std::vector<ctx_ptr> ctxs;
    for (int i = 0; i < kThreads; ++i)
        ctxs.push_back(make(0x10 + i));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ctxs[i]->gpr[3].w[0] = kHops;
            spu_run_with_halt(f_outer, ctxs[i].get());
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(s_most.load(), 1);
    EXPECT_EQ(s_bodies.load(), uint64_t(kThreads) * (kHops + 40));
    EXPECT_GT(spu_lockstep_view_for_tests().passes, uint64_t(kThreads) * 10);
    EXPECT_EQ(holder(), nullptr);
}

// A context that runs outside the driver (an interpreted thread) is not in the
// ring: its ticks and waits neither take nor wait for the token.
TEST_F(SpuLockstep, AContextOutsideTheRingNeverWaits)
{
    on("1");
    ctx_ptr a = make(1), outside = make(2);
    kq_lockstep_register(a.get());
    auto ran = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i)
            kq_lockstep_tick(outside.get());
        kq_lockstep_block_begin(outside.get());
        kq_lockstep_block_end(outside.get());
        return spu_rchcnt(outside.get(), 29);
    });
    ASSERT_EQ(ran.wait_for(kStuck), std::future_status::ready);
    EXPECT_EQ(ran.get(), 0u);
    EXPECT_EQ(holder(), a.get());
    kq_lockstep_unregister(a.get());
}

}   // namespace
