#pragma once
// Host threads with stacks of our own reservation: the whole stack is reserved up
// front and committed page by page as it is touched, so a 256 MiB stack costs
// nothing until used. Every thread started here gets its own signal stack and may
// start suspended behind a gate. Thread names live in our own registry in full;
// the kernel sees the first 15 characters.

#include <cstdint>

using host_thread_fn = void (*)(void* arg);

struct host_thread;   // opaque handle

struct host_thread_options {
    uint64_t stack_size = 0;        // bytes; 0: 1 MiB. Rounded up to whole pages, at least 64 KiB.
    bool start_suspended = false;   // the function runs only after host_thread_resume
    const char* name = nullptr;     // the thread names itself with it before it runs anything else
};

// Starts a thread; null when the stack or the thread could not be created.
host_thread* host_thread_create(host_thread_fn fn, void* arg, const host_thread_options& opt);
// Makes the next n host_thread_create calls fail as if the system had refused
// the thread (tests of the callers' failure paths).
void host_thread_fail_creates_for_tests(uint32_t n);
// Opens the start gate of a suspended thread; no effect on a running one.
void host_thread_resume(host_thread* t);
// Waits until the thread's function has returned, at most timeout_us microseconds
// (negative: no limit; 0: only looks). True when it ended; the handle stays valid.
bool host_thread_join(host_thread* t, int64_t timeout_us);
// Releases the handle, joined or not; a running thread goes on. Its stack is
// unmapped once the thread has ended: at once when it already has, otherwise
// by a later host_thread_create or host_thread_close that finds it ended.
void host_thread_close(host_thread* t);
// Waits up to timeout_us microseconds (negative: no limit) for every closed
// thread that still ran to end and releases them; true when none is left.
bool host_thread_reap_closed(int64_t timeout_us);
// The thread's kernel thread id (waits until the new thread has published it).
uint64_t host_thread_id(host_thread* t);

enum class host_thread_priority { normal, above_normal, below_normal };
// Asks the scheduler to run the thread at the given priority. Raising it may be
// refused by the system (an unprivileged process may not); lowering it never is.
// The level asked for is kept all the same and is what host_thread_get_priority
// answers.
void host_thread_set_priority(host_thread* t, host_thread_priority p);
host_thread_priority host_thread_get_priority(host_thread* t);
// User plus kernel time the thread has used, in microseconds; 0 once its
// function has returned or when the time cannot be read.
uint64_t host_thread_cpu_us(host_thread* t);

// The calling thread's kernel thread id (gettid), cached per thread.
uint64_t host_thread_current_id();
// Names the calling thread: the registry keeps up to 63 characters, the kernel
// gets the first 15. Null or "" removes the registry entry.
void host_thread_set_name(const char* name);
// The registered name of a thread, cut to fit buf (size includes the NUL).
// False when the thread has no name in the registry (or buf is null or size 0).
bool host_thread_name_of(uint64_t tid, char* buf, uint64_t size);

// Capacity of the name registry and the longest name it keeps.
inline constexpr int HOST_THREAD_NAME_SLOTS = 256;
inline constexpr int HOST_THREAD_NAME_MAX = 63;
