#pragma once
// The real-time clock library's tick arithmetic.

#include <cstdint>

// Adds `microseconds` to the big-endian tick at `src` and stores the sum at `dst`.
int32_t cellRtcTickAddMicroseconds(uint32_t dst, uint32_t src, int64_t microseconds);
