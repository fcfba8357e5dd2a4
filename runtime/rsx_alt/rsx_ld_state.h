#pragma once
// The live-draw renderer's one state record and the operations every live-draw
// file shares: the flush, retiring, the colour surface table and the zeta
// table. The record lives in rsx_ld_device.cpp (zero at load, zero again after
// the renderer floor's reset, which releases every object it holds); the other
// live-draw files reach it through ld_g().
//
// Threads: everything runs on the thread that feeds the renderer the RSX
// methods, or on a host thread that owns the renderer through the method
// entry's exclusion at that moment; nothing here takes a lock of its own.
//
// Linux shape: the Direct3D objects are the graphics layer's (runtime/host/gpu),
// the fence event is a host_event, the performance counter host_clock. The
// layer has neither compute nor unordered access, so a zeta slot's snapshot is
// a render target that a covering triangle fills from the depth texture: the
// unordered-access slots stay empty and `snapshot_state` reads
// gpu_state_render_target where the unordered-access state would stand.

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/host_event.h"
#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include <cstdint>


// ---- Sizes -----------------------------------------------------------------------------

inline constexpr uint32_t LD_SURFACES = 64;
inline constexpr uint32_t LD_ZETAS = 64;
inline constexpr uint32_t LD_DISPLAY_BUFFERS = 8;
inline constexpr uint32_t LD_RETIRED = 4096;
inline constexpr uint32_t LD_TEXTURES = 1024;
inline constexpr uint32_t LD_VERTEX_TEXTURES = 64;
inline constexpr uint32_t LD_SAMPLER_KEYS = 128;
inline constexpr uint32_t LD_SAMPLER_TABLES = 128;
inline constexpr uint32_t LD_SRV_TABLES = 4096;   // tables of 16 in srv_heap
inline constexpr uint32_t LD_TABLE_SIZE = 16;
inline constexpr uint32_t LD_LAYOUT_CACHE = 256;
inline constexpr uint32_t LD_DOWNSAMPLE_PIPELINES = 4;
inline constexpr uint32_t LD_MAX_SURFACE_SIDE = 8192;

// Descriptor heaps.
inline constexpr uint32_t LD_RTV_HEAP = 130;   // back buffers, surfaces, zeta snapshots
inline constexpr uint32_t LD_DSV_HEAP = 65;
inline constexpr uint32_t LD_SRV_CPU_HEAP = 1537;
inline constexpr uint32_t LD_SRV_HEAP = LD_SRV_TABLES * LD_TABLE_SIZE;   // 65536, shader-visible
inline constexpr uint32_t LD_SAMPLER_CPU_HEAP = 1 + LD_SAMPLER_KEYS;     // slot 0 the default sampler
inline constexpr uint32_t LD_SAMPLER_HEAP = LD_SAMPLER_TABLES * LD_TABLE_SIZE;   // 2048, shader-visible

// rtv_heap slots.
inline constexpr uint32_t LD_RTV_BACK_BUFFER = 0;   // + 0 or 1
inline constexpr uint32_t LD_RTV_SURFACE = 2;       // + surface slot
inline constexpr uint32_t LD_RTV_SNAPSHOT = 66;     // + zeta slot: its snapshot as a render target
// dsv_heap slots: 0 the shared depth buffer, 1 + z zeta slot z.
inline constexpr uint32_t LD_DSV_SHARED = 0;
inline constexpr uint32_t LD_DSV_ZETA = 1;
// srv_cpu_heap slots.
inline constexpr uint32_t LD_SRV_WHITE = 0;
inline constexpr uint32_t LD_SRV_SURFACE = 1;          // + surface slot
inline constexpr uint32_t LD_SRV_SNAPSHOT = 65;        // + zeta slot (R, R, R, 1)
inline constexpr uint32_t LD_SRV_TEXTURE = 129;        // + texture cache entry
inline constexpr uint32_t LD_SRV_VERTEX_TEXTURE = 1153;   // + vertex texture entry
inline constexpr uint32_t LD_SRV_ZETA_DEPTH = 1217;    // + zeta slot: the depth plane, the snapshot's source
inline constexpr uint32_t LD_SRV_SNAPSHOT_UAV = 1281;  // + zeta slot; stays empty (no unordered access)
inline constexpr uint32_t LD_SRV_FEEDBACK = 1345;      // + surface slot
inline constexpr uint32_t LD_SRV_WINDOW = 1409;        // + 2 x surface slot + window

