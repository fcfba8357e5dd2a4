#pragma once
// The baseline of the hand-over benchmarks: a request handed to a peer thread
// and its answer waited for, both on one condition under one critical section.

#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>

inline void bench_cond_ping_pong(benchmark::State& state)
{
    host_critical_section cs{};
    host_cond cv{};
    uint64_t sent = 0, answered = 0;
    bool quit = false;
    std::thread peer([&] {
        host_cs_enter(&cs);
        for (uint64_t seen = 0;;) {
            while (sent == seen && !quit)
                host_cond_wait_cs(&cv, &cs, 1000000);
            if (quit)
                break;
            seen = sent;
            ++answered;
            host_cond_broadcast(&cv);
        }
        host_cs_leave(&cs);
    });
    for (auto _ : state) {
        host_cs_enter(&cs);
        const uint64_t want = ++sent;
        host_cond_broadcast(&cv);
        while (answered < want)
            host_cond_wait_cs(&cv, &cs, 1000000);
        host_cs_leave(&cs);
    }
    host_cs_enter(&cs);
    quit = true;
    host_cond_broadcast(&cv);
    host_cs_leave(&cs);
    peer.join();
}
