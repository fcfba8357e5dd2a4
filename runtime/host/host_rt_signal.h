#pragma once
// Inside the host layer only: the real-time signals with which one thread asks
// another for its registers or its stack (a profiler hold, a stack sample).

#include <signal.h>

#include <atomic>
#include <cstdint>

// The signal SIGRTMIN + offset.
int host_rt_signal(int offset);
// Installs `handler` for host_rt_signal(offset) once (SA_SIGINFO, SA_RESTART,
// SA_ONSTACK); `state` is the caller's word: 0 not yet, 1 installing, 2
// installed, 3 failed. Concurrent callers wait for the first. True once
// installed.
bool host_rt_signal_install_once(std::atomic<uint32_t>* state, int offset, void (*handler)(int, siginfo_t*, void*));
