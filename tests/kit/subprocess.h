#pragma once
// Runs a program as a child process with its own environment changes and
// standard input at /dev/null, and collects its exit code and output. The child
// gets SDL_AUDIODRIVER=dummy unless the options set or unset it.

#include <string>
#include <utility>
#include <vector>

struct subprocess_result {
    int exit_code = -1;   // -1 when it did not exit normally
    int signal = 0;       // the signal that ended it
    bool timed_out = false;   // killed at the options' timeout
    std::string out;
    std::string err;
};

struct subprocess_options {
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> unset_env;
    std::string cwd;              // empty: the test's own
    // Killed after this: a hang fails the test instead of the suite. The sample now
    // runs about 5 s; under a sanitizer on a loaded machine several times that.
    // Before the kill the child's threads (name, state, kernel wait) and, where
    // gdb is installed, their stacks are added to `err`, so that a hang seen
    // once on a loaded machine says where it stood.
    unsigned timeout_ms = 90000;
    bool stacks_on_timeout = true;
    // RLIMIT_STACK of the child, applied before exec; 0 leaves it as inherited.
    unsigned long long stack_limit_bytes = 0;        // soft limit
    unsigned long long stack_hard_limit_bytes = 0;   // hard limit (only lowering is allowed)
};

subprocess_result run_subprocess(const std::vector<std::string>& argv, const subprocess_options& opt = {});

// The innermost `frames` function names (without parameter lists) of the main
// thread's stack in the stacks a timed-out run's `err` holds, innermost first
// and joined by " < "; empty when it holds none.
std::string subprocess_main_stack(const subprocess_result& r, int frames = 12);

// Limits the size of every file the calling process writes (RLIMIT_FSIZE): a
// write past it ends the process with SIGXFSZ. For the forked children of
// log_capture_run_child. False when the limit cannot be set.
bool kit_limit_file_size(unsigned long long bytes);
