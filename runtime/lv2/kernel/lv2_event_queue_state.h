#pragma once
// The state that the event-queue, receive and port units share. Only those
// three files include this header; everyone else goes through
// lv2_event_queue.h.

#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"

#include <atomic>
#include <cstdint>

// One queue slot. The ring, its indices, `cancelled` and `waiters` change only
// under `lock`. `active` and `count` are also written only under `lock` but are
// read without it by the cheap checks at the start of calls, and `key` by the
// key lookup. The lock and the condition variable are all-zero valid and never
// reset while the process runs, so a thread still leaving a destroyed queue
// always touches live memory.
struct sys_event_queue_slot {
    std::atomic<int32_t> active;
    uint32_t protocol;
    uint32_t type;
    char name[8];
    std::atomic<uint64_t> key;
    lv2_event ring[SYS_EVENT_QUEUE_RING];
    int32_t size;        // capacity, 1..127
    int32_t head;        // oldest event
    int32_t tail;        // where the next event goes
    std::atomic<int32_t> count;
    int32_t cancelled;
    int32_t waiters;     // threads inside a receive
    host_critical_section lock;
    host_cond cv;
};

// One port slot. Create, destroy, connect and disconnect change it under the
// table lock; a send reads it without.
struct sys_event_port_slot {
    std::atomic<int32_t> active;
    std::atomic<int32_t> type;
    std::atomic<uint64_t> name;
    std::atomic<uint32_t> queue;   // connected queue ID, 0 = none
};

// The most recent event given to event_queue_push per queue slot, fitted or
// not; written without a lock by any producer, read only by the re-delivery
// switch EVT_RECV_KICK (a torn record there is harmless).
struct sys_event_last_record {
    std::atomic<uint64_t> w[4];
};

extern sys_event_queue_slot g_sys_event_queues[SYS_EVENT_QUEUE_MAX];
extern sys_event_port_slot g_sys_event_ports[SYS_EVENT_PORT_MAX];
extern std::atomic<int32_t> g_have_last_evt[SYS_EVENT_QUEUE_MAX];
extern sys_event_last_record g_last_evt[SYS_EVENT_QUEUE_MAX];
extern host_critical_section g_evt_table_lock;

// The slot of a queue ID in 1..128 whose queue is active (read without its
// lock), or null.
inline sys_event_queue_slot* evt_active_queue(uint32_t id)
{
    if (id == 0 || id > SYS_EVENT_QUEUE_MAX)
        return nullptr;
    sys_event_queue_slot* q = &g_sys_event_queues[id - 1];
    return q->active.load(std::memory_order_acquire) ? q : nullptr;
}

// Stores an event at guest address `ea` as four big-endian 64-bit words when
// `ea` is not 0 and the 32 bytes lie in guest memory.
void evt_store_event(uint32_t ea, const lv2_event& ev);

// Gives up the processor once.
void evt_yield();

// The diagnostic switches of the three units, read once.
struct evt_switches {
    // Push
    int64_t pushlog_queue;     // EVT_PUSHLOG, -1 unset
    uint64_t evqstat_every;    // PS3_EVQSTAT, 0 unset
    // Receive
    bool waitbt;               // PS3_WAITBT
    int64_t waitbt_every;      // WAITBT_EVERY, 0 off
    bool zarn_sputask;
    bool zarn_spurs_ready;
    uint64_t zarn_rdy_d2;      // ZARN_RDY_D2, default 1
    bool zarn_fakecomplete;
    bool zarn_hle_draw;
    bool zarn_q23stack;
    uint32_t kick_queue;       // EVT_RECV_KICK queue, 0 off
    uint32_t kick_ms;          // its round length, default 500
    bool recv_trace;           // PS3_EVT_RECV_TRACE
    int64_t recv_report;       // PS3_EVT_RECV: -1 all, else the queue (unset: 1)
    // Ports
    bool send_stack;           // PS3_EVT_SEND_STACK
    bool no_portroute;         // ZARN_NO_PORTROUTE
    bool lenient;              // ZARN_EVT_LENIENT
};
const evt_switches& evt_sw();

