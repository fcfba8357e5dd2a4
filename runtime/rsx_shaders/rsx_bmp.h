#pragma once
// The one picture writer of the renderer's diagnostics: 24-bit uncompressed
// bitmaps, bottom row first, for the back-buffer dumps, the frame captures'
// pictures, the screenshots, rt_save.bmp and the saved textures. The texels
// it reads are what a readback of a render target or a staged texture holds;
// each channel becomes trunc(min(|value|, 1) x 255). No state: any thread may
// call it.

#include <cstdint>
#include <vector>

// The texels of a source row, left to right.
enum class rsx_bmp_texel : uint8_t {
    rgba8,     // 4 bytes: red, green, blue, alpha
    rgba16f,   // 4 half floats
    rgba32f,   // 4 floats
    r32f,      // 1 float, shown as grey
    grey8,     // 1 byte, shown as grey
};

// Which source channels go into the picture's red, green and blue.
enum class rsx_bmp_channels : uint8_t {
    rgb,             // red, green, blue
    alpha_for_red,   // alpha in place of red, then green, blue
    alpha_as_grey,   // alpha in all three
};

struct rsx_bmp_source {
    const void* data;   // the top row
    uint32_t width;
    uint32_t height;
    uint64_t pitch;     // bytes from one source row to the next
    rsx_bmp_texel texel;
    rsx_bmp_channels channels;
};

// The bytes a source texel of this kind takes.
uint32_t rsx_bmp_texel_bytes(rsx_bmp_texel t);
// A picture row in the file: 3 bytes a pixel, padded to a multiple of 4.
uint32_t rsx_bmp_row_bytes(uint32_t width);
// The whole file: 54 header bytes and the rows.
uint64_t rsx_bmp_file_bytes(uint32_t width, uint32_t height);
// The file's two headers. False (and nothing written) when the picture is
// empty or the file would not fit the format's 32-bit sizes.
bool rsx_bmp_header(uint32_t width, uint32_t height, uint8_t out[54]);

// A half float as a float (subnormals, infinities and NaNs kept).
float rsx_half_to_float(uint16_t h);
// trunc(min(|v|, 1) x 255); a NaN counts as the full value.
uint8_t rsx_bmp_channel(float v);

// The whole file into *out. False when the header says no or memory ran out.
bool rsx_bmp_encode(const rsx_bmp_source& src, std::vector<uint8_t>* out);
// The whole file to `path` (created or emptied). False when the header says
// no or the file could not be opened or fully written.
bool rsx_bmp_write(const char* path, const rsx_bmp_source& src);
