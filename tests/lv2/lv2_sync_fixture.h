#pragma once
// Shared fixture of the mutex, condition and event-flag tests: guest memory,
// fresh object tables, and guest threads to call the handlers from. A guest
// thread here is a host thread of its own with a context carrying its thread
// ID, as every guest thread of the runtime is; it runs one call at a time.

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/lv2/kernel/lv2_cond.h"
#include "runtime/lv2/kernel/lv2_event_flag.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_mutex.h"
#include "runtime/host/host_env.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

// Runs the handler with r3.. = args on a context of thread `tid`.
inline int64_t lv2_call(lv2_syscall_fn fn, uint64_t tid, std::initializer_list<uint64_t> args)
{
    PpuContextBuilder b;
    int n = 3;
    for (uint64_t a : args)
        b.r(n++, a);
    ppu_context ctx = b.thread(tid).build();
    return fn(&ctx);
}

// A guest thread: call() runs a handler on it and waits for the answer; start()
// lets it run while the test goes on, finished()/wait_done() look at it.
class GuestThread {
public:
    explicit GuestThread(uint64_t tid) : tid_(tid), thread_([this] { loop(); }) {}
    ~GuestThread()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    GuestThread(const GuestThread&) = delete;
    GuestThread& operator=(const GuestThread&) = delete;

    uint64_t tid() const { return tid_; }

    void start(lv2_syscall_fn fn, std::initializer_list<uint64_t> args)
    {
        std::vector<uint64_t> a(args);
        start_job([this, fn, a] {
            PpuContextBuilder b;
            int n = 3;
            for (uint64_t v : a)
                b.r(n++, v);
            ppu_context ctx = b.thread(tid_).build();
            return fn(&ctx);
        });
    }
    int64_t call(lv2_syscall_fn fn, std::initializer_list<uint64_t> args)
    {
        start(fn, args);
        wait_done(60000);
        return result();
    }
    // True once the started call has returned.
    bool finished()
    {
        std::lock_guard<std::mutex> g(m_);
        return !job_ && !running_;
    }
    // Waits at most timeout_ms for the started call; true when it returned.
    bool wait_done(uint32_t timeout_ms)
    {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return !job_ && !running_; });
    }
    int64_t result()
    {
        std::lock_guard<std::mutex> g(m_);
        return result_;
    }
    // Microseconds the last call took on the guest thread.
    uint64_t elapsed_us()
    {
        std::lock_guard<std::mutex> g(m_);
        return elapsed_us_;
    }

private:
    void start_job(std::function<int64_t()> job)
    {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return !job_ && !running_; });
        job_ = std::move(job);
        cv_.notify_all();
    }
    void loop()
    {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            cv_.wait(g, [this] { return quit_ || job_; });
            if (!job_)
                return;
            std::function<int64_t()> job = std::move(job_);
            job_ = nullptr;
            running_ = true;
            g.unlock();
            const uint64_t t0 = host_clock_us();
            const int64_t r = job();
            const uint64_t t1 = host_clock_us();
            g.lock();
            result_ = r;
            elapsed_us_ = t1 - t0;
            running_ = false;
            cv_.notify_all();
        }
    }

    const uint64_t tid_;
    std::mutex m_;
    std::condition_variable cv_;
    std::function<int64_t()> job_;
    bool running_ = false;
    bool quit_ = false;
    int64_t result_ = 0;
    uint64_t elapsed_us_ = 0;
    std::thread thread_;
};

// Polls `cond` every 100 us for at most timeout_ms; true once it holds.
inline bool lv2_eventually(const std::function<bool()>& cond, uint32_t timeout_ms = 5000)
{
    const uint64_t end = host_clock_ms() + timeout_ms;
    while (!cond()) {
        if (host_clock_ms() > end)
            return false;
        host_sleep_us(100);
    }
    return true;
}

class SyncTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kOut = 0x10000;    // ID / result out
    static constexpr uint32_t kAttr = 0x11000;   // attribute
    static constexpr uint32_t kWord = 0x12000;   // guest word used by diagnostics

    // Empty mutex, condition and event-flag tables for the next case of a
    // test; guest memory and the rest of the runtime stay.
    void reset()
    {
        host_state_reset_floor(host_floor::lv2);
        sys_mutex_init(table_);
        sys_cond_init(table_);
        sys_event_flag_init(table_);
    }

    static uint64_t peek_be64(uint32_t ea)
    {
        return (static_cast<uint64_t>(peek_be32(ea)) << 32) | peek_be32(ea + 4);
    }
    // A mutex attribute at kAttr: protocol, recursive word, name.
    static void mutex_attr(bool recursive, const char* name = "mtx")
    {
        poke_be32(kAttr, 2);
        poke_be32(kAttr + 4, recursive ? LV2_MUTEX_ATTR_RECURSIVE : 0x20);
        char n[8] = {};
        std::strncpy(n, name, sizeof n);
        poke_bytes(kAttr + 32, n, sizeof n);
    }
    // Creates a mutex (recursive or not) through the handler; its ID.
    static uint32_t create_mutex(bool recursive = false)
    {
        mutex_attr(recursive);
        EXPECT_EQ(lv2_call(sys_mutex_create, 1, {kOut, kAttr}), 0);
        return peek_be32(kOut);
    }
    static uint32_t create_cond(uint32_t mutex_id)
    {
        EXPECT_EQ(lv2_call(sys_cond_create, 1, {kOut, mutex_id, 0}), 0);
        return peek_be32(kOut);
    }
    static uint32_t create_flag(uint64_t init)
    {
        EXPECT_EQ(lv2_call(sys_event_flag_create, 1, {kOut, 0, init}), 0);
        return peek_be32(kOut);
    }
    static uint64_t flag_pattern(uint32_t id)
    {
        EXPECT_EQ(lv2_call(sys_event_flag_get, 1, {id, kOut + 0x100}), 0);
        return peek_be64(kOut + 0x100);
    }

    lv2_syscall_fn table_[LV2_SYSCALL_COUNT] = {};
    EnvGuard env_;
};
