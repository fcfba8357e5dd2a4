#pragma once
// The live-draw renderer's public entry points: start-up on a device of its
// own (graphics layer, runtime/host/gpu), the flush, the 2D engine's blits and
// resolves, and the probe hooks. Start-up never calls rsx_live_draw_init in
// this build; tests start the renderer and drive each piece. Every entry point
// returns at once until start-up succeeded (and again after a fatal
// submission failure). The switch, rsx_live_draw_enabled, and the display
// buffer records are in rsx_alt_entry.h.
//
// Threads: the thread that feeds the renderer the RSX methods; the blits and
// resolves take the renderer as the method entry does, so a host thread that
// presents movie frames never records into the command list at the same time.

#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include <cstdint>

struct gpu_window;   // runtime/host/gpu/gpu_window.h

// Starts the renderer: device, queue, command list, swap chain on `window`
// (offscreen when the window has no display), descriptor heaps, upload buffers,
// root signatures and the dispatcher. `guest_read` (with `guest_read_ctx`) is
// how every later read of RSX memory is made; rsx_live_draw_guest_read is the
// mapped-memory reader. 0 on success, and also when the switch is off or the
// renderer already runs; -1 on failure, having released what it made, so a
// second call starts clean.
int rsx_live_draw_init(gpu_window* window, uint32_t width, uint32_t height, rsx_vertex_reader guest_read,
                       void* guest_read_ctx);
// 1 between a successful start-up and shutdown or a fatal submission failure.
int rsx_live_draw_started();
// Submits what was recorded and waits for the GPU.
void rsx_live_draw_flush();

// RSX memory as the renderer reads it: mapped memory only, one stretch of the
// guest space, at most 256 MiB at once; null otherwise. ctx is unused.
const uint8_t* rsx_live_draw_guest_read(void* ctx, uint32_t location, uint32_t offset, uint32_t length);
inline constexpr uint32_t RSX_LIVE_DRAW_GUEST_READ_LIMIT = 0x10000000;

// The 2D engine's copies on the GPU (offered before the command processor's own
// CPU copy in guest memory). Locations: 1 main memory, 0 local memory; pitches
// in bytes, sizes in pixels of 4 bytes.
// Scale 1: 1 copied; 0 not attempted; -1 no surface holds the source; -2 the
// destination surface could not be made; -3 it is smaller than the rectangle;
// -4 source and destination are one surface; -5 their formats differ.
int rsx_live_draw_blit(uint32_t src_location, uint32_t src_offset, uint32_t src_pitch, uint32_t dst_location,
                       uint32_t dst_offset, uint32_t dst_pitch, uint32_t width, uint32_t height);
// Any other scale (ds_dx, dt_dy source steps per destination pixel in 12.20
// fixed point) into a display buffer's surface: 1 drawn, 0 otherwise.
int rsx_live_draw_resolve_blit(uint32_t src_location, uint32_t src_offset, uint32_t src_pitch, uint32_t ds_dx,
                               uint32_t dt_dy, uint32_t dst_location, uint32_t dst_offset, uint32_t dst_pitch,
                               uint32_t clip_x, uint32_t clip_y, uint32_t out_width, uint32_t out_height);
// Remembers which surface a display buffer shows.
void rsx_live_draw_note_resolve(uint32_t src_location, uint32_t src_offset, uint32_t dst_location,
                                uint32_t dst_offset);

// Probe hooks, called by nothing in this build.
void rsx_live_draw_a010_probe_begin();
void rsx_live_draw_set_a010_camera_matrix(const float* matrix16);   // null clears
int rsx_live_draw_a010_probe_active();
int rsx_live_draw_a010_world_ready();
// The camera matrix the hook last set: true and 16 floats while one is set.
bool rsx_live_draw_a010_camera_matrix(float out16[16]);
