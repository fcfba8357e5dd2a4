#pragma once
// Texture binding of a translated-program draw: its 16 units resolved to the
// display copy, a depth copy, an offscreen target, a texture of the texture
// cache or a null view, each handed to the record's descriptor window
// (d3d12_srv_window.h), with the per-unit indices and masks written into the
// record; and the parts of the fragment pipeline key that come from the units.
// Frame-clock thread only, in the replay's prepass.

#include <cstdint>

struct draw_record;
struct rsx_pso_dims;

// Binds the 16 units of record `index` into its open window.
void d3d12_dr_bind_units(draw_record* r, uint32_t index);
// Units sampled with unnormalized coordinates (bits 0-15) or as a sub-rectangle
// of a larger offscreen target (bits 16-31); items gets 16 triples, {0, 0, 0}
// for the other units.
uint32_t dr_unnorm_units(const draw_record* r, rsx_pso_dims items[16]);
// The depth-compare key, 4 bits per unit; 0 when none.
uint64_t dr_shadow_key(const draw_record* r);
// The display's zeta offset as the last display draw with a depth surface
// named it; false while no such draw was bound.
bool d3d12_dr_disp_zeta(uint32_t* zeta);
