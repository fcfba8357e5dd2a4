// Waits of the host layer under a stream of signals: a stack sample (the
// diagnostics' way to see where a thread is) interrupts whatever the thread
// blocks in, and a timed kernel wait comes back from that with EINTR even
// though the handler asks for restarts. Each wait must go on sleeping until
// what it waits for happens; none may come back early as if woken.
#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_event.h"
#include "runtime/host/host_futex.h"
#include "runtime/host/host_semaphore.h"
#include "runtime/host/host_thread.h"
#include "runtime/host/host_thread_sample.h"
#include "runtime/host/host_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace {

constexpr int64_t LONG_US = 60ll * 1000 * 1000;   // never reached: the release comes first

struct objects {
    std::atomic<uint32_t> word{0};
    std::atomic<uint32_t> other{0};
    host_cond cv{};
    host_critical_section cs{};
    host_event ev{};
    host_event ev2{};
    host_semaphore sem{};
    std::atomic<bool> released{false};
};

struct wait_case {
    const char* name;
    // Blocks once; true when it reports what it waited for.
    std::function<bool(objects&)> wait;
    std::function<void(objects&)> release;
};

void release_word(objects& o)
{
    o.released.store(true);
    o.word.store(1);
    host_futex_wake(&o.word, UINT32_MAX);
}

} // namespace

TEST(HostWaitSignals, NoWaitReturnsEarlyWhenSignalsInterruptIt)
{
    const wait_case cases[] = {
        {"futex, timed", [](objects& o) { return host_futex_wait(&o.word, 0, LONG_US); }, release_word},
        {"futex, untimed", [](objects& o) { return host_futex_wait(&o.word, 0, -1); }, release_word},
        {"futex on either word, timed",
         [](objects& o) { return host_futex_wait_either_until(&o.word, 0, &o.other, 0, host_futex_deadline(LONG_US)); },
         release_word},
        {"condition variable, timed",
         [](objects& o) {
             host_cs_enter(&o.cs);
             const bool woken = host_cond_wait_cs(&o.cv, &o.cs, LONG_US);
             host_cs_leave(&o.cs);
             return woken;
         },
         [](objects& o) {
             host_cs_enter(&o.cs);
             o.released.store(true);
             host_cond_signal(&o.cv);
             host_cs_leave(&o.cs);
         }},
        {"event, timed", [](objects& o) { return host_event_wait(&o.ev, LONG_US); },
         [](objects& o) {
             o.released.store(true);
             host_event_set(&o.ev);
         }},
        {"semaphore, timed", [](objects& o) { return host_sem_wait(&o.sem, LONG_US); },
         [](objects& o) {
             o.released.store(true);
             host_sem_post(&o.sem, 1);
         }},
        {"event or event, timed",
         [](objects& o) { return host_wait_event_or_event(&o.ev, &o.ev2, LONG_US) == HOST_WAIT_SECOND; },
         [](objects& o) {
             o.released.store(true);
             host_event_set(&o.ev2);
         }},
    };
    for (const wait_case& c : cases) {
        SCOPED_TRACE(c.name);
        objects o;
        host_event_init(&o.ev, false, false);
        host_event_init(&o.ev2, false, false);
        host_sem_init(&o.sem, 0, 10);
        std::atomic<uint64_t> tid{0};
        std::atomic<bool> reported{false};
        std::atomic<bool> released_at_return{false};
        std::thread waiter([&] {
            tid.store(host_thread_current_id());
            reported.store(c.wait(o));
            released_at_return.store(o.released.load());
        });
        while (tid.load() == 0)
            std::this_thread::yield();
        // Each answered sample is one signal taken inside the wait (or just
        // before it); a timed kernel wait meets several of them.
        uintptr_t frames[8];
        for (int i = 0; i < 25; ++i) {
            host_thread_sample_stack(tid.load(), frames, 8, 50);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        c.release(o);
        waiter.join();
        EXPECT_TRUE(released_at_return.load()) << "the wait returned before it was released";
        EXPECT_TRUE(reported.load());
    }
}
