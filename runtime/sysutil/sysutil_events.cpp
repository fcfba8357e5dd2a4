#include "runtime/sysutil/sysutil_events.h"

#include "runtime/host/host_state.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/sysutil/cell_msg_dialog.h"
#include "runtime/sysutil/sysutil_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kOutOfMemory = 0x80010004;
constexpr uint32_t kInvalidArgument = 0x80010002;

// One queued guest call, fully written before it is linked.
struct guest_completion {
    guest_completion* next;
    uint32_t descriptor;
    uint64_t args[8];
};

struct sysutil_state {
    // The ring and the slots: producers append under the lock, pumps claim one
    // entry at a time under it and call with it released, so that several
    // producers and several pumping threads never lose or repeat an event.
    // The indices change only under the lock; a pump reads them without it to
    // see an empty ring at the cost of two loads.
    std::mutex lock;
    sysutil_event ring[SYSUTIL_RING];
    std::atomic<uint32_t> head;   // next entry to deliver
    std::atomic<uint32_t> tail;   // next free entry
    sysutil_callback_slot slots[SYSUTIL_SLOTS];

    std::mutex completion_lock;
    guest_completion* completion_head;
    guest_completion* completion_tail;

    std::atomic<bool> pump_seen;
};

sysutil_state s_sysutil{};

thread_local bool t_draining = false;

int32_t queue_call(uint32_t descriptor, const uint64_t (&args)[8])
{
    if (descriptor == 0)
        return 0;
    guest_completion* node = new (std::nothrow) guest_completion;
    if (!node)
        return static_cast<int32_t>(kOutOfMemory);
    node->next = nullptr;
    node->descriptor = descriptor;
    for (int i = 0; i < 8; ++i)
        node->args[i] = args[i];
    std::lock_guard<std::mutex> g(s_sysutil.completion_lock);
    if (s_sysutil.completion_tail)
        s_sysutil.completion_tail->next = node;
    else
        s_sysutil.completion_head = node;
    s_sysutil.completion_tail = node;
    return 0;
}

// Takes the whole list; calls queued from here on wait for the next pump.
guest_completion* take_completions()
{
    std::lock_guard<std::mutex> g(s_sysutil.completion_lock);
    guest_completion* list = s_sysutil.completion_head;
    s_sysutil.completion_head = s_sysutil.completion_tail = nullptr;
    return list;
}

// Puts calls not made yet back at the front, ahead of those queued meanwhile.
void requeue_front(guest_completion* list)
{
    if (!list)
        return;
    guest_completion* last = list;
    while (last->next)
        last = last->next;
    std::lock_guard<std::mutex> g(s_sysutil.completion_lock);
    last->next = s_sysutil.completion_head;
    s_sysutil.completion_head = list;
    if (!s_sysutil.completion_tail)
        s_sysutil.completion_tail = last;
}

void drain_guest_completions(ps3_guest_caller_fn call)
{
    if (t_draining)
        return;
    // A call that leaves its guest thread (sys_ppu_thread_exit) unwinds
    // through here: the calls behind it stay queued for the next pump.
    struct drain {
        guest_completion* current = nullptr;
        guest_completion* rest = take_completions();
        drain() { t_draining = true; }
        ~drain()
        {
            delete current;
            requeue_front(rest);
            t_draining = false;
        }
        drain(const drain&) = delete;
        drain& operator=(const drain&) = delete;
    } d;
    while (d.rest) {
        guest_completion* n = d.current = d.rest;
        d.rest = n->next;
        call(n->descriptor, n->args[0], n->args[1], n->args[2], n->args[3], n->args[4], n->args[5], n->args[6],
             n->args[7]);
        delete n;
        d.current = nullptr;
    }
}

// Claims the entry at head and the slot it addresses, under the lock. False
// when the ring is empty. `deliver` is false for an event whose slot is out of
// range or not registered (it is consumed all the same).
bool claim_event(sysutil_event* ev, sysutil_callback_slot* slot, bool* deliver)
{
    if (s_sysutil.head.load(std::memory_order_acquire) == s_sysutil.tail.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> g(s_sysutil.lock);
    const uint32_t head = s_sysutil.head.load(std::memory_order_relaxed);
    if (head == s_sysutil.tail.load(std::memory_order_relaxed))
        return false;
    *ev = s_sysutil.ring[head];
    s_sysutil.head.store((head + 1) % SYSUTIL_RING, std::memory_order_release);
    *deliver = ev->slot < SYSUTIL_SLOTS && s_sysutil.slots[ev->slot].active;
    if (*deliver)
        *slot = s_sysutil.slots[ev->slot];
    return true;
}

int32_t set_slot(uint32_t slot, sysutil_callback_slot value)
{
    if (slot >= SYSUTIL_SLOTS)
        return static_cast<int32_t>(CELL_SYSUTIL_ERROR_VALUE);
    std::lock_guard<std::mutex> g(s_sysutil.lock);
    s_sysutil.slots[slot] = value;
    return 0;
}

uint64_t code(int32_t rc)
{
    return static_cast<uint32_t>(rc);
}

} // namespace

