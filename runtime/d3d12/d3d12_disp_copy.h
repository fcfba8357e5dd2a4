#pragma once
// Copies of the back buffer that draws and later frames read: the display copy
// that draws sampling the display buffer read, the frame copy and the
// sub-viewport captures, and the kept display pictures that carry a display
// surface across a frame without a colour clear. Every copy is recorded into
// the replay's command list. Frame-clock thread only.

#include <cstdint>

struct gpu_resource;

// Fills the display copy from this frame's back buffer.
void d3d12_disp_copy_make(uint32_t back_buffer_index);
// Fills the frame copy from that back buffer (and stages it for a dump).
void screen_copy_capture(uint32_t back_buffer_index);
// Remembers a sub-viewport rectangle (x, y, width, height) of this frame.
void d3d12_subvp_capture_add(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Copies every remembered sub-viewport rectangle.
void d3d12_subvp_captures_make(uint32_t back_buffer_index);
// save = 1: copies the back buffer into the kept display of `surface`
// (-1 stands for offset 0); save = 0: copies that kept display into the back
// buffer. 1 when a copy was recorded.
int keep_disp_copy(uint32_t back_buffer_index, uint32_t surface, int save);

// What the texture binding samples. The display copy, made on first need (null
// when it cannot be made).
gpu_resource* d3d12_disp_copy_for_sampling();
// The frame copy; null while none was captured.
gpu_resource* d3d12_screen_copy_get();
// The sub-viewport captures of this frame, in the order they were remembered.
struct d3d12_subvp_view {
    gpu_resource* resource;
    uint32_t width;
    uint32_t height;
};
uint32_t d3d12_subvp_count();
// False when i is not below the count.
bool d3d12_subvp_at(uint32_t i, d3d12_subvp_view* out);

// The copies and the kept displays (copies in d3d12_renderer.h), for the
// reports and the tests.
struct d3d12_back_buffer_copies;
const d3d12_back_buffer_copies& d3d12_copies_view();
// The dump writer has written the staged frame copy ("screencopy").
void d3d12_screen_copy_dump_written();
// Shutdown, after the last GPU wait: releases every copy and kept display.
void d3d12_copies_release_all();
