// Stand-ins for the graphics runtime: with no command processor there is no
// completed fence to publish, no guest handler is ever pending and the context
// set-up writes nothing; the frame clock starts no thread.
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_frame_clock.h"
#include "runtime/gcm/gcm_pending_probe.h"
#include "runtime/gcm/gcm_pump.h"
#include "runtime/lv2/kernel/lv2_syscall_pending.h"

#include <atomic>

std::atomic<uint32_t> g_gcm_pending_ref_polls{0};
std::atomic<uint32_t> g_gcm_pending_pumps{0};
std::atomic<uint32_t> g_gcm_pending_setups{0};
std::atomic<uint32_t> g_gcm_pending_recycles{0};
gcm_wait_pump_pending g_gcm_pending_wait_pump{{0}, {nullptr}, {nullptr}};

void cellGcm_ref_on_poll()
{
    g_gcm_pending_ref_polls.fetch_add(1, std::memory_order_relaxed);
}

uint64_t gcm_ref_publications()
{
    return 0;
}

void ppu_gcm_pump()
{
    g_gcm_pending_pumps.fetch_add(1, std::memory_order_relaxed);
}

host_event* ppu_gcm_wait_pump(void (**pump)())
{
    g_gcm_pending_wait_pump.calls.fetch_add(1, std::memory_order_relaxed);
    *pump = g_gcm_pending_wait_pump.pump.load(std::memory_order_acquire);
    return g_gcm_pending_wait_pump.event.load(std::memory_order_acquire);
}

int32_t cellGcmSetupContext(uint32_t, uint32_t, uint32_t, uint32_t, gcm_guest_alloc_fn, gcm_guest_write32_fn)
{
    g_gcm_pending_setups.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void cellGcm_fifo_recycle(uint32_t)
{
    g_gcm_pending_recycles.fetch_add(1, std::memory_order_relaxed);
}

void frame_clock_start()
{
}

// The RSX system calls: the shared stand-in under the names of the handlers they
// will store; no object tables yet.
namespace {
constexpr lv2_pending_row k_rsx_calls[] = {
    {666, "sc_rsx_device_open"},     {667, "sc_rsx_device_close"},    {668, "sc_rsx_memory_allocate"},
    {669, "sc_rsx_memory_free"},     {670, "sc_rsx_context_allocate"}, {671, "sc_rsx_context_free"},
    {672, "sc_rsx_context_iomap"},   {673, "sc_rsx_context_iounmap"}, {674, "sc_rsx_context_attribute"},
    {675, "sc_rsx_device_map"},      {676, "sc_rsx_device_unmap"},    {677, "sc_rsx_attribute"},
};
} // namespace

void sys_rsx_init(lv2_syscall_fn* table)
{
    lv2_pending_install(table, k_rsx_calls);
}
