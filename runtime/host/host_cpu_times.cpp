#include "runtime/host/host_cpu_times.h"

#include "runtime/host/host_state.h"

#include <sys/resource.h>
#include <time.h>

HOST_STATE_NONE(host_cpu_times, "reads the kernel's counters and keeps nothing");

namespace {

uint64_t to_100ns(const timeval& t)
{
    return uint64_t(t.tv_sec) * 10000000ull + uint64_t(t.tv_usec) * 10ull;
}

}  // namespace

bool host_process_cpu_times(uint64_t* kernel_100ns, uint64_t* user_100ns)
{
    rusage u{};
    const bool ok = getrusage(RUSAGE_SELF, &u) == 0;
    if (kernel_100ns)
        *kernel_100ns = ok ? to_100ns(u.ru_stime) : 0;
    if (user_100ns)
        *user_100ns = ok ? to_100ns(u.ru_utime) : 0;
    return ok;
}

bool host_thread_cpu_times(uint64_t* kernel_100ns, uint64_t* user_100ns)
{
    // The thread clock is exact where the usage record is kept in ticks: the
    // kernel part comes from the record, the user part is the rest of the clock.
    rusage u{};
    timespec ts{};
    const bool ok = getrusage(RUSAGE_THREAD, &u) == 0 && clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0;
    uint64_t kernel = 0, user = 0;
    if (ok) {
        const uint64_t total = uint64_t(ts.tv_sec) * 10000000ull + uint64_t(ts.tv_nsec) / 100ull;
        kernel = to_100ns(u.ru_stime);
        if (kernel > total)
            kernel = total;
        user = total - kernel;
    }
    if (kernel_100ns)
        *kernel_100ns = kernel;
    if (user_100ns)
        *user_100ns = user;
    return ok;
}
