#pragma once
// The RSX 3D register state the method decoder keeps, and the back-end
// operation table it drives. The command processor (walker and decoder) writes
// the state; a renderer reads it through the pointers its operations receive.
// Both sides include this header.

#include <cstdint>

// One fragment (or vertex) texture unit, ten words.
struct rsx_texture_unit {
    uint32_t offset;        // 0x1A00 + 32u, bit 31 cleared
    uint32_t format;        // +4: bits 0-1 location (1 local), bit 2 cube, 4-7 dimension, 8-15 format, 16-31 mips
    uint32_t address;       // +8: wrap modes
    uint32_t control0;      // +0xC
    uint32_t control1;      // +0x10: component remap in the low 16 bits (0 for vertex units)
    uint32_t filter;        // +0x14
    uint32_t image_rect;    // +0x18: width << 16 | height
    uint32_t border_color;  // +0x1C
    uint32_t control3;      // 0x1840 + 4u: pitch in bits 0-19 (vertex units: +0x10)
    uint32_t changed;       // set by any of the above, cleared once bound
};

// One vertex attribute array, seven words.
struct rsx_vertex_array {
    uint32_t format;     // 0x1740 + 4i as written
    uint32_t offset;     // 0x1680 + 4i: bit 31 location (1 main memory), bits 0-30 offset
    uint32_t stride;     // (format >> 8) & 0xFF
    uint32_t size;       // (format >> 4) & 0xF components
    uint32_t type;       // format & 0xF
    uint32_t frequency;  // format >> 16
    uint32_t enabled;    // size != 0
};

inline constexpr uint32_t RSX_TEXTURE_UNITS = 16;
inline constexpr uint32_t RSX_VERTEX_TEXTURE_UNITS = 4;
inline constexpr uint32_t RSX_VERTEX_ATTRIBS = 16;
inline constexpr uint32_t RSX_TRANSFORM_CONSTANTS = 512;
inline constexpr uint32_t RSX_PROGRAM_BYTES = 0x4000;

// The register state, a flat record of 32-bit words. Floats hold the IEEE single
// the title wrote.
struct rsx_state {
    // surface
    uint32_t surface_format;      // 0x208: bits 0-4 colour format, 5-7 depth format
    uint32_t color_offset[4];     // A, B, C, D: 0x210, 0x218, 0x288, 0x28C
    uint32_t color_pitch[4];      // 0x20C, 0x21C, 0x280, 0x284
    uint32_t zeta_offset;         // 0x214
    uint32_t zeta_pitch;          // 0x22C
    uint32_t clip_x, clip_y, clip_width, clip_height;  // 0x200 / 0x204 low and high halves
    uint32_t color_target;        // 0x220
    // viewport
    uint32_t viewport_x, viewport_y, viewport_width, viewport_height;  // 0xA00 / 0xA04
    float viewport_depth[2];      // 0.0 and 1.0, written by no method
    // scissor
    uint32_t scissor_x, scissor_y, scissor_width, scissor_height;  // 0x8C0 / 0x8C4
    // clear
    uint32_t clear_color;         // 0x1D90: 0xAARRGGBB
    uint32_t clear_zstencil;      // 0x1D8C: depth in the upper 24 bits, stencil in the low 8
    // blend
    uint32_t blend_enable;        // 0x310 (0 or 1)
    uint32_t blend_src;           // 0x314: colour low half, alpha high half
    uint32_t blend_dst;           // 0x318
    uint32_t blend_equation;      // 0x320
    uint32_t blend_color;         // 0x31C
    // depth
    uint32_t depth_test_enable;   // 0xA74 (0 or 1)
    uint32_t depth_func;          // 0xA6C
    uint32_t depth_write_enable;  // 0xA70 (0 or 1)
    // stencil
    uint32_t stencil_test_enable; // 0x328 (0 or 1)
    uint32_t stencil_func;        // 0x330
    uint32_t stencil_ref;         // 0x334
    uint32_t stencil_func_mask;   // 0x338
    uint32_t stencil_fail;        // 0x33C
    uint32_t stencil_zfail;       // 0x340
    uint32_t stencil_pass;        // 0x344
    uint32_t stencil_write_mask;  // 0x32C
    uint32_t two_sided_stencil;   // 0x348 (0 or 1)
    // back stencil
    uint32_t back_stencil_func;        // 0x350
    uint32_t back_stencil_ref;         // 0x354
    uint32_t back_stencil_func_mask;   // 0x358
    uint32_t back_stencil_write_mask;  // 0x34C
    uint32_t back_stencil_fail;        // 0x35C
    uint32_t back_stencil_zfail;       // 0x360
    uint32_t back_stencil_pass;        // 0x364
    // cull
    uint32_t cull_enable;         // 0x183C (0 or 1)
    uint32_t cull_face;           // 0x1830
    uint32_t front_face;          // 0x1834
    // colour mask
    uint32_t color_mask;          // 0x324: B 0-7, G 8-15, R 16-23, A 24-31
    uint32_t color_mask_changed;
    // alpha test
    uint32_t alpha_test_enable;   // 0x304 (0 or 1)
    uint32_t alpha_func;          // 0x308
    uint32_t alpha_ref;           // 0x30C
    uint32_t alpha_test_changed;
    // textures
    rsx_texture_unit textures[RSX_TEXTURE_UNITS];
    rsx_texture_unit vertex_textures[RSX_VERTEX_TEXTURE_UNITS];
    // vertex input
    rsx_vertex_array vertex_arrays[RSX_VERTEX_ATTRIBS];
    float immediate[RSX_VERTEX_ATTRIBS][4];  // 0x1C00-0x1CFF; every w starts at 1.0
    // draw
    uint32_t frequency_divider_op;  // 0x1FC0: bit i set, attribute i uses modulo
    uint32_t primitive;             // the last BEGIN_END data
    uint32_t inside_begin;          // 1 between BEGIN_END with a primitive and BEGIN_END 0
    uint32_t begin_serial;          // BEGIN_END with a primitive so far
    uint32_t index_array_offset;    // 0x181C
    uint32_t index_array_format;    // 0x1820: bits 0-3 location, 4-7 type (1 = 16-bit)
    // viewport transform
    float viewport_offset[4];       // 0xA20-0xA2C
    float viewport_scale[4];        // 0xA30-0xA3C
    // shader
    uint32_t shader_program;        // 0x8E4 as written (location in bits 0-1, 1 = local)
    uint32_t shader_control;        // 0x1D60
    uint32_t fragment_offset;       // shader_program & ~3
    uint32_t vertex_output_mask;    // 0x1FF4
    uint32_t reg_1ff0;              // 0x1FF0
    uint32_t transform_branch;      // 0x1FF8
    uint32_t transform_load_slot;   // 0x1E9C
    uint32_t transform_start;       // 0x1EA0
    uint32_t constant_load_slot;    // 0x1EFC
    uint32_t shader_changed;
    float constants[RSX_TRANSFORM_CONSTANTS][4];  // 0x1F00-0x1F7F, slot-major
    uint32_t program[RSX_PROGRAM_BYTES / 4];      // transform program words, host order
    uint32_t program_cursor;        // bytes into the store
    uint32_t program_size;          // highest cursor reached, bytes; never lowered
    // dirty groups since the last flush
    uint32_t surface_dirty;
    uint32_t viewport_dirty;
    uint32_t blend_dirty;
    uint32_t depth_dirty;
    uint32_t stencil_dirty;
    uint32_t textures_dirty;
    uint32_t vertex_arrays_dirty;
};

