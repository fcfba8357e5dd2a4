#pragma once
// The main thread's stack size.
//
// The title's primary thread runs on the host main thread, and translated code
// nests deeply there (thousands of nested guest calls, several host frames
// each), so the main thread needs a stack of hundreds of MiB. Threads the
// runtime starts reserve their own stacks (host_thread.h); the main thread's
// stack is the process's initial stack, whose growth is bounded by the stack
// size limit. Linux places the memory mappings below the main stack from the
// limit in force at exec time, so raising the limit inside the running process
// does not reliably let the main stack grow that far (the mappings may already
// lie in the way). The limit is therefore raised and the program executed
// again, once, before anything else has run.

#include <cstddef>

// Environment variable that marks the restarted program so that it never
// restarts a second time; removed from the environment again on start.
inline constexpr const char* HOST_MAIN_STACK_MARKER = "TOVARIN_MAIN_STACK_RESTARTED";

// Call first thing in main. When the soft stack limit is below `bytes` (and
// not unlimited), raises it (to at most the hard limit, with a warning on
// standard error when the hard limit is lower) and re-executes the program
// (/proc/self/exe, the same argv, the same environment plus the marker); it
// does not return then. True when the main stack may grow to `bytes`; false
// (with a warning) when it may not, in which case the program goes on with the
// limit it has.
bool host_main_stack_ensure(size_t bytes, int argc, char** argv);
