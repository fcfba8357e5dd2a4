// Thread holds through a real-time signal. One request slot serves one hold at a
// time; the handler claims the slot only when it names its own thread, so a late
// signal of a request that timed out finds nothing to do.
#include "runtime/host/host_thread_suspend.h"

#include "runtime/host/host_state.h"

#include "runtime/host/host_futex.h"
#include "runtime/host/host_rt_signal.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int HOLD_SIGNAL = 5;             // SIGRTMIN + 5
constexpr int64_t HELD_MAX_US = 1000000;   // a held thread runs on after this long in any case

struct hold_slot {
    std::atomic<uint32_t> installed;   // host_rt_signal_install_once's word
    std::atomic<uint64_t> target;      // thread the request is for
    std::atomic<uint32_t> armed;       // 1 until the handler (or a time-out) claims the request
    std::atomic<uint32_t> ack;         // futex: 1 once the registers are stored
    std::atomic<uint32_t> release;     // futex: 1 lets the held thread go
    std::atomic<uint32_t> left;        // futex: 1 once the handler is done with the slot
    std::atomic<uint32_t> holding;     // a thread is held
    std::atomic<uintptr_t> ip, sp, fp;
};
hold_slot s_hold{};

void on_hold(int, siginfo_t*, void* uc_raw)
{
    const int saved_errno = errno;
    const uint64_t self = static_cast<uint64_t>(syscall(SYS_gettid));
    uint32_t one = 1;
    if (s_hold.target.load(std::memory_order_acquire) == self &&
        s_hold.armed.compare_exchange_strong(one, 0, std::memory_order_acq_rel)) {
        const ucontext_t* uc = static_cast<const ucontext_t*>(uc_raw);
#if defined(__x86_64__)
        s_hold.ip.store(static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]), std::memory_order_relaxed);
        s_hold.sp.store(static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]), std::memory_order_relaxed);
        s_hold.fp.store(static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]), std::memory_order_relaxed);
#elif defined(__aarch64__)
        s_hold.ip.store(static_cast<uintptr_t>(uc->uc_mcontext.pc), std::memory_order_relaxed);
        s_hold.sp.store(static_cast<uintptr_t>(uc->uc_mcontext.sp), std::memory_order_relaxed);
        s_hold.fp.store(static_cast<uintptr_t>(uc->uc_mcontext.regs[29]), std::memory_order_relaxed);
#endif
        s_hold.ack.store(1, std::memory_order_release);
        host_futex_wake(&s_hold.ack, 1);
        const int64_t deadline = host_futex_deadline(HELD_MAX_US);
        while (s_hold.release.load(std::memory_order_acquire) == 0 && !host_futex_deadline_passed(deadline))
            host_futex_wait_until(&s_hold.release, 0, deadline);
        s_hold.left.store(1, std::memory_order_release);
        host_futex_wake(&s_hold.left, 1);
    }
    errno = saved_errno;
}

bool install()
{
    return host_rt_signal_install_once(&s_hold.installed, HOLD_SIGNAL, on_hold);
}

} // namespace

bool host_thread_hold(uint64_t tid, host_thread_regs* regs, uint32_t timeout_ms)
{
    if (!regs || tid == 0 || tid > 0x7FFFFFFF || s_hold.holding.load(std::memory_order_acquire) || !install())
        return false;
    // A thread held by itself would wait for its own release.
    if (tid == static_cast<uint64_t>(syscall(SYS_gettid)))
        return false;
    s_hold.ack.store(0, std::memory_order_relaxed);
    s_hold.release.store(0, std::memory_order_relaxed);
    s_hold.left.store(0, std::memory_order_relaxed);
    s_hold.target.store(tid, std::memory_order_relaxed);
    s_hold.armed.store(1, std::memory_order_release);
    if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), host_rt_signal(HOLD_SIGNAL)) != 0) {
        s_hold.armed.store(0, std::memory_order_release);
        return false;
    }
    const int64_t deadline = host_futex_deadline(int64_t(timeout_ms) * 1000);
    while (s_hold.ack.load(std::memory_order_acquire) == 0 && !host_futex_deadline_passed(deadline))
        host_futex_wait_until(&s_hold.ack, 0, deadline);
    if (s_hold.armed.exchange(0, std::memory_order_acq_rel) == 1) {
        // Unanswered: the request is withdrawn, a late signal finds it disarmed.
        s_hold.target.store(0, std::memory_order_release);
        return false;
    }
    // The handler claimed the request: its registers follow at once.
    while (s_hold.ack.load(std::memory_order_acquire) == 0)
        host_futex_wait(&s_hold.ack, 0, 1000);
    regs->ip = s_hold.ip.load(std::memory_order_relaxed);
    regs->sp = s_hold.sp.load(std::memory_order_relaxed);
    regs->fp = s_hold.fp.load(std::memory_order_relaxed);
    s_hold.holding.store(1, std::memory_order_release);
    return true;
}

void host_thread_release()
{
    if (!s_hold.holding.load(std::memory_order_acquire))
        return;
    s_hold.release.store(1, std::memory_order_release);
    host_futex_wake(&s_hold.release, 1);
    while (s_hold.left.load(std::memory_order_acquire) == 0)
        host_futex_wait(&s_hold.left, 0, 1000);
    s_hold.target.store(0, std::memory_order_release);
    s_hold.holding.store(0, std::memory_order_release);
}

size_t host_read_safe(uintptr_t addr, void* out, size_t n)
{
    if (n == 0 || !out || addr == 0 || addr + n < addr)
        return 0;
    struct iovec local = {out, n};
    struct iovec remote = {reinterpret_cast<void*>(addr), n};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

uint32_t host_thread_list(uint64_t* out, uint32_t max)
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return 0;
    uint32_t n = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        if (n >= max)
            break;
        out[n++] = std::strtoull(e->d_name, nullptr, 10);
    }
    closedir(dir);
    return n;
}

HOST_STATE_NONE(host_thread_suspend, "one hold at a time, released before its call returns; the signal handler is installed once");
