/*
 * Compares the soft stack limit with the size asked for and, if it is too low, raises it and
 * executes the program again. The marker in the environment carries one fact across that exec: a
 * restart has already happened. The second run therefore either finds enough stack or gives up
 * without looping.
 */
#include "runtime/host/host_main_stack.h"

#include "runtime/host/host_env.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct main_stack_switches {
    host_switch restarted{HOST_MAIN_STACK_MARKER, host_switch_kind::flag, host_floor::host, "off",
                          "set by the process itself for the run it restarts with a larger main stack (removed once "
                          "seen); not meant to be set by hand"};
};
HOST_SWITCHES(main_stack_switches) s_sw;

unsigned long long kib(rlim_t v)
{
    return static_cast<unsigned long long>(v) / 1024;
}

} // namespace

bool host_main_stack_ensure(size_t bytes, int argc, char** argv)
{
    // Read before the marker is removed, since the answer is needed further down.
    const bool restarted = s_sw.restarted.live() != nullptr;
    if (restarted)
        host_unsetenv(HOST_MAIN_STACK_MARKER);

    rlimit lim{};
    if (getrlimit(RLIMIT_STACK, &lim) != 0)
        return false;
    const rlim_t want = static_cast<rlim_t>(bytes);
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= want)
        return true;
    // The first run already said why the limit stays short.
    if (restarted)
        return false;

    rlim_t target = want;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) {
        // With 256 MiB wanted, a soft limit of 8 MiB and a hard limit of 64 MiB, the program
        // restarts with 64 MiB; the second run still finds too little and returns false because of
        // the marker.
        target = lim.rlim_max;
        host_log_raw(host_log_stream::err,
                     "warning: the stack limit's hard limit (%llu KiB) is below the %llu KiB the main thread "
                     "needs; deep guest call chains may overflow it\n",
                     kib(lim.rlim_max), kib(want));
    }
    // The soft limit already sits at the hard limit, so a restart would gain nothing.
    if (target <= lim.rlim_cur)
        return false;
    lim.rlim_cur = target;
    if (setrlimit(RLIMIT_STACK, &lim) != 0) {
        host_log_raw(host_log_stream::err, "warning: cannot raise the stack limit to %llu KiB (%s)\n", kib(target),
                     std::strerror(errno));
        return false;
    }

    std::vector<char*> args(argv, argv + (argc > 0 ? argc : 0));
    args.push_back(nullptr);
    if (host_setenv(HOST_MAIN_STACK_MARKER, "1") != 0)
        return false;
    // An exec discards whatever the C streams still hold in their buffers.
    std::fflush(nullptr);
    execv("/proc/self/exe", args.data());
    const int err = errno;
    // Reached only when execv failed; the program goes on, so the marker must not stay in its
    // environment.
    host_unsetenv(HOST_MAIN_STACK_MARKER);
    host_log_raw(host_log_stream::err, "warning: cannot restart with a %llu KiB main stack (%s)\n", kib(target),
                 std::strerror(err));
    return false;
}
