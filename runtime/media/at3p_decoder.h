#pragma once
// The ATRAC3plus frame decoder behind cellAtrac: open, decode one frame, flush
// and close. Two implementations exist: libavcodec's decoder (at3p_libavcodec,
// the one the title gets) and the tests' fake, which names every sample it
// produces. cellAtrac calls one decoder from one thread at a time (under its
// slot's lock), so an implementation needs no lock of its own.

#include <cstdint>

inline constexpr uint32_t AT3P_FRAME_SAMPLES = 2048;
inline constexpr uint32_t AT3P_DEFAULT_BLOCK_ALIGN = 744;

class at3p_decoder {
public:
    virtual ~at3p_decoder() = default;   // at3p_close
    // Decodes one frame of `length` bytes into the two planes (AT3P_FRAME_SAMPLES
    // floats each; plane 1 is written for two channels only). *samples gets the
    // samples produced per channel. Negative on error.
    virtual int decode(float* plane0, float* plane1, int* samples, const uint8_t* frame, uint32_t length) = 0;
    // Forgets the overlap and gain history, before a backward seek.
    virtual void flush() = 0;
};

// Makes a decoder for `channels` channels and frames of *block_align bytes (0
// is replaced by AT3P_DEFAULT_BLOCK_ALIGN, in place). Null when it cannot.
using at3p_open_fn = at3p_decoder* (*)(uint32_t channels, uint32_t* block_align);

// libavcodec's ATRAC3plus decoder.
at3p_decoder* at3p_libavcodec_open(uint32_t channels, uint32_t* block_align);
