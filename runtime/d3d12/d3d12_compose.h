#pragma once
// The end of a replay: the pictures composed into the back buffer when the
// replayed draws did not put the title's picture there (a guest frame buffer
// named by GCM_GUEST_FB, the scanned-out display buffer after an empty batch,
// an offscreen target asked for with rsx_d3d12_composite_from_offscreen), the
// Present and the window title with the frame rate. Frame-clock thread only,
// inside render_frame with the back buffer of `bb` bound as render target.

#include <cstdint>

void d3d12_guest_fb_present(uint32_t bb);
void d3d12_scanout_present(uint32_t bb);
void d3d12_composite_offscreen(uint32_t bb);
// Presents when gate.present_this_frame is set; failures go to the exit trace.
void d3d12_present_frame();
// After every replay: the window title line once a second.
void d3d12_window_title();

void d3d12_compose_release_all();
