#pragma once
// The live-draw renderer's CSV draw log, as the blits and resolves see it:
// the open file while the log's gate is open, for their "#blit" and
// "#resolve" rows. The draw log itself comes with the draw submission; until
// then it is never open.

#include <cstdio>

std::FILE* ld_draw_log_file();
