#pragma once
// cellAdec: the title's audio decoder, answering every access unit (AU) at once
// with a block of silence whose size follows the codec (for AC-3 the channel
// count of the frame header), with the callbacks a real decoder sends. Items
// and PCM blocks lie in the runtime-owned guest area. The Atrac3p and Celp8
// families keep their own small tables and answer with silence too. Every entry
// point is a plain firmware handler; callbacks run on the calling guest thread.

#include <cstdint>

inline constexpr uint32_t CELL_ADEC_ERROR_ARG = 0x80610003;
inline constexpr uint32_t CELL_ADEC_ERROR_BUSY = 0x80610004;
inline constexpr uint32_t CELL_ADEC_ERROR_EMPTY = 0x80610005;
inline constexpr uint32_t CELL_ADEC_ATRAC3P_ERROR_ARG = 0x80612103;
inline constexpr uint32_t CELL_ADEC_ATRAC3P_ERROR_BUSY = 0x80612104;
inline constexpr uint32_t CELL_ADEC_CELP8_ERROR_ARG = 0x80612203;
inline constexpr uint32_t CELL_ADEC_CELP8_ERROR_BUSY = 0x80612204;

inline constexpr uint32_t CELL_ADEC_DECODERS = 4;
inline constexpr uint32_t CELL_ADEC_CODEC_AC3 = 2;
inline constexpr uint32_t CELL_ADEC_MSG_AU_DONE = 0;
inline constexpr uint32_t CELL_ADEC_MSG_PCM_OUT = 1;
inline constexpr uint32_t CELL_ADEC_MSG_SEQ_DONE = 3;

// Offsets in the runtime-owned area (the graphics part ends at +0x40000):
// decoder d's item at ITEM_AREA + d x ITEM_STRIDE, its PCM at PCM_AREA + d x PCM_STRIDE.
inline constexpr uint32_t CELL_ADEC_ITEM_AREA = 0x40000;
inline constexpr uint32_t CELL_ADEC_ITEM_STRIDE = 0x4000;
inline constexpr uint32_t CELL_ADEC_PCM_AREA = 0x80000;
inline constexpr uint32_t CELL_ADEC_PCM_STRIDE = 0x10000;

// The PCM size of an AC-3 AU from its first bytes (n of them): channels x 6144
// from the sync frame's header, 12288 when the bytes are no AC-3 header.
uint32_t adec_ac3_pcm_size(const uint8_t* au, uint64_t n);

#define CELL_ADEC_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_ADEC_HANDLER(cellAdecQueryAttr);
CELL_ADEC_HANDLER(cellAdecOpen);
CELL_ADEC_HANDLER(cellAdecClose);
CELL_ADEC_HANDLER(cellAdecStartSeq);
CELL_ADEC_HANDLER(cellAdecEndSeq);
CELL_ADEC_HANDLER(cellAdecDecodeAu);
CELL_ADEC_HANDLER(cellAdecGetPcm);
CELL_ADEC_HANDLER(cellAdecGetPcmItem);
CELL_ADEC_HANDLER(cellAdecAtrac3pOpen);
CELL_ADEC_HANDLER(cellAdecAtrac3pClose);
CELL_ADEC_HANDLER(cellAdecAtrac3pDecode);
CELL_ADEC_HANDLER(cellAdecAtrac3pReset);
CELL_ADEC_HANDLER(cellAdecAtrac3pGetPcmInfo);
CELL_ADEC_HANDLER(cellAdecCelp8Open);
CELL_ADEC_HANDLER(cellAdecCelp8Close);
CELL_ADEC_HANDLER(cellAdecCelp8Decode);
CELL_ADEC_HANDLER(cellAdecCelp8Reset);
