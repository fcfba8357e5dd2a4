#pragma once
// The picture size an access unit's sequence header gives: MPEG-2's 12-bit
// horizontal and vertical sizes (codec type 0), or an AVC sequence parameter
// set's macroblock counts less its cropping (codec type 1). False when the AU
// holds no such header or the size is not 1..4096 in both directions.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t VDEC_CODEC_MPEG2 = 0;
inline constexpr uint32_t VDEC_CODEC_AVC = 1;
inline constexpr uint32_t VDEC_MAX_SIDE = 4096;

bool vdec_sequence_size(uint32_t codec_type, const uint8_t* au, size_t n, uint32_t* width, uint32_t* height);
