#pragma once
// The register-file dispatcher both alternative renderers receive RSX methods
// through. It keeps the 3D class as a flat register file, word i holding the
// last data word written to method offset 4 * i, folds the immediate vertex
// forms into one block of four floats per attribute, captures the transform
// program and constants the guest uploads, collects inline-array data between
// begin and end, and turns the action methods into calls of the renderer's
// sinks. The rsx_dsp_ accessors decode groups of registers into plain records.
//
// One instance per renderer, in static storage (about 200 KiB); written by one
// thread at a time, with no lock and no allocation.

#include <cstdint>

struct rsx_dispatch_state;

// The renderer's sinks; each gets the context first and the state second. An
// empty slot is skipped.
struct rsx_dispatch_sinks {
    void* ctx;
    void (*clear)(void* ctx, rsx_dispatch_state* s, uint32_t mask);            // 0x1D94
    void (*begin)(void* ctx, rsx_dispatch_state* s, uint32_t primitive);       // 0x1808, data != 0
    void (*end)(void* ctx, rsx_dispatch_state* s);                              // 0x1808, data 0
    void (*draw_arrays)(void* ctx, rsx_dispatch_state* s, uint32_t first, uint32_t count);   // 0x1814
    void (*draw_index)(void* ctx, rsx_dispatch_state* s, uint32_t first, uint32_t count);    // 0x1824
    // At the end of a begin/end pair that collected inline data (0x1818).
    void (*inline_array)(void* ctx, rsx_dispatch_state* s, const uint8_t* data, uint32_t bytes);
    void (*flip)(void* ctx, rsx_dispatch_state* s, uint32_t data);              // 0xE920, 0xE924, 0xE944
    // Inside begin/end, on the write that completes attribute 0 of an
    // immediate vertex; the canonical block is already updated.
    void (*immediate_vertex)(void* ctx, rsx_dispatch_state* s);
};

inline constexpr uint32_t RSX_DSP_REGS = 0x4000;
inline constexpr uint32_t RSX_DSP_PROGRAM_SLOTS = 544;
inline constexpr uint32_t RSX_DSP_CONSTANTS = 512;
inline constexpr uint32_t RSX_DSP_INLINE_BYTES = 65536;

struct rsx_dispatch_state {
    uint32_t regs[RSX_DSP_REGS];                   // host byte order, as received
    uint32_t program[RSX_DSP_PROGRAM_SLOTS * 4];   // 544 instructions of 4 words
    uint32_t constants[RSX_DSP_CONSTANTS][4];      // x y z w as float bits
    rsx_dispatch_sinks sinks;
    uint32_t in_begin;                             // 1 inside a begin/end pair
    uint32_t primitive;                            // the open begin's primitive
    uint32_t inline_len;                           // bytes held in inline_buf
    uint32_t inline_overflows;                     // inline words dropped; never reset here
    // Per-register write counters (same index as regs); they stop at the top
    // rather than wrap, so a long-written register never reads as unwritten.
    uint32_t writes[RSX_DSP_REGS];
    uint8_t inline_buf[RSX_DSP_INLINE_BYTES];      // inline-array words, big-endian
};

// Zeroes the state, copies the sinks (when given) and seeds the colour mask,
// the front face, the z/stencil clear value and 0x1D78; seeds count as no write.
void rsx_dispatch_init(rsx_dispatch_state* s, const rsx_dispatch_sinks* sinks);
// One method: a byte offset whose bits 0-1 and those above bit 19 are ignored.
void rsx_dispatch_method(rsx_dispatch_state* s, uint32_t method, uint32_t data);
// Take over state decoded before the renderer started: copy at most the
// table's size from the start; write counters are untouched.
void rsx_dispatch_seed_registers(rsx_dispatch_state* s, const uint32_t* words, uint32_t count);
void rsx_dispatch_seed_transform_program(rsx_dispatch_state* s, const uint32_t* words, uint32_t count);
void rsx_dispatch_seed_transform_constants(rsx_dispatch_state* s, const uint32_t* words, uint32_t count);

