#pragma once
// The replacement loaders: a pack file read into a decoded image ready for
// upload. DDS files of 32-bit RGBA or BGRA texels, BC1, BC3 and BC7 blocks
// (with the DX10 header or the DXT1/DXT5 codes) keep their own levels; PNG
// files of 8-bit grey, grey and alpha, RGB, RGBA and palette pictures (16-bit
// samples but for palettes, no interlace) are read with an inflater of our
// own into one RGBA8 level. Mip fitting then drops levels or builds them with
// a 2x2 box filter. Every size is checked in 64 bits before it is used, and a
// picture whose RGBA8 size passes the caller's cap is refused before
// anything is allocated for it. No state: the loader threads run these at once.

#include <cstdint>

inline constexpr uint32_t TRP_IMAGE_LEVELS = 15;
inline constexpr uint32_t TRP_IMAGE_SIDE_MAX = 16384;
inline constexpr uint64_t TRP_FILE_MAX = 512ull << 20;

// DXGI formats of a decoded image.
inline constexpr uint32_t TRP_FMT_RGBA8 = 28;
inline constexpr uint32_t TRP_FMT_BC1 = 71;
inline constexpr uint32_t TRP_FMT_BC3 = 77;
inline constexpr uint32_t TRP_FMT_BC7 = 98;

struct trp_image {
    uint32_t width;
    uint32_t height;
    uint32_t mips;          // levels present
    uint32_t format;        // one of the TRP_FMT_ values
    uint32_t block_bytes;   // 0 for RGBA8, else 8 or 16
    uint8_t* pixels[TRP_IMAGE_LEVELS];   // malloc'd, or null
    uint32_t level_width[TRP_IMAGE_LEVELS];
    uint32_t level_height[TRP_IMAGE_LEVELS];
    uint32_t row_bytes[TRP_IMAGE_LEVELS];   // one row of texels or of 4x4 blocks
    uint32_t rows[TRP_IMAGE_LEVELS];
    uint64_t total;         // row bytes x rows over the levels
};

// Frees every level and leaves the image empty. A trp_image is copied by
// value, so exactly one holder frees it.
void trp_img_free(trp_image* img);

// A whole file, malloc'd: null when it cannot be opened or read whole, is
// empty or larger than TRP_FILE_MAX.
uint8_t* trp_readfile(const char* path, uint64_t* size);

// The loaders: true with the image filled, false with nothing allocated.
// `cap` bounds the bytes of the decoded levels.
bool trp_dds_parse(const uint8_t* file, uint64_t size, trp_image* img);
bool trp_png_parse(const uint8_t* file, uint64_t size, uint64_t cap, trp_image* img);
bool trp_dds_load(const char* path, trp_image* img);
bool trp_png_load(const char* path, uint64_t cap, trp_image* img);

// A zlib stream inflated into dst (capacity bytes): the bytes written, or -1
// for a stream that is malformed, runs out of input or would pass capacity.
// The header and the Adler-32 are not checked.
int64_t trp_inflate(const uint8_t* src, uint64_t length, uint8_t* dst, uint64_t capacity);

// Fits the image's chain to a guest texture of width x height with `levels`
// mips. `mode` is TEX_REPLACE_MIPS: 0 one level; 1 the texture's levels plus
// one per doubling of the image over it; 2 the full chain with a plain box
// filter; any other the full chain with an alpha-weighted one. False when a
// level's memory ran out (the levels built so far stay in the image).
bool trp_fit_levels(trp_image* img, uint32_t width, uint32_t height, uint32_t levels, int64_t mode);
