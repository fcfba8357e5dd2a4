#include "runtime/host/host_thread.h"

#include "runtime/host/host_critical_section.h"
#include "runtime/host/host_futex.h"
#include "runtime/host/host_signal.h"
#include "runtime/host/host_state.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <link.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

struct host_thread {
    pthread_t handle;
    void* map;                         // the stack reservation, guard region at its low end
    size_t map_size;
    host_thread_fn fn;
    void* arg;
    std::atomic<uint32_t> gate;        // 0 until the thread may run its function
    std::atomic<uint32_t> done;        // 1 once the function returned
    std::atomic<uint32_t> tid_known;   // 1 once tid holds the kernel id
    std::atomic<uint64_t> tid;
    std::atomic<int> priority;         // host_thread_priority asked for
    char name[HOST_THREAD_NAME_MAX + 1];
    host_thread* next_orphan;          // closed while running, waiting to be reaped
};

namespace {

constexpr uint64_t DEFAULT_STACK = 1ull << 20;
constexpr uint64_t MIN_STACK = 64ull << 10;
// Below the stack: wide enough that a large frame cannot step over it into other memory.
constexpr size_t GUARD_SIZE = 64u << 10;
constexpr size_t KERNEL_NAME_MAX = 15;

struct name_entry {
    uint64_t tid;   // 0: free
    char name[HOST_THREAD_NAME_MAX + 1];
};

struct thread_state {
    host_critical_section orphan_lock;
    host_thread* orphans;
    host_critical_section name_lock;
    name_entry names[HOST_THREAD_NAME_SLOTS];
};
thread_state s_threads;
std::atomic<uint32_t> s_fail_creates{0};   // creates that are refused (tests)

thread_local uint64_t t_tid;

size_t page_size()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

int add_tls_size(struct dl_phdr_info* info, size_t, void* total)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_TLS)
            *static_cast<size_t*>(total) += ph.p_memsz + ph.p_align;
    }
    return 0;
}

// glibc places the thread descriptor and the static TLS of every loaded module at
// the top of a stack it is given (under TSan alone that is close to 1 MiB). Reserve
// that on top of the requested size so the thread gets the stack it asked for.
size_t tls_headroom()
{
    static const size_t size = [] {
        size_t total = 0;
        dl_iterate_phdr(add_tls_size, &total);
        size_t page = page_size();
        return (total + (64u << 10) + page - 1) & ~(page - 1);
    }();
    return size;
}

