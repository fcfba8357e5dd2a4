#pragma once
// The register-file draw engine's own state and the functions its files call
// one another through. The engine keeps one record, eng_state, in static
// storage (eng_g()); every part of it runs on the frame-clock thread except the
// display-buffer records and the flip index, which the title's threads write
// (cellGcmSetDisplayBuffer, the flip marker) while the present reads them: those
// are reached only through the atomic accessors below.
//
// Start-up never starts the engine; only a test fixture installs a back end and
// calls rsx_draw_engine_init.

#include "runtime/gcm/rsx_tiling.h"
#include "runtime/rsx_alt/rsx_alt_entry.h"
#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_engine_backend.h"
#include "runtime/rsx_shaders/rsx_fp_format.h"

#include <atomic>
#include <cstdint>

inline constexpr uint32_t ENG_SURFACES = 64;
inline constexpr uint32_t ENG_ZETAS = 64;
inline constexpr uint32_t ENG_TEXTURES = 1024;
inline constexpr uint32_t ENG_PIPELINES = 8192;
inline constexpr uint32_t ENG_PIPELINE_BUCKETS = 16384;
inline constexpr uint32_t ENG_VP_MEMO = 8;
inline constexpr uint32_t ENG_VP_MEMO_BYTES = 8704;            // the whole transform program store
inline constexpr uint64_t ENG_VP_MEMO_TAG = 0x14650FB0739D0383ull;
inline constexpr uint32_t ENG_VC_BLOCK_BYTES = 8224;           // 512 constants, position scale and offset
inline constexpr uint32_t ENG_DISPLAY_BUFFERS = 8;
inline constexpr uint32_t ENG_MAX_DIMENSION = 8192;
inline constexpr uint32_t ENG_GUEST_MAX = 0x10000000;           // largest guest range looked up at once
inline constexpr uint32_t ENG_NO_SLOT = 0xFFFFFFFFu;

// The engine's colour formats (what the back end's targets hold).
inline constexpr uint32_t ENG_FMT_RGBA8 = 3;      // four 8-bit channels, 4 bytes
inline constexpr uint32_t ENG_FMT_RGBA16F = 10;   // four halves, 8 bytes
inline constexpr uint32_t ENG_FMT_R32F = 11;      // one float, 4 bytes
inline constexpr uint32_t ENG_FMT_RGBA32F = 12;   // four floats, 16 bytes

// The engine format of an RSX surface colour format.
inline uint32_t eng_format_of_color(uint32_t color_format)
{
    switch (color_format) {
    case 11: return ENG_FMT_RGBA16F;
    case 12: return ENG_FMT_RGBA32F;
    case 13: return ENG_FMT_R32F;
    default: return ENG_FMT_RGBA8;
    }
}
// Bytes per texel of an engine format; 0 for an unknown code.
inline uint32_t eng_format_bytes(uint32_t format)
{
    switch (format) {
    case ENG_FMT_RGBA8:
    case ENG_FMT_R32F: return 4;
    case ENG_FMT_RGBA16F: return 8;
    case ENG_FMT_RGBA32F: return 16;
    default: return 0;
    }
}

