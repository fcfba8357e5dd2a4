#pragma once
// The draw engine as the frame clock's renderer, for tests only (start-up never
// starts the engine): the triple's init opens a window of its own (offscreen
// without an X display), creates the back end over the graphics layer in it,
// installs that back end and starts the engine; present shows the engine's
// flip buffer; pump answers nonzero once the window has closed.
//
//   frame_clock_begin(&loop, cfg, draw_engine_renderer());   // on the frame clock's thread
//   ... frames ...
//   draw_engine_renderer_picture(&rgba, &w, &h);             // the last present
//   draw_engine_renderer_stop();                              // on the same thread, at the end
//
// Choose the graphics layer's executor (gpu_set_executor) before init.

#include "src/frame_clock.h"

#include <cstdint>
#include <vector>

struct eng_backend;

frame_clock_renderer draw_engine_renderer();
// The installed back end while the engine runs, else null.
const eng_backend* draw_engine_renderer_backend();
// The last picture the back end presented, R, G, B, A rows of width x 4
// bytes; false before the first present.
bool draw_engine_renderer_picture(std::vector<uint8_t>* rgba, uint32_t* width, uint32_t* height);
// Shuts the engine down, uninstalls and destroys the back end and releases the
// window. Nothing when the renderer is not running.
void draw_engine_renderer_stop();
