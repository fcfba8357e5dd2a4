#pragma once
// The replay's debugging output on disk: back-buffer dumps (DRAVELIN_DUMP),
// frame captures (RSX_CAP) and RenderDoc frame captures, each at its fixed
// point of render_frame, and the readback writer the screenshots share.
// Frame-clock thread only.

#include "runtime/host/gpu/gpu.h"

#include <cstdint>

// Set-up, after the GPU wait: starts a pending RenderDoc capture when the batch
// of `records` is large enough.
void d3d12_rdoc_frame_begin(uint32_t records);
// After the batch was emptied: counts the dump skip down for a batch of `records`.
void d3d12_dump_countdown(uint32_t records);
// At the hand-over of the back buffer: when this replay dumps, records the copy
// of back buffer `back_buffer_index` into the dump readback buffer (leaving it in
// the copy-source state) and answers true.
bool d3d12_dump_backbuffer_copy(uint32_t back_buffer_index, uint32_t records);
// After the command list was executed: writes a staged frame-copy dump and, when
// `dumped`, the back-buffer dump.
void d3d12_dump_after_exec(bool dumped);
// After execution: the frame capture of RSX_CAP for a batch of `records`.
void d3d12_capture_after_exec(uint32_t back_buffer_index, uint32_t records);
// After the Present: ends an active RenderDoc capture.
void d3d12_rdoc_frame_end();

// Copies subresource 0 of `res` (in `state`) into a readback buffer on a list
// of its own (back buffer `back_buffer_index`'s allocator) and writes it to
// `path` as a bitmap. Waits for the GPU before and after. False when nothing
// was written: an empty size, no buffer, a failed GPU wait, no mapping, no file.
bool d3d12_cap_readback_write(gpu_resource* res, uint32_t width, uint32_t height, gpu_format format,
                              gpu_resource_states state, uint32_t back_buffer_index, const char* path);

// Writes one capture folder (numbered `number`) of the last batch of `records`,
// whatever RSX_CAP chose: the screenshots' manifests.
void d3d12_capture_frame(uint32_t back_buffer_index, uint32_t records, uint32_t number);
// Seconds the process has run, on the host clock (from the renderer's load, or
// its last reset in the tests).
double d3d12_process_seconds();

// Names a graphics object for RenderDoc (printf-style, at most 159 bytes);
// nothing unless RenderDoc was loaded.
void d3d12_rdoc_name(gpu_object* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The shader floor's form of it (rsx_gpu_context::rdoc_name).
void d3d12_rdoc_name_text(gpu_object* obj, const char* name);
