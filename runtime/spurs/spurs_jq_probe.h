#pragma once
// Test probe of the job queues: a queue's counters, the threads waiting in
// the queues' calls now, and one seam that tests use to put another call into
// the window a race would need.

#include <cstdint>

struct spurs_jq_counts {
    bool found;
    uint64_t pushed, finished, ran, misses, implausible;
};
// The counters of the created queue at `jq` (found false when there is none).
spurs_jq_counts spurs_jq_counts_of(uint32_t jq);
// Threads inside a wait of a push, Wait, port Sync or Destroy, or Join now.
uint32_t spurs_jq_waiters();

enum class spurs_jq_seam {
    before_worker_start,   // creation has taken its slot and is about to start the worker
    before_wait,           // a Wait or port Sync is about to sleep
};
// Called, with the queues' lock released, at each seam (null: none); `key` is
// the queue or port address of the call.
using spurs_jq_seam_fn = void (*)(spurs_jq_seam seam, uint32_t key);
void spurs_jq_set_seam_for_tests(spurs_jq_seam_fn fn);
