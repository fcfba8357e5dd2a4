#pragma once
// What the line-commit hook asks of the SPURS event flags: wake the PPU
// waiters of every flag on a 128-byte guest line an SPU just committed.

#include <cstdint>

void spurs_event_flags_line_committed(uint32_t line);
