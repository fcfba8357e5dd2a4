#pragma once
// Test probe of the mixer's two roads (cell_audio_mix.cpp): one guest block of
// `channels` (2 or 8) big-endian floats at `block`, scaled by `gain` and added
// into 256 stereo frames at `out`, through the SSSE3 kernel (when the host has
// SSSE3) or the baseline one.

#include <cstdint>

bool audio_mix_host_has_ssse3();
void audio_mix_add_block_for_tests(bool ssse3, const uint8_t* block, uint32_t channels, float gain, float* out);
