#include "runtime/spu/spu_coherence.h"

#include "runtime/host/host_vm.h"

#include <mutex>

std::atomic<uint8_t*> g_spu_coh_bits{nullptr};
std::atomic<uint8_t> g_lockline{0};
std::atomic<uint32_t> g_barrier_sync_watch{0};
void (*g_spu_put_hook)(uint32_t, uint32_t) = nullptr;

void spu_lockline_lock()
{
    // No back-off: the lock line is held only around single stores.
    while (g_lockline.exchange(1, std::memory_order_acquire) != 0) {
    }
}

void spu_lockline_unlock()
{
    g_lockline.store(0, std::memory_order_release);
}

bool spu_coh_mark_line(uint32_t ea)
{
    uint8_t* bits = g_spu_coh_bits.load(std::memory_order_acquire);
    if (!bits) {
        static std::mutex publish_lock;
        std::lock_guard<std::mutex> lock(publish_lock);
        bits = g_spu_coh_bits.load(std::memory_order_acquire);
        if (!bits) {
            // Reserved without commit: only the pages of marked lines cost memory.
            bits = static_cast<uint8_t*>(host_vm_reserve(SPU_COH_BITMAP_BYTES, 4096));
            if (!bits)
                return false;
            g_spu_coh_bits.store(bits, std::memory_order_release);
        }
    }
    __atomic_fetch_or(&bits[ea >> 10], static_cast<uint8_t>(1u << ((ea >> 7) & 7)), __ATOMIC_RELEASE);
    return true;
}
