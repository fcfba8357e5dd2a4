// Host fibers on x86-64 System V: a switch pushes rbp, rbx, r12-r15 and the
// MXCSR and x87 control words on the running stack, stores rsp in the suspended
// fiber, loads the target's rsp and pops the same frame back. A new fiber's
// stack starts with such a frame whose return address is the start routine,
// with the fiber in r12. Nothing else of the thread changes: the signal mask,
// the signal stack and the thread-locals stay the thread's (swapcontext would
// pay a system call for the mask on every switch).
#include "runtime/host/host_fiber.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define HOST_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define HOST_FIBER_TSAN 1
#endif

struct host_fiber {
    void* sp;              // saved stack pointer while suspended
    uint8_t* reservation;  // guard page + stack; null for a thread fiber
    uint64_t reserved;     // bytes of the reservation
    host_fiber_fn fn;
    void* arg;
    bool thread;           // a converted thread
    bool finished;         // switched away for the last time
    // The stack the sanitizers are told about (for a thread fiber learnt at its
    // first switch away).
    const void* stack_bottom;
    size_t stack_size;
    void* tsan_fiber;
};

extern "C" void tovarin_host_fiber_swap(void** save_sp, void* load_sp);
extern "C" void tovarin_host_fiber_start();
extern "C" [[noreturn]] void tovarin_host_fiber_main(host_fiber* f);

// The switch frame, lowest address first: MXCSR, x87 control word, padding,
// r15, r14, r13, r12, rbx, rbp, return address.
asm(R"(
    .pushsection .text
    .globl tovarin_host_fiber_swap
    .type tovarin_host_fiber_swap, @function
    .p2align 4
tovarin_host_fiber_swap:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $16, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $16, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size tovarin_host_fiber_swap, .-tovarin_host_fiber_swap

    .globl tovarin_host_fiber_start
    .type tovarin_host_fiber_start, @function
    .p2align 4
tovarin_host_fiber_start:
    .cfi_startproc
    .cfi_undefined rip
    xorl %ebp, %ebp
    movq %r12, %rdi
    andq $-16, %rsp
    call tovarin_host_fiber_main
    ud2
    .cfi_endproc
    .size tovarin_host_fiber_start, .-tovarin_host_fiber_start
    .popsection
)");

namespace {

constexpr host_log_channel k_fiber_log{"host_fiber", host_log_stream::err};

constexpr uint32_t kDefaultMxcsr = 0x1F80;   // all exceptions masked, round to nearest
constexpr uint16_t kDefaultFpuCw = 0x037F;   // the same for x87, 64-bit precision
constexpr uint64_t kMinStack = 0x10000;

struct thread_state {
    host_fiber self;        // the thread's own fiber once converted
    bool converted;
    host_fiber* current;
    host_fiber* from;       // the fiber that switched to the running one
#ifdef HOST_FIBER_ASAN
    void* fake_stack;
#endif
};
thread_local constinit thread_state t_fiber{};

uint64_t page_size()
{
    static const uint64_t s_page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return s_page;
}

[[noreturn]] void fiber_fatal(const char* what)
{
    host_log(k_fiber_log, "%s\n", what);
    host_log_flush(host_log_stream::err);
    std::abort();
}

#ifdef HOST_FIBER_ASAN
// Run first thing after every switch-in: the sanitizer says which stack was
// left, which for a thread fiber is how its stack becomes known.
void finish_switch(void* fake)
{
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake, &bottom, &size);
    host_fiber* prev = t_fiber.from;
    if (prev && prev->thread && !prev->stack_bottom) {
        prev->stack_bottom = bottom;
        prev->stack_size = size;
    }
}
#endif

// Both sides of a switch: announce the target's stack, swap, and finish the
// switch once running again.
void switch_from(host_fiber* from, host_fiber* to, bool last)
{
    t_fiber.from = from;
    t_fiber.current = to;
#ifdef HOST_FIBER_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(last ? nullptr : &fake, to->stack_bottom, to->stack_size);
#else
    (void)last;
#endif
#ifdef HOST_FIBER_TSAN
    __tsan_switch_to_fiber(to->tsan_fiber, 0);
#endif
    tovarin_host_fiber_swap(&from->sp, to->sp);
#ifdef HOST_FIBER_ASAN
    finish_switch(fake);
#endif
}

} // namespace