// The fixed-function state of one draw, decoded from the register file.
struct eng_render_state {
    uint32_t alpha_test;           // 0x0304 bit 0
    uint32_t alpha_func;           // 0x0308
    uint32_t alpha_ref;            // 0x030C (reaches the shader as a constant; not hashed)
    uint32_t color_format;         // 0x0208 & 0x1F (not hashed; float_target carries what matters)
    uint32_t blend;                // 0x0310 bit 0
    uint32_t blend_src_rgb;        // 0x0314 low half
    uint32_t blend_dst_rgb;        // 0x0318 low half
    uint32_t blend_src_alpha;      // 0x0314 high half
    uint32_t blend_dst_alpha;      // 0x0318 high half
    uint32_t blend_eq_rgb;         // 0x0320 low half
    uint32_t blend_eq_alpha;       // 0x0320 high half
    uint32_t depth_test;           // 0x0A74 bit 0
    uint32_t depth_write;          // 0x0A70 bit 0
    uint32_t depth_func;           // 0x0A6C
    uint32_t cull;                 // 0x183C bit 0
    uint32_t cull_face;            // 0x1830
    uint32_t front_face;           // 0x1834
    uint32_t color_mask;           // 0x0324
    uint32_t color_mask_mrt;       // 0x0370 & 0xFFF0
    uint32_t blend_mrt;            // 0x036C & 0xE
    uint32_t float_target;         // colour format 11
    uint32_t stencil_test;         // 0x0328 bit 0
    uint32_t two_sided_stencil;    // 0x0348 bit 0
    uint32_t depth_bounds;         // 0x0380 bit 0 (bounds: floats at 0x0384, 0x0388)
    uint32_t depth_clamp;          // from 0x1D78 under CORVANE_ENG_DEPTH_CLAMP
    uint32_t stencil_func;         // 0x0330
    uint32_t stencil_func_mask;    // 0x0338 low byte
    uint32_t stencil_write_mask;   // 0x032C low byte
    uint32_t stencil_fail;         // 0x033C
    uint32_t stencil_zfail;        // 0x0340
    uint32_t stencil_zpass;        // 0x0344
    uint32_t back_stencil_func;    // 0x0350
    uint32_t back_stencil_fail;    // 0x035C
    uint32_t back_stencil_zfail;   // 0x0360
    uint32_t back_stencil_zpass;   // 0x0364
};
static_assert(sizeof(eng_render_state) == 35 * 4);

// One colour surface: a back-end target found by its place in RSX memory.
struct eng_surface {
    uint32_t location;        // 0 local, 1 main
    uint32_t offset;
    uint32_t width, height;   // of the back-end target
    uint32_t pitch;           // from the surface registers (set by the target-set resolver)
    uint32_t aa;              // (vertical sample factor << 8) | horizontal
    uint32_t format;          // engine format
    uint32_t target;          // back-end target handle; 0 none
    uint32_t copy;            // texture of the last colour-feedback copy; 0 none
    uint64_t write_serial;    // write counter at the last clear or draw into it
    uint32_t guest_stale;     // contents newer than guest memory
    uint32_t last_used;       // frame of the last lookup that returned it
};

// One depth buffer.
struct eng_zeta {
    uint32_t location, offset;
    uint32_t width, height;
    uint32_t depth;                                // back-end depth handle
    uint32_t snapshot;                             // texture copy of the depth values; 0 none
    uint32_t snapshot_width, snapshot_height;
    uint32_t cleared;                              // after the first depth clear
    uint32_t written;                              // once a draw has used it
    uint32_t snapshot_valid;                       // snapshot matches the depth contents
    uint64_t write_serial;
    uint32_t guest_stale;
    uint32_t depth_format;                         // 1 16-bit, else 24-bit with 8-bit stencil
    uint32_t pitch;
    uint32_t written_width, written_height;
    uint32_t colour_view;                          // depth converted for a colour-format texture
    uint32_t colour_view_width, colour_view_height, colour_view_format;
    uint64_t colour_view_serial;
    uint32_t last_used;
    uint32_t used_width, used_height;              // largest extent asked for, within the buffer
    uint32_t bounds_snapshot;                      // the depth-bounds test's snapshot
    uint32_t bounds_width, bounds_height;
    uint64_t bounds_serial;
};

// One cached guest texture.
struct eng_texture {
    uint32_t location, offset;                    // key
    uint32_t format, width, height, pitch, remap; // key
    uint32_t cube;                                // key
    uint32_t handle;                              // 0 when the upload failed
    uint64_t content_hash;                        // all bytes, at the last full check
    uint64_t sparse_hash;                         // at the last check
    uint32_t hashed_frame;
    uint32_t checked_frame;
    uint64_t use_serial;                          // eviction order
    uint32_t depth;                               // key: slices of a 3D texture, else 1
    uint32_t mips;
    uint32_t dirty;                               // guest memory under it written by the engine
};