void copy_name(char* dst, size_t cap, const char* src)
{
    size_t n = strnlen(src, cap - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void registry_remove(uint64_t tid)
{
    host_cs_enter(&s_threads.name_lock);
    for (name_entry& e : s_threads.names) {
        if (e.tid == tid)
            e.tid = 0;
    }
    host_cs_leave(&s_threads.name_lock);
}

void destroy(host_thread* t)
{
    munmap(t->map, t->map_size);
    delete t;
}

// Frees the records of closed threads that have ended since.
void reap_orphans()
{
    host_cs_enter(&s_threads.orphan_lock);
    host_thread** link = &s_threads.orphans;
    while (host_thread* t = *link) {
        if (t->done.load(std::memory_order_acquire) && pthread_tryjoin_np(t->handle, nullptr) == 0) {
            *link = t->next_orphan;
            destroy(t);
        } else {
            link = &t->next_orphan;
        }
    }
    host_cs_leave(&s_threads.orphan_lock);
}

void* thread_main(void* p)
{
    host_thread* t = static_cast<host_thread*>(p);
    uint64_t tid = host_thread_current_id();
    t->tid.store(tid, std::memory_order_relaxed);
    t->tid_known.store(1, std::memory_order_release);
    host_futex_wake(&t->tid_known, UINT32_MAX);

    host_signal_altstack_install();
    if (t->name[0])
        host_thread_set_name(t->name);

    while (t->gate.load(std::memory_order_acquire) == 0)
        host_futex_wait_until(&t->gate, 0, HOST_FUTEX_NO_DEADLINE);

    t->fn(t->arg);

    registry_remove(tid);
    // The record may be freed from here on only after pthread_join, so touching it is still safe.
    t->done.store(1, std::memory_order_release);
    host_futex_wake(&t->done, UINT32_MAX);
    return nullptr;
}

// No create refused, as in a fresh process. The thread names and the orphans
// belong to threads that live on; the thread ids are per thread.
void forget_refusals()
{
    s_fail_creates.store(0, std::memory_order_relaxed);
}

}  // namespace

HOST_STATE_UNIT(host_thread, host_floor::host, forget_refusals);

void host_thread_fail_creates_for_tests(uint32_t n)
{
    s_fail_creates.store(n, std::memory_order_relaxed);
}

host_thread* host_thread_create(host_thread_fn fn, void* arg, const host_thread_options& opt)
{
    if (!fn)
        return nullptr;
    for (uint32_t n = s_fail_creates.load(std::memory_order_relaxed); n != 0;)
        if (s_fail_creates.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return nullptr;
    reap_orphans();

    uint64_t size = opt.stack_size ? opt.stack_size : DEFAULT_STACK;
    if (size < MIN_STACK)
        size = MIN_STACK;
    size_t page = page_size();
    size_t headroom = tls_headroom();
    if (size > (SIZE_MAX - GUARD_SIZE - headroom - page))
        return nullptr;
    size = ((size + page - 1) & ~static_cast<uint64_t>(page - 1)) + headroom;

    host_thread* t = new (std::nothrow) host_thread{};
    if (!t)
        return nullptr;
    t->map_size = static_cast<size_t>(size) + GUARD_SIZE;
    t->map = mmap(nullptr, t->map_size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (t->map == MAP_FAILED) {
        delete t;
        return nullptr;
    }
    if (mprotect(t->map, GUARD_SIZE, PROT_NONE) != 0) {
        destroy(t);
        return nullptr;
    }
    t->fn = fn;
    t->arg = arg;
    t->gate.store(opt.start_suspended ? 0 : 1, std::memory_order_relaxed);
    if (opt.name)
        copy_name(t->name, sizeof t->name, opt.name);

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        destroy(t);
        return nullptr;
    }
    int rc = pthread_attr_setstack(&attr, static_cast<char*>(t->map) + GUARD_SIZE, static_cast<size_t>(size));
    if (rc == 0)
        rc = pthread_create(&t->handle, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        destroy(t);
        return nullptr;
    }
    return t;
}

void host_thread_resume(host_thread* t)
{
    if (!t || t->gate.exchange(1, std::memory_order_release) != 0)
        return;
    host_futex_wake(&t->gate, UINT32_MAX);
}

bool host_thread_join(host_thread* t, int64_t timeout_us)
{
    if (!t)
        return false;
    int64_t deadline = host_futex_deadline(timeout_us);
    while (t->done.load(std::memory_order_acquire) == 0) {
        if (!host_futex_wait_until(&t->done, 0, deadline))
            return t->done.load(std::memory_order_acquire) != 0;
    }
    return true;
}

void host_thread_close(host_thread* t)
{
    if (t) {
        if (t->done.load(std::memory_order_acquire)) {
            // Only the thread's own exit path is left to run; wait for it so the stack is free.
            pthread_join(t->handle, nullptr);
            destroy(t);
        } else {
            host_cs_enter(&s_threads.orphan_lock);
            t->next_orphan = s_threads.orphans;
            s_threads.orphans = t;
            host_cs_leave(&s_threads.orphan_lock);
        }
    }
    reap_orphans();
}

bool host_thread_reap_closed(int64_t timeout_us)
{
    const int64_t deadline = host_futex_deadline(timeout_us);
    for (;;) {
        reap_orphans();
        host_cs_enter(&s_threads.orphan_lock);
        const bool none_left = s_threads.orphans == nullptr;
        host_cs_leave(&s_threads.orphan_lock);
        if (none_left)
            return true;
        if (host_futex_deadline_passed(deadline))
            return false;
        const timespec pause{0, 200'000};
        nanosleep(&pause, nullptr);
    }
}

uint64_t host_thread_id(host_thread* t)
{
    if (!t)
        return 0;
    while (t->tid_known.load(std::memory_order_acquire) == 0)
        host_futex_wait_until(&t->tid_known, 0, HOST_FUTEX_NO_DEADLINE);
    return t->tid.load(std::memory_order_relaxed);
}

void host_thread_set_priority(host_thread* t, host_thread_priority p)
{
    if (!t)
        return;
    t->priority.store(static_cast<int>(p), std::memory_order_relaxed);
    // Thread priorities are per-thread nice values on Linux; one step up from the
    // normal 0 needs CAP_SYS_NICE or a raised RLIMIT_NICE, else it is refused.
    // Below normal is the nice value background work conventionally takes: the
    // scheduler then gives a busy normal thread about nine tenths of a shared core.
    const int nice = p == host_thread_priority::above_normal   ? -1
                     : p == host_thread_priority::below_normal ? 10
                                                               : 0;
    if (!t->done.load(std::memory_order_acquire))
        setpriority(PRIO_PROCESS, static_cast<id_t>(host_thread_id(t)), nice);
}

host_thread_priority host_thread_get_priority(host_thread* t)
{
    if (!t)
        return host_thread_priority::normal;
    return static_cast<host_thread_priority>(t->priority.load(std::memory_order_relaxed));
}

uint64_t host_thread_cpu_us(host_thread* t)
{
    // After the function returned the kernel thread may be gone and its id reused.
    if (!t || t->done.load(std::memory_order_acquire))
        return 0;
    clockid_t clock;
    timespec ts;
    if (pthread_getcpuclockid(t->handle, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t host_thread_current_id()
{
    // A forked child's thread is a new kernel thread: its copy of the cached id
    // names the parent's thread.
    static const int s_forget_in_child = pthread_atfork(nullptr, nullptr, [] { t_tid = 0; });
    (void)s_forget_in_child;
    if (t_tid == 0)
        t_tid = static_cast<uint64_t>(syscall(SYS_gettid));
    return t_tid;
}

void host_thread_set_name(const char* name)
{
    uint64_t me = host_thread_current_id();
    if (!name || !*name) {
        registry_remove(me);
        return;
    }
    char kernel_name[KERNEL_NAME_MAX + 1];
    copy_name(kernel_name, sizeof kernel_name, name);
    pthread_setname_np(pthread_self(), kernel_name);

    host_cs_enter(&s_threads.name_lock);
    name_entry* slot = nullptr;
    name_entry* free_slot = nullptr;
    for (name_entry& e : s_threads.names) {
        if (e.tid == me) {
            slot = &e;
            break;
        }
        if (!free_slot && e.tid == 0)
            free_slot = &e;
    }
    if (!slot)
        slot = free_slot;
    // A full registry keeps no name; the kernel still has the short one.
    if (slot) {
        slot->tid = me;
        copy_name(slot->name, sizeof slot->name, name);
    }
    host_cs_leave(&s_threads.name_lock);
}

bool host_thread_name_of(uint64_t tid, char* buf, uint64_t size)
{
    if (!buf || size == 0 || tid == 0)
        return false;
    bool found = false;
    host_cs_enter(&s_threads.name_lock);
    for (const name_entry& e : s_threads.names) {
        if (e.tid == tid) {
            size_t n = strnlen(e.name, sizeof e.name);
            if (n > size - 1)
                n = static_cast<size_t>(size - 1);
            memcpy(buf, e.name, n);
            buf[n] = '\0';
            found = true;
            break;
        }
    }
    host_cs_leave(&s_threads.name_lock);
    return found;
}