extern "C" [[noreturn]] void tovarin_host_fiber_main(host_fiber* f)
{
#ifdef HOST_FIBER_ASAN
    finish_switch(nullptr);
#endif
    f->fn(f->arg);
    fiber_fatal("a fiber's function returned");
}

host_fiber* host_fiber_create(uint64_t stack_reserve, host_fiber_fn fn, void* arg)
{
    if (!fn)
        return nullptr;
    const uint64_t page = page_size();
    uint64_t size = stack_reserve ? stack_reserve : HOST_FIBER_DEFAULT_STACK;
    if (size < kMinStack)
        size = kMinStack;
    size = (size + page - 1) & ~(page - 1);
    const uint64_t total = size + page;
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    if (mprotect(p, page, PROT_NONE) != 0) {
        munmap(p, total);
        return nullptr;
    }
    host_fiber* f = new (std::nothrow) host_fiber{};
    if (!f) {
        munmap(p, total);
        return nullptr;
    }
    f->reservation = static_cast<uint8_t*>(p);
    f->reserved = total;
    f->fn = fn;
    f->arg = arg;
    f->stack_bottom = f->reservation + page;
    f->stack_size = size;
    // The first frame: the control words, six registers (r12 = the fiber) and the
    // start routine as return address, below a zero word that ends back-traces.
    uint64_t* top = reinterpret_cast<uint64_t*>(f->reservation + total);
    uint64_t* frame = top - 10;
    std::memset(frame, 0, 10 * sizeof(uint64_t));
    const uint32_t mxcsr = kDefaultMxcsr;
    const uint16_t fpucw = kDefaultFpuCw;
    std::memcpy(frame, &mxcsr, 4);
    std::memcpy(reinterpret_cast<uint8_t*>(frame) + 4, &fpucw, 2);
    frame[2 + 3] = reinterpret_cast<uint64_t>(f);   // r12
    frame[8] = reinterpret_cast<uint64_t>(&tovarin_host_fiber_start);
    f->sp = frame;
#ifdef HOST_FIBER_TSAN
    f->tsan_fiber = __tsan_create_fiber(0);
#endif
    return f;
}

void host_fiber_delete(host_fiber* f)
{
    if (!f || f->thread)
        return;
    if (f == t_fiber.current)
        fiber_fatal("a running fiber was deleted");
#ifdef HOST_FIBER_TSAN
    __tsan_destroy_fiber(f->tsan_fiber);
#endif
#ifdef HOST_FIBER_ASAN
    // Frames that never returned leave poison behind; the next mapping at this
    // address must start clean.
    __asan_unpoison_memory_region(f->stack_bottom, f->stack_size);
#endif
    munmap(f->reservation, f->reserved);
    delete f;
}

host_fiber* host_fiber_convert_thread()
{
    thread_state& t = t_fiber;
    if (!t.converted) {
        t.converted = true;
        t.self.thread = true;
#ifdef HOST_FIBER_TSAN
        t.self.tsan_fiber = __tsan_get_current_fiber();
#endif
        t.current = &t.self;
    }
    return &t.self;
}

host_fiber* host_fiber_current()
{
    return t_fiber.current;
}

bool host_fiber_is_thread(const host_fiber* f)
{
    return f && f->thread;
}

void host_fiber_switch(host_fiber* to)
{
    host_fiber* from = t_fiber.current;
    if (!from)
        fiber_fatal("switch from a thread that is not a fiber");
    if (from->finished)
        fiber_fatal("a finished fiber was resumed");
    if (to == from)
        return;
    switch_from(from, to, false);
    if (from->finished)
        fiber_fatal("a finished fiber was resumed");
}

void host_fiber_exit_to(host_fiber* to)
{
    host_fiber* from = t_fiber.current;
    if (!from)
        fiber_fatal("switch from a thread that is not a fiber");
    from->finished = true;
    switch_from(from, to, true);
    fiber_fatal("a finished fiber was resumed");
}

void host_fiber_stack_of(const host_fiber* f, void** base, uint64_t* size)
{
    *base = f && !f->thread ? f->reservation : nullptr;
    *size = f && !f->thread ? f->reserved : 0;
}

HOST_STATE_NONE(host_fiber, "the running fiber is per thread; the page size is asked once");
