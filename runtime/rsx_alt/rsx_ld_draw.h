#pragma once
// The live-draw renderer's drawing side: the method entry (with the exclusion
// a host presenter needs), the dispatcher sinks, the draw submission that turns
// one begin/end group into one recorded draw, and the pipelines it draws with.
//
// Threads: everything here runs on the thread that feeds the renderer the RSX
// methods, inside its turn of the exclusion (ld_guest_enter); the movie-mode
// and presenter flags are atomics any thread may change.

#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_ld_sinks.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_textures.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "runtime/rsx_shaders/rsx_fp_format.h"

#include <cstdint>

// ---- Method entry ----------------------------------------------------------------------

// One RSX method: the offset in bits 2-12, the subchannel in bits 13-15. Dropped
// until start-up, and in movie mode unless RSX_MOVIE_TRACK is set. The method
// side takes its turn through the exclusion whenever a host presenter can enter
// (movie compositing, movie tracking, the debug layer, or a presenter that
// entered at least once), so one thread records at a time.
void rsx_live_draw_method(uint32_t method, uint32_t data);
// Register state decoded before start-up (at most 0x4000, 2176 and 2048
// words); nothing before start-up.
void rsx_live_draw_seed_registers(const uint32_t* words, uint32_t count);
void rsx_live_draw_seed_transform_program(const uint32_t* words, uint32_t count);
void rsx_live_draw_seed_transform_constants(const uint32_t* words, uint32_t count);
// Command-buffer positions, kept for traces.
void rsx_live_draw_set_fifo_position(uint32_t get, uint32_t put);
// A guest write into RSX memory (context DMA 0xFEED0000 local, 0xFEED0001 main).
void rsx_live_draw_note_inline_transfer(uint32_t context_dma, uint32_t offset, uint32_t length);
uint32_t rsx_live_draw_get_frames();
uint32_t rsx_live_draw_get_last_draws();
// The renderer presents on the method thread: always 0.
uintptr_t rsx_live_draw_get_present_thread_handle();

// A host presenter's first entry closes the method entry's plain road for the
// rest of the run, waiting for the method in flight to leave; ld_host_enter
// calls it before it announces itself.
void ld_method_presenter_arrives();

// RSX_MOVIE_COMPOSITE_UI and RSX_MOVIE_TRACK, each read once.
bool ld_movie_composite_ui();
bool ld_movie_track_rsx();
// True while draws are dropped for a movie: movie mode on, compositor off.
bool ld_movie_drops_draws();

// The slot of the colour surface the surface registers name (colour target A;
// R16G16B16A16_FLOAT for colour format 11, else R8G8B8A8_UNORM), its pitch
// stored; -1 when it can't be had.
int ld_current_surface();
// The "[rsx-target]" line of RSX_TARGET_TRACE for an event ("clear-target",
// "draw", "present").
void ld_trace_target(const char* event, uint32_t slot, uint32_t value);

// ---- Statistics ------------------------------------------------------------------------

// Indices of ld_shared_counters::stats.
enum ld_stat : uint32_t {
    LD_STAT_PACKETS = 0,
    LD_STAT_QUEUED = 1,
    LD_STAT_MOVIE = 2,
    LD_STAT_QFULL = 3,
    LD_STAT_GROUPS = 4,
    LD_STAT_GROUPS_EMPTY = 5,
    LD_STAT_EXEC = 6,
    LD_STAT_DROP_FETCH = 7,
    LD_STAT_DROP_DEGEN = 8,
    LD_STAT_DROP_PRIM = 9,
    // 10 is never counted (printed as "alloc").
    LD_STAT_DROP_PSO = 11,
    LD_STAT_DROP_RING = 12,
    LD_STAT_DROP_SURFACE = 13,
    LD_STAT_CLEARS = 14,
    LD_STAT_CLEARS_BADSURF = 15,
};
// Depth targets the submission cleared before their first use ("implicitZ");
// the statistics array has 16 entries, so this one lives beside it.
uint64_t ld_stat_implicit_z_clears();
void ld_count_implicit_z_clear();

