#pragma once
// Random bytes from the system's generator (the kernel's entropy pool).

#include <cstdint>

// Fills n bytes; false when the system gives none (out may then be partly filled).
bool host_random_bytes(void* out, uint64_t n);
