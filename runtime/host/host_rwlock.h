#pragma once
// Reader-writer lock in the manner of a Win32 SRW lock: one 32-bit word, all-zero
// is unlocked, no initialisation or deletion. Not recursive in either mode, and
// without an owner: a hold (shared or exclusive) may be released by any thread.
// A writer that has to wait holds back readers that come after it, so a stream
// of readers cannot starve writers (a thread must therefore not take a shared
// hold twice).

#include <atomic>
#include <cstdint>

struct host_rwlock {
    std::atomic<uint32_t> state;   // futex word: writer bit, sleeper bit, writer-waiting bit, reader count
};

void host_rwlock_lock_shared(host_rwlock* l);
void host_rwlock_unlock_shared(host_rwlock* l);
void host_rwlock_lock_exclusive(host_rwlock* l);
void host_rwlock_unlock_exclusive(host_rwlock* l);
// Without blocking; true when the hold was taken. The shared form also fails while a writer waits.
bool host_rwlock_try_lock_shared(host_rwlock* l);
bool host_rwlock_try_lock_exclusive(host_rwlock* l);

// A shared or exclusive hold for the length of a scope.
struct host_rwlock_shared_hold {
    explicit host_rwlock_shared_hold(host_rwlock* l) : l_(l) { host_rwlock_lock_shared(l_); }
    ~host_rwlock_shared_hold() { host_rwlock_unlock_shared(l_); }
    host_rwlock_shared_hold(const host_rwlock_shared_hold&) = delete;
    host_rwlock_shared_hold& operator=(const host_rwlock_shared_hold&) = delete;
    host_rwlock* l_;
};
struct host_rwlock_exclusive_hold {
    explicit host_rwlock_exclusive_hold(host_rwlock* l) : l_(l) { host_rwlock_lock_exclusive(l_); }
    ~host_rwlock_exclusive_hold() { host_rwlock_unlock_exclusive(l_); }
    host_rwlock_exclusive_hold(const host_rwlock_exclusive_hold&) = delete;
    host_rwlock_exclusive_hold& operator=(const host_rwlock_exclusive_hold&) = delete;
    host_rwlock* l_;
};
