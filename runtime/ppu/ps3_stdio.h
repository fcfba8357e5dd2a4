#pragma once
// Buffered console output. Standard output and standard error get 64 KiB
// buffers each and a flusher thread writes them out every 50 ms
// (PS3_STDIO_FLUSH_MS, 1..10000), so that heavy logging costs little; the exit,
// abort and crash paths flush them before the process goes away, so nothing
// logged before a crash is lost. PS3_STDIO_UNBUFFERED=1 makes standard output
// unbuffered instead. Also starts the exit trace.

#include "runtime/host/host_signal.h"

// Installs the buffers, the flusher and the exit, abort and crash handlers.
// Only the first call acts.
void ps3_stdio_init();

// The flusher thread's function (argument unused).
void ps3_stdio_flusher(void* arg);

// Flushes standard output, then standard error, on the calling thread.
void ps3_stdio_flush();

// Asks the flusher for a flush and waits for it, about one second at most; for
// callers about to end the process. The calling thread never touches the
// streams itself, so a crash while a stream's lock was held cannot block it.
void ps3_stdio_flush_crash();

// The exit handler (std::atexit): stops the flusher and flushes on the exiting thread.
void ps3_stdio_at_exit();
// The abort-signal handler: traces the abort and flushes.
void ps3_stdio_on_abort();
// The unhandled-fault filter: traces the fault, flushes, then asks the filter
// installed before it.
host_fault_action ps3_stdio_on_crash(const host_fault& fault);
