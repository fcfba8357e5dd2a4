#pragma once
// The texture cache's step at the start of every replay's prepass: every slot
// is validated again before its next use, and resources deferred six or more
// frames ago are released. Frame-clock thread only.

#include <cstdint>

void tex_cache_frame_begin(uint64_t frame_count);
