#pragma once
// What the renderer's full-screen copy passes share (the display-depth copies
// and the depth-target conversion): a triangle that covers the target from
// the vertex id alone, HLSL compiled at run time through the layer's compiler,
// a root signature of one table of two views (t0, t1) for the pixel shader,
// and a pipeline without depth, blending or input layout.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

// The vertex shader's text: p = ((id << 1) & 2, id & 2), position
// (p x (2, -2) + (-1, 1), 0, 1).
extern const char D3D12_FULLSCREEN_VS[];

// Compiles `text` (entry "main") for `profile` under the source name `name`.
// Null on failure, with the compiler's text in *why (null when it gave none;
// the caller releases it).
gpu_blob* d3d12_fullscreen_compile(const char* text, const char* name, const char* profile, gpu_blob** why);

// Version 1.0, no static samplers, no flags: parameter 0 a table of one range
// of two shader-resource views from t0, for the pixel shader; with
// `constants` > 0 parameter 1 holds that many root constants at b0, for the
// pixel shader. Null on failure.
gpu_root_signature* d3d12_fullscreen_root_signature(gpu_device* device, uint32_t constants);

// The pass's pipeline: one render target of `format` without blending (write
// mask 0xF), solid fill, no culling, depth clip on, no depth or stencil test,
// no input layout, triangles, one sample. Null on failure.
gpu_pipeline_state* d3d12_fullscreen_pipeline(gpu_device* device, gpu_root_signature* rs, gpu_blob* vs, gpu_blob* ps,
                                              gpu_format format);

// Records the pass into `cl`: the target's view alone (no depth), viewport and
// scissor of width x height, the root signature and pipeline, `heap` as the
// only descriptor heap with parameter 0 at `views`, triangle list, 3 vertices.
// With `constants` the four values go to parameter 1 first.
void d3d12_fullscreen_draw(gpu_command_list* cl, gpu_cpu_descriptor_handle target, uint32_t width, uint32_t height,
                           gpu_root_signature* rs, gpu_pipeline_state* pso, gpu_descriptor_heap* heap,
                           gpu_gpu_descriptor_handle views, const float* constants);
