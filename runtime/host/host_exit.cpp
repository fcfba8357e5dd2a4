/*
 * Keeps a fixed table of exit handlers that two ways out share. Each accepted handler goes both
 * into the table and to atexit, so a normal exit runs it through the C runtime, while
 * host_exit_now walks the table itself and leaves through _exit, which skips the atexit list.
 * Atomics alone guard the state.
 */
#include "runtime/host/host_exit.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr host_log_channel k_exit_log{"exit", host_log_stream::err};

constexpr unsigned kMaxHandlers = 32;

struct exit_state {
    std::atomic<host_exit_fn> fns[kMaxHandlers];
    std::atomic<unsigned> count;
    std::atomic<bool> exiting;
    std::atomic<host_exit_code_fn> code_fn;
};

exit_state s_exit;

} // namespace

void host_on_exit(host_exit_fn fn)
{
    // The count keeps growing past the table, so host_exit_now clamps it: after 34 registrations
    // it reads 34, yet slots 31 down to 0 run.
    const unsigned at = s_exit.count.fetch_add(1, std::memory_order_acq_rel);
    if (at >= kMaxHandlers) {
        host_log(k_exit_log, "more than %u exit handlers; one is dropped\n",
                 kMaxHandlers);
        return;
    }
    s_exit.fns[at].store(fn, std::memory_order_release);
    // The normal end runs it through the C runtime; host_exit_now runs the same
    // list itself and never returns to the C runtime.
    std::atexit(fn);
}

void host_on_exit_code(host_exit_code_fn fn)
{
    s_exit.code_fn.store(fn, std::memory_order_release);
}

void host_exit_now(int code)
{
    if (s_exit.exiting.exchange(true, std::memory_order_acq_rel)) {
        for (;;)
            pause();
    }
    unsigned n = s_exit.count.load(std::memory_order_acquire);
    if (n > kMaxHandlers)
        n = kMaxHandlers;
    // A slot already counted but not yet stored reads null and is skipped.
    while (n-- > 0)
        if (host_exit_fn fn = s_exit.fns[n].load(std::memory_order_acquire))
            fn();
    std::fflush(nullptr);
    if (host_exit_code_fn fn = s_exit.code_fn.load(std::memory_order_acquire))
        fn(code);
    _exit(code);
}

HOST_STATE_NONE(host_exit, "exit handlers are registered once at start-up, and the exit flag is the process's end");