// The flip bookkeeping (ld_shared_counters) and the frame's packet count.
uint32_t ld_last_frame_draws();
void ld_set_last_frame_draws(uint32_t draws);

// ---- Sinks -----------------------------------------------------------------------------
// ld_sinks_fill (rsx_ld_sinks.h) installs these; tests call them directly.
namespace ld_sink {
void clear(void* ctx, rsx_dispatch_state* s, uint32_t mask);
void begin(void* ctx, rsx_dispatch_state* s, uint32_t primitive);
void end(void* ctx, rsx_dispatch_state* s);
void draw_arrays(void* ctx, rsx_dispatch_state* s, uint32_t first, uint32_t count);
void draw_index(void* ctx, rsx_dispatch_state* s, uint32_t first, uint32_t count);
void inline_array(void* ctx, rsx_dispatch_state* s, const uint8_t* data, uint32_t bytes);
void flip(void* ctx, rsx_dispatch_state* s, uint32_t data);
}   // namespace ld_sink

// The depth and stencil a clear writes for register 0x1D8C in a depth format
// (1 the 16-bit format, anything else 24 bits and 8 of stencil).
struct ld_depth_clear_value {
    float depth;
    uint8_t stencil;
};
ld_depth_clear_value ld_depth_clear_value_of(uint32_t zs_value, uint32_t depth_format);

// ---- Draw submission -------------------------------------------------------------------

// Draws the group the sinks collected (the end sink's work).
void ld_sink_end_impl();

// Outcomes from the vertex upload on go to the draw log as ld_draw_outcome (rsx_ld_diag.h).

// The expanded triangle-list index count of n vertices of a primitive (5
// triangles, 6 strip, 7 fan, 8 quads; 10 counts as 7) cut at `cuts`; 0 for a
// primitive that is not drawable.
uint32_t ld_expanded_count(uint32_t primitive, uint32_t n, const uint32_t* cuts, uint32_t cut_count);
// Writes those indices into dst (the draw engine's triangle-list writer), each
// passed through `remap` when given; answers how many were written.
uint32_t ld_expand_indices(uint32_t primitive, uint32_t n, const uint32_t* cuts, uint32_t cut_count,
                           const rsx_vertex_remap* remap, uint32_t* dst);

// The draw history is the diagnostics' (ld_draw_history_note, rsx_ld_diag.h).

// ---- Pipelines -------------------------------------------------------------------------

// The render state a pipeline is made for, decoded from the register file.
struct ld_render_state {
    uint32_t alpha_test, alpha_func, alpha_ref, colour_format;
    uint32_t blend, src_colour, dst_colour, src_alpha, dst_alpha, colour_eq, alpha_eq;
    uint32_t depth_test, depth_write, depth_func;
    uint32_t cull, cull_face, front_face;
    uint32_t colour_mask, float_target, target_count;
    uint32_t stencil, two_sided_stencil, stencil_func, stencil_func_mask, stencil_write_mask;
    uint32_t stencil_fail, stencil_zfail, stencil_pass;
    uint32_t back_stencil_func, back_stencil_fail, back_stencil_zfail, back_stencil_pass;
};
static_assert(sizeof(ld_render_state) == 128);
void ld_decode_render_state(const rsx_dispatch_state& s, ld_render_state* out);
// FNV-1a over the record without the alpha reference and the colour format.
uint64_t ld_hash_structural_render_state(const ld_render_state& rs, uint64_t h);

// FNV-1a 64 as the pipeline keys use it (RSX_ALT_FNV_BASIS and RSX_ALT_FNV_PRIME,
// rsx_alt_fnv1a_bytes: rsx_ld_textures.h); a 32-bit value mixes as its four bytes,
// least significant first.
// The prime to the fourth power: mixing a byte this way equals mixing it as a
// 32-bit value whose upper three bytes are 0.
inline constexpr uint64_t LD_FNV_PRIME4 = 0x9FFAAC085635BC91ull;
uint64_t ld_fnv_u32(uint64_t h, uint32_t v);

