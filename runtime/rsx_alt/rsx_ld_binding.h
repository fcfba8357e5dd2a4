#pragma once
// The live-draw renderer's texture, sampler and depth binding for one draw:
// what each enabled fragment unit (16) and vertex unit (4) samples and with
// which sampler, and the descriptor tables the draw binds. A unit reads a
// cached guest texture, a colour surface (whole, or a window copied from its
// top-left corner), a copy of the draw's own target, or a depth snapshot of a
// zeta slot. Everything falls back rather than drops the draw: an unresolved
// unit binds the white texture, an unavailable sampler the default one.
//
// Depth snapshots are drawn, not computed: a covering triangle renders the
// depth texel of each pixel into the zeta slot's R32_FLOAT snapshot, which is
// a render target between passes (its `snapshot_state`).
//
// Runs on the thread that owns the renderer; the caches are unlocked.

#include "runtime/rsx_alt/rsx_ld_state.h"

#include <cstdint>

// The draw's side of the choices.
struct ld_bind_draw {
    int32_t target_slot;       // surface slot of colour target A, -1 none
    uint32_t target_location;  // colour target A's memory
    uint32_t target_offset;
    uint32_t zeta;             // bound zeta slot + 1, 0 none (the shared depth buffer)
    uint32_t depth_test;
    uint32_t depth_write;
};

struct ld_bind_result {
    uint32_t texture_slots[LD_TABLE_SIZE];   // srv_cpu_heap slots, 0 the white texture
    uint32_t sampler_slots[LD_TABLE_SIZE];   // sampler_cpu_heap slots, 0 the default sampler
    uint32_t vertex_slots[LD_TABLE_SIZE];    // the first 4 used
    uint32_t fragment_mask;                  // enabled fragment units
    uint32_t vertex_mask;                    // usable vertex units
    uint32_t surfaces[LD_TABLE_SIZE];        // distinct surfaces sampled whole
    uint32_t surface_count;
};

// Counters the present statistics report.
struct ld_bind_counters {
    uint64_t bind_white, bind_real, bind_surf;
    uint64_t zdepth_srv_binds, zdepth_srv_reject_no_write;
    uint64_t texture_cache_full, texture_decode_fail, texture_cache_evictions;
    uint64_t vtex_enabled, vtex_binds, vtex_uploads, vtex_refreshes, vtex_unsupported;
    uint64_t swin_copies;
    uint64_t tex_refreshes;
};
const ld_bind_counters& ld_binding_counters();

// Fills the fragment units' texture and sampler slots of *out (zeroed first).
void ld_bind_fragment_textures(const ld_bind_draw& draw, ld_bind_result* out);
// The usable vertex units (bit u) of the dispatcher's registers.
uint32_t ld_vertex_texture_mask();
// RSX_VTEX_TRACE, which the pipeline build reads too.
class host_switch;
const host_switch& ld_binding_switch_rsx_vtex_trace();
// Fills the vertex units' slots and vertex_mask of *out.
void ld_bind_vertex_textures(ld_bind_result* out);

// The pieces, for the draw submission and the tests.
uint64_t ld_sampler_key(const rsx_dsp_texture& t);
gpu_sampler_desc ld_sampler_desc_of_key(uint64_t key);
uint32_t ld_sampler_slot(const rsx_dsp_texture& t);        // 0 when 128 keys are taken
uint32_t ld_texture_srv_slot(const rsx_dsp_texture& t);    // LD_SRV_TEXTURE + entry, 0 none
uint32_t ld_surface_feedback_srv(uint32_t slot);            // LD_SRV_FEEDBACK + slot, 0 none
// LD_SRV_WINDOW + 2 slot + window when a window serves the texture, else 0.
uint32_t ld_surface_window_srv(uint32_t slot, const rsx_dsp_texture& t);
// Bytes per texel a window compares with the surface's pixel (0: no window).
uint32_t ld_window_texel_bytes(uint32_t format);
// zeta_plus_1: slot + 1. 1 when the snapshot was drawn now, else the slot's snapshot_valid (0 without one).
int ld_zdepth_snapshot(uint32_t zeta_plus_1);

// Descriptor tables: the sampler table of 16 CPU sampler slots (an identical
// earlier array shares its table); ptr 0 when the 128 tables are taken.
gpu_gpu_descriptor_handle ld_sampler_table(const uint32_t slots[LD_TABLE_SIZE]);
bool ld_sampler_table_needs_flush(const uint32_t slots[LD_TABLE_SIZE]);
// Room for the draw's tables: flushes and resets both table counts when the
// draw's tables would not fit. False when the renderer stopped (drop the draw).
bool ld_binding_make_room(bool vertex_textures, const uint32_t sampler_slots[LD_TABLE_SIZE]);
