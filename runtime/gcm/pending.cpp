// Stand-in for the GCM reference-word publisher: with no command processor there
// is no completed fence to publish.
#include "runtime/gcm/gcm_pending.h"

#include <atomic>

std::atomic<uint32_t> g_gcm_pending_ref_polls{0};

void cellGcm_ref_on_poll()
{
    g_gcm_pending_ref_polls.fetch_add(1, std::memory_order_relaxed);
}

// --- Guest graphics handler pump ---
std::atomic<uint32_t> g_gcm_pending_pumps{0};

void ppu_gcm_pump()
{
    g_gcm_pending_pumps.fetch_add(1, std::memory_order_relaxed);
}

// --- Handler-pump event for blocked semaphore waits ---
gcm_wait_pump_pending g_gcm_pending_wait_pump{{0}, {nullptr}, {nullptr}};

host_event* ppu_gcm_wait_pump(ppu_gcm_pump_fn* pump)
{
    g_gcm_pending_wait_pump.calls.fetch_add(1, std::memory_order_relaxed);
    *pump = g_gcm_pending_wait_pump.pump.load(std::memory_order_acquire);
    return g_gcm_pending_wait_pump.event.load(std::memory_order_acquire);
}

// --- GCM start-up and the command-buffer callback ---
std::atomic<uint32_t> g_gcm_pending_setups{0};
std::atomic<uint32_t> g_gcm_pending_recycles{0};
std::atomic<uint64_t> g_gcm_ref_pub_count{0};

int32_t cellGcmSetupContext(uint32_t, uint32_t, uint32_t, uint32_t, gcm_guest_alloc_fn, gcm_guest_write32_fn)
{
    g_gcm_pending_setups.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void cellGcm_fifo_recycle(uint32_t)
{
    g_gcm_pending_recycles.fetch_add(1, std::memory_order_relaxed);
}
