// Job queues under load (also run under ThreadSanitizer): producers push
// through ports and straight into four queues while other threads wait, sync
// and count, and a closer destroys two of the queues in the middle of it.
// Every accepted job runs exactly once, in push order per queue, no refused
// one runs, and every wait returns; a watchdog fails a deadlock.
#include "tests/spurs/test_spurs_jq_fixture.h"

#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace jq_test {
namespace {

// Seven threads drive 480 recording jobs at four queues, and the checks then compare each push's
// answer in rc with the ids the queue workers logged. Job n carries its own number as id, so its
// producer, queue and push route can be worked out again from the log. Queues 0 and 1 stay open
// until the producers are joined and must accept everything, while 2 and 3 close midway and may
// refuse. The log, rc and the sequence words are checked only after the threads are joined.
constexpr uint32_t k_queues = 4;
constexpr uint32_t k_producers = 4;
// Descriptors lie 0x400 apart from 0x120000, so 4 * 120 of them end at 0x198000; more than 832
// would run into the result words at 0x1F0000.
constexpr uint32_t k_per_producer = 120;

class deadlock_watchdog {
public:
    explicit deadlock_watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(m_);
              // The predicate is tested before sleeping, so a done_ set before this thread gets
              // here is not missed. Only a timeout with done_ still false aborts, since a hung
              // thread could not be joined.
              if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  std::fprintf(stderr, "job-queue stress: deadlock\n");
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
    // Declared last, so the mutex, condition variable and flag exist before the thread that uses
    // them starts.
    std::thread thread_;
};

class SpursJqStress : public SpursJqTest {};

TEST_F(SpursJqStress, ProducersWaitersAndAClosingRaceWithoutLosingAJob)
{
    deadlock_watchdog watchdog(240);
    for (uint32_t q = 0; q < k_queues; ++q) {
        ASSERT_EQ(create(jq(q)), 0u);
        ASSERT_EQ(port_create(port(2 * q), jq(q)), 0u);
        ASSERT_EQ(port_create(port(2 * q + 1), jq(q)), 0u);
    }
    constexpr uint32_t k_jobs = k_producers * k_per_producer;
    // Each slot is written by one producer and read after the joins, so plain integers are enough.
    uint32_t rc[k_jobs];
    std::atomic<uint32_t> pushed{0};
    std::atomic<bool> producing{true};
    std::atomic<uint32_t> bad_answers{0};
    const auto allowed = [&](uint32_t r, bool refusals) {
        if (r != 0 && !(refusals && (r == SPURS_JQ_ESRCH || r == SPURS_JQ_EPERM)))
            bad_answers.fetch_add(1);
    };
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        std::vector<std::thread> threads;
        for (uint32_t p = 0; p < k_producers; ++p)
            threads.emplace_back([&, p] {
                for (uint32_t k = 0; k < k_per_producer; ++k) {
                    const uint32_t n = p * k_per_producer + k, q = (p + k) % k_queues;
                    const uint32_t job = record(n, n, q);
                    // For one producer and queue, k keeps its parity, so that pair always uses the
                    // same route: queue 0 gets producers 0 and 2 through port 0, and 1 and 3
                    // directly.
                    rc[n] = k % 2 ? push(jq(q), job, 0, words(n)) : port_push(port(2 * q + p % 2), job, 0, true);
                    // Refused pushes count too, so the closer's wait for 160 ends whatever the
                    // answers are.
                    pushed.fetch_add(1);
                }
            });
        for (uint32_t w = 0; w < 2; ++w)
            threads.emplace_back([&, w] {
                while (producing.load()) {
                    for (uint32_t q = 0; q < k_queues; ++q) {
                        const spurs_jq_counts c = spurs_jq_counts_of(jq(q));
                        // The queue can close between the count and this call, which is why a
                        // refusal is accepted here.
                        if (c.found && c.pushed)
                            allowed(wait(jq(q), c.pushed), true);
                        allowed(sync(port(2 * q + w)), true);
                        allowed(cellSpursJobQueueGetCount(jq(q), words(k_jobs + 4 * w + q), 0, 0, 0, 0, 0, 0), true);
                    }
                    std::this_thread::yield();
                }
            });
        threads.emplace_back([&] {
            while (pushed.load() < k_jobs / 3)
                std::this_thread::yield();
            allowed(shutdown(jq(2)), false);
            allowed(cellSpursDestroyJobQueue(jq(3), 0, 0, 0, 0, 0, 0, 0), false);
            allowed(join(jq(2)), false);
        });
        for (uint32_t t = 0; t < k_producers; ++t)
            threads[t].join();
        // The producers are joined first because these two queues may refuse no push; the waiters
        // are still calling into them.
        for (uint32_t q = 0; q < 2; ++q)
            allowed(cellSpursDestroyJobQueue(jq(q), 0, 0, 0, 0, 0, 0, 0), false);
        producing.store(false);
        for (uint32_t t = k_producers; t < threads.size(); ++t)
            threads[t].join();
    });
    EXPECT_EQ(bad_answers.load(), 0u);
    uint32_t refused = 0;
    for (uint32_t q = 0; q < k_queues; ++q) {
        SCOPED_TRACE(q);
        const std::vector<run_record> r = runs(q);
        std::set<uint32_t> expected, seen;
        // The producer's formula in reverse: job 245 is producer 2 with k = 5, so queue (2 + 5) %
        // 4 = 3.
        for (uint32_t n = 0; n < k_jobs; ++n)
            if ((n / k_per_producer + n % k_per_producer) % k_queues == q) {
                if (rc[n] == 0)
                    expected.insert(n);
                else
                    ++refused;
                if (q < 2) {
                    EXPECT_EQ(rc[n], 0u) << n;
                } else if (rc[n] != 0) {
                    EXPECT_TRUE(rc[n] == SPURS_JQ_EPERM || rc[n] == SPURS_JQ_ESRCH) << std::hex << rc[n];
                }
            }
        uint32_t last[k_producers] = {};
        // Job 0 would fail n > last[p] against the initial 0, so a producer's first logged job is
        // exempt. Jobs of different producers may interleave freely.
        bool any[k_producers] = {};
        for (uint32_t i = 0; i < r.size(); ++i) {
            const uint32_t n = r[i].id, p = n / k_per_producer;
            ASSERT_LT(n, k_jobs);
            EXPECT_TRUE(seen.insert(n).second) << "job " << n << " ran twice";
            EXPECT_TRUE(!any[p] || n > last[p]) << "job " << n << " after " << last[p];
            any[p] = true;
            last[p] = n;
            if (n % k_per_producer % 2) {
                EXPECT_EQ(peek_be32(words(n)), i + 1) << "a queue push's sequence is its place in the run order";
            }
        }
        EXPECT_EQ(seen, expected);
    }
    EXPECT_LT(refused, k_jobs) << "the closing came before the last pushes";
}

} // namespace
} // namespace jq_test
