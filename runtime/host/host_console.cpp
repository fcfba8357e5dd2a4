/*
 * Wraps the standard streams, the process id and errno in thin calls that keep no shared state.
 * The functions work on the fixed descriptors 0 to 2 directly, without stdio buffering.
 */
#include "runtime/host/host_console.h"

#include "runtime/host/host_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

bool host_stdin_is_terminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool host_stdout_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

bool host_stderr_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool host_console_owned_by_process()
{
    if (!host_stdin_is_terminal())
        return false;
    // The session id equals the process id only in the session's leader; a program run from a
    // shell finds the shell's session here and answers false.
    pid_t sid = tcgetsid(STDIN_FILENO);
    return sid > 0 && sid == getpid();
}

int64_t host_raw_write(int stream, const void* data, uint64_t n)
{
    if (stream != HOST_STDOUT && stream != HOST_STDERR)
        return -1;
    if (n == 0)
        return 0;
    if (!data)
        return -1;
    for (;;) {
        ssize_t done = write(stream, data, n);
        // May be less than n: a partial write is returned as it is, and the caller sends the rest.
        if (done >= 0)
            return done;
        if (errno != EINTR)
            return -1;
    }
}

bool host_redirect_stderr_to_stdout()
{
    return dup2(STDOUT_FILENO, STDERR_FILENO) == STDERR_FILENO;
}

uint32_t host_process_id()
{
    return static_cast<uint32_t>(getpid());
}

const char* host_error_text(int err)
{
    // Null for a number the C library does not know; only then is the per-thread buffer used.
    if (const char* text = strerrordesc_np(err))
        return text;
    static thread_local char unknown[40];
    std::snprintf(unknown, sizeof unknown, "Unknown error %d", err);
    return unknown;
}

int host_last_error()
{
    return errno;
}

HOST_STATE_NONE(host_console, "the text of an unknown error is a per-thread buffer");
