#pragma once
// Capturing what code under test writes to standard output and standard error.
//
// In-process: file descriptors 1 and 2 are pointed at temporary files around a
// block (the C streams are flushed at both ends), so writes through printf,
// std::cout and raw write(2) are all seen.
//
// In a child: the block runs in a forked child whose descriptors 1 and 2 go to
// temporary files; the child ends through exit() with the block's result, so
// exit handlers run, or dies of a signal. Use it for exits, crashes and
// process-wide switches that must not touch the test process.

#include <cstdint>
#include <functional>
#include <string>

enum : uint32_t {
    LOG_CAPTURE_OUT = 1,
    LOG_CAPTURE_ERR = 2,
    LOG_CAPTURE_BOTH = 3,
};

struct log_capture_text {
    std::string out;   // standard output (with `merge`: both streams, in write order)
    std::string err;   // standard error (empty with `merge`)
};

// One in-process capture; start and stop on the same thread, never nested.
struct log_capture {
    uint32_t streams = 0;
    bool merge = false;
    bool active = false;
    int saved[2] = {-1, -1};
    int files[2] = {-1, -1};
};

// Redirects the chosen streams; false (nothing redirected) when a temporary
// file cannot be made.
bool log_capture_start(log_capture* cap, uint32_t streams, bool merge = false);
// Restores the streams and returns what was written meanwhile.
log_capture_text log_capture_stop(log_capture* cap);
// Runs `body` with the chosen streams captured.
log_capture_text log_capture_run(uint32_t streams, const std::function<void()>& body, bool merge = false);

struct log_capture_child {
    int pid = -1;           // the child's process id, -1 when it could not start
    bool exited = false;    // ended through exit / _exit
    int exit_code = -1;     // valid when exited
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timed_out = false; // killed after the time limit
    log_capture_text text;
};

// Runs `body` in a forked child with both streams captured and returns how the
// child ended; the child calls exit(body()). The child is killed after
// `timeout_ms`.
log_capture_child log_capture_run_child(const std::function<int()>& body, bool merge = false,
                                        uint32_t timeout_ms = 10000);

// Reads a whole file ("" when it cannot be read); for logs written by the code under test.
std::string log_capture_read_file(const std::string& path);
// A fresh path in the temporary folder (the file is created empty).
std::string log_capture_temp_path(const char* stem);
