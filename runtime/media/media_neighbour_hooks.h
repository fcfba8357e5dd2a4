#pragma once
// What the media libraries ask of the graphics runtime, installed at start-up
// (the firmware libraries share one floor and do not include one another).

#include <cstdint>

struct media_neighbour_hooks {
    // The number of display buffers the title has registered (0..8).
    uint32_t (*display_buffer_count)();
    // A direct flip of display buffer `id`, as the title's own: pending at
    // once, shown at the frame clock's next flip tick. The flip's result code.
    int32_t (*set_flip_command)(uint32_t id);
};
extern media_neighbour_hooks g_media_neighbour_hooks;