// Upload buffers, each mapped for the renderer's life.
inline constexpr uint64_t LD_UPLOAD_BYTES = 0x4000000;             // textures, 64 MiB
inline constexpr uint64_t LD_VERTEX_RING_BYTES = 0x10000000;       // 256 MiB
inline constexpr uint64_t LD_INDEX_RING_BYTES = 0x4000000;         // 64 MiB
inline constexpr uint64_t LD_CONSTANT_RING_BYTES = 0x2100000;      // each constant ring

// Surface contents (ld_surface::content).
inline constexpr uint32_t LD_CONTENT_MADE = 1;
inline constexpr uint32_t LD_CONTENT_DRAW = 2;
inline constexpr uint32_t LD_CONTENT_CLEAR = 3;
inline constexpr uint32_t LD_CONTENT_COPY = 4;
inline constexpr uint32_t LD_CONTENT_COMPOSITOR_CLEAR = 7;

// A slot not used in this frame or the one before may be evicted for a new
// surface once the table is full.
inline constexpr uint32_t LD_SURFACE_KEEP_FRAMES = 2;

// ---- Records ---------------------------------------------------------------------------

// A sub-rectangle copy of a surface's texture, for draws that sample part of it.
struct ld_surface_window {
    gpu_resource* resource;
    gpu_resource* source;       // the surface texture it was copied from
    uint32_t width, height;
    uint32_t copied_changes;    // the surface's `changes` at the copy
    uint32_t use_clock;
};

// One slot of the colour surface table.
struct ld_surface {
    uint32_t location;          // 0 RSX local memory, 1 main memory
    uint32_t offset;
    gpu_resource* texture;      // null for a slot never filled
    uint32_t width, height;
    uint32_t format;            // gpu_format: 28 R8G8B8A8_UNORM or 10 R16G16B16A16_FLOAT
    gpu_resource* feedback_copy;   // retired whenever the texture is made anew
    uint32_t pitch;             // colour pitch of the surface registers at the last target lookup
    ld_surface_window windows[2];  // retired whenever the texture is made anew
    uint32_t changes;           // raised at creation and at every copy, clear and draw into the slot
    uint32_t resource_serial;
    uint32_t generation;        // surface generation at the slot's last change
    uint32_t content;           // LD_CONTENT_*
    uint32_t created_generation;
    uint32_t draw_generation;
    uint32_t clear_generation;
    uint32_t copy_generation;
    uint32_t blit_generation, resolve_generation, other_generation, guest_blit_generation,
        present_copy_generation;
    // Eviction: the frame counter at the slot's last use (ld_surface_touch), and
    // how many times the slot was taken over by another surface.
    uint32_t last_use_frame;
    uint32_t evictions;
};

struct ld_display_buffer {
    uint32_t location, offset, pitch, width, height;
    uint32_t valid;             // width and height both nonzero
    uint32_t source_surface;    // surface slot + 1 the last noted resolve named, 0 none
};

// One zeta slot: a depth texture per zeta address.
struct ld_zeta {
    uint32_t location;
    uint32_t offset;
    gpu_resource* depth;        // R32G8X24_TYPELESS, depth-stencil view D32_FLOAT_S8X24_UINT
    gpu_resource* snapshot;     // R32_FLOAT render target; null when it could not be made
    uint32_t width, height;     // backing size
    uint32_t snapshot_width, snapshot_height;   // never above the backing size
    uint32_t snapshot_state;    // gpu_state_render_target after creation, pixel-shader resource after a pass
    uint32_t cleared;
    uint32_t depth_written;     // a draw wrote depth since the last clear or snapshot
    uint32_t snapshot_valid;    // the snapshot holds the depth as last copied
    uint64_t draws, depth_tests, depth_writes, tested_writes;
    uint32_t reject_reported;
};

// One texture cache entry (slot LD_SRV_TEXTURE + index).
struct ld_texture_entry {
    uint32_t location;
    uint32_t offset;
    uint32_t format;            // the RSX format byte, flags included
    uint32_t width, height;
    uint32_t pitch;
    uint32_t remap;             // low 16 bits of control1
    uint32_t cube;
    gpu_resource* texture;      // null when decoding failed
    uint64_t content_hash;
    uint32_t checked_frame;
    uint32_t reserved;
    uint64_t use_serial;
};

struct ld_vertex_texture_entry {
    uint32_t location, offset, format, width, height, pitch;
    gpu_resource* texture;
    uint64_t content_hash;
    uint32_t checked_frame;
};

// An upload buffer and its mapping; `used` is the write offset of its users.
struct ld_ring {
    gpu_resource* buffer;
    uint8_t* map;
    uint64_t size;
    uint64_t used;
};

