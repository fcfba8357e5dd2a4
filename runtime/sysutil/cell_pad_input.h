#pragma once
// Scripted and injected pad input for testers without a controller: a timed
// script of presses (PAD_SCRIPT), presses dropped into a file (PAD_FILE), a
// repeating auto-press (PAD_AUTOPRESS), fixed sticks in a time window
// (PAD_STICK), a sweep of both sticks (PAD_SWEEP) and a repeating injected
// press (ZARN_INJECT_PAD). All act on the copy of the host record that
// cellPadGetData builds its record from; with none set each call is one load.
// ZARN_PAD_DELAY is milliseconds (default 3000: the injection starts after 3 s).

#include "runtime/sysutil/cell_pad.h"

#include <cstdint>

// Ports 0..3, on the copy before the record is built (the injection).
void cell_pad_input_inject(uint32_t port, cell_pad_host_record& h);
// On the copy of port 0 or of a connected port, after its length is known
// (len above 0: the record carries new data).
void cell_pad_input_apply(uint32_t port, cell_pad_host_record& h, uint32_t len);
