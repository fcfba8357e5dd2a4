#pragma once
// The live-draw renderer's guest textures, the parts that need no device: the
// formats it takes, where a texture's levels and faces lie in guest memory
// (its span), the content hash that finds a cached texture stale, the decoding
// of texels into R8G8B8A8 with the channel remap applied on the CPU, the
// placement of levels in the upload buffer, the vertex-texture formats and the
// texel converter of the surface dumps.
//
// A span is summed in 64 bits and refused above 256 MiB (what the guest reader
// maps at once); a linear texture whose pitch is below its row of texels is
// refused, since its last rows would read past the span. Swizzled levels share
// the Morton address of the draw engine's texture layout (rsx_tex_layout.h).
//
// The device side (creation and upload through the renderer's upload buffer,
// views, descriptor tables, retiring) works on the renderer's record
// (rsx_ld_state.h). A mipped texture the upload buffer cannot take whole is
// made with only the levels that fit, so its view never names a level that was
// not written; one with no level that fits is not made (the white texture
// stands in).
//
// No state of its own besides the switches it reads.

#include "runtime/rsx_alt/rsx_alt_hash.h"
#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t LD_TEX_MAX_SIDE = 4096;
inline constexpr uint32_t LD_TEX_MAX_LEVELS = 14;
inline constexpr uint64_t LD_TEX_MAX_SPAN = 256ull << 20;
inline constexpr uint32_t LD_REMAP_IDENTITY = 0xAAE4;
inline constexpr uint32_t LD_DXGI_R8G8B8A8 = 28;

// A fragment-texture format (format byte & 0x9F): texel bytes of a decoded
// format, or block bytes and the DXGI format of a block-compressed one.
struct ld_tex_format {
    uint32_t texel_bytes;   // 0 for block formats
    uint32_t block_bytes;   // 8 or 16 for block formats, else 0
    uint32_t dxgi;          // 28 for decoded formats; 71, 74 or 77
};
bool ld_tex_format_of(uint32_t fmt, ld_tex_format* out);

// One level as it lies in guest memory, from the start of its face. Block
// formats give sides rounded up to 4, the row of blocks and the block rows.
struct ld_tex_level {
    uint32_t width, height;
    uint64_t offset;
    uint32_t row_pitch;
    uint32_t rows;
};

// Where a texture's levels and faces lie. Faces start face_stride apart.
struct ld_tex_plan {
    uint32_t format;       // format byte & 0x9F
    uint32_t compressed;
    uint32_t swizzled;
    uint32_t texel_bytes;  // 0 for block formats
    uint32_t dxgi;
    uint32_t faces;        // 1 or 6
    uint32_t levels;
    uint32_t face_stride;
    uint32_t span;
    ld_tex_level level[LD_TEX_MAX_LEVELS];
};
// False for an unsupported format, side or dimension, a linear pitch below
// the row of texels, or a span above 256 MiB.
bool ld_texture_plan(const rsx_dsp_texture& t, ld_tex_plan* out);
// Bytes of guest memory the texture covers, all levels and faces; 0 when refused.
uint32_t ld_texture_source_span(const rsx_dsp_texture& t);


// The content hash of the texture's span read through `read`; *ok 0 (and 0)
// when the span is 0, there is no reader or it gives null.
uint64_t ld_texture_content_hash_read(const rsx_dsp_texture& t, rsx_vertex_reader read, void* ctx, int* ok);

// One source texel of a decoded format into R, G, B, A with the remap.
void ld_decode_texel(uint32_t fmt, const uint8_t* src, uint32_t remap, uint8_t out[4]);
// One level into width x height x 4 bytes of R8G8B8A8; a swizzled level has
// power-of-two sides. src_pitch is the linear row pitch.
void ld_decode_level(uint32_t fmt, const uint8_t* src, uint32_t src_pitch, bool swizzled, uint32_t width,
                     uint32_t height, uint32_t remap, uint8_t* dst);
