#include "runtime/host/host_futex.h"

#include "runtime/host/host_state.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum : uint32_t { WAITV_UNKNOWN = 0, WAITV_PRESENT = 1, WAITV_MISSING = 2 };

// The fallback waits on the first word for at most this long before it looks at the second.
constexpr int64_t FALLBACK_STEP_NS = 1000000;

struct futex_state {
    std::atomic<uint32_t> waitv{WAITV_UNKNOWN};
    std::atomic<bool> force_fallback{false};
};
futex_state s_futex;

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct timespec to_timespec(int64_t ns)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

uint32_t* raw(std::atomic<uint32_t>* word)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
                  "futex words must be plain 32-bit words");
    return reinterpret_cast<uint32_t*>(word);
}

// One kernel wait; false only when the deadline passed.
bool futex_wait_abs(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline_ns)
{
    struct timespec ts;
    struct timespec* tp = nullptr;
    if (deadline_ns != HOST_FUTEX_NO_DEADLINE) {
        ts = to_timespec(deadline_ns);
        tp = &ts;
    }
    // FUTEX_WAIT_BITSET takes an absolute timeout on CLOCK_MONOTONIC. A timed
    // wait comes back with EINTR from any signal handler, SA_RESTART or not
    // (the diagnostics' stack samples signal sleeping threads); the deadline is
    // absolute, so waiting again sleeps only the time left.
    for (;;) {
        long r = syscall(SYS_futex, raw(word), FUTEX_WAIT_BITSET_PRIVATE, expected, tp, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (r == 0 || errno != EINTR)
            return !(r == -1 && errno == ETIMEDOUT);
    }
}

}  // namespace

int64_t host_futex_deadline(int64_t timeout_us)
{
    if (timeout_us < 0)
        return HOST_FUTEX_NO_DEADLINE;
    int64_t now = now_ns();
    // Far-away deadlines (beyond ~292 years) are as good as none.
    if (timeout_us > (INT64_MAX - now) / 1000)
        return HOST_FUTEX_NO_DEADLINE;
    return now + timeout_us * 1000;
}

bool host_futex_deadline_passed(int64_t deadline_ns)
{
    return deadline_ns != HOST_FUTEX_NO_DEADLINE && now_ns() >= deadline_ns;
}

bool host_futex_wait_until(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline_ns)
{
    if (word->load(std::memory_order_acquire) != expected)
        return true;
    if (host_futex_deadline_passed(deadline_ns))
        return false;
    return futex_wait_abs(word, expected, deadline_ns);
}

bool host_futex_wait(std::atomic<uint32_t>* word, uint32_t expected, int64_t timeout_us)
{
    return host_futex_wait_until(word, expected, host_futex_deadline(timeout_us));
}

void host_futex_wake(std::atomic<uint32_t>* word, uint32_t count)
{
    int n = count > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    syscall(SYS_futex, raw(word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

bool host_futex_wait_either_until(std::atomic<uint32_t>* a, uint32_t expected_a, std::atomic<uint32_t>* b,
                                  uint32_t expected_b, int64_t deadline_ns)
{
    if (a->load(std::memory_order_acquire) != expected_a || b->load(std::memory_order_acquire) != expected_b)
        return true;
    if (host_futex_deadline_passed(deadline_ns))
        return false;

    if (!s_futex.force_fallback.load(std::memory_order_relaxed) &&
        s_futex.waitv.load(std::memory_order_relaxed) != WAITV_MISSING) {
        struct futex_waitv w[2] = {};
        w[0].val = expected_a;
        w[0].uaddr = reinterpret_cast<uintptr_t>(raw(a));
        w[0].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
        w[1].val = expected_b;
        w[1].uaddr = reinterpret_cast<uintptr_t>(raw(b));
        w[1].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
        struct timespec ts;
        struct timespec* tp = nullptr;
        if (deadline_ns != HOST_FUTEX_NO_DEADLINE) {
            ts = to_timespec(deadline_ns);
            tp = &ts;
        }
        long r;
        // As above: a signal handler's EINTR is no wake-up, and the deadline is absolute.
        do {
            r = syscall(SYS_futex_waitv, w, 2u, 0u, tp, CLOCK_MONOTONIC);
        } while (r == -1 && errno == EINTR);
        // ENOSYS: an older kernel; EPERM: a syscall filter that does not know it yet.
        if (r >= 0 || (errno != ENOSYS && errno != EPERM)) {
            s_futex.waitv.store(WAITV_PRESENT, std::memory_order_relaxed);
            return !(r == -1 && errno == ETIMEDOUT);
        }
        s_futex.waitv.store(WAITV_MISSING, std::memory_order_relaxed);
    }

    // No vectored wait: sleep on the first word in short steps and look at the second in between.
    for (;;) {
        int64_t step = now_ns() + FALLBACK_STEP_NS;
        if (deadline_ns != HOST_FUTEX_NO_DEADLINE && deadline_ns < step)
            step = deadline_ns;
        futex_wait_abs(a, expected_a, step);
        if (a->load(std::memory_order_acquire) != expected_a || b->load(std::memory_order_acquire) != expected_b)
            return true;
        if (host_futex_deadline_passed(deadline_ns))
            return false;
    }
}

void host_futex_force_waitv_fallback(bool force)
{
    s_futex.force_fallback.store(force, std::memory_order_relaxed);
}

HOST_STATE_NONE(host_futex, "whether the kernel offers futex_waitv is asked once; the forced fallback is a test seam that its test sets and clears");