void cellSysutilQueueEvent(uint32_t slot, uint32_t status, uint32_t param)
{
    {
        std::lock_guard<std::mutex> g(s_sysutil.lock);
        const uint32_t tail = s_sysutil.tail.load(std::memory_order_relaxed);
        const uint32_t next = (tail + 1) % SYSUTIL_RING;
        if (next != s_sysutil.head.load(std::memory_order_relaxed)) {
            s_sysutil.ring[tail] = {slot, status, param};
            s_sysutil.tail.store(next, std::memory_order_release);
            return;
        }
    }
    host_log(k_log_cell_sysutil, "event queue full \xE2\x80\x94 dropping status=0x%X\n", status);
}

int32_t cellSysutilQueueGuestCallback(uint32_t descriptor, uint64_t a1, uint64_t a2)
{
    const uint64_t args[8] = {a1, a2};
    return queue_call(descriptor, args);
}

int32_t cellSysutilQueueGuestCallbackArgs(uint32_t descriptor, const uint64_t (&args)[8])
{
    return queue_call(descriptor, args);
}

int32_t cellSysutil_pump_seen()
{
    return s_sysutil.pump_seen.load(std::memory_order_acquire) ? 1 : 0;
}

void cellSysutil_callback_slots(sysutil_callback_slot (&out)[SYSUTIL_SLOTS])
{
    std::lock_guard<std::mutex> g(s_sysutil.lock);
    for (uint32_t i = 0; i < SYSUTIL_SLOTS; ++i)
        out[i] = s_sysutil.slots[i];
}

int32_t cellSysutilRegisterCallback(uint32_t slot, uint32_t descriptor, uint32_t userdata)
{
    host_log(k_log_cell_sysutil, "RegisterCallback(slot=%d, func=0x%08X)\n", static_cast<int>(slot), descriptor);
    return set_slot(slot, {descriptor, descriptor ? userdata : 0, descriptor != 0});
}

int32_t cellSysutilUnregisterCallback(uint32_t slot)
{
    host_log(k_log_cell_sysutil, "UnregisterCallback(slot=%d)\n", static_cast<int>(slot));
    return set_slot(slot, {0, 0, 0});
}

int32_t cellSysutilCheckCallback()
{
    cellMsgDialog_tick();
    if (g_lv2_hooks.pump_online_relay)
        g_lv2_hooks.pump_online_relay();
    if (g_lv2_hooks.tick_eula_dialog)
        g_lv2_hooks.tick_eula_dialog();

    const ps3_guest_caller_fn call = g_ps3_guest_caller;
    if (call)
        drain_guest_completions(call);

    if (!s_sysutil.pump_seen.exchange(true, std::memory_order_acq_rel))
        host_log(k_log_cell_sysutil, "CheckCallback: the title pumps sysutil%c", 10);

    // Events queued by a callback, or by another thread, while this runs are
    // delivered by this same loop.
    sysutil_event ev;
    sysutil_callback_slot slot{};
    bool deliver = false;
    while (claim_event(&ev, &slot, &deliver)) {
        if (deliver && slot.func && call)
            call(slot.func, ev.status, ev.param, slot.userdata, 0, 0, 0, 0, 0);
    }
    return 0;
}

uint64_t sysutil_plain_register_callback(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t,
                                         uint64_t, uint64_t)
{
    return code(cellSysutilRegisterCallback(lo32(r3), lo32(r4), lo32(r5)));
}

uint64_t sysutil_plain_unregister_callback(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                           uint64_t)
{
    return code(cellSysutilUnregisterCallback(lo32(r3)));
}

uint64_t sysutil_plain_check_callback(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t)
{
    return code(cellSysutilCheckCallback());
}

uint64_t sysutil_plain_queue_event(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                   uint64_t)
{
    cellSysutilQueueEvent(lo32(r3), lo32(r4), lo32(r5));
    return 0;
}

uint64_t sysutil_plain_queue_guest_callback(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t,
                                            uint64_t, uint64_t)
{
    return code(cellSysutilQueueGuestCallback(lo32(r3), r4, r5));
}

uint64_t sysutil_plain_queue_guest_callback_args(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t,
                                                 uint64_t, uint64_t)
{
    // The guest's argument record is guest memory, never a host pointer.
    const uint8_t* rec = lo32(r4) ? vm_span(lo32(r4), 64) : nullptr;
    if (!rec)
        return kInvalidArgument;
    uint64_t args[8];
    for (int i = 0; i < 8; ++i)
        args[i] = vm_be64_at(rec + 8 * i);
    return code(cellSysutilQueueGuestCallbackArgs(lo32(r3), args));
}

uint64_t sysutil_plain_pump_seen(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return code(cellSysutil_pump_seen());
}

namespace {

void events_reset()
{
    guest_completion* n = take_completions();
    while (n) {
        guest_completion* next = n->next;
        delete n;
        n = next;
    }
    {
        std::lock_guard<std::mutex> g(s_sysutil.lock);
        s_sysutil.head.store(0);
        s_sysutil.tail.store(0);
        for (sysutil_callback_slot& s : s_sysutil.slots)
            s = {};
    }
    s_sysutil.pump_seen.store(false);
}

} // namespace

HOST_STATE_UNIT(sysutil_events, host_floor::firmware, events_reset);