struct ld_layout_cache_entry {
    uint32_t used;
    rsx_vertex_layout_plan plan;
};

// Counters and marks that several live-draw files read; start-up resets them
// (the frame and statistics counters stay with the present).
struct ld_shared_counters {
    uint32_t frames;                    // presents since start-up
    uint64_t stats[16];                 // [0] packets, [4] groups, [7] draws not fetched ...
    uint32_t surface_generation;
    uint32_t surface_resource_serial;
    uint32_t guest_blit_generation;
    uint32_t present_copy_generation;
    uint64_t texture_use_serial;
    uint64_t vertex_constant_ring_recycles;
    uint64_t frame_vertex_constant_ring_recycles;
    uint32_t fifo_get, fifo_put;
    uint32_t flip_requested, flip_consumed;
    uint64_t present_total;
    uint32_t present_dumped;
    uint32_t diag_post_movie_pending, diag_post_movie_presents;
    uint64_t last_dump_fingerprint;
    int32_t last_requested_buffer;      // -1 none
    int32_t last_consumed_buffer;       // -1 none
    int32_t last_present_target;        // surface slot last presented, -1 none
    uint32_t schedule_diag;
    uint64_t qpc_frequency;             // host_clock ticks per second (ns)
};

struct ld_state {
    uint32_t initialised;       // 1 once start-up succeeded; 0 again after a fatal submission failure
    gpu_device* device;
    gpu_command_queue* queue;   // "rsx-live-queue"
    gpu_command_allocator* allocator;
    gpu_command_list* list;     // "rsx-live-list"; open at all times between flushes
    gpu_fence* fence;
    host_event fence_event;     // auto-reset
    uint64_t fence_value;
    gpu_swap_chain* swap_chain;
    gpu_resource* back_buffers[2];
    gpu_descriptor_heap* rtv_heap;
    uint32_t rtv_increment;
    ld_surface surfaces[LD_SURFACES];
    uint32_t surface_count;     // slots filled so far; an evicted slot is filled again in place
    ld_display_buffer display_buffers[LD_DISPLAY_BUFFERS];
    gpu_descriptor_heap* dsv_heap;
    uint32_t dsv_increment;
    gpu_resource* depth_buffer; // shared, display size; null when it can't be made
    uint32_t depth_buffer_cleared;
    ld_zeta zetas[LD_ZETAS];
    uint32_t zeta_count;
    gpu_descriptor_heap* srv_cpu_heap;
    gpu_descriptor_heap* srv_heap;
    uint32_t srv_increment;
    uint32_t srv_tables_used;
    gpu_resource* white_texture;
    ld_texture_entry textures[LD_TEXTURES];
    uint32_t texture_count;
    ld_vertex_texture_entry vertex_textures[LD_VERTEX_TEXTURES];
    uint32_t vertex_texture_count;
    gpu_resource* retired[LD_RETIRED];
    uint32_t retired_count;
    gpu_resource* upload_buffer;
    uint8_t* upload_map;
    uint32_t upload_used;       // bytes handed out since the last flush
    gpu_descriptor_heap* sampler_cpu_heap;
    gpu_descriptor_heap* sampler_heap;
    uint32_t sampler_increment;
    uint64_t sampler_keys[LD_SAMPLER_KEYS];
    uint32_t sampler_count;
    uint32_t sampler_tables_used;
    uint32_t sampler_tables[LD_SAMPLER_TABLES][LD_TABLE_SIZE];   // CPU sampler slots of each table
    gpu_root_signature* root_signature;
    // The depth snapshot: parameter 0 a table of one SRV (t0, the zeta slot's
    // depth view LD_SRV_ZETA_DEPTH + z) for the pixel shader; the pipeline draws
    // 3 vertices, a triangle covering the viewport, into one R32_FLOAT target
    // (LD_RTV_SNAPSHOT + z), each pixel the depth texel at its position.
    gpu_root_signature* depth_snapshot_root_signature;
    gpu_pipeline_state* depth_snapshot_pso;
    gpu_root_signature* downsample_root_signature;
    gpu_pipeline_state* downsample_pso[LD_DOWNSAMPLE_PIPELINES];
    uint32_t downsample_format[LD_DOWNSAMPLE_PIPELINES];
    ld_ring vertex_constant_ring;
    ld_ring pixel_constant_ring;   // buffer null when it can't be made
    char fp_constant_mode;         // 'B' buffered, 'L' literal
    ld_ring vertex_ring;
    ld_ring index_ring;
    uint32_t width, height;        // display size; the default surface size
    rsx_vertex_reader guest_read;
    void* guest_read_ctx;
    rsx_dispatch_state dispatch;
    uint32_t vertex_features;      // bit 0 fetch list, bit 1 input-mask pipelines, bit 2 compact
    char vertex_mode;              // 'C', 'H', 'M' or 'L'
    char vertex_diag_dir[260];
    ld_layout_cache_entry layout_cache[LD_LAYOUT_CACHE];
    uint32_t layout_cache_count;
    // The draw's colour targets while the draw submission resolves them (-1
    // none): never evicted, like the surface last presented.
    int32_t draw_target_slots[4];
    uint32_t debug_layer_enabled;
    gpu_info_queue* info_queue;    // with the debug layer only
    // The movie compositor's buffers (display size, rows of overlay_pitch
    // bytes), made when it is first armed and kept until shutdown.
    gpu_resource* overlay_upload;
    uint8_t* overlay_upload_map;
    gpu_resource* overlay_readback;
    uint8_t* overlay_rgba;         // the captured interface, width x height x 4 (malloc)
    uint8_t* overlay_mask;         // its coverage, width x height (malloc)
    uint32_t overlay_pitch;
    uint32_t overlay_valid;
    uint64_t overlay_count;
    ld_shared_counters ctr;
};

