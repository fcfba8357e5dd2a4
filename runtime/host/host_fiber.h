#pragma once
// Host fibers: cooperative contexts on one host thread, each with a stack of its
// own reservation (committed page by page as it is touched, a guard page below
// it). A switch saves the callee-saved registers, the stack pointer and the
// floating-point control words of the running fiber and restores those of the
// target; it makes no system call. A thread joins in by converting itself into
// a fiber first. Switches are announced to the address and thread sanitizers.

#include <cstdint>

using host_fiber_fn = void (*)(void* arg);

struct host_fiber;   // opaque handle

inline constexpr uint64_t HOST_FIBER_DEFAULT_STACK = 0x400000;   // 4 MiB reserved

// A new fiber that runs fn(arg) on its first switch-in. stack_reserve is rounded
// up to whole pages (0: 4 MiB, at least 64 KiB). fn must never return: a fiber
// ends by switching away for the last time (host_fiber_exit_to); a return ends
// the process with a message. Null when the stack could not be reserved.
host_fiber* host_fiber_create(uint64_t stack_reserve, host_fiber_fn fn, void* arg);
// Releases a fiber that is not running (its stack included). Null is ignored;
// the thread fiber of host_fiber_convert_thread is never released here.
void host_fiber_delete(host_fiber* f);

// Makes the calling thread a fiber so that it can switch to others and be
// switched back to; answers the same handle on every call on that thread.
host_fiber* host_fiber_convert_thread();
// The fiber the calling thread runs, null before the thread was converted.
host_fiber* host_fiber_current();
// Whether f is a converted thread (as opposed to a created fiber).
bool host_fiber_is_thread(const host_fiber* f);

// Suspends the running fiber and runs `to` (which must not be running on any
// thread); returns when some fiber switches back. The calling thread must be
// converted (or be running a created fiber).
void host_fiber_switch(host_fiber* to);
// The last switch of a fiber that has finished: like host_fiber_switch, but the
// running fiber is never resumed (a switch back to it ends the process), so the
// sanitizers may drop what they keep for its stack.
[[noreturn]] void host_fiber_exit_to(host_fiber* to);

// Tests: the reservation of f's stack (null and 0 for a thread fiber).
void host_fiber_stack_of(const host_fiber* f, void** base, uint64_t* size);
