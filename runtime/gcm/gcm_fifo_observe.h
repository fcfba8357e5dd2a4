#pragma once
// The walker's observation points. The FIFO walker raises a named event at each
// place its diagnostics look at (a drain's start and end, a step at get, a data
// word taken singly, a jump, a flip word, a blocked acquire, a circling walker,
// a fault); whoever watches it puts a function into the slot of that event.
// An empty slot costs the walker one predicted branch and nothing else, so the
// walker never names a diagnostic and its hot loop stays as without them.
//
// The slots are wired on the draining side only: at start-up, and again when
// the tests put the diagnostics back; a watcher may empty its own slot from
// inside its call (it learnt that it has nothing to watch). Nothing else writes
// them while a drain runs.

#include "runtime/gcm/gcm_fifo.h"

#include <cstdint>

struct gcm_ring_setup;

struct gcm_fifo_observers {
    // A drain starts: the ring set-up, get and put read.
    void (*drain_begin)(const gcm_ring_setup& ring, uint32_t get, uint32_t put);
    // A step of the drain: the word at IO offset `get`, before it is acted on.
    void (*step)(uint32_t get, uint32_t word, uint32_t put);
    // A data word the walker hands on singly (`get` is its header's offset).
    void (*method)(uint32_t subchannel, uint32_t method, uint32_t data, uint32_t get);
    // A JUMP at `from`, before the walker checks its target.
    void (*jump)(uint32_t from, uint32_t target, uint32_t put);
    // A flip word, before its flip is requested; then, for a flip marker at IO
    // offset `io`, once the marker has been handed on.
    void (*flip)(uint32_t word);
    void (*flip_marker)(uint32_t io, uint32_t word, uint32_t put);
    // A semaphore acquire that blocks the drain, with its offset and awaited value.
    void (*sema_blocked)(uint32_t offset, uint32_t value);
    // The walker found itself circling behind the write head at `get`.
    void (*circling)(uint32_t get);
    // The walker gives up on the stream at `get` (`why`: the resync's reason).
    void (*fault)(uint32_t get, const char* why);
    // A drain ends: why, get before and after, put.
    void (*drain_end)(gcm_fifo_stop stop, uint32_t get_before, uint32_t get_after, uint32_t put);
    // A drain through the lock took `lock_wait_ns` to get the lock and
    // `drain_ns` to walk. Timing is done only while this slot is filled.
    void (*drain_timed)(uint64_t lock_wait_ns, uint64_t drain_ns, gcm_fifo_stop stop);
    // The watchers want every word seen singly: zero words one at a time and
    // no run on the fast path (the walk's result stays the same).
    bool word_level;
};
extern gcm_fifo_observers g_gcm_fifo_observers;
