#pragma once
// The live-draw renderer's CSV draw log, as the blits, resolves and clears see
// it: the open file while the log's gate is open, for their "#blit",
// "#resolve" and "#clear" lines; null before the first row opened it, and
// while the gate file is away. The rows themselves: rsx_ld_diag.h.

#include <cstdio>

std::FILE* ld_draw_log_file();
