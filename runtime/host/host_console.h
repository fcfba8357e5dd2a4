#pragma once
// The process's console streams and small process facts.

#include <cstdint>

bool host_stdin_is_terminal();
bool host_stdout_is_terminal();
bool host_stderr_is_terminal();

// True when the program got a terminal of its own: standard input is a terminal
// and this process leads that terminal's session (a terminal window started for
// it, rather than a shell that runs it among other programs).
bool host_console_owned_by_process();

// Stream numbers of host_raw_write.
inline constexpr int HOST_STDOUT = 1;
inline constexpr int HOST_STDERR = 2;

// One unbuffered write to standard output (1) or standard error (2); an
// interrupted write is retried. Bytes written, or -1 (error, or another stream).
// Async-signal-safe.
int64_t host_raw_write(int stream, const void* data, uint64_t n);

// Makes standard error write where standard output goes.
bool host_redirect_stderr_to_stdout();

uint32_t host_process_id();

// Text of an error number (host_last_error); valid until the calling thread asks
// again.
const char* host_error_text(int err);
// The calling thread's last error number.
int host_last_error();
