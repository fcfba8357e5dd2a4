#pragma once
// The live-draw renderer as the frame clock's renderer, for tests only
// (start-up never starts it and the launcher has no option for it): the
// triple's init sets RSX_LIVE_DRAW, opens a window of its own (offscreen
// without an X display) and starts the renderer on it with the mapped-memory
// guest reader; present shows the display buffer of each new flip; pump
// answers nonzero once the window has closed.
//
//   frame_clock_begin(&loop, cfg, live_draw_renderer());   // on the frame clock's thread
//   ... frames ...
//   live_draw_renderer_picture(&rgb, &w, &h);             // the last present
//   live_draw_renderer_stop();                             // on the same thread, at the end
//
// Choose the graphics layer's executor (gpu_set_executor) before init. The
// renderer presents on the thread that walks the command buffer, so present,
// the picture and stop belong on the frame clock's thread.

#include "src/frame_clock.h"

#include <cstdint>
#include <vector>

frame_clock_renderer live_draw_renderer();
// True while the renderer started by the triple runs.
bool live_draw_renderer_running();
// The colour surface the last present showed, R, G, B rows of width x 3
// bytes (read back from the GPU); false before the first present.
bool live_draw_renderer_picture(std::vector<uint8_t>* rgb, uint32_t* width, uint32_t* height);
// Shuts the renderer down, releases the window and restores RSX_LIVE_DRAW, so
// a later init starts clean. Nothing when the renderer is not running.
void live_draw_renderer_stop();
