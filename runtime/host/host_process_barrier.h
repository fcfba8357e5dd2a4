#pragma once
// A full memory barrier on every running thread of the process, paid by the
// caller alone: a thread that publishes a flag with plain stores can then be
// ordered against another that reads it, without a barrier of its own on the
// fast side (Linux membarrier, private expedited).

// Registers the process on the first call; false when the kernel does not
// offer the barrier (then host_process_barrier does nothing).
bool host_process_barrier_available();
// Returns once every other running thread of the process has passed a full
// barrier.
void host_process_barrier();
