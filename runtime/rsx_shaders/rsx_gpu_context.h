#pragma once
// What the shader, pipeline and texture code needs of the renderer that drives
// it: the device and the translated path's root signature (fixed after the
// renderer's start-up), and the renderer's services it calls back. The renderer
// hands it in at start-up and an empty one at shutdown; this code keeps its own
// caches and pipelines in its own records and the renderer reads them from there.

#include <cstdint>

struct gpu_command_list;
struct gpu_descriptor_heap;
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
    // The frame's command list (fixed after start-up, open while a replay
    // records), into which the texture cache records its copies.
    gpu_command_list* cmd_list = nullptr;
    // The shader-visible view heap the texture views go to; null until made.
    gpu_descriptor_heap* srv_heap = nullptr;
    // The command allocator in use, 0 or 1 (the half of the texture upload
    // ring the frame stages into).
    uint32_t (*frame_index)() = nullptr;
    // The renderer's deferred release: takes `obj` when it has room (true), to
    // release it after a successful GPU wait `frames_after` replays after
    // `frame`; false leaves the object with the caller. Null: never taken.
    bool (*defer_release)(gpu_object* obj, uint64_t frame, uint64_t frames_after) = nullptr;
};

// The context last handed in (all null before the renderer's start-up). The
// record stays where it is, so a caller may keep the reference.
[[gnu::const]] const rsx_gpu_context& rsx_gpu();
// The renderer's start-up and shutdown hand in the whole context at once.
void rsx_gpu_set_context(const rsx_gpu_context& context);
