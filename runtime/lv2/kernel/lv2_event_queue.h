#pragma once
// Event queues and event ports: the channel through which everything outside a
// guest thread wakes it. Guest threads send through ports; host threads (audio
// mixer, SPU runtime, job chains, the graphics command walker, the kernel
// timers) push directly through the host interface below. A queue is a ring of
// lv2_event records under its own critical section with a condition variable;
// a push takes only the target queue's lock and wakes one waiter.
//
// Both tables are static and their locks and condition variables are never
// re-initialised, so a thread still leaving a destroyed queue never touches
// freed or reset host state. No call here allocates.

#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

struct host_critical_section;

inline constexpr uint32_t SYS_EVENT_QUEUE_MAX = 128;    // queue IDs 1..128
inline constexpr uint32_t SYS_EVENT_QUEUE_RING = 127;   // largest capacity
inline constexpr uint32_t SYS_EVENT_PORT_MAX = 256;     // port IDs 1..256
inline constexpr uint64_t SYS_EVENT_PROCESS_ID = 1001;  // source of an unnamed port: (pid << 32) | port

// ---------------------------------------------------------------------------
// Registrar: installs the handlers of system calls 128..138 (the event flags
// have their own, lv2_event_flag.h).
void sys_event_init(lv2_syscall_fn* table);

// The table lock that serialises create and destroy of queues, ports and
// event flags and the port connections. Lock order: table lock, then a
// queue's (or flag's) own lock.
host_critical_section* sys_event_table_lock();

// ---------------------------------------------------------------------------
// System calls (each takes the calling context and returns the result for r3).
int64_t sys_event_queue_create(ppu_context* ctx);       // 128: r3 ID out, r4 attribute, r5 key, r6 size
int64_t sys_event_queue_destroy(ppu_context* ctx);      // 129: r3 ID, r4 mode (0 normal, 1 forced)
int64_t sys_event_queue_drain(ppu_context* ctx);        // 133: r3 ID

// ---------------------------------------------------------------------------
// Host interface: callable from any host thread.

// Creates a queue with `key` and capacity `size` (1..127 kept, else 127), type 1,
// no name. The new ID, or 0 when all 128 slots are in use.
uint32_t sys_event_queue_create_direct(uint64_t key, uint32_t size);
// Destroys queue `id` as a forced destroy does (waiters wake and leave, its
// ports disconnect); 0, or -1 when `id` is not an active queue.
int32_t sys_event_queue_destroy_direct(uint32_t id);
// Pushes {source, data1, data2, data3} onto queue `id`: 0, or -1 when the ID is
// outside 1..128, the queue is not active or its ring is full (event dropped).
int32_t sys_event_queue_push_by_id(uint32_t id, uint64_t source, uint64_t data1, uint64_t data2, uint64_t data3);
// The same push, for a producer that owes something the receiver will look at
// once it has the event (a reply it writes where the receiver reads next):
// when the event went into the ring, `then(arg)` runs before the queue's lock
// is left, so no receiver can take the event first. `then` must be short and
// must not touch any event queue. Nothing is called when the push fails.
int32_t sys_event_queue_push_by_id_then(uint32_t id, const lv2_event& ev, void (*then)(void* arg), void* arg);
// The push itself on queue slot `slot` (ID - 1): records the last event, runs
// the push diagnostics, then puts the event into the ring. 0 or -1 (full or
// inactive).
int32_t event_queue_push(uint32_t slot, const lv2_event& ev);
// The push with a step run under the queue's lock once the event is in (see
// sys_event_queue_push_by_id_then); `then` may be null.
int32_t event_queue_push_then(uint32_t slot, const lv2_event& ev, void (*then)(void*), void* arg);
// The ring step of a push alone, without the last-event record and the push
// statistics (the kernel timers push this way). 0, or -1 when the slot is out
// of range, not active or full.
int32_t event_queue_ring_put(uint32_t slot, const lv2_event& ev);
// True when `id` lies in 1..128 and that queue is active.
bool sys_event_queue_is_active(uint32_t id);
// The ID of the lowest active queue with `key`; 0 for key 0 or when none matches.
uint32_t sys_event_find_queue_by_key(uint64_t key);
// Marks an active queue cancelled and wakes all its waiters: blocking receives
// that find its ring empty answer LV2_ECANCELED until it is un-cancelled.
void sys_event_queue_cancel_by_id(uint32_t id);
// Clears the cancelled mark of an active, cancelled queue.
void sys_event_queue_uncancel_by_id(uint32_t id);

// Events the queue holds now, or -1 for an ID that is not an active queue.
int32_t sys_event_queue_pending(uint32_t id);

// data1, data2 and data3 (low 32 bits) of the calling thread's event-port send,
// and whether they are valid: set around the send's offer to the SPU
// interpreter, which re-runs the bound image on the sending thread and reads
// them there. One record per thread, so that a run on another thread never
// takes an event that was not sent for it.
extern thread_local constinit uint32_t g_lv2_port_send_evt[3];
extern thread_local constinit uint32_t g_lv2_port_send_evt_valid;
// The SPURS context guest address noted by the SPU thread initialise handler
// (0 until one is noted); the blocking receive's SPU task dispatch uses it.
extern std::atomic<uint32_t> g_zarn_spurs_ctx_ea;

