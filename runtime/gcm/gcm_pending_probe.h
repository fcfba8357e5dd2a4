#pragma once
// Test probe of the graphics runtime's stand-ins (pending.cpp): what they were
// asked, and what the wait-pump stand-in answers (tests may preset it).

#include <atomic>
#include <cstdint>

struct host_event;

extern std::atomic<uint32_t> g_gcm_pending_ref_polls;   // calls of cellGcm_ref_on_poll
extern std::atomic<uint32_t> g_gcm_pending_pumps;       // calls of ppu_gcm_pump
extern std::atomic<uint32_t> g_gcm_pending_setups;      // calls of cellGcmSetupContext
extern std::atomic<uint32_t> g_gcm_pending_recycles;    // calls of cellGcm_fifo_recycle

using gcm_pending_pump_fn = void (*)();
struct gcm_wait_pump_pending {
    std::atomic<uint32_t> calls;
    std::atomic<host_event*> event;
    std::atomic<gcm_pending_pump_fn> pump;
};
extern gcm_wait_pump_pending g_gcm_pending_wait_pump;
