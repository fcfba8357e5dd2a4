// The cellSync2 records: an open-addressed table of SYNC2_OBJECT_SLOTS records
// keyed by guest address with linear probing. A slot's key is written under the
// claim lock and published with a release store; a key is never removed, only
// retired (a mark that lookups pass over and a claim may take), so a lookup
// probes without the lock and stops at the first free slot.
#include "runtime/lv2/sysprx/cell_sync2_objects.h"

#include "runtime/host/host_state.h"
#include "runtime/vm/vm_guest_words.h"

namespace {

constexpr uint32_t SLOT_MASK = SYNC2_OBJECT_SLOTS - 1;
static_assert((SYNC2_OBJECT_SLOTS & SLOT_MASK) == 0, "the slot count is a power of two");
// The key of a retired record: no object sits there, its flag word would leave
// the guest space.
constexpr uint32_t RETIRED = 0xFFFFFFFFu;
constexpr uint32_t SEM_SLEEPERS = 0x80000000u;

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

// Looks ea up; *free_slot (when asked for) gets the slot a claim of ea takes:
// the first retired one on the probe, else the free slot that ended it, else
// -1.
sync2_object* probe(uint32_t ea, int32_t* free_slot)
{
    const uint32_t home = home_slot(ea);
    int32_t retired = -1;
    for (uint32_t i = 0; i < SYNC2_OBJECT_SLOTS; ++i) {
        const uint32_t slot = (home + i) & SLOT_MASK;
        const uint32_t key = s_sync2.objects[slot].ea.load(std::memory_order_acquire);
        if (key == ea)
            return &s_sync2.objects[slot];
        if (key == RETIRED && retired < 0)
            retired = static_cast<int32_t>(slot);
        if (key == 0) {
            if (free_slot)
                *free_slot = retired >= 0 ? retired : static_cast<int32_t>(slot);
            return nullptr;
        }
    }
    if (free_slot)
        *free_slot = retired;
    return nullptr;
}

// There is no destroy import: a record is done with once every import answers
// "not initialised" for its object (the title reused the memory, the flag word
// reads 0) and no thread holds or waits on its primitives, which then serve the
// next object as they are. A record whose Init has not finished is kept (a
// re-Init clears the flag word before it sets it again).
bool done_with(const sync2_object& o)
{
    const uint32_t ea = o.ea.load(std::memory_order_acquire);
    return ea != 0 && ea != RETIRED && o.kind.load(std::memory_order_acquire) != SYNC2_KIND_NONE &&
           o.initing.load(std::memory_order_seq_cst) == 0 &&
           vm_checked_load32(ea) == 0 && o.cs.lock.load(std::memory_order_acquire) == 0 &&
           o.cv.waiters.load(std::memory_order_acquire) == 0 && o.cv2.waiters.load(std::memory_order_acquire) == 0 &&
           (o.sem.count.load(std::memory_order_acquire) & SEM_SLEEPERS) == 0;
}

// Under the claim lock, when the table has no room: retires every record done with.
void retire_done()
{
    for (sync2_object& o : s_sync2.objects) {
        if (!done_with(o))
            continue;
        // The key goes first and `initing` is read after it; a claim raises
        // `initing` first and reads the key after it: one of the two sees the
        // other, and a record an Init took meanwhile keeps its key.
        const uint32_t ea = o.ea.load(std::memory_order_relaxed);
        o.ea.store(RETIRED, std::memory_order_seq_cst);
        if (o.initing.load(std::memory_order_seq_cst) != 0) {
            o.ea.store(ea, std::memory_order_seq_cst);
            continue;
        }
        o.kind.store(SYNC2_KIND_NONE, std::memory_order_relaxed);
    }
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
    o.initing.store(0, std::memory_order_relaxed);
    o.q = {};
}

} // namespace

sync2_object* sync2_object_find(uint32_t ea)
{
    return ea ? probe(ea, nullptr) : nullptr;
}

sync2_object* sync2_object_claim(uint32_t ea)
{
    // A known record is held against retirement (see retire_done) from here
    // until sync2_object_claim_end.
    if (sync2_object* o = sync2_object_find(ea)) {
        o->initing.fetch_add(1, std::memory_order_seq_cst);
        if (o->ea.load(std::memory_order_seq_cst) == ea)
            return o;
        o->initing.fetch_sub(1, std::memory_order_seq_cst);
    }
    if (!ea)
        return nullptr;
    host_cs_enter(&s_sync2.claim_lock);
    int32_t free_slot = -1;
    sync2_object* o = probe(ea, &free_slot);   // claimed meanwhile by another thread?
    if (!o && free_slot < 0) {
        retire_done();
        o = probe(ea, &free_slot);
    }
    if (!o && free_slot >= 0) {
        o = &s_sync2.objects[free_slot];
        o->ea.store(ea, std::memory_order_release);
    }
    if (o)
        o->initing.fetch_add(1, std::memory_order_seq_cst);
    host_cs_leave(&s_sync2.claim_lock);
    return o;
}

void sync2_object_claim_end(sync2_object* o)
{
    o->initing.fetch_sub(1, std::memory_order_seq_cst);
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