// The shader control a pipeline is made for: register 0x1D60, or all ones with
// RSX_FP_CTRL_AUTO.
uint32_t ld_shader_control(const rsx_dispatch_state& s);
// The programs' hash: the vertex program's instruction bytes, then in mode 'B'
// the fragment program's structure (its constant values left out, they travel
// in the pixel constant ring), in mode 'L' every fragment-program byte. 0 when
// the fragment program can't be hashed.
uint64_t ld_program_hash(const uint32_t* vp_words, uint32_t vp_instructions, const uint8_t* fp, uint32_t fp_size,
                         char mode);
// Its two halves: the vertex program's bytes from the basis (the vertex-program
// hash the current pipeline record keeps), then the fragment program from there.
uint64_t ld_vertex_program_hash(const uint32_t* vp_words, uint32_t vp_instructions);
uint64_t ld_program_hash_after_vp(uint64_t vp_hash, const uint8_t* fp, uint32_t fp_size, char mode);

// What a pipeline key mixes besides the programs.
struct ld_pipeline_key_input {
    uint64_t program_hash;
    uint32_t shader_control;
    uint32_t cube_mask, vertex_texture_mask;
    bool branches;              // the program branches on the branch bits
    uint32_t branch_bits;       // register 0x1FF8
    bool branch_targets;        // the program names branch targets, which its
    uint32_t vp_start;          // translation takes relative to this start slot
    uint32_t unnorm_mask;       // units sampled with unnormalised coordinates
    uint32_t unnorm_sizes[16][3];   // width, height, 0 of each such unit
    bool input_mask_pipelines;  // vertex_features bit 1
    uint32_t input_mask, stride;
    bool compact;
    const ld_render_state* render_state;
    char mode;                  // 'B' or 'L'
};
uint64_t ld_pipeline_key(const ld_pipeline_key_input& in);

// The pipeline of the draw being submitted, filled once its key is known.
struct ld_current_pso {
    uint32_t valid;
    uint64_t key;
    uint64_t vp_hash;
    uint32_t vp_start, vp_instructions;
    uint32_t fp_location, fp_offset, fp_size;
    uint32_t shader_control;
    uint32_t cube_mask, vertex_texture_mask, txl_mask;
    uint32_t input_mask, vertex_stride, compact;
};
const ld_current_pso& ld_current_pso_record();

// The pipeline of the current draw, built on the first use of its key; null
// (cached as such) when it can't be had.
gpu_pipeline_state* ld_get_pso(ld_state& g, ld_draw_context& dc);
// The key of the programs and render state alone (0 when they can't be read);
// the name the diagnostic switches and the draw log use.
uint64_t ld_live_legacy_pso_key();
// The fragment program's inline constants as the last ld_get_pso collected them.
const rsx_fp_constant_list& ld_fragment_constants();
// Mode 'B': the fragment constants and the alpha reference of the draw into the
// pixel constant ring; true with the block's offset. Mode 'L': offset 0.
bool ld_upload_pixel_constants(ld_state& g, uint32_t* out_offset);

// The blend factor a draw sets from register 0x031C for the constant factors
// (0x8001-0x8004), as the main renderer and the draw engine set it: the
// constant alpha in all four channels when only it is used.
void ld_blend_factor_floats(const rsx_dispatch_state& s, float rgba[4]);

// The guest's depth and stencil functions as the layer's (the blend and
// stencil operations are rsx_state_codes.h's, shared with the other renderers).
gpu_comparison_func ld_comparison(uint32_t guest);

// What the pipeline and blob caches hold.
struct ld_pso_cache_view {
    uint32_t pipelines;
    uint32_t failed_pipelines;
    uint32_t vs_blobs, ps_blobs;
    uint64_t vs_compiles, ps_compiles;   // blobs the compiler made
    uint64_t vtex_missing_for_txl;       // draws whose TXL units had no vertex texture bound
};
ld_pso_cache_view ld_pso_cache();
// Releases every pipeline and blob (shutdown; the GPU must be done with them).
void ld_pso_cache_release();
