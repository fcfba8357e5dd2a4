#pragma once
// The draw engine's sinks: what the dispatcher calls at clears, begin/end
// pairs, draws, inline data, immediate vertices and flips. Between begin and
// end they only collect; the end turns the collection into one back-end draw
// (vertices gathered, deduplicated and fetched, topologies expanded, state,
// pipeline, targets, textures and constants bound). The sinks themselves are
// file-local (the live-draw renderer has sinks of the same names); the engine's
// start-up takes them through eng_sinks_fill (rsx_engine_state.h).
//
// Runs on the command processor's thread with the rest of the engine.

#include "runtime/rsx_alt/rsx_dispatch.h"

#include <cstdint>

// The RSX viewport as a clip-space transform: clip = p.xyz * scale + p.w *
// offset for a target of width x height (the doubled size along an axis
// sampled twice; 0 stands for the default size) with sample factors h, v. A
// viewport whose x scale and x offset are both 0 is the identity. Shared by
// both alternative renderers; w of scale and offset is 0.
struct rsx_alt_viewport_xform {
    float scale[4];
    float offset[4];
};
void rsx_alt_viewport_transform(const rsx_dsp_viewport* viewport, uint32_t width, uint32_t height,
                                uint32_t sample_h, uint32_t sample_v, rsx_alt_viewport_xform* out);

// The constant blend colour the back end's optional slot receives, as floats
// R, G, B, A from the blend factor registers (0x0314, 0x0318) and the colour
// (0x031C) under the main renderer's rule of which channels the factor takes;
// false when blending is off or no factor of the state uses the constant.
struct eng_render_state;
bool eng_blend_constant(const eng_render_state* rs, uint32_t src_factors, uint32_t dst_factors, uint32_t color,
                        float out[4]);

// What the last sink_end did, for the tests: the number of items fetched,
// the vertex count its topology referred to and whether deduplication removed
// any; cleared at each begin.
struct eng_sink_stats {
    uint32_t fetched;
    uint32_t vertex_count;
    uint32_t remapped;
    uint32_t restart_count;
};
eng_sink_stats eng_sinks_last();
