#pragma once
// The 2D engine: methods of subchannels 2 to 7 (and 1 when configured).

#include <cstdint>

void gcm_2d_method(uint32_t subchannel, uint32_t method, uint32_t data);
