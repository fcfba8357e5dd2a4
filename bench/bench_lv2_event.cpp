// Ping-pong latency between a host producer and a guest receiver: the host
// thread pushes onto one event queue (sys_event_queue_push_by_id) and waits on
// a second; the guest thread receives through the system-call handler without
// a timeout and answers on the second queue. One iteration is a round trip:
// two pushes, two blocking receives, two wake-ups. The baseline is the same
// exchange over two std::condition_variable channels.
#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/host/host_env.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/ppu/ps3_log_verbose.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

constexpr uint64_t kStop = ~0ull;

uint64_t receive_data1(uint32_t id)
{
    ppu_context ctx{};
    ctx.gpr[3] = id;
    ctx.gpr[5] = 0;   // no timeout
    ctx.tid = 2;
    if (sys_event_queue_receive(&ctx) != LV2_OK)
        std::abort();
    return ctx.gpr[5];
}

void BM_Lv2EventPingPong(benchmark::State& state)
{
    // Verbose logging and the delivery report off, so that no receive writes a line.
    setenv("PS3_VERBOSE", "0", 1);
    setenv("PS3_EVT_RECV", "none", 1);
    ps3_env_reset_for_tests();
    ps3_log_verbose_reset_for_tests();
    host_state_reset_floor(host_floor::lv2);
    const uint32_t ping = sys_event_queue_create_direct(0x42454E4331ull, 8);
    const uint32_t pong = sys_event_queue_create_direct(0x42454E4332ull, 8);

    std::thread guest([&] {
        for (;;) {
            const uint64_t v = receive_data1(ping);
            if (v == kStop)
                return;
            sys_event_queue_push_by_id(pong, 0, v + 1, 0, 0);
        }
    });
    uint64_t n = 0;
    for (auto _ : state) {
        sys_event_queue_push_by_id(ping, 0, n, 0, 0);
        n = receive_data1(pong);
        benchmark::DoNotOptimize(n);
    }
    sys_event_queue_push_by_id(ping, 0, kStop, 0, 0);
    guest.join();
    host_state_reset_floor(host_floor::lv2);
}
BENCHMARK(BM_Lv2EventPingPong)->UseRealTime()->MinTime(1.0);

// One direction of the baseline: a mutex, a condition variable and one slot.
struct cv_channel {
    std::mutex m;
    std::condition_variable cv;
    uint64_t value = 0;
    bool full = false;

    void send(uint64_t v)
    {
        {
            std::lock_guard<std::mutex> lock(m);
            value = v;
            full = true;
        }
        cv.notify_one();
    }
    uint64_t receive()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return full; });
        full = false;
        return value;
    }
};

void BM_CondVarPingPong(benchmark::State& state)
{
    cv_channel ping, pong;
    std::thread guest([&] {
        for (;;) {
            const uint64_t v = ping.receive();
            if (v == kStop)
                return;
            pong.send(v + 1);
        }
    });
    uint64_t n = 0;
    for (auto _ : state) {
        ping.send(n);
        n = pong.receive();
        benchmark::DoNotOptimize(n);
    }
    ping.send(kStop);
    guest.join();
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime()->MinTime(1.0);

} // namespace
