#pragma once
// The phases of one replay (render_frame, d3d12_replay.cpp) that live in their
// own files: the prepass that prepares every record's descriptor window and
// pipeline, the record replay of the translated-program draws and clears, and
// the emptying of the batch afterwards. Frame-clock thread only, inside
// render_frame, with the command list of this back-buffer index open.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

struct draw_record;
struct rsx_pso_dims;

// The back buffer's views as the replay bound them: the render-target view of
// this frame's back buffer and the main depth-stencil view.
struct d3d12_replay_views {
    gpu_cpu_descriptor_handle back_rtv;
    gpu_cpu_descriptor_handle main_dsv;
};

// Descriptor layout of d3d.srv_heap: the atlas, then per record a window of
// 16 views from 256 + 16 * index.
inline constexpr uint32_t D3D12_SRV_ATLAS = 0;
inline constexpr uint32_t D3D12_SRV_WINDOW_BASE = 256;
inline constexpr uint32_t D3D12_SRV_WINDOW_UNITS = 16;

// Prepass, after the targets pass: texture housekeeping and the dump hand-off,
// pipeline jobs and prefetch, then per record its units, descriptor window
// (srv_base) and pipeline (pso, pso_stamp).
void d3d12_prepass();

// The pipeline reuse stamp of the moment: (evictions * 0x9E3779B1) ^ the
// translated path's generation, | 1, in 32 bits.
uint32_t d3d12_pso_reuse_stamp();

// The fragment pipeline of a translated-program record (null when it has no
// program or none could be built), from the record's key with the units and
// dims of dr_unnorm_units.
gpu_pipeline_state* d3d12_dr_fp_pso(const draw_record* r, uint32_t units, const rsx_pso_dims* dims);

// Record replay, after the basic pass: the translated-program draws and clears
// of the batch in record order. Leaves the back buffer bound (views) at its end.
void d3d12_record_replay(const d3d12_replay_views& views);

// Emptying of the batch after the replay's reports: marks.dbg_last_draws, write
// offsets, indexed flags, the record count, the parity half, index-list runs.
void d3d12_batch_after_replay();

// Fine profile of the prepass: PERF nonzero or RSX_PROF 2 or more.
bool pf2_on();
// PERF as read once (atoi, negative as 0).
int d3d12_perf_level();
