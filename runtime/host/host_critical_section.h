#pragma once
// Recursive critical section (the host stand-in for a Win32 CRITICAL_SECTION).
// All-zero is a valid, unlocked section, so one may live in zeroed memory and
// needs neither initialisation nor deletion. The owner is the host thread id;
// the thread that entered must leave, as often as it entered.

#include <atomic>
#include <cstdint>

struct host_critical_section {
    std::atomic<uint32_t> lock;        // futex word: 0 free, 1 held, 2 held with sleepers
    std::atomic<uint32_t> recursion;   // entries of the owner
    std::atomic<uint64_t> owner;       // host thread id of the owner, 0 when free
};

void host_cs_enter(host_critical_section* cs);
// Enters without blocking: true when the section was free or is the caller's.
bool host_cs_try_enter(host_critical_section* cs);
// Leaves once. A leave by a thread that does not own the section is ignored.
void host_cs_leave(host_critical_section* cs);
// True when the calling thread owns the section.
bool host_cs_held_by_caller(const host_critical_section* cs);

// For condition waits: leave every entry of the owner at once and tell how many
// there were, then enter again with that count.
uint32_t host_cs_release_all(host_critical_section* cs);
void host_cs_reacquire(host_critical_section* cs, uint32_t recursion);

// Holds a critical section for a scope.
class host_cs_hold {
public:
    explicit host_cs_hold(host_critical_section* cs) : cs_(cs) { host_cs_enter(cs_); }
    ~host_cs_hold() { host_cs_leave(cs_); }
    host_cs_hold(const host_cs_hold&) = delete;
    host_cs_hold& operator=(const host_cs_hold&) = delete;

private:
    host_critical_section* cs_;
};