// ---- Operations ------------------------------------------------------------------------

// The record (fixed address for the process).
[[gnu::const]] ld_state& ld_g();

// Submits the command list and waits for the GPU (at most the main renderer's
// time-out); then releases the retired resources and reopens the list. A
// failure or a time-out prints why and clears `initialised`, leaving the
// allocator alone (the GPU may still be reading what it recorded).
void ld_flush();
// Releases every object the record holds, and the pipeline cache, down to the
// device, and zeroes the record (shutdown, after a flush). A GPU that never
// finished keeps its objects.
void ld_release_all();
// Queues a resource that recorded commands may still use for release after
// the next flush; with LD_RETIRED waiting, flushes first. Null is ignored.
void ld_retire(gpu_resource* res);

// The slot (0..63) of the colour surface for that memory, size (0: the display
// size) and DXGI format, made on first use; -1 when it can't be had. When the
// table is full, the least recently used slot that was not used in the last
// two frames, is not the surface last presented and is not a draw target, is
// taken over (its resources retired, its generation raised).
int ld_surface_get(uint32_t location, uint32_t offset, uint32_t width, uint32_t height, uint32_t format);
// Marks a slot as used in this frame (every lookup does; binding and blits
// touch the slots they read).
inline void ld_surface_touch(ld_state& g, uint32_t slot)
{
    if (slot < LD_SURFACES)
        g.surfaces[slot].last_use_frame = g.ctr.frames;
}

// Zeta slot + 1 for the zeta buffer (its depth-stencil view index), or 0 for
// the shared depth buffer. Width and height 0 ask for no particular size.
uint32_t ld_zdepth_get(uint32_t location, uint32_t offset, uint32_t width, uint32_t height);

// Descriptor handles of the record's heaps.
gpu_cpu_descriptor_handle ld_rtv(const ld_state& g, uint32_t slot);
gpu_cpu_descriptor_handle ld_dsv(const ld_state& g, uint32_t slot);
gpu_cpu_descriptor_handle ld_srv_cpu(const ld_state& g, uint32_t slot);
gpu_cpu_descriptor_handle ld_sampler_cpu(const ld_state& g, uint32_t slot);

// ---- Exclusion between the method side and a host presenter ----------------------------
// The method side (the method entry and the 2D engine's entry points) announces
// itself and runs without the lock while no host presenter waits and movie
// mode is off; otherwise it waits for the host to finish and takes the lock.
// A host presenter announces itself, waits until no method is in flight and
// holds the lock for its whole operation. Every flag is a 32-bit atomic.
struct ld_guest_turn {
    bool locked;
};
ld_guest_turn ld_guest_enter();
void ld_guest_leave(ld_guest_turn turn);
void ld_host_enter();
void ld_host_leave();
// Movie mode keeps the method side on the lock while a movie plays.
void ld_set_movie_mode(bool on);
bool ld_movie_mode();

// Holds the method side's turn for a scope.
struct ld_guest_scope {
    ld_guest_turn turn = ld_guest_enter();
    ld_guest_scope() = default;
    ld_guest_scope(const ld_guest_scope&) = delete;
    ld_guest_scope& operator=(const ld_guest_scope&) = delete;
    ~ld_guest_scope() { ld_guest_leave(turn); }
};