// The sampler of one texture unit, as the back end receives it.
struct eng_sampler {
    uint8_t min_linear;   // minification filter 2, 4 or 6
    uint8_t mag_linear;   // magnification filter 2
    uint8_t mip_linear;   // minification filter 5 or 6
    uint8_t mipmapped;    // minification filter 3 or more
    uint8_t wrap_s, wrap_t, wrap_r;
    uint8_t border;       // border class 0 to 3
    float min_lod;
    float max_lod;        // never below min_lod
};

// One pipeline of the cache; a failed build stays cached with handle 0.
struct eng_pipeline {
    uint64_t key;
    uint32_t handle;
    uint8_t builtin;
    uint16_t samplers;   // units the pixel shader samples; 0xFFFF for the built-in shaders
    uint64_t fp_hash;
};

// The vertex-program hash memo: valid when tag is ENG_VP_MEMO_TAG.
struct eng_vp_memo {
    const void* source;
    uint32_t length;
    uint64_t tag;
    uint64_t hash;
    uint8_t bytes[ENG_VP_MEMO_BYTES];
};

// A display buffer as the title registered it. Written on the title's thread
// and read by the present on the frame clock's, under a sequence word (odd while
// a write is under way): use eng_display_buffer_store / _load, never the fields.
struct eng_display_buffer {
    uint32_t seq;
    uint32_t location, offset, pitch, width, height;
    uint32_t valid;   // width and height both nonzero
};
struct eng_display_buffer_value {
    uint32_t location, offset, pitch, width, height, valid;
};

struct eng_state {
    eng_backend* backend;
    uint32_t started;
    uint32_t default_on;
    uint32_t width, height;   // default surface size
    rsx_dispatch_state dispatch;

    eng_surface surfaces[ENG_SURFACES];
    uint32_t surface_count;
    eng_zeta zetas[ENG_ZETAS];
    uint32_t zeta_count;

    eng_texture textures[ENG_TEXTURES];
    uint32_t texture_count;
    uint64_t texture_serial;
    uint8_t* decode_buf;   // decode scratch, shared by the surface seed and the texture uploads
    uint32_t decode_cap;

    eng_pipeline pipelines[ENG_PIPELINES];
    uint32_t pipeline_count;
    uint16_t pipeline_buckets[ENG_PIPELINE_BUCKETS];   // entry number + 1; 0 empty
    eng_vp_memo vp_memo[ENG_VP_MEMO];
    uint32_t vp_hash_next;

    eng_display_buffer display_buffers[ENG_DISPLAY_BUFFERS];   // atomic accessors only
    uint32_t frame;              // presents made so far
    uint32_t frame_draws;        // draws since the last present
    uint32_t last_frame_draws;
    uint32_t presented_surface;
    uint32_t flip_buffer;        // atomic accessors only
    uint32_t* index_buf;
    uint32_t index_cap;          // in indices

    uint64_t write_serial_counter;
    uint8_t* vc_block;           // ENG_VC_BLOCK_BYTES
    uint8_t* pc_block;
    uint32_t pc_cap;
    uint32_t fp_const_count;
    rsx_fp_constant_list fp_consts;
};

// The engine's one record.
eng_state& eng_g();

// ---- The cross-thread words ----

