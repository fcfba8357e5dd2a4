// Workloads removed and instances finalized while their kernels and workers
// run them: the removals and finalizations wait their turn, no context is freed
// under a run, nothing deadlocks (a watchdog fails a hang). In the
// ThreadSanitizer run.
#include "runtime/spu/spu_indirect.h"
#include "tests/spurs/spurs_workload_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<uint32_t> g_runs{0};

void pm_counts(spu_context* ctx)
{
    g_runs.fetch_add(1, std::memory_order_relaxed);
    ctx->pc = ctx->gpr[0].w[0];
    g_spu_trampoline_fn = spu_indirect_branch;
}

class SpursPmStress : public SpursWorkloadTest {
protected:
    void SetUp() override
    {
        SpursWorkloadTest::SetUp();
        spurs_kernel_threads_for_tests(true);
        g_runs.store(0);
    }
    spu_fn entry() override { return pm_counts; }
};

// Fails the test run when `body` has not returned within a minute.
void with_watchdog(const std::function<void()>& body)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread dog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
            ADD_FAILURE() << "no progress in 60 s: a removal, a finalization or a run deadlocked";
            std::abort();
        }
    });
    body();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    dog.join();
}

TEST_F(SpursPmStress, RemoveAndFinalizeWaitForTheRunsTheyRace)
{
    constexpr uint32_t k_instances = 2, k_rounds = 12;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        with_watchdog([&] {
            std::vector<std::thread> threads;
            for (uint32_t i = 0; i < k_instances; ++i)
                threads.emplace_back([&, i] {
                    const uint32_t at = k_wl_spurs + 0x2000 * i;
                    for (uint32_t round = 0; round < k_rounds; ++round) {
                        ASSERT_EQ(spurs_initialize_common(at, 3, nullptr, 4096), 0u);
                        uint32_t wids[2];
                        for (uint32_t& wid : wids) {
                            ASSERT_EQ(cellSpursAddWorkload(at, k_wl_out + 0x80 * i, k_wl_pm, k_wl_pm_size, round, 0, 1,
                                                           2),
                                      0u);
                            wid = __builtin_bswap32(*reinterpret_cast<uint32_t*>(vm_base + k_wl_out + 0x80 * i));
                            ASSERT_EQ(cellSpursReadyCountStore(at, wid, 4, 0, 0, 0, 0, 0), 0u);
                        }
                        // One workload removed once it was dispatched (its run may be
                        // under way), the other left to Finalize.
                        while (spurs_line_peek(at, wids[0]) == 4)
                            std::this_thread::yield();
                        uint64_t rc;
                        while ((rc = cellSpursRemoveWorkload(at, wids[0], 0, 0, 0, 0, 0, 0)) == SPURS_EBUSY) {
                            std::this_thread::yield();
                        }
                        ASSERT_EQ(rc, 0u);
                        while ((rc = cellSpursFinalize(at, 0, 0, 0, 0, 0, 0, 0)) == SPURS_EBUSY) {
                            std::this_thread::yield();
                        }
                        ASSERT_EQ(rc, 0u);
                    }
                });
            for (std::thread& t : threads)
                t.join();
        });
    });
    EXPECT_GT(g_runs.load(), 0u);
    for (uint32_t i = 0; i < k_instances; ++i)
        EXPECT_EQ(spurs_instance_find(k_wl_spurs + 0x2000 * i), nullptr);
}

} // namespace
