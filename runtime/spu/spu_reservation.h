#pragma once
// SPU reservations and line watches on guest memory.

#include <cstdint>

// With the lock line held after a host store into a marked line: breaks the
// reservations that SPUs hold on ea's 128-byte line and runs the line's watches.
// Returns the number of SPU reservation holders.
int spu_line_written(uint32_t ea);
