#pragma once
// The live-draw renderer's diagnostics: the submission reports (device-removed
// report, debug-layer drain, draw history), the CSV draw log, the hooks the
// present runs (dumps, captures, guest-memory probes, probe samples) and the
// draw submission's diagnostic gates and probes. All of it is off unless a
// switch asks for it, and none of it changes what is drawn.
//
// Threads: everything runs on the thread that owns the renderer at that moment
// (the method side, or a host presenter through the exclusion of
// rsx_ld_state.h). The probe camera and the probe's touched-surface mask are
// also reached from the probe hooks on any thread (rsx_live_draw.h).

#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_alt/rsx_ld_state.h"

#include <cstdint>
#include <cstdio>

// ---- Submission reports ------------------------------------------------------------------

// After a failed submission step ("Close", "Signal", "fence wait", "Present",
// ...): the first call of the run with a device drains the debug layer, prints
// the draw history and the trigger line; the layer keeps no breadcrumbs or
// page-fault records, so those lines say "unavailable". Later calls print nothing.
void ld_dump_dred(const char* step, gpu_result result);
// Prints and clears the messages the debug layer stored (with the layer on).
void ld_drain_info_queue(const char* step);

// One recorded draw, as the device-removed report prints it.
struct ld_draw_history_record {
    uint64_t serial;            // the draw total after this draw; 0 for a slot never filled
    uint64_t pipeline_key;
    uint64_t descriptor_hash;
    uint32_t frame;
    uint32_t vp_start, vp_instructions;
    uint32_t fp_location, fp_offset, fp_size;
    uint32_t shader_control;
    uint32_t cube_mask, vertex_texture_mask, txl_mask, texture_mask;
    uint32_t primitive, vertices;
    uint32_t target, zeta;
    uint32_t clip_x, clip_y, clip_width, clip_height;
    uint32_t srv_tables_used, sampler_tables_used, vertex_constant_offset, vertex_offset;
};
inline constexpr uint32_t LD_DRAW_HISTORY = 128;
// Appends a draw (its serial is filled in here).
void ld_draw_history_note(const ld_draw_history_record& record);
uint64_t ld_draw_history_total();

// ---- CSV draw log ------------------------------------------------------------------------

enum class ld_draw_outcome : uint32_t {
    execute,
    drop_vbring_oversize,
    drop_pso,
    drop_cbring_invalid,
    drop_ps_cbring,
    drop_surface,
};
const char* ld_draw_outcome_name(ld_draw_outcome outcome);

// What the draw submission knows of a draw besides the register file and the
// draw context (ld_dc()).
struct ld_draw_csv_draw {
    uint32_t primitive;         // a polygon already turned into a fan
    uint32_t vertices;          // expanded vertex count
    ld_draw_outcome outcome;
    uint64_t pso_key;           // the legacy pipeline key
    const uint32_t* render_state;   // the 32 fields of the draw's decoded render state
};
// One row per draw that reaches the pipeline stage (RSX_DRAW_CSV and its gates;
// LD_DRAW_DUMP pictures). The file named by the switch is opened on the first
// row that passes the gates; paths use '/'.
void ld_draw_csv_emit(const ld_draw_csv_draw& draw);
// False when no row can be written (RSX_DRAW_CSV unset, or its file did not
// open): the submission then skips what only a row needs.
bool ld_draw_csv_wanted();
// The "#clear" line of a guest clear, written while the log is open.
void ld_draw_csv_clear(uint32_t mask, uint32_t scissor_h, uint32_t scissor_v, uint32_t color_mask, uint32_t argb);
// The log's first line, newline included.
extern const char* const LD_DRAW_CSV_HEADER;

// ---- Present hooks -----------------------------------------------------------------------
// In the order the present runs them; `slot` is the presented surface slot.

