#pragma once
// Holding another thread of the process still for a profiler sample. Linux has
// no call that suspends a thread and reads its registers, so the thread is sent
// a dedicated real-time signal with tgkill; its handler copies the interrupted
// instruction, stack and frame pointers into the request slot, acknowledges
// through a futex word and then waits in the handler until it is released (or
// for at most one second, should the requester never release it). The handler
// takes no lock and allocates nothing.
//
// While a thread is held it may own any lock of the process (the allocator's,
// the dynamic loader's, stdio's): the requester must not take a lock, allocate
// or print until it has released the thread.

#include <cstddef>
#include <cstdint>

struct host_thread_regs {
    uintptr_t ip;   // the interrupted instruction
    uintptr_t sp;   // its stack pointer
    uintptr_t fp;   // its frame pointer register
};

// Holds thread `tid` (a host_thread_current_id value of this process) and
// stores its registers. False when the thread cannot be signalled or does not
// answer within `timeout_ms` (it is then not held). One thread at a time:
// callers serialise among themselves, and a held thread must be released before
// the next is held.
bool host_thread_hold(uint64_t tid, host_thread_regs* regs, uint32_t timeout_ms);
// Lets the held thread run on and waits until its handler has left the request
// slot. Nothing happens when no thread is held.
void host_thread_release();

// Copies up to `n` bytes at host address `addr` without faulting, stopping at
// the first unreadable page; returns how many it copied. A system call, no lock:
// safe while a thread is held.
size_t host_read_safe(uintptr_t addr, void* out, size_t n);

// The host thread ids of every thread of this process (at most `max` stored);
// returns how many it stored. Reads the process's task list: it allocates, so
// it must not run while a thread is held.
uint32_t host_thread_list(uint64_t* out, uint32_t max);
