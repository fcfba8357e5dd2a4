// Job chains under load (also run under ThreadSanitizer): threads create,
// run, kick, notify, shut down and join chains whose jobs run on 8 lanes and
// count their runs in guest memory, while the title's thread drains the
// events. A watchdog fails the test instead of letting a deadlock hang it.
#include "tests/spurs/spurs_chain_fixture.h"

#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace spurs_test {
namespace {

constexpr uint32_t k_chains = 4;
constexpr uint32_t k_rounds = 12;
constexpr uint32_t k_jobs = 6;             // jobs per walk
constexpr uint32_t k_jc0 = 0x180000;       // chain objects, 0x80 apart
constexpr uint32_t k_lists = 0x190000;     // command lists, 0x200 apart
constexpr uint32_t k_guards = 0x1A0000;    // guards, 0x80 apart

// Ends the process when the body has not finished in time: a deadlock fails
// the suite instead of hanging it.
class deadlock_watchdog {
public:
    explicit deadlock_watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(m_);
              if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  spurs_wd_dump();
                  std::fprintf(stderr, "job-chain stress: deadlock\n");
                  std::abort();
              }
          })
    {
    }
    ~deadlock_watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

class SpursJobChainStress : public SpursChainTest {};

TEST_F(SpursJobChainStress, EveryJobRunsOncePerWalkAndEveryCompletionIsSeen)
{
    EnvGuard env{{"JC_PARALLEL", "8"}};
    SetUp();   // the runtime reads the switch anew
    deadlock_watchdog watchdog(240);
    // Chain c: four jobs, SYNC, a guard that two notifies pass, two jobs, END.
    for (uint32_t c = 0; c < k_chains; ++c) {
        const uint32_t list_at = k_lists + 0x200 * c;
        std::vector<uint64_t> words;
        for (uint32_t j = 0; j < 4; ++j)
            words.push_back(job(c * k_jobs + j));
        words.push_back(k_sync);
        words.push_back(guard_cmd(k_guards + 0x80 * c));
        words.push_back(job(c * k_jobs + 4));
        words.push_back(job(c * k_jobs + 5));
        words.push_back(k_end);
        list(list_at, words);
        create(k_jc0 + 0x80 * c, list_at);
        ASSERT_EQ(cellSpursJobGuardInitialize(k_jc0 + 0x80 * c, k_guards + 0x80 * c, 2, 0, 1, 0, 0, 0), 0u);
    }
    std::atomic<bool> stop_title{false};
    std::map<uint64_t, std::map<uint64_t, uint32_t>> seen;   // jc -> data2 -> count
    std::thread title([&] {
        while (!stop_title.load()) {
            for (const chain_event& e : take_events())
                ++seen[e.jc][e.data2];
            std::this_thread::yield();
        }
        for (const chain_event& e : take_events())
            ++seen[e.jc][e.data2];
    });
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        std::vector<std::thread> drivers;
        for (uint32_t c = 0; c < k_chains; ++c)
            drivers.emplace_back([&, c] {
                const uint32_t jc = k_jc0 + 0x80 * c;
                const uint32_t guard = k_guards + 0x80 * c;
                for (uint32_t r = 0; r < k_rounds; ++r) {
                    cellSpursRunJobChain(jc, 0, 0, 0, 0, 0, 0, 0);
                    cellSpursKickJobChain(jc, 0, 0, 0, 0, 0, 0, 0);   // mid-walk: changes nothing
                    std::thread a([&] { cellSpursJobGuardNotify(guard, 0, 0, 0, 0, 0, 0, 0); });
                    std::thread b([&] { cellSpursJobGuardNotify(guard, 0, 0, 0, 0, 0, 0, 0); });
                    a.join();
                    b.join();
                    cellSpursJoinJobChain(jc, 0, 0, 0, 0, 0, 0, 0);
                }
            });
        for (std::thread& d : drivers)
            d.join();
    });
    stop_title.store(true);
    title.join();
    for (uint32_t c = 0; c < k_chains; ++c) {
        SCOPED_TRACE(c);
        for (uint32_t j = 0; j < k_jobs; ++j)
            EXPECT_EQ(runs(c * k_jobs + j), k_rounds) << j;
        const std::map<uint64_t, uint32_t>& ev = seen[k_jc0 + 0x80 * c];
        // Per walk: job events 0..5, END (5) and the thread's end (0).
        for (uint32_t j = 0; j < k_jobs; ++j) {
            const uint32_t expected = (j == 0 || j == k_jobs - 1) ? 2 * k_rounds : k_rounds;
            EXPECT_EQ(ev.count(j) ? ev.at(j) : 0u, expected) << j;
        }
        EXPECT_EQ(peek_be32(k_guards + 0x80 * c), 2u);   // re-armed after each pass
    }
    EXPECT_EQ(spurs_jc_dropped_events(), 0u);
}

// Chains created and shut down while they run: with slot reclaim a shutdown
// and a join free the slot, and no walk is left running.
TEST_F(SpursJobChainStress, ShutdownsAndJoinsRaceRunningChains)
{
    deadlock_watchdog watchdog(240);
    std::atomic<bool> stop_title{false};
    std::thread title([&] {
        while (!stop_title.load()) {
            take_events();
            std::this_thread::yield();
        }
    });
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        std::vector<std::thread> drivers;
        for (uint32_t t = 0; t < 4; ++t)
            drivers.emplace_back([&, t] {
                for (uint32_t r = 0; r < 20; ++r) {
                    const uint32_t jc = 0x1B0000 + 0x1000 * t + 0x80 * (r % 8);
                    const uint32_t list_at = 0x1C0000 + 0x1000 * t;
                    if (r == 0) {
                        // J, J, PARK: the chain waits until shut down.
                        list(list_at, {job(24 + t), job(28 + t), jump(list_at + 16)});
                    }
                    cellSpursCreateJobChain(k_spurs, jc, list_at, 256, 1, 0, 1, 0);
                    cellSpursRunJobChain(jc, 0, 0, 0, 0, 0, 0, 0);
                    cellSpursShutdownJobChain(jc, 0, 0, 0, 0, 0, 0, 0);
                    cellSpursJoinJobChain(jc, 0, 0, 0, 0, 0, 0, 0);
                }
            });
        for (std::thread& d : drivers)
            d.join();
    });
    stop_title.store(true);
    title.join();
    for (uint32_t t = 0; t < 4; ++t) {
        // A shutdown may come before the first job; the two jobs of the batch
        // before the park run at most once a round, the second never alone.
        EXPECT_LE(runs(24 + t), 20u);
        EXPECT_LE(runs(28 + t), runs(24 + t));
    }
}

} // namespace
} // namespace spurs_test
