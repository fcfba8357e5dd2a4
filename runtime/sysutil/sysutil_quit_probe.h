#pragma once
// Test probe of the host quit: how often it was asked, the reason of the
// first request, an exit function that tests put in place of the process's end, and a
// reset that stops a quit thread where it is.

#include <cstdint>

// Requests so far, the first included.
uint32_t sysutil_quit_requests();
// The first request's reason, or null while none came.
const char* sysutil_quit_reason();

// Called in place of ending the process (null: the process ends); the quit
// thread returns after it.
using sysutil_quit_exit_fn = void (*)(int code);
void sysutil_quit_set_exit_for_tests(sysutil_quit_exit_fn fn);
// Waits for the quit thread to end (true when there is none or it ended).
bool sysutil_quit_join_for_tests(int64_t timeout_us);
