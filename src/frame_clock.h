#pragma once
// The frame clock: the host's graphics main loop on a thread of its own. It
// starts the renderer, then on every wake-up waits briefly for a FIFO kick,
// ticks vblank and flip at the display rate, presents when the title flipped,
// drains the command FIFO and pumps the window. Beside it, the --exit-after
// timer and the frame watchdog (FRAME_WD) that reports where the loop is stuck.

#include <atomic>
#include <cstdint>
#include <string>

// What the loop asks of the renderer; the frame clock uses the Direct3D 12
// renderer's entry points with the title port's present, tests their own.
struct frame_clock_renderer {
    int (*init)(int width, int height, const char* title);
    void (*present)();
    int (*pump_messages)();   // nonzero once the window has closed
};

struct frame_clock_config {
    int width = 1280;
    int height = 720;
    bool hidden = false;
    std::string title;       // empty: "corvane"
};

// The loop's state between wake-ups.
struct frame_clock_loop {
    frame_clock_renderer renderer;
    double period_s;         // 1 / vblank rate
    uint64_t start_ns;
    uint64_t ticks;          // vblank ticks generated so far
    uint32_t flip_count;     // the flip-request count last presented
    bool started;            // the renderer started
    bool window_alive;
};

extern std::atomic<uint32_t> g_fc_beat;            // +1 every wake-up
extern std::atomic<uint32_t> g_frames_presented;   // presents that followed a flip

// The loop's start: the renderer's initialisation and the vblank rate (with
// their lines on standard error).
void frame_clock_begin(frame_clock_loop* loop, const frame_clock_config& cfg, const frame_clock_renderer& renderer);
// One wake-up of the loop.
void frame_clock_wake(frame_clock_loop* loop);

// Starts the frame-clock thread (and the watchdog when FRAME_WD asks for it).
void frame_clock_start(const frame_clock_config& cfg);
// Starts the thread that asks the host to quit after `seconds`.
void exit_timer_start(int32_t seconds);
uint32_t ppu_boot_frames_presented();
