#pragma once
// The renderer's device record (the `d3d` group of the renderer, cleared and
// filled by start-up, owned by the frame-clock thread), the draw record of the
// batch, and the file-level values that several of the renderer's files share.
//
// Threads: everything belongs to the frame-clock thread, except that the window
// thread sets `close_requested` by an atomic exchange, the stall watch reads the
// frame and record counts and the stall stage for printing, and the pipeline
// workers use the device and root signatures, which never change after start-up.

#include "runtime/host/gpu/gpu.h"
#include "runtime/d3d12/d3d12_sampler_slot.h"
#include "runtime/host/host_event.h"
#include "runtime/rsx_shaders/rsx_tex_unit.h"

#include <atomic>
#include <cstdint>

struct rsx_state;

inline constexpr uint32_t D3D12_MAX_RECORDS = 4096;
inline constexpr uint32_t D3D12_SRV_HEAP_SIZE = 65792;
inline constexpr uint32_t D3D12_SAMPLER_HEAP_SIZE = 2048;
inline constexpr uint32_t D3D12_OFFSCREEN_RTVS = 64;
inline constexpr uint32_t D3D12_BASIC_VB_BYTES = 14155776;   // 13,824 KiB of 36-byte vertices
inline constexpr uint32_t D3D12_BASIC_VERTEX_BYTES = 36;
inline constexpr uint64_t D3D12_IB_BYTES = 16777216;
inline constexpr uint32_t D3D12_IB_HALF_INDICES = 2097152;   // u32 indices in one parity half
inline constexpr uint32_t D3D12_VS_CB_SLOT_BYTES = 8448;     // vertex-program constants of one draw
inline constexpr uint32_t D3D12_PS_CB_SLOT_BYTES = 1280;     // fragment constants of one draw
inline constexpr uint64_t D3D12_VS_CB_BYTES = uint64_t(D3D12_VS_CB_SLOT_BYTES) * D3D12_MAX_RECORDS * 2;
inline constexpr uint64_t D3D12_PS_CB_BYTES = uint64_t(D3D12_PS_CB_SLOT_BYTES) * D3D12_MAX_RECORDS * 2;

// What a record's 16 units hold, written by d3d12_tex_summarize when the
// record is written (or by the binding for a record written without it, and
// again after the binding changes a unit) so that the pipeline key, the cube
// mask and the replay read these masks instead of walking the units (most of a
// record's bytes). Bit u is unit u; valid is 0 until the units are summarised
// (a record is written whole, so a new record starts unsummarised). Whoever
// changes a summarised record's units summarises it again.
struct d3d12_tex_summary {
    uint16_t enabled;     // tex[u].enabled
    uint16_t cube;        // enabled with the cube flag
    uint16_t unnorm;      // enabled, unnormalised format bit (0x40), width and height nonzero
    uint16_t depth;       // enabled with a depth texture format ((format & 0x9C) == 0x90)
    uint32_t valid;
};

// One recorded clear or draw. Three kinds share the layout: a translated-program
// draw (vp 1, is_clear 0), a clear (vp 1, is_clear 1) and a legacy draw of the
// built-in pipelines (vp 0). The fields every pass reads come first and share
// a few cache lines; the per-unit arrays follow, and the units' registers,
// most of the record, come last, read only for the units that are enabled.
struct alignas(64) draw_record {
    uint32_t vb_offset;      // first vertex's byte offset (current half of vp_vb, or basic_vb)
    uint32_t vertex_count;
    uint32_t topology;       // 1 points, 2 lines, 3 line strip, 4 triangles, 5 triangle strip
    uint32_t textured;       // the atlas-bound flag at record time
    uint32_t vp;
    uint32_t fp_addr;        // fragment program word (offset | location in bits 0-1)
    uint32_t fp_control;     // shader control & 0x4E
    uint32_t alpha_key;      // bit 16 enable, bits 8-15 function, bits 0-7 reference
    uint32_t begin_serial;
    uint32_t cull_flags;     // bit 0 on, bit 1 front (or both) culled, bit 2 front face CCW
    uint64_t zs_key;         // rsx_zs_key
    uint32_t stencil_ref;
    uint32_t color_mask;     // 1 red, 2 green, 4 blue, 8 alpha
    d3d12_tex_summary tex_summary;   // (replay)
    int32_t dbg_slot;
    uint32_t vs_index;
    uint32_t pack_mask;      // vtx.pk.mask of the record's vertices
    uint32_t blend_enable;
    uint32_t blend_key;      // rsx_blend_key
    uint32_t blend_color;    // the RSX blend colour (A8R8G8B8), the blend factor of constant-factor blending
    uint32_t rt_offset;      // colour target's RSX offset, 0 = the display
    uint32_t cb_slot;        // constant-buffer slot: the record's index when recorded
    uint32_t mrt_offset[3];
    uint32_t rt_width, rt_height;   // 0: the back-buffer size
    uint32_t surface_format;
    uint32_t zeta_offset;
    uint32_t depth_only;
    uint32_t surface_offset;
    uint32_t disp_tex_mask;  // (replay)
    uint32_t has_zeta;
    uint32_t disp_depth_mask;   // (replay)
    uint32_t viewport[4];    // x, y, width, height
    uint32_t clip_width, clip_height;
    uint32_t is_clear;
    float clear_color[4];
    uint32_t clear_mask;     // bit 0 depth, bit 1 stencil, bits 4-7 red, green, blue, alpha
    float clear_depth;
    uint8_t clear_stencil;
    uint32_t indexed;
    uint32_t index_first;    // from the start of the current half of ib
    uint32_t index_count;
    uint32_t srv_base;       // (replay)
    gpu_pipeline_state* pso; // (replay)
    uint32_t pso_stamp;      // (replay)
    uint32_t full_width;
    int32_t tex_rt[16];      // offscreen target sampled by each unit, -1 none (replay)
    int32_t tex_ds_slot[16]; // depth slot sampled by each unit, -1 none (replay)
    uint8_t tex_mip_skip[16];
    bound_tex_unit tex[16];
};
static_assert(sizeof(draw_record) % 64 == 0, "a record starts on a cache line");

