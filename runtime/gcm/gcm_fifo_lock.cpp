// The FIFO lock: one drain at a time, and no change of the ring's position
// (a new ring, put and get reset) while a drain runs on another thread.
#include "runtime/gcm/gcm_fifo.h"

#include "runtime/host/host_rwlock.h"
#include "runtime/host/host_state.h"

namespace {
host_rwlock s_gcm_fifo_lock{};
} // namespace

HOST_STATE_NONE(gcm_fifo_lock, "a lock, free whenever no drain runs");

void gcm_fifo_lock()
{
    host_rwlock_lock_exclusive(&s_gcm_fifo_lock);
}

void gcm_fifo_unlock()
{
    host_rwlock_unlock_exclusive(&s_gcm_fifo_lock);
}
