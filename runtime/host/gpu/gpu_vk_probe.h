#pragma once
// Counters of the Vulkan executor that only tests read: barriers whose effect
// a CPU driver does not show (it sees every write at once).

#include <atomic>
#include <cstdint>

struct gpu_vk_probe_counters {
    std::atomic<uint64_t> copy_order_barriers{0};   // a copy ordered after the copies before it
};
extern gpu_vk_probe_counters g_gpu_vk_probe;
