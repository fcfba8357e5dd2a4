#pragma once
// Append-only diagnostic files: opened for appending (created when missing),
// shared with other processes that read or append to the same file, and written
// through to the disk so that a line survives a crash that follows it at once.
// Each write is one system call, so concurrent writers never interleave inside a
// line.

#include <cstdint>

struct host_trace_file;

// Opens (creating when missing) `path` for appending; null when it cannot be opened.
host_trace_file* host_trace_file_open(const char* path);
// Appends `size` bytes with one write; returns the bytes written or -1.
// Safe in a signal handler.
int64_t host_trace_file_write(host_trace_file* file, const void* data, uint64_t size);
// Closes the file; null is ignored.
void host_trace_file_close(host_trace_file* file);
