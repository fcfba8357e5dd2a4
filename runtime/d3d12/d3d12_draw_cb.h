#pragma once
// The per-draw constants of a translated-program record: its vertex block in
// s_d3d.vs_cb (b0) and its fragment block in s_d3d.ps_cb (b1), written once at
// record time into the current parity half.

#include <cstdint>

struct draw_record;

// Writes slot `slot`'s constant blocks for record `r` (vs_index: the record's
// vertex-shader id); with RSX_PROF at 2 or more it is timed into the
// recording profile.
void vp_record_cb(uint32_t slot, int32_t vs_index, draw_record* r);
void vp_record_cb_impl(uint32_t slot, int32_t vs_index, draw_record* r);
