#pragma once
// Pictures into guest memory: the black pictures of a decoder without back
// end, and the conversion of a YUV 4:2:0 planar picture into the title's
// format (ARGB, RGBA, UYVY 4:2:2, or the planes unchanged) with the BT.601 or
// BT.709 integer matrix. A picture is one block write (vm_guest_words.h), its
// rows made in place; a picture that would leave the guest space is refused
// whole, nothing written.

#include <cstdint>

inline constexpr uint32_t VDEC_FORMAT_ARGB = 0;
inline constexpr uint32_t VDEC_FORMAT_RGBA = 1;
inline constexpr uint32_t VDEC_FORMAT_UYVY = 2;
inline constexpr uint32_t VDEC_FORMAT_YUV420 = 3;   // and above
inline constexpr uint32_t VDEC_MATRIX_BT709 = 1;    // anything else is BT.601

// Bytes of a picture of the format and size as stored (64 bits: the size is the title's).
uint64_t vdec_picture_bytes(uint32_t format, uint32_t w, uint32_t h);
uint64_t vdec_black_bytes(uint32_t format, uint32_t w, uint32_t h);

// One converted row into `out` (w x 4 bytes; x 2 for UYVY, whose odd last
// pixel keeps only its U and Y bytes so the row stays w x 2). `y` is the row's
// luma, `u` and `v` its chroma rows of ceil(w/2).
void vdec_row_rgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t w, bool argb, uint32_t matrix,
                  uint8_t alpha, uint8_t* out);
void vdec_row_uyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t w, uint8_t* out);
// Tests: the one-pixel-at-a-time road of vdec_row_rgb, which the wide road must match.
void vdec_row_rgb_scalar_for_tests(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t w, bool argb,
                                   uint32_t matrix, uint8_t alpha, uint8_t* out);

// A black picture at `ea`; false (nothing written) when it does not fit in the
// guest space or is wider than 4096 pixels.
bool vdec_store_black(uint32_t ea, uint32_t format, uint32_t w, uint32_t h, uint8_t alpha);
// The planar picture converted to the format at `ea`; false as above.
bool vdec_store_picture(uint32_t ea, const uint8_t* yuv, uint32_t w, uint32_t h, uint32_t format, uint32_t matrix,
                        uint8_t alpha);
