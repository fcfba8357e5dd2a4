#pragma once
// Start-up and shutdown of the renderer (the entry points are in
// d3d12_backend.h), the RenderDoc in-application table it may load, and the
// sizes start-up derives.

#include <cstdint>

// RenderDoc's in-application interface, version 1.6.0: a table of function
// pointers in the library's order; the entries the renderer calls are typed.
struct rdoc_api_1_6_0 {
    void* get_api_version;
    void* set_capture_option_u32;
    void* set_capture_option_f32;
    void* get_capture_option_u32;
    void* get_capture_option_f32;
    void* set_focus_toggle_keys;
    void* set_capture_keys;
    void* get_overlay_bits;
    void* mask_overlay_bits;
    void* remove_hooks;
    void* unload_crash_handler;
    void (*set_capture_file_path_template)(const char* path_template);
    void* get_capture_file_path_template;
    void* get_num_captures;
    void* get_capture;
    void* trigger_capture;
    void* is_target_control_connected;
    void* launch_replay_ui;
    void* set_active_window;
    void (*start_frame_capture)(void* device, void* window);
    void* is_frame_capturing;
    uint32_t (*end_frame_capture)(void* device, void* window);
    void* trigger_multi_frame_capture;
    void* set_capture_file_comments;
    void* discard_frame_capture;
    void* show_replay_ui;
    void* set_capture_title;
};

// The shared depth buffer's size for a back buffer: each side at least 2048.
void d3d12_depth_size(uint32_t width, uint32_t height, uint32_t* depth_w, uint32_t* depth_h);
// DRAVELIN_DUMP: 0 when unset, else its number, where a value below 2 means 24.
int d3d12_dumps_left_from_env();

// Chooses the converted-vertex buffer's half size (RT_VB_GROW, vertex packing,
// RSX_VB_PACK_CAP_MB) and creates and maps d3d.vp_vb, halving the size after
// each failure down to the floor; null with its message when even that fails.
void d3d12_size_vertex_buffer();