inline void eng_display_buffer_store(eng_display_buffer& b, const eng_display_buffer_value& v)
{
    std::atomic_ref<uint32_t> seq(b.seq);
    const uint32_t s = seq.load(std::memory_order_relaxed);
    seq.store(s + 1, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(b.location).store(v.location, std::memory_order_release);
    std::atomic_ref<uint32_t>(b.offset).store(v.offset, std::memory_order_release);
    std::atomic_ref<uint32_t>(b.pitch).store(v.pitch, std::memory_order_release);
    std::atomic_ref<uint32_t>(b.width).store(v.width, std::memory_order_release);
    std::atomic_ref<uint32_t>(b.height).store(v.height, std::memory_order_release);
    std::atomic_ref<uint32_t>(b.valid).store(v.valid, std::memory_order_release);
    seq.store(s + 2, std::memory_order_release);
}
// A whole record, never half of one write and half of the next.
inline eng_display_buffer_value eng_display_buffer_load(eng_display_buffer& b)
{
    std::atomic_ref<uint32_t> seq(b.seq);
    for (;;) {
        const uint32_t before = seq.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        const eng_display_buffer_value v{std::atomic_ref<uint32_t>(b.location).load(std::memory_order_acquire),
                                         std::atomic_ref<uint32_t>(b.offset).load(std::memory_order_acquire),
                                         std::atomic_ref<uint32_t>(b.pitch).load(std::memory_order_acquire),
                                         std::atomic_ref<uint32_t>(b.width).load(std::memory_order_acquire),
                                         std::atomic_ref<uint32_t>(b.height).load(std::memory_order_acquire),
                                         std::atomic_ref<uint32_t>(b.valid).load(std::memory_order_acquire)};
        if (seq.load(std::memory_order_acquire) == before)
            return v;
    }
}
inline void eng_flip_buffer_store(eng_state& g, uint32_t id)
{
    std::atomic_ref<uint32_t>(g.flip_buffer).store(id & 7, std::memory_order_release);
}
inline uint32_t eng_flip_buffer_load(eng_state& g)
{
    return std::atomic_ref<uint32_t>(g.flip_buffer).load(std::memory_order_acquire);
}

// ---- State, switch and guest coherence (rsx_engine_state.cpp) ----

// reader(user, location, offset, size): host bytes of RSX memory, or null.
using eng_guest_reader = const uint8_t* (*)(void* user, uint32_t location, uint32_t offset, uint32_t size);

void rsx_draw_engine_set_backend(eng_backend* table);
void rsx_draw_engine_set_default(uint32_t on);
void rsx_draw_engine_set_guest_memory(eng_guest_reader reader, void* user);
// rsx_draw_engine_enabled() is declared in rsx_alt_entry.h.
int rsx_draw_engine_init(uint32_t width, uint32_t height);   // 0 or -1
void rsx_draw_engine_decode_render_state(const rsx_dispatch_state* s, eng_render_state* out);
uint64_t rsx_draw_engine_hash_render_state(const eng_render_state* rs, uint64_t seed);
// Triangle-list expansion of primitives 5 to 10; restarts are the positions of
// the vertices that follow a restart index (a count of 0xFFFFFFFF gives 0).
uint32_t rsx_draw_engine_topology_index_count(uint32_t primitive, uint32_t count, const uint32_t* restarts,
                                              uint32_t restart_count);
// Writes the indices counted above into dst, positions mapped through source
// when given; answers how many were written.
uint32_t rsx_draw_engine_write_topology_indices(uint32_t primitive, uint32_t count, const uint32_t* restarts,
                                                uint32_t restart_count, const uint32_t* source, uint32_t* dst);
// The CPU blit's coherence hooks; width counts 4-byte pixels.
void rsx_draw_engine_guest_read(uint32_t location, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t rows);
void rsx_draw_engine_guest_wrote(uint32_t location, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t rows);
// Nonzero (and one unit used) while RSX_ENGINE_COHERENCE_LOG's budget lasts.
int eng_coherence_log();
// CORVANE_ENG_TEXHASH_FULL and CORVANE_ENG_DEPTH_VIA_GUEST as read at start-up.
bool eng_texhash_full_always();
bool eng_depth_via_guest();

// ---- Guest memory (rsx_engine_surfaces.cpp) ----

// Host bytes of [offset, offset + size) of RSX memory (location 0 local, 1
// main) as they are stored (not de-tiled): through the installed reader, else
// only when the whole range is mapped as one stretch; null for a size of 0 or
// above ENG_GUEST_MAX.
const uint8_t* eng_guest_lookup(uint32_t location, uint32_t offset, uint32_t size);
// The same range de-tiled where tiled, into a buffer that the next call may
// overwrite; null as above.
const uint8_t* eng_guest_linear(uint32_t location, uint32_t offset, uint32_t size);
// Writes n bytes to RSX memory through the runtime store sequence (so SPU
// reservations on those lines are lost as a guest store would lose them),
// de-tiled where tiled: 1 when every byte was written.
int eng_guest_store(uint32_t location, uint32_t offset, const void* src, uint32_t n);
// The memory interface handed to rsx_tiled_read / rsx_tiled_write.
const rsx_tiling_mem* eng_tiled_mem();
uint8_t* eng_tiled_ptr(void* ctx, uint32_t location, uint32_t offset, uint32_t size);
// The vertex planner's reader: de-tiled into the draw arena when tiled.
const uint8_t* eng_fetch_ptr(void* ctx, uint32_t location, uint32_t offset, uint32_t size);
// The draw arena: reset at the start of each draw; 16-byte aligned blocks.
void eng_arena_reset();
uint8_t* eng_arena_alloc(uint32_t size);
// Grows the decode scratch (decode_buf) to at least size bytes; null on failure.
uint8_t* eng_decode_buffer(uint32_t size);

// ---- Surfaces and zeta buffers (rsx_engine_surfaces.cpp) ----

uint32_t eng_current_target_set(uint32_t out_slots[4]);
int32_t eng_surface_get(uint32_t location, uint32_t offset, uint32_t width, uint32_t height, uint32_t format,
                        uint32_t pitch, uint32_t aa);
int32_t eng_zdepth_get(uint32_t location, uint32_t offset, uint32_t width, uint32_t height);
uint32_t eng_zdepth_snapshot(uint32_t zeta, uint32_t width, uint32_t height);

// ---- Method entry, display buffers and present (rsx_engine_entry.cpp) ----

struct eng_rect {
    uint32_t x, y, w, h;
};

void rsx_draw_engine_method(uint32_t method, uint32_t data);
// rsx_draw_engine_set_display_buffer and rsx_draw_engine_note_flip are declared
// in rsx_alt_entry.h.
void rsx_draw_engine_present();
void rsx_draw_engine_present_buffer(uint32_t id);
void rsx_draw_engine_flush();
uint32_t rsx_draw_engine_guest_draws();
uint32_t rsx_draw_engine_readback_center();   // 0xAARRGGBB, or 0
void eng_present(uint32_t buffer);
// 0 nothing to clear, 1 whole target (out = the target), 2 only out.
int eng_clear_rect(const rsx_dsp_surface* surface, uint32_t target_width, uint32_t target_height, eng_rect* out);
void eng_scissor_rect(const rsx_dsp_surface* surface, uint32_t target_width, uint32_t target_height, eng_rect* out);
int eng_poly_offset_on();
int eng_debug_fp(uint64_t fp_hash, uint32_t pipeline);   // 1: skip the draw
int dc_reserve_indices(uint32_t count);                  // index_buf holds count indices
uint32_t eng_vtex_mask();
// 1 when both programs are available; the fragment bytes stay valid until the
// next draw's arena reset.
int eng_guest_programs(const uint32_t** vp_words, uint32_t* vp_instructions, const uint8_t** fp_bytes,
                       uint32_t* fp_size);

// ---- Pass dumps (rsx_engine_passes.cpp) ----

int pd_capturing();
int pd_open_index();
// One draw, or a clear when rs is null.
void pd_note(const uint32_t* targets, uint32_t target_count, uint32_t zeta, const eng_render_state* rs,
             uint32_t pipeline, uint32_t texture_mask);
void pd_close_pass();
void pd_write_surface(uint32_t slot, const char* path);
// The present's hook: opens the index at the first frame with enough draws,
// closes the frame's pass and writes the shown surface.
void pd_present(uint32_t slot);

// ---- Sinks, pipelines and textures (the sinks' files) ----

// The eight sinks rsx_draw_engine_init hands the dispatcher.
void eng_sinks_fill(rsx_dispatch_sinks* out);
// Releases every back-end object and leaves the engine installed, not started.
void rsx_draw_engine_shutdown();
// Marks every cached texture overlapping [offset, offset + size) for a check.
void eng_textures_touch(uint32_t location, uint32_t offset, uint32_t size);
