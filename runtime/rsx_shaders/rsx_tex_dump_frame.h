#pragma once
// The texture dump's step of every replay (when dumps or a pack are active):
// parked dumps go to the writer's queue, and progress is reported. Frame-clock
// thread only.

#include <cstdint>

void trp_dump_frame(uint64_t frame_count);
