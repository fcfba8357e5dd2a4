#include "runtime/host/host_signal.h"

#include "runtime/host/host_state.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGTRAP, SIGILL};
constexpr size_t ALTSTACK_BYTES = 64 * 1024;
// Faults raised inside handlers nest at most this deep before the process ends.
constexpr int MAX_FAULT_DEPTH = 4;

// A registered handler. The key orders the list: handlers added in front take
// ever smaller keys, those added at the end ever larger ones. A traversal reads
// the slots without a lock and sorts what it saw, so the list never has to be
// shifted under a running dispatch.
struct handler_slot {
    std::atomic<host_fault_handler> fn{nullptr};
    std::atomic<int64_t> key{0};
};

struct signal_state {
    handler_slot slots[HOST_FAULT_MAX_HANDLERS];
    int64_t lowest_key = 0;    // under lock
    int64_t highest_key = 0;   // under lock
    std::atomic<host_fault_filter> filter{nullptr};
    std::atomic<host_abort_fn> abort_fn{nullptr};
    bool fault_actions_installed = false;   // under lock
    std::mutex lock;                        // serialises list changes and installation
};
signal_state s_sig;

thread_local int t_fault_depth __attribute__((tls_model("initial-exec"))) = 0;

uintptr_t context_pc(const ucontext_t* uc)
{
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

bool context_is_write(const ucontext_t* uc)
{
#if defined(__x86_64__)
    // Page faults (trap 14) report the access in the error code; bit 1 marks a write.
    return uc->uc_mcontext.gregs[REG_TRAPNO] == 14 && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)uc;
    return false;
#endif
}

host_fault make_fault(int sig, const siginfo_t* si, ucontext_t* uc)
{
    host_fault f{};
    f.platform_context = uc;
    f.pc = context_pc(uc);
    // Signals sent by a process (raise, kill) carry a sender, not an address.
    bool sent = si->si_code <= 0;
    uintptr_t fault_addr = sent ? 0 : reinterpret_cast<uintptr_t>(si->si_addr);
    switch (sig) {
    case SIGSEGV:
        f.kind = host_fault_kind::access_violation;
        f.code = HOST_FAULT_CODE_ACCESS_VIOLATION;
        f.address = fault_addr;
        f.is_write = !sent && context_is_write(uc);
        break;
    case SIGBUS:
        f.kind = host_fault_kind::bus_error;
        f.code = HOST_FAULT_CODE_IN_PAGE_ERROR;
        f.address = fault_addr;
        f.is_write = !sent && context_is_write(uc);
        break;
    case SIGTRAP:
        if (si->si_code == TRAP_TRACE) {
            f.kind = host_fault_kind::single_step;
            f.code = HOST_FAULT_CODE_SINGLE_STEP;
            f.address = f.pc;
            break;
        }
        f.kind = host_fault_kind::breakpoint;
        f.code = HOST_FAULT_CODE_BREAKPOINT;
        // A breakpoint instruction reports no address; it lies just before the pc.
        f.address = si->si_code == SI_KERNEL && f.pc ? f.pc - 1 : fault_addr;
        break;
    default:
        f.kind = host_fault_kind::illegal_instruction;
        f.code = HOST_FAULT_CODE_ILLEGAL_INSTRUCTION;
        f.address = fault_addr ? fault_addr : f.pc;
        break;
    }
    return f;
}

// Ends the process with the signal: the default action comes back and either the
// faulting instruction runs again or, for breakpoints and sent signals, which do
// not repeat, the signal is raised once more.
void die_with(int sig, const siginfo_t* si)
{
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (sig == SIGTRAP || si->si_code <= 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
    }
}

void fault_dispatch(int sig, siginfo_t* si, void* context)
{
    int saved_errno = errno;
    if (++t_fault_depth > MAX_FAULT_DEPTH) {
        --t_fault_depth;
        die_with(sig, si);
        errno = saved_errno;
        return;
    }
    host_fault f = make_fault(sig, si, static_cast<ucontext_t*>(context));

    host_fault_handler order[HOST_FAULT_MAX_HANDLERS];
    int64_t keys[HOST_FAULT_MAX_HANDLERS];
    int n = 0;
    for (handler_slot& slot : s_sig.slots) {
        host_fault_handler fn = slot.fn.load(std::memory_order_acquire);
        if (!fn)
            continue;
        int64_t key = slot.key.load(std::memory_order_relaxed);
        int at = n++;
        while (at > 0 && keys[at - 1] > key) {
            order[at] = order[at - 1];
            keys[at] = keys[at - 1];
            --at;
        }
        order[at] = fn;
        keys[at] = key;
    }

    bool resumed = false;
    for (int i = 0; i < n && !resumed; ++i)
        resumed = order[i](f) == HOST_FAULT_RESUME;
    if (!resumed) {
        host_fault_filter filter = s_sig.filter.load(std::memory_order_acquire);
        resumed = filter && filter(f) == HOST_FAULT_RESUME;
    }
    --t_fault_depth;
    if (!resumed)
        die_with(sig, si);
    errno = saved_errno;
}