// The packed layout of the batch's converted vertices: only the attributes the
// current vertex shader reads, 16 bytes each, in ascending attribute order.
struct vtx_pack_layout {
    uint32_t mask;           // bit i: attribute i stored; 0xFFFF all 16
    uint32_t count;
    uint32_t stride;         // 16 * count
    int8_t slot_of_attr[16]; // -1 when not stored
    uint8_t attr_of_slot[16];
};

inline constexpr uint32_t D3D12_DS_SLOTS = 6;

// An offscreen colour target, keyed by the RSX offset of its guest surface.
// Its render-target view is descriptor i of offscreen_rtv_heap, its shader view
// SRV 5 + i.
struct d3d12_off_rt {
    gpu_resource* resource;   // null: a free entry
    gpu_resource* upload;     // the initial fill's upload buffer, kept until re-created or evicted
    uint32_t offset;
    uint32_t width, height;
    uint32_t format;          // DXGI
    uint32_t state;           // copy destination at creation, pixel-shader resource after the fill
    uint32_t used;            // looked up or created in the current frame
};

// A depth-target slot, keyed by the RSX offset of its zeta surface. Its
// depth-stencil view is descriptor s of ds_dsv_heap, its depth and stencil
// views SRVs 70 + 2s and 71 + 2s.
struct d3d12_ds_slot {
    gpu_resource* resource;   // R24G8_TYPELESS allowing depth-stencil; null: a free slot
    uint32_t zeta;
    uint32_t width, height;   // already multiplied by the shadow scale
    uint32_t state;           // depth write at creation
    uint32_t cleared;         // set when the replay first clears it
    uint32_t gen;             // bumped whenever its depth changes
    int32_t conv_gen;         // gen last converted into its colour copy, -1 never
    uint64_t last_frame;      // frame count of the last batch that used it
};

struct d3d12_state {
    // 1. Window
    gpu_window* hwnd;
    uint32_t width, height;
    std::atomic<uint32_t> close_requested;

    // 2. Device and frame resources
    gpu_device* device;
    gpu_command_queue* queue;
    gpu_swap_chain* swap_chain;
    uint32_t tearing;
    gpu_descriptor_heap* rtv_heap;
    uint32_t rtv_inc;
    gpu_resource* back_buffers[2];
    gpu_command_allocator* allocators[2];
    gpu_command_list* cmd_list;
    gpu_fence* fence;
    host_event fence_event;   // auto-reset
    uint64_t fence_values[2];
    uint32_t frame_index;
    uint32_t display_buffer;

    // 3. Built-in path
    gpu_root_signature* basic_root_sig;
    gpu_pipeline_state* pso_triangle;
    gpu_pipeline_state* pso_line;
    gpu_pipeline_state* pso_point;
    gpu_descriptor_heap* dsv_heap;
    gpu_resource* depth;
    uint32_t depth_w, depth_h;
    gpu_resource* basic_vb;
    uint64_t basic_vb_gpu;
    gpu_vertex_buffer_view basic_vb_view;
    uint8_t* basic_vb_map;
    uint32_t basic_vb_off;
    uint32_t pipeline_ready;
    gpu_resource* dump_readback;
    uint32_t dump_pitch;
    int32_t dumps_left;
    int32_t dump_skip;
    gpu_pipeline_state* pso_textured;

