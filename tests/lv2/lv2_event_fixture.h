#pragma once
// Shared fixture of the event queue and port tests: guest memory, fresh queue
// and port tables, verbose logging off, and small helpers that run the system
// calls the way the front end does (arguments in r3.., result for r3).

#include "runtime/host/host_state.h"
#include "runtime/host/host_clock.h"
#include "runtime/lv2/kernel/lv2_event_port.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_event_queue_state.h"
#include "runtime/host/host_env.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

class EventTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kOut = 0x10000;     // ID / event out
    static constexpr uint32_t kArray = 0x11000;   // try-receive array
    static constexpr uint32_t kNumber = 0x12000;  // try-receive count

    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        env_.set("PS3_VERBOSE", "0");
        env_.set("PS3_EVT_RECV", "none");
    }
    // Re-reads every switch (after env_ changes) and empties the tables; the
    // rest of the runtime stays.
    void fresh()
    {
        ps3_log_verbose_reset_for_tests();
        host_state_reset_floor(host_floor::lv2);
    }

    static int64_t call(int64_t (*fn)(ppu_context*), std::initializer_list<uint64_t> args, uint64_t tid = 0)
    {
        PpuContextBuilder b;
        int n = 3;
        for (uint64_t a : args)
            b.r(n++, a);
        ppu_context ctx = b.thread(tid).build();
        return fn(&ctx);
    }
    // Creates a queue through the system call; its ID (0 on failure).
    static uint32_t create_queue(int64_t size, uint64_t key = 0)
    {
        if (call(sys_event_queue_create, {kOut, 0, key, static_cast<uint64_t>(size)}) != LV2_OK)
            return 0;
        return peek_be32(kOut);
    }
    static uint32_t create_port(uint64_t name = 0)
    {
        if (call(sys_event_port_create, {kOut, 1, name}) != LV2_OK)
            return 0;
        return peek_be32(kOut);
    }
    struct received {
        int64_t rc;
        lv2_event regs;   // r4..r7 after the call
        uint64_t elapsed_us;
    };
    // A receive through the handler on the calling thread, with the event out
    // address `out` (0: none).
    static received receive(uint32_t id, uint64_t timeout_us, uint32_t out = 0)
    {
        ppu_context ctx = PpuContextBuilder().r(3, id).r(4, out).r(5, timeout_us).build();
        const uint64_t t0 = host_clock_us();
        const int64_t rc = sys_event_queue_receive(&ctx);
        return {rc, {ctx.gpr[4], ctx.gpr[5], ctx.gpr[6], ctx.gpr[7]}, host_clock_us() - t0};
    }
    static uint64_t peek_be64(uint32_t ea)
    {
        return (static_cast<uint64_t>(peek_be32(ea)) << 32) | peek_be32(ea + 4);
    }
    static lv2_event peek_event(uint32_t ea)
    {
        return {peek_be64(ea), peek_be64(ea + 8), peek_be64(ea + 16), peek_be64(ea + 24)};
    }
    // Threads inside a receive of queue `id`.
    static int32_t waiters(uint32_t id)
    {
        sys_event_queue_slot* q = &g_sys_event_queues[id - 1];
        host_cs_enter(&q->lock);
        const int32_t n = q->waiters;
        host_cs_leave(&q->lock);
        return n;
    }
    // Waits (at most 5 s) until `n` threads are inside a receive of queue `id`.
    static bool wait_for_waiters(uint32_t id, int32_t n)
    {
        for (int i = 0; i < 5000; ++i) {
            if (waiters(id) >= n)
                return true;
            host_sleep_ms(1);
        }
        return false;
    }

    EnvGuard env_;
};

inline bool operator==(const lv2_event& a, const lv2_event& b)
{
    return a.source == b.source && a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3;
}

inline std::ostream& operator<<(std::ostream& os, const lv2_event& e)
{
    return os << "{" << std::hex << e.source << ", " << e.data1 << ", " << e.data2 << ", " << e.data3 << "}"
              << std::dec;
}
