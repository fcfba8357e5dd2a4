#pragma once
// Process exit. Exit handlers registered here run both when the process ends
// normally (through the C runtime's exit) and when any thread ends it with
// host_exit_now, which skips the static destructors: other threads of the
// title may still be using the objects they would destroy.

// Registers a handler (at most 32; later ones are dropped with a message).
// Handlers run in reverse order of registration, once.
using host_exit_fn = void (*)();
void host_on_exit(host_exit_fn fn);

// The last word of host_exit_now: one handler (a later registration replaces
// it; null removes it) told the exit code after the exit handlers ran and the C
// streams were flushed, just before the process ends. It stands for the report
// of the process's end with its code that some platforms give their modules.
using host_exit_code_fn = void (*)(int code);
void host_on_exit_code(host_exit_code_fn fn);

// Ends the process with `code` from any thread: runs the exit handlers,
// flushes every C stream, tells the exit-code handler and leaves without static
// destructors. A second thread arriving while the first is exiting waits for
// the end.
[[noreturn]] void host_exit_now(int code);
