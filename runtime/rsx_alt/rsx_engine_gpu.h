#pragma once
// The draw engine's back end over the graphics layer (runtime/host/gpu/gpu.h):
// a device of its own on whichever executor the process chose, every slot of
// the back-end table (rsx_engine_backend.h) but the volume-texture ones, which
// the layer cannot offer.
//
// Colour targets are RGBA8 (engine format 3), RGBA16F (10), R32F (11) and
// RGBA32F (12); depth buffers are D24S8 as the main renderer keeps them.
// Shaders compile through the shader floor's compile cache. Work is recorded
// into one command list and submitted on finish, on a read-back and when one
// of the upload, descriptor or sampler rings runs full (which then waits for
// the GPU before reusing it).
//
// target_read hands back the target's own texels: R, G, B, A bytes (format 3),
// four half floats (10), one float (11) or four floats (12); target_write
// takes R, G, B, A bytes and converts them for a float target. present shows
// the target in the window given at creation (stretched by the window) and
// keeps the picture for rsx_engine_gpu_presented.
//
// Vertex texture units bind t16..t19 with samplers s0..s3 of the vertex stage.
//
// One thread at a time calls the table (the engine's command-processor
// thread); the back end holds no process-wide state: everything lives behind
// the table's context.

#include "runtime/rsx_alt/rsx_engine_backend.h"

#include <cstdint>

struct gpu_device;
struct gpu_window;

struct eng_gpu_options {
    gpu_window* window = nullptr;   // where present shows pictures; null: kept only
};

// Fills every slot of `table` (the 3D ones stay empty) with a back end on a
// new device. False, with the reason logged and the table zeroed, when the
// layer gives no device or the back end's own objects cannot be made.
bool rsx_engine_gpu_create(eng_backend* table, const eng_gpu_options& options);
// Waits for the GPU, releases everything and zeroes the table. Nothing for a
// zeroed table.
void rsx_engine_gpu_destroy(eng_backend* table);

// Pictures presented so far.
uint64_t rsx_engine_gpu_presents(const eng_backend* table);
// The last presented picture as R, G, B, A rows of width x 4 bytes into out
// (out_bytes at least that; null to ask for the size). False before the first
// present.
bool rsx_engine_gpu_presented(const eng_backend* table, void* out, uint64_t out_bytes, uint32_t* width,
                              uint32_t* height);
// The device, for tests that read the layer's messages.
gpu_device* rsx_engine_gpu_device(const eng_backend* table);
