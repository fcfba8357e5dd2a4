#pragma once
// Stands in for the SPU interpreter's re-run of a queue's SPU thread while a
// kernel test runs: records what the kernel asked and re-runs nothing.

#include "runtime/lv2/kernel/lv2_hooks.h"

#include <atomic>
#include <cstdint>

class lv2_rerun_probe {
public:
    lv2_rerun_probe() : saved_(g_lv2_hooks.rerun_queue_spu_image)
    {
        calls.store(0), index.store(0), work.store(0);
        g_lv2_hooks.rerun_queue_spu_image = [](uint32_t i, uint32_t w) {
            index.store(i), work.store(w);
            calls.fetch_add(1);
            return 0;
        };
    }
    ~lv2_rerun_probe() { g_lv2_hooks.rerun_queue_spu_image = saved_; }
    lv2_rerun_probe(const lv2_rerun_probe&) = delete;
    lv2_rerun_probe& operator=(const lv2_rerun_probe&) = delete;

    static inline std::atomic<uint32_t> calls{0};
    static inline std::atomic<uint32_t> index{0};
    static inline std::atomic<uint32_t> work{0};

private:
    int (*saved_)(uint32_t, uint32_t);
};
