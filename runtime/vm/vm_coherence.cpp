#include "runtime/vm/vm_coherence.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_vm.h"
#include "runtime/vm/vm_hooks.h"

#include <mutex>
#include <thread>

std::atomic<uint8_t> g_lockline{0};
vm_gate_word<uint32_t, VM_STORE_GATE_BARRIER> g_barrier_sync_watch{0};
void (*g_spu_put_hook)(uint32_t, uint32_t) = nullptr;
void (*g_spu_line_commit_hook)(uint32_t) = nullptr;

namespace {
// A locked read-modify-write is a full fence on x86-64 (and, unlike a bare
// fence, is understood by ThreadSanitizer).
std::atomic<uint32_t> s_fence_word{0};

// No line marked and no synchronisation object watched, as in a fresh process.
// The bitmap is never freed in a run; the reset gives its pages back.
void forget_marks()
{
    g_barrier_sync_watch.store(0);
    if (uint8_t* bits = g_spu_coh_bits.exchange(nullptr))
        host_vm_release(bits, SPU_COH_BITMAP_BYTES);
}
} // namespace

HOST_STATE_UNIT(vm_coherence, host_floor::vm, forget_marks);

void vm_spin_yield()
{
    std::this_thread::yield();
}

void spu_lockline_lock()
{
    vm_spin_lock(g_lockline);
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

int spu_coh_notify_write_unlock(uint32_t ea)
{
    // The notification's order (PPU break, fence, SPU side) leaves the fence
    // between the breaks; the release that follows is the plain unlock.
    const int holders = spu_coh_notify_write(ea);
    spu_lockline_unlock();
    return holders;
}

int spu_coh_notify_write(uint32_t ea)
{
    // PPU reservations first, then a fence, then the SPU side (watches, then
    // holders): a watch callback or a woken SPU that looks at the PPU side
    // finds its reservations on the line already broken.
    if (g_vm_hooks.resv_break_line)
        g_vm_hooks.resv_break_line(ea);
    s_fence_word.fetch_add(0, std::memory_order_seq_cst);
    return g_vm_hooks.spu_line_written ? g_vm_hooks.spu_line_written(ea) : 0;
}
