#pragma once
// Texture binding of a translated-program draw: its 16 units resolved to the
// display copy, a depth copy, an offscreen target, a texture of the texture
// cache or a null view, each handed to the record's descriptor window
// (d3d12_srv_window.h), with the per-unit indices and masks written into the
// record; and the parts of the fragment pipeline key that come from the units.
// Frame-clock thread only, in the replay's prepass.

#include <cstdint>

struct d3d12_dispz_view;
struct d3d12_subvp_view;
struct draw_record;
struct gpu_resource;
struct rsx_pso_dims;

inline constexpr uint32_t D3D12_FP_UNITS_ENTRIES = 64;
inline constexpr uint32_t D3D12_CROSSBAR_LINES = 8;

// One remembered fragment program: its word, the signature of its first two
// words as they lie in memory, and the units it samples.
struct d3d12_fp_units_entry {
    uint32_t word;
    uint32_t signature;
    uint32_t mask;
};

// What the binding keeps across draws and batches (the `texbind` group of the
// renderer, written only by d3d12_tex_bind.cpp): the display's zeta as the
// latest display draw with a depth surface named it, the programs' sampled
// units, and the remaps the depth-bytes mapping has reported.
struct d3d12_tex_binding {
    uint8_t dispz_known = 0;
    uint32_t dispz_off = 0;
    uint32_t dispz_sw = 0, dispz_sh = 0;   // that draw's surface clip size
    d3d12_fp_units_entry fp_units[D3D12_FP_UNITS_ENTRIES] = {};
    uint32_t crossbar[D3D12_CROSSBAR_LINES] = {};
    uint32_t crossbar_n = 0;
};

// The group as it stands, for tests and the reports.
const d3d12_tex_binding& d3d12_tex_bind_view();

// Binds the 16 units of record `index` into its open window; summarises them
// first (d3d12_tex_summarize) unless the record's summary is valid and the
// binding changes no unit.
void d3d12_dr_bind_units(draw_record* r, uint32_t index);
// Writes the record's tex_summary from its 16 units. The cube mask, the units
// and shadow parts of the pipeline key and the replay read the summary while it
// is valid and walk the units otherwise, with the same answers.
void d3d12_tex_summarize(draw_record* r);
// The record's enabled units, bit u for unit u.
uint32_t d3d12_dr_enabled_units(const draw_record* r);
// Units sampled with unnormalized coordinates (bits 0-15) or as a sub-rectangle
// of a larger offscreen target (bits 16-31); items gets 16 triples, {0, 0, 0}
// for the other units.
uint32_t dr_unnorm_units(const draw_record* r, rsx_pso_dims items[16]);
// The depth-compare key, 4 bits per unit; 0 when none.
uint64_t dr_shadow_key(const draw_record* r);
// The display's zeta offset as the last display draw with a depth surface
// named it; false while no such draw was bound.
bool d3d12_dr_disp_zeta(uint32_t* zeta);
// The texture units a fragment program word's program samples: 0 for word 0,
// all sixteen (0xFFFF) when the program cannot be read. Remembered per program.
uint32_t fp_units_cached(uint32_t fp_word);
// The component mapping a unit of this format and remap reads a depth copy of
// DXGI format `copy_format` through: the unit's remap as for A8R8G8B8 when an
// A8R8G8B8 unit reads the bytes copy (RSX_DEPTH_REMAP, on by default), else
// the default mapping.
uint32_t depth_bytes_mapping(uint32_t format, uint32_t remap, uint32_t copy_format);

// The copies the binding samples, as the tests arrange them; null (and every
// null member) asks the renderer's own (d3d12_disp_copy.h, d3d12_disp_depth.h).
struct d3d12_tex_bind_copies {
    gpu_resource* (*disp_copy)();
    gpu_resource* (*screen_copy)();
    uint32_t (*subvp_count)();
    bool (*subvp_at)(uint32_t i, d3d12_subvp_view* out);
    bool (*dispz_get)(uint32_t tex_format, uint32_t width, uint32_t height, d3d12_dispz_view* out);
};
void d3d12_tex_bind_set_copies_for_tests(const d3d12_tex_bind_copies* copies);
