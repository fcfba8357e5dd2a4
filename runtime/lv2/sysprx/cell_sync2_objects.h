#pragma once
// The host records of the cellSync2 objects, in a table keyed by the guest
// object's address. The title's object in guest memory keeps only its
// initialised flag; the locks, condition variables and semaphores, the counts
// and the queue's indices live here, so that no store of the title into its own
// object can reach a host lock. Records are never freed: an Init at an address
// the table knows reuses its record and the host primitives in it, which other
// threads may still hold or wait on; when the table has no room, the record of
// an object the title has reused the memory of (its flag word reads 0), which
// no thread holds or waits on, serves the new object.

#include "runtime/host/host_cond.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_semaphore.h"

#include <atomic>
#include <cstdint>

// A power of two: the table is open-addressed.
inline constexpr uint32_t SYNC2_OBJECT_SLOTS = 4096;

enum sync2_kind : uint32_t {
    SYNC2_KIND_NONE = 0,   // claimed, its Init not finished
    SYNC2_KIND_MUTEX,
    SYNC2_KIND_COND,
    SYNC2_KIND_SEMAPHORE,
    SYNC2_KIND_QUEUE,
};

// The queue's fields; they change only inside the record's critical section.
struct sync2_queue_state {
    uint32_t read, write, count;
    uint32_t depth, size;   // elements, bytes per element
    uint32_t buffer;        // guest address of depth x size bytes
};

struct sync2_object {
    std::atomic<uint32_t> ea;     // the guest object's address; 0 while the slot is free, then fixed
    std::atomic<uint32_t> kind;   // what the last Init made of it (sync2_kind)
    host_critical_section cs;     // mutex: the mutex; queue: guards q
    host_cond cv;                 // condition: its variable; queue: "not full"
    host_cond cv2;                // queue: "not empty"
    host_semaphore sem;           // semaphore
    std::atomic<uint32_t> cond_mutex;   // condition: its mutex object's guest address
    std::atomic<int32_t> sem_initial;   // semaphore: the count its Init was given
    std::atomic<uint32_t> initing;      // Inits between their claim and their flag store
    sync2_queue_state q;
};

// The record of the object at ea, null when the table has none.
sync2_object* sync2_object_find(uint32_t ea);
// The record of ea (not 0), made when the table has none; null when the table is
// full of records still in use. The record is not handed to another object
// until sync2_object_claim_end, called once the object's flag is set.
sync2_object* sync2_object_claim(uint32_t ea);
void sync2_object_claim_end(sync2_object* o);
