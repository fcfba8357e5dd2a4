#pragma once
// GCM services used before the graphics runtime is built (see pending.cpp).

#include <atomic>
#include <cstdint>

// Publishes the next completed fence value into the reference word before a
// guest read of it.
void cellGcm_ref_on_poll();

// How often the stand-in was called (tests).
extern std::atomic<uint32_t> g_gcm_pending_ref_polls;

// --- Guest graphics handler pump (used by the firmware-import dispatcher and
// the system-call front end) ---
// Runs the title's pending vblank, flip and user-command handlers on the calling
// guest thread. Stand-in: no handler is ever pending.
void ppu_gcm_pump();
// How often the pump stand-in was called (tests).
extern std::atomic<uint32_t> g_gcm_pending_pumps;

// --- Handler-pump event for blocked semaphore waits ---
struct host_event;
using ppu_gcm_pump_fn = void (*)();
// Returns the pump event (null when there is none) and stores in *pump the
// function a waiter runs when the event fires. Stand-in: counts the call and
// answers what tests preset, by default no event and no function.
host_event* ppu_gcm_wait_pump(ppu_gcm_pump_fn* pump);
// What the stand-in was asked and what it answers (tests may preset).
struct gcm_wait_pump_pending {
    std::atomic<uint32_t> calls;
    std::atomic<host_event*> event;
    std::atomic<ppu_gcm_pump_fn> pump;
};
extern gcm_wait_pump_pending g_gcm_pending_wait_pump;

// --- GCM start-up and the command-buffer callback (title port's sysPrxForUser handlers) ---
using gcm_guest_alloc_fn = uint32_t (*)(uint32_t size, uint32_t alignment);
using gcm_guest_write32_fn = void (*)(uint32_t ea, uint32_t value);
// Builds the title's GCM context. Stand-in: counted, answers 0 and writes nothing.
int32_t cellGcmSetupContext(uint32_t ctx_out, uint32_t cmd_size, uint32_t io_size, uint32_t io_addr,
                            gcm_guest_alloc_fn alloc, gcm_guest_write32_fn write32);
// Recycles the command buffer of the GCM context at `ctx_ea`. Stand-in: counted.
void cellGcm_fifo_recycle(uint32_t ctx_ea);
extern std::atomic<uint32_t> g_gcm_pending_setups;
extern std::atomic<uint32_t> g_gcm_pending_recycles;
// Fence publications of the reference word so far. Stand-in: stays 0.
extern std::atomic<uint64_t> g_gcm_ref_pub_count;
