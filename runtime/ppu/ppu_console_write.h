#pragma once
// The console write of the system-call front end (403, and 988 with a buffer):
// r4 buffer, r5 length (clamped to 16 KiB), r6 where the requested length is
// stored; r3 = 0. The bytes go to standard output up to the end of guest
// memory. Equal short lines are folded into repeat counts on standard error
// (TTY_NO_DEDUPE writes every line), and lines naming a failure can write
// host back-traces (TTY_BT, VESK_TTYWATCH, the pool-corruption markers).

#include "runtime/ppu/ppu_recomp.h"

void ppu_console_write(ppu_context* ctx);