// Whether a decoded format's texture can be decoded (swizzled needs
// power-of-two sides); block formats always can.
bool ld_texture_decodable(const ld_tex_plan& p);

// Placement of levels in the upload buffer: each at a 512-byte boundary with
// its row pitch rounded up to 256. How many leading levels fit below `limit`
// when `used` bytes are taken; *used_after (when given) the bytes taken then.
uint32_t ld_upload_fit(uint32_t used, const ld_tex_level* levels, uint32_t count, uint32_t limit,
                       uint32_t* used_after);

// Vertex textures (float formats only): texel bytes, the byte-swapped unit
// and the DXGI format; false for any other format.
struct ld_vtex_format {
    uint32_t texel_bytes;
    uint32_t unit_bytes;
    uint32_t dxgi;
};
bool ld_vtex_format_of(uint32_t fmt, ld_vtex_format* out);
// The row pitch a vertex texture is read with (its pitch, or the texel row
// when 0); 0 when the texture is unsupported, the pitch is below the row or
// the rows reach 4 GiB.
uint32_t ld_vertex_texture_pitch(const rsx_dsp_vertex_texture& t);
// A tight copy of width x height texels with every unit byte-reversed.
void ld_vertex_texture_copy(const uint8_t* src, uint32_t pitch, uint32_t width, uint32_t height,
                            const ld_vtex_format& f, uint8_t* dst);

// The surface dumps' texel: the first three bytes, or with half_float the
// first three host-order halves tone-mapped into 0..255.
void ld_dump_texel_rgb(const uint8_t* texel, int half_float, uint8_t out[3]);

// ---- On the renderer's device ------------------------------------------------------------

// One level to upload: rows of row_pitch bytes.
struct ld_upload_level {
    uint32_t width, height;
    const uint8_t* data;
    uint32_t row_pitch;
    uint32_t rows;
};
// A texture in the default heap, uploaded through the upload buffer and left
// in the pixel-shader-resource state; null on failure. Mipped: the levels that
// fit in the upload buffer (none: null). Cube: 6 x count levels face-major,
// all of which must fit.
gpu_resource* ld_create_texture_mipped(gpu_format format, const ld_upload_level* levels, uint32_t count);
gpu_resource* ld_create_texture_cube(gpu_format format, const ld_upload_level* levels, uint32_t count);
// The texture of a description with its upload recorded, or null. The caller
// owns the reference.
gpu_resource* ld_decode_guest_texture(const rsx_dsp_texture& t, uint32_t remap);
// ld_texture_content_hash_read through the renderer's guest reader.
uint64_t ld_texture_content_hash(const rsx_dsp_texture& t, int* ok);
// The view of a cache entry's texture in slot LD_SRV_TEXTURE + index: the
// remap as a component mapping for block formats.
void ld_write_texture_srv(uint32_t index, const ld_texture_entry& e);
uint32_t ld_remap_component_mapping(uint32_t remap);
// The default view of a resource in a CPU slot.
void ld_srv_write(uint32_t slot, gpu_resource* res);
// A new table of 16 views in srv_heap copied from the CPU slots; ptr 0 when
// the LD_SRV_TABLES tables since the last reset are taken.
gpu_gpu_descriptor_handle ld_srv_table(const uint32_t slots[LD_TABLE_SIZE]);

// Vertex textures: the hash of the rows (FNV-1a byte by byte) with the host
// pointer and pitch; 0 when unsupported or unreadable.
uint64_t ld_vertex_texture_hash(const rsx_dsp_vertex_texture& t, const uint8_t** data, uint32_t* pitch);
// The texture in the non-pixel-shader-resource state, its hash in *hash; null on failure.
gpu_resource* ld_decode_vertex_texture(const rsx_dsp_vertex_texture& t, uint64_t* hash);
// The view of vertex-texture entry `slot` in LD_SRV_VERTEX_TEXTURE + slot.
void ld_write_vertex_texture_srv(uint32_t slot, gpu_resource* res);