// Before the target lookup: the once-per-run surface dump (LD_SURF_DUMP).
void ld_diag_present_surface_dump();
// After the target is fixed: the periodic frame dump (LD_FRAME_DUMP).
void ld_diag_present_frame_dump(int slot);
// The blank-present statistic (LD_PRESENT_DBG).
void ld_diag_present_blank_check(int slot);
// The present's frontier-trace events (41, 44, 45, 46).
void ld_diag_present_frontier(uint32_t buffer, int slot);
// Movie mode's end arms the post-movie checkpoint; the present counts it down.
void ld_diag_post_movie_arm();
void ld_diag_present_post_movie(int slot);
// Parity, movement-proof and validation captures.
void ld_diag_present_captures(uint32_t buffer, int slot);
// The guest-memory probes (PS1_PC and companions), once per fps interval.
// Every word goes through the checked guest words: an address past the guest
// space reads 0.
void ld_diag_guest_probes();
// The short frame dump (RSX_DUMP) and the probe's samples.
void ld_diag_present_samples(int slot);
// The vertex-state line ("movie-begin", "movie-end", "shutdown"); with
// `dump`, the last presented surface too.
void ld_vertex_diag_emit(const char* reason, bool dump);
// What the vertex-state line shows of the pipeline last bound (the pipeline
// build notes it; null forgets it).
struct ld_vertex_diag_pso {
    uint64_t vp_hash;
    uint32_t vp_start, vp_instructions;
    uint32_t input_mask;
    uint32_t stride;
    uint32_t packed;
};
void ld_diag_note_pso(const ld_vertex_diag_pso* pso);
// The pipeline cache's entry count, as the pipeline build last noted it.
void ld_diag_note_pipeline_count(uint32_t count);
uint32_t ld_diag_pipeline_count();
// Set once the guest-memory probes saw the emulated picture memory filled.
bool ld_diag_ps1_vram_ready();

// A host-side tool's dump of one surface: 0 written, 1 no such surface, -1
// failure or nothing to do. The fourth argument is ignored.
int rsx_live_draw_debug_dump_surface(uint32_t location, uint32_t offset, const char* path, int unused);

// ---- Draw diagnostics and probes ---------------------------------------------------------

// Repairs the transform constants 108-111 from the probe camera while one is
// set and any of them is a NaN.
void ld_a010_camera_repair(rsx_dispatch_state& dispatch);
// The reference mesh: world-ready flag and geometry trace (a triangle strip
// expanding to 270 indices).
void ld_a010_world_probe(uint32_t primitive, uint32_t expanded, uint64_t pso_key);
// The diagnostic gates before the draw is recorded (LD_SKIP_SAMPLING,
// LD_TRACE_PSO, LD_FORCE_VA, LD_SKIP_PSO): false when the draw is skipped.
bool ld_draw_diag_gates(uint64_t pso_key);
// True when one of those gates compares the legacy key (LD_TRACE_PSO,
// LD_SKIP_PSO); otherwise any key may be passed.
bool ld_draw_diag_keyed();
// A draw into `target` while the probe is active marks it touched (an
// atomic or: the probe hooks clear the mask from other threads).
void ld_a010_note_target(int target);
uint64_t ld_a010_touched();
// The probe's run (kept with the probe hooks, rsx_ld_device.cpp).
uint32_t ld_a010_probe_start_frame();
uint32_t ld_a010_probe_samples();
// Clears the touched mask and counts a sample.
void ld_a010_probe_sampled();
void ld_a010_probe_end();
// Sets the world-ready flag; true for the call that set it.
bool ld_a010_set_world_ready();
// RSX_A010_PROBE, owned by the probe hooks.
class host_switch;
const host_switch& ld_switch_a010_probe();
// The unit reports of a draw once its textures are bound: LD_UNITS (the units
// of the first 8 kinds of draws sampling main memory 0x400000-0x47FFFF) and
// LD_UVDBG (the set-up of the first 4 units bound to the main-memory texture
// at 0x400000, its first vertices fetched again). `target_slot` is the draw's
// colour surface slot, -1 none.
struct ld_draw_context;
void ld_draw_unit_reports(const ld_draw_context& dc, int32_t target_slot);
// The eager surface dump after an executed draw (RSX_A010_EAGER_DUMP).
void ld_a010_eager_dump(uint64_t executed_draws);