// Installs the dispatcher for the fault signals once, over whatever handler the
// process had (a sanitizer's included). Caller holds the lock.
void install_fault_actions_locked()
{
    if (s_sig.fault_actions_installed)
        return;
    struct sigaction sa{};
    sa.sa_sigaction = fault_dispatch;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : FAULT_SIGNALS)
        sigaction(sig, &sa, nullptr);
    s_sig.fault_actions_installed = true;
}

void abort_trampoline(int)
{
    int saved_errno = errno;
    if (host_abort_fn fn = s_sig.abort_fn.load(std::memory_order_acquire))
        fn();
    errno = saved_errno;
}

// The signal stack of one thread, with an inaccessible page below it to stop an
// overflow of the handler itself. Given back when the thread ends.
struct thread_altstack {
    void* mapping = nullptr;
    size_t mapping_size = 0;
    stack_t previous{};

    ~thread_altstack()
    {
        if (!mapping)
            return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack_base()) {
            if (previous.ss_flags & SS_DISABLE) {
                stack_t off{};
                off.ss_flags = SS_DISABLE;
                sigaltstack(&off, nullptr);
            } else {
                sigaltstack(&previous, nullptr);
            }
        }
        munmap(mapping, mapping_size);
    }

    void* stack_base() const
    {
        return static_cast<char*>(mapping) + mapping_size - ALTSTACK_BYTES;
    }
};
thread_local thread_altstack t_altstack;

} // namespace

bool host_fault_add_handler(host_fault_handler h, bool first)
{
    if (!h)
        return false;
    std::lock_guard<std::mutex> guard(s_sig.lock);
    install_fault_actions_locked();
    handler_slot* free_slot = nullptr;
    for (handler_slot& slot : s_sig.slots) {
        host_fault_handler fn = slot.fn.load(std::memory_order_relaxed);
        if (fn == h)
            return true;
        if (!fn && !free_slot)
            free_slot = &slot;
    }
    if (!free_slot)
        return false;
    free_slot->key.store(first ? --s_sig.lowest_key : ++s_sig.highest_key, std::memory_order_relaxed);
    free_slot->fn.store(h, std::memory_order_release);
    return true;
}

void host_fault_remove_handler(host_fault_handler h)
{
    if (!h)
        return;
    std::lock_guard<std::mutex> guard(s_sig.lock);
    for (handler_slot& slot : s_sig.slots) {
        if (slot.fn.load(std::memory_order_relaxed) == h)
            slot.fn.store(nullptr, std::memory_order_release);
    }
}

host_fault_filter host_fault_set_unhandled_filter(host_fault_filter f)
{
    std::lock_guard<std::mutex> guard(s_sig.lock);
    install_fault_actions_locked();
    return s_sig.filter.exchange(f, std::memory_order_acq_rel);
}

void host_fault_set_resume_pc(const host_fault& f, uintptr_t pc)
{
    ucontext_t* uc = static_cast<ucontext_t*>(f.platform_context);
    if (!uc)
        return;
#if defined(__x86_64__)
    uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(pc);
#elif defined(__aarch64__)
    uc->uc_mcontext.pc = pc;
#else
    (void)pc;
#endif
}

void host_fault_set_single_step(const host_fault& f, bool on)
{
    ucontext_t* uc = static_cast<ucontext_t*>(f.platform_context);
    if (!uc)
        return;
#if defined(__x86_64__)
    constexpr greg_t trace_flag = 0x100;   // EFLAGS.TF
    if (on)
        uc->uc_mcontext.gregs[REG_EFL] |= trace_flag;
    else
        uc->uc_mcontext.gregs[REG_EFL] &= ~trace_flag;
#else
    (void)on;
#endif
}

bool host_signal_altstack_install()
{
    thread_altstack& alt = t_altstack;
    if (alt.mapping)
        return true;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = ALTSTACK_BYTES + page;
    void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return false;
    mprotect(mem, page, PROT_NONE);
    stack_t st{};
    st.ss_sp = static_cast<char*>(mem) + page;
    st.ss_size = ALTSTACK_BYTES;
    st.ss_flags = 0;
    stack_t previous{};
    if (sigaltstack(&st, &previous) != 0) {
        munmap(mem, size);
        return false;
    }
    alt.mapping = mem;
    alt.mapping_size = size;
    alt.previous = previous;
    return true;
}

host_abort_fn host_signal_set_abort_handler(host_abort_fn f)
{
    std::lock_guard<std::mutex> guard(s_sig.lock);
    host_abort_fn previous = s_sig.abort_fn.exchange(f, std::memory_order_acq_rel);
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = f ? abort_trampoline : SIG_DFL;
    sigaction(SIGABRT, &sa, nullptr);
    return previous;
}

HOST_STATE_NONE(host_signal, "the fault handlers are start-up wiring; the alternate stacks and the fault depth are per thread");
