#pragma once
// Counters of the Vulkan executor that only tests read: barriers whose effect
// a CPU driver does not show (the host sees every write at once), and
// descriptor-set writes that a kept set saves.

#include <atomic>
#include <cstdint>

struct gpu_vk_probe_counters {
    std::atomic<uint64_t> host_read_barriers{0};    // GPU writes made visible to host reads
    std::atomic<uint64_t> descriptor_set_writes{0}; // descriptor sets written (new or rewritten)
};
extern gpu_vk_probe_counters g_gpu_vk_probe;
