#pragma once
// Process exit. Exit handlers registered here run both when the process ends
// normally (through the C runtime's exit) and when any thread ends it with
// host_exit_now, which skips the static destructors: other threads of the
// title may still be using the objects they would destroy.

// Registers a handler (at most 32; later ones are dropped with a message).
// Handlers run in reverse order of registration, once.
using host_exit_fn = void (*)();
void host_on_exit(host_exit_fn fn);

// Ends the process with `code` from any thread: runs the exit handlers,
// flushes every C stream and leaves without static destructors. A second
// thread arriving while the first is exiting waits for the end.
[[noreturn]] void host_exit_now(int code);