// The back-end operation table: a context pointer and 17 operations, each taking
// the context first; an empty (null) slot is skipped. The decoder never calls
// init, shutdown, begin_frame, end_frame or present. Pointers into the state stay
// valid while the table is installed, but their contents change with every
// later method: a back end copies what it keeps.
struct rsx_backend {
    void* context;
    int (*init)(void* context, uint32_t width, uint32_t height);
    void (*shutdown)(void* context);
    void (*begin_frame)(void* context);
    void (*end_frame)(void* context);
    void (*present)(void* context, uint32_t display_buffer);
    void (*set_render_target)(void* context, const rsx_state* state);
    void (*set_viewport)(void* context, const rsx_state* state);
    void (*set_blend)(void* context, const rsx_state* state);
    void (*set_depth_stencil)(void* context, const rsx_state* state);
    void (*set_color_mask)(void* context, const rsx_state* state);
    void (*set_alpha_test)(void* context, const rsx_state* state);
    void (*set_shader)(void* context, const rsx_state* state);
    void (*set_vertex_attribs)(void* context, const rsx_state* state);
    // The clear carries the state: its target is in the surface registers,
    // which no set_render_target may have handed over yet.
    void (*clear)(void* context, const rsx_state* state, uint32_t mask, uint32_t color, float depth,
                  uint8_t stencil);
    void (*draw_arrays)(void* context, uint32_t primitive, uint32_t first, uint32_t count);
    void (*draw_indexed)(void* context, uint32_t primitive, uint32_t first, uint32_t count);
    void (*bind_texture)(void* context, uint32_t unit, const rsx_texture_unit* texture);
};

// Installs the table (kept, not copied), or removes it with null. Set and used
// on the draining thread only.
void rsx_set_backend(const rsx_backend* table);
const rsx_backend* rsx_get_backend();

// The method decoder.
// Reset: everything zero but the defaults of a fresh RSX, every group changed.
void rsx_state_init(rsx_state* state);
// Decodes one NV4097 method: 0 when taken, -1 for a method it does not keep
// (methods are word addresses: one with either low bit set is not kept).
int rsx_process_method(rsx_state* state, uint32_t method, uint32_t data);
// Takes a whole run of incrementing transform-program or transform-constant
// methods whose `count` data words lie big-endian at host pointer `data`: 1 when
// taken, 0 to let the caller decode word by word.
int rsx_process_vp_run(rsx_state* state, uint32_t method, const uint8_t* data, uint32_t count);
// Stores constant word `index` (counted from 0x1F00) at the constant load slot.
void rsx_vp_const_word(rsx_state* state, uint32_t index, uint32_t data);
// Decodes a host buffer of method headers and data (no jumps), stopping at a
// word with bit 31 or bit 29 set.
void rsx_process_command_buffer(rsx_state* state, const uint32_t* words, uint32_t bytes);

// The data of the last SET_REFERENCE decoded.
uint32_t rsx_last_reference();

// Forgets the installed table, the synchronisation contexts, the last reference,
// the log counts and the switch decisions (tests only).
void rsx_decoder_reset_for_tests();
