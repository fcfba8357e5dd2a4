#pragma once
// Hardware faults and the abort signal. One ordered dispatcher takes access
// violations, bus errors, breakpoints and illegal instructions on whichever
// thread raised them and offers each to the registered handlers in order; the
// first that answers HOST_FAULT_RESUME ends the search and execution goes on at
// the (possibly changed) context. When all continue the search, the unhandled
// filter gets the fault; when it does not resume either, the process ends with
// the original signal, the way an unhandled exception ends it.
//
// Handlers and the filter run inside the signal: they must be async-signal-safe
// (no allocation, no locks that the faulting thread may hold; host_raw_write
// for output).

#include <cstdint>

enum class host_fault_kind { access_violation, bus_error, breakpoint, illegal_instruction, single_step };

// Exception codes of the faults, as the rest of the runtime reports them.
inline constexpr uint64_t HOST_FAULT_CODE_ACCESS_VIOLATION = 0xC0000005;
inline constexpr uint64_t HOST_FAULT_CODE_IN_PAGE_ERROR = 0xC0000006;
inline constexpr uint64_t HOST_FAULT_CODE_BREAKPOINT = 0x80000003;
inline constexpr uint64_t HOST_FAULT_CODE_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr uint64_t HOST_FAULT_CODE_SINGLE_STEP = 0x80000004;

struct host_fault {
    host_fault_kind kind;
    uint64_t code;            // one of HOST_FAULT_CODE_*
    uintptr_t address;        // the faulting data address (access violation, bus error);
                              // the instruction address for an illegal instruction
    uintptr_t pc;             // where execution resumes (after a breakpoint instruction)
    bool is_write;            // the access was a store
    void* platform_context;   // the platform's register context of the faulting thread
};

enum host_fault_action { HOST_FAULT_CONTINUE_SEARCH = 0, HOST_FAULT_RESUME = 1 };

using host_fault_handler = host_fault_action (*)(const host_fault&);

// Capacity of the handler list.
inline constexpr int HOST_FAULT_MAX_HANDLERS = 32;

// Adds a handler in front of the list (first) or at its end. A handler that is
// already registered keeps its place (true). False when the list is full.
bool host_fault_add_handler(host_fault_handler h, bool first);
// Removes a handler; unknown handlers are ignored.
void host_fault_remove_handler(host_fault_handler h);

using host_fault_filter = host_fault_action (*)(const host_fault&);
// Installs the filter that runs after every handler continued the search; null
// removes it. Returns the previous filter.
host_fault_filter host_fault_set_unhandled_filter(host_fault_filter f);

// Moves the resume point of a faulting thread (for a handler that skips the
// faulting instruction). Only valid inside a handler, on the fault it was given.
void host_fault_set_resume_pc(const host_fault& f, uintptr_t pc);

// Gives the calling thread its own signal stack (64 KiB or more), so that a fault
// from a thread whose stack is exhausted still reaches the handlers. Idempotent
// per thread; the stack is freed when the thread ends. False on failure.
bool host_signal_altstack_install();

// Sets or clears the trace flag of a faulting thread: with it set, the thread
// stops again after its next instruction with a single_step fault (on the
// thread that took it). Only valid inside a handler, on the fault it was given.
void host_fault_set_single_step(const host_fault& f, bool on);

using host_abort_fn = void (*)();
// Installs the handler of the abort signal; null restores the default. Returns
// the previous handler (null when it was the default or not ours). When the
// handler returns, the process still ends by the abort.
host_abort_fn host_signal_set_abort_handler(host_abort_fn f);
