#pragma once
// A many-thread check of a first-in first-out channel: producer threads push
// items {producer, sequence number} in order, consumer threads pop until every
// item has come out. Counted: each item must come out exactly once, and each
// consumer must see every producer's items in increasing order.

#include "runtime/host/host_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

inline constexpr uint64_t FIFO_STRESS_STALL_MS = 10000;

struct fifo_item {
    uint32_t producer, seq;
};

struct fifo_stress_counts {
    uint64_t popped = 0;         // items that came out
    uint64_t duplicates = 0;     // items that came out more than once
    uint64_t missing = 0;        // items that never came out
    uint64_t out_of_order = 0;   // items a consumer saw before an earlier one of the same producer
    uint64_t push_failures = 0;  // pushes that answered neither "stored" nor "try again"
    bool stalled = false;        // the run stopped with items still to move
};

// push(producer, item): 1 stored, 0 try again, -1 failed. pop(consumer, &item):
// true when an item came out; false to try again (the channel was empty or the
// wait timed out). Consumers stop once all items are out.
inline fifo_stress_counts fifo_stress_run(uint32_t producers, uint32_t consumers, uint32_t per_producer,
                                          const std::function<int(uint32_t, fifo_item)>& push,
                                          const std::function<bool(uint32_t, fifo_item*)>& pop)
{
    const uint64_t total = static_cast<uint64_t>(producers) * per_producer;
    std::unique_ptr<std::atomic<uint32_t>[]> seen(new std::atomic<uint32_t>[total]());
    std::atomic<uint64_t> popped{0}, out_of_order{0}, push_failures{0};
    std::atomic<uint64_t> progress_ms{host_clock_ms()};
    std::atomic<bool> stalled{false};
    auto stall = [&] {
        // The last progress first: a later clock reading is never below it.
        const uint64_t last = progress_ms.load();
        if (host_clock_ms() > last + FIFO_STRESS_STALL_MS)
            stalled.store(true);
        return stalled.load();
    };
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (uint32_t s = 0; s < per_producer; ++s) {
                int r;
                while ((r = push(p, fifo_item{p, s})) == 0 && !stall())
                    host_sleep_ns(0);
                if (r < 0)
                    push_failures.fetch_add(1);
                if (r == 0)
                    return;
                progress_ms.store(host_clock_ms());
            }
        });
    }
    for (uint32_t c = 0; c < consumers; ++c) {
        threads.emplace_back([&, c] {
            std::vector<int64_t> last(producers, -1);
            fifo_item it{};
            while (popped.load() < total - push_failures.load() && !stall()) {
                if (!pop(c, &it)) {
                    host_sleep_ns(0);
                    continue;
                }
                popped.fetch_add(1);
                progress_ms.store(host_clock_ms());
                if (it.producer >= producers || it.seq >= per_producer) {
                    out_of_order.fetch_add(1);
                    continue;
                }
                seen[static_cast<uint64_t>(it.producer) * per_producer + it.seq].fetch_add(1);
                if (static_cast<int64_t>(it.seq) <= last[it.producer])
                    out_of_order.fetch_add(1);
                last[it.producer] = it.seq;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    fifo_stress_counts c;
    c.popped = popped.load();
    c.out_of_order = out_of_order.load();
    c.push_failures = push_failures.load();
    c.stalled = stalled.load();
    for (uint64_t i = 0; i < total; ++i) {
        const uint32_t n = seen[i].load();
        c.missing += n == 0;
        c.duplicates += n > 1;
    }
    return c;
}

// A clean run of `total` items: all out, each once, in order, nothing stalled.
inline void fifo_stress_expect_clean(const fifo_stress_counts& n, uint64_t total)
{
    EXPECT_FALSE(n.stalled);
    EXPECT_EQ(n.push_failures, 0u);
    EXPECT_EQ(n.popped, total);
    EXPECT_EQ(n.missing, 0u);
    EXPECT_EQ(n.duplicates, 0u);
    EXPECT_EQ(n.out_of_order, 0u);
}
