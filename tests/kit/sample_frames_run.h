#pragma once
// The sample's frames in a test child, through a renderer the frame clock
// drives: the clock's thread starts it (the window is its own) and wakes it
// while this thread runs the graphics scene and the frames scene's
// preparation, eight times more for what the ring still holds, then calls
// `finish` there (keep the picture, stop the renderer). The title's image must
// be loaded and the handlers registered first.

#include "src/frame_clock.h"

#include <functional>

// The child's answer: 0; 12 when the renderer did not start (no Vulkan
// device), 13 when `finish` answered false.
int kit_sample_frames_through(const frame_clock_renderer& renderer, const std::function<bool()>& finish);
