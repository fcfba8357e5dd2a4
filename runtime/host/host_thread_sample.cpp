// Stack samples through a real-time signal: the requester arms the sample,
// signals the thread with tgkill, and waits on a futex word that the handler
// sets once its frames are stored. The handler walks with the C++ runtime's
// unwinder, which follows the signal frame back into the interrupted code.
#include "runtime/host/host_thread_sample.h"

#include "runtime/host/host_state.h"

#include "runtime/host/host_backtrace.h"
#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_futex.h"
#include "runtime/host/host_rt_signal.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t MAX_FRAMES = 64;

struct sample_state {
    host_critical_section lock;           // one sample at a time
    std::atomic<uint32_t> installed;      // host_rt_signal_install_once's word
    std::atomic<uint32_t> armed;          // a sample is requested
    std::atomic<uint32_t> done;           // futex word: the handler stored its frames
    std::atomic<uint32_t> count;
    uintptr_t frames[MAX_FRAMES];
};
sample_state s_sample{};

void on_sample(int, siginfo_t*, void*)
{
    const int saved_errno = errno;
    // A late signal after a timed-out request finds the sample disarmed.
    if (s_sample.armed.exchange(0, std::memory_order_acq_rel)) {
        s_sample.count.store(host_backtrace_capture(s_sample.frames, MAX_FRAMES, 0), std::memory_order_relaxed);
        s_sample.done.store(1, std::memory_order_release);
        host_futex_wake(&s_sample.done, 1);
    }
    errno = saved_errno;
}

constexpr int SAMPLE_SIGNAL = 4;   // SIGRTMIN + 4

bool install()
{
    return host_rt_signal_install_once(&s_sample.installed, SAMPLE_SIGNAL, on_sample);
}

} // namespace

uint32_t host_thread_sample_stack(uint64_t tid, uintptr_t* out, uint32_t max, uint32_t timeout_ms)
{
    if (!out || max == 0 || tid == 0 || !install())
        return 0;
    host_cs_enter(&s_sample.lock);
    s_sample.done.store(0, std::memory_order_relaxed);
    s_sample.count.store(0, std::memory_order_relaxed);
    s_sample.armed.store(1, std::memory_order_release);
    uint32_t n = 0;
    if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), host_rt_signal(SAMPLE_SIGNAL)) == 0) {
        const int64_t deadline = host_futex_deadline(int64_t(timeout_ms) * 1000);
        while (s_sample.done.load(std::memory_order_acquire) == 0 && !host_futex_deadline_passed(deadline))
            host_futex_wait_until(&s_sample.done, 0, deadline);
    }
    if (s_sample.armed.exchange(0, std::memory_order_acq_rel) == 0 &&
        s_sample.done.load(std::memory_order_acquire)) {
        // The first two frames are the handler's return into the signal
        // trampoline and the trampoline; the interrupted code follows.
        const uint32_t total = s_sample.count.load(std::memory_order_relaxed);
        for (uint32_t i = total > 2 ? 2 : 0; i < total && n < max; ++i)
            out[n++] = s_sample.frames[i];
    }
    host_cs_leave(&s_sample.lock);
    return n;
}

HOST_STATE_NONE(host_thread_sample, "one sample at a time, complete before its call returns; the signal handler is installed once");
