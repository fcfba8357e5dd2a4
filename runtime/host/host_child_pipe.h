#pragma once
// A child program fed through its standard input: started from an argument
// vector (no shell, so no argument is ever parsed or quoted), its standard input
// the read end of a pipe the caller writes. A child that stops reading ends the
// writes with a false answer instead of a SIGPIPE that would end this process.
// Standard output and error are inherited; no other descriptor of ours is.
//
// Threads: one writer at a time per child; different children are independent.

#include <cstddef>
#include <cstdint>

struct host_child_pipe;

// Starts argv[0], looked up on PATH, with argv (null-terminated) as its
// arguments. Null when the program cannot be started (errno says why).
host_child_pipe* host_child_pipe_start(const char* const* argv);

// Writes all n bytes. False once the child closed its end (or any other write
// error): every later write answers false at once.
bool host_child_pipe_write(host_child_pipe* c, const void* data, size_t n);

// True after a write failed.
bool host_child_pipe_broken(const host_child_pipe* c);

// The child's process id.
int64_t host_child_pipe_pid(const host_child_pipe* c);

// Closes our end (the child sees the end of its input), waits for the child and
// frees the record. The child's exit code, 128 + the signal that ended it, or
// -1 when it could not be waited for. Null is ignored (-1).
int host_child_pipe_close(host_child_pipe* c);
