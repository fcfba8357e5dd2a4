#pragma once
// cellAtrac: ATRAC3plus tracks that the title holds whole in guest memory (a
// RIFF/WAVE file) decoded into big-endian float PCM, 2048 samples a frame, with
// the file's loop played a chosen number of times. Sixteen tracks at a time,
// each in a slot keyed by the guest address of the title's handle (never read
// or written). Frames go through an ATRAC3plus decoder (at3p_decoder.h). Every
// entry point is a plain firmware handler.

#include "runtime/media/at3p_decoder.h"

#include <cstdint>

inline constexpr uint32_t CELL_ATRAC_ERROR_ALLOCATE = 0x80610301;
inline constexpr uint32_t CELL_ATRAC_ERROR_UNKNOWN_FORMAT = 0x80610312;
inline constexpr uint32_t CELL_ATRAC_ERROR_READSIZE_OVER = 0x80610315;
inline constexpr uint32_t CELL_ATRAC_ERROR_NO_DECODER = 0x80610321;
inline constexpr uint32_t CELL_ATRAC_ERROR_UNSET_DATA = 0x80610322;
inline constexpr uint32_t CELL_ATRAC_ERROR_DECODER_EXISTS = 0x80610323;
inline constexpr uint32_t CELL_ATRAC_ERROR_ALL_DECODED = 0x80610331;
inline constexpr uint32_t CELL_ATRAC_ERROR_NO_LOOP = 0x80610361;
inline constexpr uint32_t CELL_ATRAC_ERROR_BAD_POSITION = 0x80610371;

inline constexpr uint32_t CELL_ATRAC_SLOTS = 16;
inline constexpr uint32_t CELL_ATRAC_FIRST_SAMPLE = 368;   // decoder delay before the title's sample 0

// What the RIFF parse finds. Positions are decoder samples; the loop end is
// exclusive; both loop points are -1 without a loop.
struct atrac_riff_info {
    uint32_t channels;
    uint32_t block_align;
    uint32_t data_offset;   // of the data chunk's payload, from the file's start
    uint32_t data_size;
    int32_t first_sample;
    int32_t end_sample;
    int32_t loop_start;
    int32_t loop_end;
};

// Parses the n bytes of a file: 0, or the code SetData answers for it.
uint32_t atrac_parse_riff(const uint8_t* bytes, uint64_t n, atrac_riff_info* out);

// The decoder CreateDecoder makes: libavcodec's unless a test puts its own in
// (null puts libavcodec's back).
void cell_atrac_set_decoder_for_tests(at3p_open_fn open);

#define CELL_ATRAC_HANDLER(name) \
    uint64_t name(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9, uint64_t r10)

CELL_ATRAC_HANDLER(cellAtracSetDataAndGetMemSize);
CELL_ATRAC_HANDLER(cellAtracCreateDecoder);
CELL_ATRAC_HANDLER(cellAtracCreateDecoderExt);
CELL_ATRAC_HANDLER(cellAtracDeleteDecoder);
CELL_ATRAC_HANDLER(cellAtracDecode);
CELL_ATRAC_HANDLER(cellAtracGetRemainFrame);
CELL_ATRAC_HANDLER(cellAtracGetChannel);
CELL_ATRAC_HANDLER(cellAtracGetMaxSample);
CELL_ATRAC_HANDLER(cellAtracGetNextSample);
CELL_ATRAC_HANDLER(cellAtracGetSoundInfo);
CELL_ATRAC_HANDLER(cellAtracGetNextDecodePosition);
CELL_ATRAC_HANDLER(cellAtracGetBitrate);
CELL_ATRAC_HANDLER(cellAtracGetLoopInfo);
CELL_ATRAC_HANDLER(cellAtracSetLoopNum);
CELL_ATRAC_HANDLER(cellAtracResetPlayPosition);
