#pragma once
// System events, the title's four sysutil callback slots and the queue of guest
// calls: the one road by which asynchronous answers reach the title. Any host
// thread may queue; cellSysutilCheckCallback, on whichever guest thread calls
// it, runs the polling libraries' ticks, every queued guest call in queueing
// order, then the ring's events in order.
//
// Answers: 0, 0x8002B004 bad slot, 0x80010004 out of host memory, 0x80010002 a
// guest argument record outside guest memory.

#include <cstdint>

inline constexpr uint32_t SYSUTIL_SLOTS = 4;
inline constexpr uint32_t SYSUTIL_RING = 32;   // holds at most 31 events
inline constexpr uint32_t CELL_SYSUTIL_ERROR_VALUE = 0x8002B004;
inline constexpr uint32_t SYSUTIL_EVENT_REQUEST_EXITGAME = 0x0101;

// One entry of the event ring.
struct sysutil_event {
    uint32_t slot;
    uint32_t status;
    uint32_t param;
};

// One callback slot: active exactly when its descriptor is non-zero.
struct sysutil_callback_slot {
    uint32_t func;       // guest address of the callback's descriptor
    uint32_t userdata;
    uint32_t active;
};

// --- Host entry points (any host thread) ---
// Appends an event; a full ring drops it with an "event queue full" line.
void cellSysutilQueueEvent(uint32_t slot, uint32_t status, uint32_t param);
// Queues a guest call of `descriptor` with a1, a2 and six zeros; a zero
// descriptor queues nothing. 0, or 0x80010004.
int32_t cellSysutilQueueGuestCallback(uint32_t descriptor, uint64_t a1, uint64_t a2);
// The same with eight arguments copied from `args`.
int32_t cellSysutilQueueGuestCallbackArgs(uint32_t descriptor, const uint64_t (&args)[8]);
// Non-zero once the title has called the pump.
int32_t cellSysutil_pump_seen();
// A consistent copy of the four slots, taken under the table's lock (the host
// quit reads it from its own thread).
void cellSysutil_callback_slots(sysutil_callback_slot (&out)[SYSUTIL_SLOTS]);

// --- Firmware entry points ---
int32_t cellSysutilRegisterCallback(uint32_t slot, uint32_t descriptor, uint32_t userdata);
int32_t cellSysutilUnregisterCallback(uint32_t slot);
// The pump; always 0.
int32_t cellSysutilCheckCallback();

// --- Plain handlers of the firmware table (r3.. as 64-bit values) ---
uint64_t sysutil_plain_register_callback(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t,
                                         uint64_t, uint64_t);
uint64_t sysutil_plain_unregister_callback(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                           uint64_t);
uint64_t sysutil_plain_check_callback(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t);
// slot, status, param
uint64_t sysutil_plain_queue_event(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t);
// descriptor, a1, a2
uint64_t sysutil_plain_queue_guest_callback(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t,
                                            uint64_t, uint64_t);
// descriptor, guest address of eight big-endian 64-bit arguments
uint64_t sysutil_plain_queue_guest_callback_args(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t,
                                                 uint64_t, uint64_t);
uint64_t sysutil_plain_pump_seen(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