    // 4. Shader-visible views, then the B8 atlas of the built-in textured path
    // (its view is descriptor 0 of srv_heap)
    gpu_descriptor_heap* srv_heap;
    gpu_resource* atlas_tex;       // R8_UNORM, atlas_w x atlas_h, one mip
    gpu_resource* atlas_upload;    // upload buffer, row pitch (width rounded up to 256) x height
    uint32_t atlas_w, atlas_h;     // size of the bound B8 texture
    uint32_t atlas_ready;          // the texture holds an upload and its view exists
    uint32_t atlas_addr;           // guest address of the bound B8 texture
    uint32_t atlas_bound;          // a B8 texture is bound to a unit right now
    uint32_t atlas_reupload;       // upload the bound texture again

    // 5. Translated-program path (the default pipelines and their state are the
    // shader code's, rsx_vp_default_view() of runtime/rsx_shaders/rsx_vp_default.h)
    gpu_root_signature* vp_root_sig;
    gpu_resource* vp_vb;
    uint8_t* vp_vb_map;
    uint32_t vp_vb_off;
    gpu_resource* ib;
    uint8_t* ib_map;
    uint32_t ib_off;
    gpu_resource* vs_cb;
    uint8_t* vs_cb_map;
    gpu_resource* ps_cb;
    uint8_t* ps_cb_map;

    // 6.-7. Texture cache and upload ring, vertex-shader cache: with their code.

    // 8. Pipeline cache (with its code), descriptor increment, bound texture units
    uint32_t srv_inc;
    bound_tex_unit tex_units[16];

    // 9. Samplers: the heap, its slots in use, the key of each slot (zero for
    // the two defaults), the bucket index over them (slot + 1, 0 empty), and
    // RSX_GUEST_MIPS as the keys read it (0 not yet read, 1 off, 2 on)
    gpu_descriptor_heap* sampler_heap;
    uint32_t sampler_inc;
    uint32_t sampler_count;
    d3d12_sampler_key sampler_keys[D3D12_SAMPLER_HEAP_SIZE];
    uint16_t sampler_buckets[D3D12_SAMPLER_BUCKETS];
    bool sampler_full_reported;
    uint8_t sampler_guest_mips;

    // 10. Offscreen and depth targets, the open triangle-list run of the draw
    // slots, the offscreen RTV heap
    d3d12_off_rt off_rt[D3D12_OFFSCREEN_RTVS];
    d3d12_ds_slot ds_slot[D3D12_DS_SLOTS];
    gpu_descriptor_heap* ds_dsv_heap;   // 6 descriptors, made with the first slot
    uint32_t run_open;
    uint32_t run_next;
    gpu_descriptor_heap* offscreen_rtv_heap;

    // 11. Record batch
    uint8_t vb_parity;
    uint32_t record_count;
    draw_record records[D3D12_MAX_RECORDS];

    // 12. Tail
    const rsx_state* state;   // last handed to a table operation
    float display_clear[4];
    std::atomic<uint64_t> frame_count;   // replays completed (read by the stall watch)
    uint64_t fps_t0;
    uint32_t fps;
    uint32_t ready;
};

// The draw being recorded: primitive, first, count, four words left 0, indexed.
struct d3d12_draw_desc {
    uint32_t primitive, first, count, unused[4], indexed;
};

// Time buckets of RSX_PROF, in seconds.
enum d3d12_prof_bucket {
    PROF_GPUWAIT, PROF_BODY, PROF_TAIL, PROF_SUBMIT, PROF_PRESENT, PROF_NEXTWAIT,
    PROF_RECORD, PROF_CLEAR, PROF_BPRESENT, PROF_FLIPCB, PROF_BUCKETS
};

// Marks a stage of the frame-clock thread when RSX_STALL_DBG is on.
void d3d12_stall_mark(const char* stage);
// The stall watch's reading of the marks (stall in d3d12_renderer.h).
struct d3d12_stall_marks;
const d3d12_stall_marks& d3d12_stall_view();
// RSX_STALL_DBG in seconds, 0 when off.
int d3d12_stall_dbg_seconds();

// Clears the device record to zero in place (start-up).
void d3d12_state_clear();
// Whether a record draws to the display (not a clear, colour target the
// display, and RSX_DEPTH_DISPLAY or a legacy draw or a colour-writing draw).
bool dr_is_display_draw(const draw_record* r);
// Whether one of the first min(record_count, 4096) records is a display draw.
bool d3d12_batch_has_display_draw();
// The tick count in milliseconds (the renderer's frame-rate clock).
uint64_t d3d12_tick_ms();
// Replays completed so far (the device record's frame_count).
uint64_t d3d12_frame_count();