// ---- Accessors: read-only; an index out of range gives an all-zero record ----

struct rsx_dsp_surface {
    uint32_t color_format;
    uint32_t depth_format;
    uint32_t surface_type;
    uint32_t clip_x, clip_y, width, height;   // doubled along an axis sampled twice
    uint32_t color_offset[4];                 // A, B, C, D
    uint32_t color_pitch[4];
    uint32_t color_in_main[4];
    uint32_t color_target;
    uint32_t zeta_offset;
    uint32_t zeta_pitch;
    uint32_t zeta_in_main;
    uint32_t aa_mode;
    uint32_t sample_h, sample_v;              // 1 or 2
};

struct rsx_dsp_viewport {
    uint32_t x, y, width, height;
    uint32_t scale[4];                        // float bits
    uint32_t offset[4];
};

struct rsx_dsp_vertex_attr {
    uint32_t type;        // 1..7; 0 disabled
    uint32_t size;        // component count
    uint32_t stride;
    uint32_t frequency;
    uint32_t offset;
    uint32_t location;    // 1 main memory
};

struct rsx_dsp_texture {
    uint32_t enabled;
    uint32_t offset;
    uint32_t in_main;
    uint32_t format;
    uint32_t dimension;
    uint32_t cube;
    uint32_t mip_levels;
    uint32_t width, height;
    uint32_t pitch;
    uint32_t depth;
    uint32_t address;     // the words as written
    uint32_t control1;
    uint32_t filter;
    uint32_t control0;
    uint32_t border_color;
};

struct rsx_dsp_vertex_texture {
    uint32_t enabled;
    uint32_t offset;
    uint32_t in_main;
    uint32_t format;
    uint32_t dimension;
    uint32_t cube;
    uint32_t mip_levels;
    uint32_t width, height;
    uint32_t pitch;
    uint32_t depth;
    uint32_t address;     // the words as written
    uint32_t filter;
    uint32_t control0;
    uint32_t border_color;
};

struct rsx_dsp_index_array {
    uint32_t offset;
    uint32_t location;
    uint32_t is32;        // 32-bit indices
};

uint32_t rsx_dsp_clear_color(const rsx_dispatch_state* s);
uint32_t rsx_dsp_clear_zstencil(const rsx_dispatch_state* s);
void rsx_dsp_get_surface(const rsx_dispatch_state* s, rsx_dsp_surface* out);
void rsx_dsp_get_viewport(const rsx_dispatch_state* s, rsx_dsp_viewport* out);
void rsx_dsp_get_vertex_attr(const rsx_dispatch_state* s, uint32_t index, rsx_dsp_vertex_attr* out);   // 0..15
void rsx_dsp_get_texture(const rsx_dispatch_state* s, uint32_t unit, rsx_dsp_texture* out);             // 0..15
void rsx_dsp_get_vertex_texture(const rsx_dispatch_state* s, uint32_t unit, rsx_dsp_vertex_texture* out);   // 0..3
void rsx_dsp_get_index_array(const rsx_dispatch_state* s, rsx_dsp_index_array* out);
// (0, 0, 0, 1), or attribute attr's immediate block unless all four words are 0.
void rsx_dsp_vertex_default(const rsx_dispatch_state* s, uint32_t attr, float out[4]);
uint32_t rsx_dsp_vertex_data_base_offset(const rsx_dispatch_state* s);
uint32_t rsx_dsp_vertex_data_base_index(const rsx_dispatch_state* s);
// The fragment program's offset; *in_main (when given) 1 for main memory.
uint32_t rsx_dsp_fragment_program(const rsx_dispatch_state* s, uint32_t* in_main);
uint32_t rsx_dsp_shader_control(const rsx_dispatch_state* s);
uint32_t rsx_dsp_vp_start(const rsx_dispatch_state* s);
uint32_t rsx_dsp_restart_index_enabled(const rsx_dispatch_state* s, uint32_t allow_wide);
uint32_t rsx_dsp_restart_index(const rsx_dispatch_state* s);
