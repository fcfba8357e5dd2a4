#pragma once
// What the shader, pipeline and texture code needs of the renderer that drives
// it: the device and the translated path's root signature (fixed after the
// renderer's start-up), and the renderer's services it calls back. The renderer
// hands it in at start-up and an empty one at shutdown; this code keeps its own
// caches and pipelines in its own records and the renderer reads them from there.

#include <cstdint>

struct gpu_device;
struct gpu_object;
struct gpu_root_signature;

struct rsx_gpu_context {
    gpu_device* device;                 // null until the renderer has started
    gpu_root_signature* vp_root_sig;    // the translated-program path's root signature
    // Waits until the GPU has finished all submitted work; false when it did not.
    bool (*wait_for_gpu)();
    // Replays completed so far (the renderer's frame counter).
    uint64_t (*frame_count)();
    // Names an object for frame captures (the renderer names objects only
    // while a capture tool is loaded); null: objects stay unnamed.
    void (*rdoc_name)(gpu_object* obj, const char* name) = nullptr;
};

// The context last handed in (all null before the renderer's start-up). The
// record stays where it is, so a caller may keep the reference.
[[gnu::const]] const rsx_gpu_context& rsx_gpu();
// The renderer's start-up and shutdown hand in the whole context at once.
void rsx_gpu_set_context(const rsx_gpu_context& context);
