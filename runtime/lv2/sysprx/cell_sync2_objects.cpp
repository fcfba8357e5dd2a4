// The cellSync2 records: an open-addressed table of SYNC2_OBJECT_SLOTS records
// keyed by guest address with linear probing. A slot's key is written once,
// under the claim lock, and published with a release store; since no key is
// ever removed, a lookup probes without the lock and stops at the first free
// slot.
#include "runtime/lv2/sysprx/cell_sync2_objects.h"

#include "runtime/host/host_state.h"

namespace {

constexpr uint32_t SLOT_MASK = SYNC2_OBJECT_SLOTS - 1;
static_assert((SYNC2_OBJECT_SLOTS & SLOT_MASK) == 0, "the slot count is a power of two");

struct sync2_table {
    host_critical_section claim_lock;   // serialises the making of records
    sync2_object objects[SYNC2_OBJECT_SLOTS];
};
sync2_table s_sync2;

// Objects are at least 4-byte aligned and often sit in arrays: spread them with
// a multiplicative hash of the address.
uint32_t home_slot(uint32_t ea)
{
    return ((ea >> 2) * 0x9E3779B1u) & SLOT_MASK;
}

// Looks ea up; *free_slot (when asked for) gets the free slot that ended the
// probe, or -1 when the probe went round the whole table.
sync2_object* probe(uint32_t ea, int32_t* free_slot)
{
    const uint32_t home = home_slot(ea);
    for (uint32_t i = 0; i < SYNC2_OBJECT_SLOTS; ++i) {
        const uint32_t slot = (home + i) & SLOT_MASK;
        const uint32_t key = s_sync2.objects[slot].ea.load(std::memory_order_acquire);
        if (key == ea)
            return &s_sync2.objects[slot];
        if (key == 0) {
            if (free_slot)
                *free_slot = static_cast<int32_t>(slot);
            return nullptr;
        }
    }
    if (free_slot)
        *free_slot = -1;
    return nullptr;
}

void clear_record(sync2_object& o)
{
    o.ea.store(0, std::memory_order_relaxed);
    o.kind.store(SYNC2_KIND_NONE, std::memory_order_relaxed);
    o.cs.lock.store(0, std::memory_order_relaxed);
    o.cs.recursion.store(0, std::memory_order_relaxed);
    o.cs.owner.store(0, std::memory_order_relaxed);
    for (host_cond* cv : {&o.cv, &o.cv2}) {
        cv->seq.store(0, std::memory_order_relaxed);
        cv->waiters.store(0, std::memory_order_relaxed);
    }
    host_sem_init(&o.sem, 0, 0);
    o.cond_mutex.store(0, std::memory_order_relaxed);
    o.sem_initial.store(0, std::memory_order_relaxed);
    o.q = {};
}

} // namespace

sync2_object* sync2_object_find(uint32_t ea)
{
    return ea ? probe(ea, nullptr) : nullptr;
}

sync2_object* sync2_object_claim(uint32_t ea)
{
    if (sync2_object* o = sync2_object_find(ea))
        return o;
    if (!ea)
        return nullptr;
    host_cs_enter(&s_sync2.claim_lock);
    int32_t free_slot = -1;
    sync2_object* o = probe(ea, &free_slot);   // claimed meanwhile by another thread?
    if (!o && free_slot >= 0) {
        o = &s_sync2.objects[free_slot];
        o->ea.store(ea, std::memory_order_release);
    }
    host_cs_leave(&s_sync2.claim_lock);
    return o;
}

namespace {

// No object recorded: start-up, or a test between runs.
void sync2_objects_reset()
{
    host_cs_enter(&s_sync2.claim_lock);
    for (sync2_object& o : s_sync2.objects)
        clear_record(o);
    host_cs_leave(&s_sync2.claim_lock);
}

} // namespace

HOST_STATE_UNIT(cell_sync2_objects, host_floor::lv2, sync2_objects_reset);
