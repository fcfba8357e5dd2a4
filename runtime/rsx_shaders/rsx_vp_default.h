#pragma once
// The two default pipelines of the translated path, built from the state's
// whole vertex program: one with the coverage-test pixel shader (discards where
// texture 0's red is at most 0.5) and one with the colour-only pixel shader.
// Rebuilt on every compile_vp until the first pipeline exists; each run that
// gets both shaders starts a new generation, so pipelines keyed by an older one
// never match again. A replaced pipeline goes through the shader code's
// deferred release (rsx_shader_defer.h): a recorded draw or the GPU may still use it.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

struct rsx_state;

struct rsx_vp_pipelines {
    gpu_pipeline_state* vp_pso;          // coverage-test pixel shader
    gpu_pipeline_state* vp_pso_colour;   // colour-only pixel shader
    uint32_t vp_ready;                   // 1 once vp_pso exists
    uint32_t vp_ucode_len;               // program length at the last compile_vp
    gpu_blob* vp_vs;                     // the default vertex shader's code, one reference
    uint32_t vp_gen;                     // generation, part of every pipeline key
    uint32_t vp_reads_c0_3;              // the default program's text mentions vp_c[0] .. vp_c[3]
};
// The record, as the last build left it.
[[gnu::const]] const rsx_vp_pipelines& rsx_vp_default_view();

// Builds the default pipelines from the state (nothing without a state, with a
// program below 16 bytes, or before the root signature exists).
void compile_vp(const rsx_state* state);

// 1 when an HLSL text mentions vp_c[0], vp_c[1], vp_c[2] or vp_c[3].
int32_t rsx_vp_text_reads_c0_3(const char* text);

// After the renderer's last GPU wait (its shutdown): releases the pipelines
// and the shader and zeroes the record.
void rsx_vp_default_release();
