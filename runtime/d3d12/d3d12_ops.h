#pragma once
// The back-end operation table that the RSX method decoder drives.

#include <cstdint>

struct rsx_backend;
struct rsx_state;

// Fills the renderer's table (its context the renderer record); with RSX_PROF
// nonzero the timing wrappers take four slots.
void d3d12_ops_fill();

int d3d12_init(void* ctx, uint32_t width, uint32_t height);
void d3d12_shutdown(void* ctx);
void d3d12_begin_frame(void* ctx);
void d3d12_end_frame(void* ctx);
void d3d12_present(void* ctx, uint32_t buffer_id);
void d3d12_set_render_target(void* ctx, const rsx_state* s);
void d3d12_set_viewport(void* ctx, const rsx_state* s);
void d3d12_set_blend(void* ctx, const rsx_state* s);
void d3d12_set_depth_stencil(void* ctx, const rsx_state* s);
void d3d12_set_shader(void* ctx, const rsx_state* s);
void d3d12_set_vertex_attribs(void* ctx, const rsx_state* s);
// `state` is the decoder's state the clear carries; null: d3d.state.
void d3d12_clear(void* ctx, const rsx_state* state, uint32_t mask, uint32_t colour, float depth, uint8_t stencil);

// RSX_PROF (`atoi`) and DRAVELIN_BLINKDBG (set at all), read once; the present
// gate follows them too.
int d3d12_prof_level();
bool d3d12_blinkdbg();

// What the draw slots' timing wrappers count for the RSX_PROF report (which
// reads and zeroes them): draws recorded, draws that found the batch full, and
// the fine recording buckets of RSX_PROF 2 (the recording books vtx, vs, cb and
// batch; the wrapper books the rest). counters.rp_tsc_on is RSX_PROF 3 or more.
enum d3d12_rp_bucket {
    RP_VTX, RP_VS, RP_CB, RP_FPK, RP_CBCPY, RP_BATCH, RP_REST, RP_PRE, RP_SRV, RP_PSO, RP_TEX, RP_LOOP, RP_LOOP_PSO,
    RP_BUCKETS
};
