#pragma once
// The identity of a translated-path pipeline and the input layout that every
// translated-path pipeline shares.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

struct rsx_pso_dims {
    uint32_t width;
    uint32_t height;
    uint32_t packed;   // packed size
};

// Compared field by field (the fragment program word `fp` excepted, so equal
// code at two addresses shares a pipeline).
struct pso_key {
    int32_t vs_slot;      // vertex-shader id, -1 for the default vertex shader
    uint32_t vs_hash;     // that shader's program hash, 0 when the id names none
    uint32_t gen;         // default-pipeline generation at build time
    uint32_t fp;          // fragment program word (offset | location in bits 0-1)
    uint32_t blend;       // blend key
    int32_t rt_count;     // colour targets, 0..4
    uint32_t rt_format;   // DXGI format of the colour targets
    uint32_t control;     // fragment shader control word given to the translator
    uint32_t ucode_hash;  // hash of the fragment program
    uint32_t color_mask;  // four bits
    uint32_t flags;       // bit 0 cull on, bit 1 cull front, bit 2 front faces CCW
    uint32_t cube_mask;   // units 0..3 holding cube maps
    uint32_t units;       // low 16: unnormalised units; high 16: render-target corner units
    rsx_pso_dims dims[16];   // all zero when units is 0
    uint64_t zs;          // depth-stencil key
    uint64_t shadow;      // depth-compare key, 4 bits per unit
};

// The pipeline comparison: every field but fp; dims only when units is nonzero.
bool pso_key_equal(const pso_key& a, const pso_key& b);

inline constexpr uint32_t RSX_INPUT_ELEMENTS = 16;

// The 16 inputs ATTR0..ATTR15 as R32G32B32A32_FLOAT per-vertex data: with
// packing each in its own slot i at offset 0, else all in slot 0 at offset 16 * i.
void rsx_input_layout(gpu_input_element_desc out[RSX_INPUT_ELEMENTS], bool packed);

// RSX_VB_PACK: on when unset, off when its first character is "0"; read once.
// The renderer's packed vertex layout reads the same switch.
bool rsx_vb_pack_on();
