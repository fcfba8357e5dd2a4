#pragma once
// RSX texture levels as they lie in guest memory, and their decoding into what
// the texture cache uploads. Texels are 8 to 128 bits, stored big-endian, or
// 4x4 DXT blocks; a level is linear with a row pitch or swizzled (Morton
// order); mip levels and cube faces follow one another. Decoding turns the 16-
// and 32-bit colour formats into RGBA8, keeps the other formats' components in
// little-endian order and copies DXT blocks as they are.
//
// Guest sizes are 16-bit sides and a 20-bit pitch, so a level's byte size, a
// chain's offsets and a cube's face stride are 64-bit: a 16384-square 128-bit
// level is exactly 4 GiB. A chain whose end lies past the 4 GiB of the guest
// space cannot be in guest memory and is refused.

#include <cstdint>

// The format byte's flags; the format code is the byte & RSX_TEX_FORMAT_MASK.
inline constexpr uint32_t RSX_TEX_FORMAT_MASK = 0x9F;
inline constexpr uint32_t RSX_TEX_LINEAR = 0x20;
inline constexpr uint32_t RSX_TEX_UNNORMALIZED = 0x40;

// Decode classes.
enum rsx_tex_class : uint32_t {
    rsx_tex_class_byte = 0,        // one byte
    rsx_tex_class_two_bytes = 1,   // two bytes
    rsx_tex_class_rgba8 = 2,       // 16- and 32-bit colour, decoded to RGBA8
    rsx_tex_class_dxt1 = 3,
    rsx_tex_class_dxt23 = 4,
    rsx_tex_class_dxt45 = 5,
    rsx_tex_class_x16 = 6,         // one 16-bit component
    rsx_tex_class_y16x16 = 7,      // two 16-bit components
    rsx_tex_class_y16x16f = 8,     // two 16-bit floats
    rsx_tex_class_rgba16f = 9,     // four 16-bit floats
    rsx_tex_class_x32f = 10,       // one 32-bit float (DEPTH24_D8 decodes to one too)
    rsx_tex_class_rgba32f = 11,    // four 32-bit floats
};

// The layout of one level.
struct rsx_tex_layout {
    uint32_t decode_class;
    uint32_t format;              // format byte & 0x9F
    uint32_t block_compressed;    // 1 for the DXT classes
    uint32_t swizzled;            // 1 when stored in Morton order
    uint32_t src_bpp;             // source bytes per texel, 0 for block formats
    uint32_t block_bytes;         // 8 or 16 for block formats, else 0
    uint32_t row_pitch;           // bytes from one row (or block row) to the next in guest memory
    uint32_t rows;                // rows of texels, or of blocks
    uint64_t byte_size;           // rows x row pitch
    uint32_t decoded_bpp;         // 0 for block formats
    uint32_t decoded_row_pitch;   // width x decoded bytes per texel; the row pitch for block formats
};

// The guest space a texture must lie in.
inline constexpr uint64_t RSX_TEX_GUEST_SPACE = 1ull << 32;

// One level of a mip chain; the offset counts from the start of level 0.
struct rsx_tex_mip {
    uint32_t width;
    uint32_t height;
    uint64_t offset;
    rsx_tex_layout layout;
};
inline constexpr uint32_t RSX_TEX_MAX_LEVELS = 14;

// The layout of one level; pitch 0 means the natural pitch. Nothing when out is null.
void rsx_texture_layout_pitched(uint32_t format, uint32_t width, uint32_t height, uint32_t pitch,
                                rsx_tex_layout* out);
inline void rsx_texture_layout(uint32_t format, uint32_t width, uint32_t height, rsx_tex_layout* out)
{
    rsx_texture_layout_pitched(format, width, height, 0, out);
}

// The levels of a texture: level 0 with the caller's pitch, each further one
// halved with the natural pitch, up to `levels` (at least 1, at most 14) or the
// first 1x1 level. The number of entries written; 0 when width, height or out
// is 0, and 0 when the chain would end past the guest space.
uint32_t rsx_texture_mip_chain(uint32_t format, uint32_t width, uint32_t height, uint32_t levels, uint32_t pitch,
                               rsx_tex_mip out[RSX_TEX_MAX_LEVELS]);

// The byte distance between two cube faces: the chain's end rounded up to 128;
// 0 when the chain is empty or refused.
uint64_t rsx_texture_cube_face_stride(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                                      uint32_t pitch);

// The bytes from a level's start that decoding it reads (at most its byte size).
uint64_t rsx_texture_source_bytes(const rsx_tex_layout& layout, uint32_t width, uint32_t height);

// Decodes one level from src (src_len bytes readable) into dst, whose rows are
// dst_pitch bytes apart and which holds (rows - 1) x dst_pitch + the decoded
// row pitch bytes. `rgba` is rsx_texture_argb_is_rgba(). False, with nothing
// written, when width, height, dst, src or layout is 0, when the level reads
// past src_len or when dst_pitch is below the decoded row pitch.
bool rsx_texture_decode(uint8_t* dst, uint32_t dst_pitch, const uint8_t* src, uint64_t src_len, uint32_t width,
                        uint32_t height, const rsx_tex_layout* layout, uint32_t rgba);

// TEX_RGBA: nonzero when A8R8G8B8 and D8R8G8B8 texels are read in R, G, B, A order.
int32_t rsx_texture_argb_is_rgba();

// Selectors of a texture unit's component remap word for a format byte, in the
// order of the word's fields: 0-3 a component of the decoded texel, 4 the
// constant 0, 5 the constant 1. Nothing when out is null.
void rsx_texture_component_remap(uint32_t remap, uint32_t format, uint8_t out[4]);

// The Morton index of texel (x, y) in a swizzled level of 2^log2_w x 2^log2_h.
uint32_t rsx_swizzle_offset(uint32_t x, uint32_t y, uint32_t log2_w, uint32_t log2_h);
// The smallest k with 2^k >= n; 0 for n <= 1.
uint32_t rsx_log2_ceil(uint32_t n);
