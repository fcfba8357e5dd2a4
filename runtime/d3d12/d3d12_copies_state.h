#pragma once
// The renderer's groups of copies that draws read in place of what the GPU
// drew: the display-depth copies (written by d3d12_disp_depth.cpp), the
// depth-target conversion's pipelines (d3d12_ds_convert.cpp) and the
// back-buffer copies with the kept displays (d3d12_disp_copy.cpp). Each file
// hands its group out as a const view (its header); the others go through its
// operations. Frame-clock thread only.

#include "runtime/d3d12/d3d12_state.h"

#include <cstdint>

struct gpu_descriptor_heap;
struct gpu_pipeline_state;
struct gpu_resource;
struct gpu_root_signature;

// One display-depth copy.
struct d3d12_dispz_copy {
    gpu_resource* resource = nullptr;   // null: none
    uint32_t width = 0, height = 0;     // the size of the unit that samples it
    uint32_t format = 0;                // DXGI: R8G8B8A8_UNORM (copy 0) or R32_FLOAT (copy 1)
    uint32_t gen = 0;                   // marks.dispz_gen at its last refresh; 0 when made
    uint32_t batch = 0;                 // the batch that last bound it
    uint32_t state = 0;                 // its resource state
};

struct d3d12_display_depth {
    d3d12_dispz_copy copy[2];           // 0 the bytes of a D24S8 pixel as A8R8G8B8, 1 the depth as a float
    // The pass's objects, made together once; `ready` only when all of them
    // were, and then none of them is missing.
    gpu_root_signature* rs = nullptr;
    gpu_pipeline_state* pso[2] = {};
    gpu_descriptor_heap* rtv = nullptr; // descriptor j: the render-target view of copy j
    uint8_t tried = 0;                  // the creation was attempted (it is never tried again)
    uint8_t ready = 0;
    uint32_t batch = 0;                 // +1 at the start of every replay
    // Statistics since the last RSX_DISPZ_DBG line.
    uint32_t conversions = 0, copies_made = 0, units_bound = 0;
    double stats_t0 = 0.0;
};

// One colour copy of a depth slot: the off_rt entry the targets pass last
// found or made for it, and the depth it holds.
struct d3d12_depth_copy {
    uint32_t rt = 0xFFFFFFFFu;            // its off_rt entry; 0xFFFFFFFF: none
    uint32_t format = 0;                  // that entry's DXGI format when it was found or made
    int64_t gen = -1;                     // the slot's gen last converted into it; -1: none
};

struct d3d12_depth_conversion {
    gpu_root_signature* rs = nullptr;
    gpu_pipeline_state* pso = nullptr;    // R8G8B8A8_UNORM output
    gpu_pipeline_state* pso_f = nullptr;  // R32_FLOAT output (may stay missing)
    uint8_t failed = 0;                   // the creation failed (it is never tried again)
    uint32_t conversions = 0;             // passes recorded
    // Per slot its two copies: [0] the bytes (RGBA8), [1] the depth (R32_FLOAT).
    d3d12_depth_copy copies[D3D12_DS_SLOTS][2];
};

inline constexpr uint32_t D3D12_SUBVP_MAX = 4;
inline constexpr uint32_t D3D12_KEPT_DISPLAYS = 4;

// A remembered sub-viewport rectangle and its capture (null until the first one).
struct d3d12_subvp_entry {
    gpu_resource* resource = nullptr;
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// A display surface's picture kept across a frame without a colour clear
// (kept in the copy-source state).
struct d3d12_kept_display {
    uint32_t surface = 0;               // RSX offset of the surface (0xFFFFFFFF: offset 0)
    gpu_resource* resource = nullptr;   // null: a free entry
    uint64_t last_frame = 0;            // frame count of its last save or restore
};

struct d3d12_back_buffer_copies {
    gpu_resource* disp_copy = nullptr;    // what draws sampling the display buffer read
    gpu_resource* screen_copy = nullptr;  // the whole frame (pixel-shader resource between uses)
    d3d12_subvp_entry subvp[D3D12_SUBVP_MAX];
    uint32_t subvp_n = 0;
    d3d12_kept_display kept[D3D12_KEPT_DISPLAYS];
    // The frame copy staged for a "screencopy" dump: a readback buffer of its
    // own, so that the back-buffer dump of the same replay cannot overwrite it.
    gpu_resource* sc_readback = nullptr;
    uint32_t sc_pitch = 0;
    uint8_t sc_dump_pending = 0;
};
