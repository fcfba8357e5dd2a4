#pragma once
// CPU time used so far, split into kernel and user time, in 100-ns units.

#include <cstdint>

// The whole process (every thread, living or ended). False when the host
// cannot tell (both zero then).
bool host_process_cpu_times(uint64_t* kernel_100ns, uint64_t* user_100ns);
// The calling thread.
bool host_thread_cpu_times(uint64_t* kernel_100ns, uint64_t* user_100ns);
