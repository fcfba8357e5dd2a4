#pragma once
// What the frame-rate patch's set-up (zfl_fps.cpp) and its pacer
// (zfl_fps_pacer.cpp) share: the supported build's guest words, the patch's
// settings (written once at boot) and the words the pacer and the hooks read on
// other threads.

#include "runtime/host/host_log.h"

#include <atomic>
#include <cstdint>

inline constexpr host_log_channel k_log_fps{"fps", host_log_stream::err};

// Guest words of the supported build.
inline constexpr uint32_t kZflKWord = 0x00D9C1F0;          // f32 K
inline constexpr uint32_t kZflKIntWord = 0x00D9C1F4;       // u32 K
inline constexpr uint32_t kZflFractionWord = 0x00D9C1FC;   // f32 fraction
inline constexpr uint32_t kZflDivisorWord = 0x00D9C210;    // u32 sub-steps per logic step
inline constexpr uint32_t kZflSequencePtr = 0x00DB8D68;    // -> sequence object, number at +12
inline constexpr uint32_t kZflFlipWord = 0x00DB8D80;       // changes once per frame the title runs
inline constexpr uint32_t kZflModeByte = 0x00DB8D84;
inline constexpr uint32_t kZflPhaseWord = 0x00DB8D88;
inline constexpr uint32_t kZflRateObjectPtr = 0x018D7C6C;  // -> frame rate +0x260, clock +0x280, phase +0x59C
inline constexpr uint32_t kZflCourseSequence = 0x49;

// The settings boot decided; written before the title runs, read after.
struct zfl_fps_settings {
    std::atomic<int32_t> n{0};        // frames per logic step (2, 3, 4); 0: patch off
    std::atomic<int32_t> k{0};        // the scale in the K words: n with fixed cadence, else 12
    std::atomic<bool> fixed{false};   // ZFL_FPS_PACE=frames
    std::atomic<bool> menus{false};   // ZFL_FPS_MENUS
    std::atomic<bool> ui{false};      // ZFL_FPS_UI=frames: never skip
};
extern zfl_fps_settings g_zfl_fps_settings;

// Interpolation on (the same value as g_zfl_fps), the current frame an
// in-between frame, and the in-between frames so far.
extern std::atomic<bool> g_zfl_fps_hold;
extern std::atomic<uint32_t> g_zfl_fps_between;

// A guest pointer read from the title is valid in 1..0xEFFFFFFF.
inline bool zfl_pointer_valid(uint32_t p)
{
    return p != 0 && p <= 0xEFFFFFFFu;
}

// Switches interpolation on or off (the guard); nothing when unchanged.
// Switching on resets the pacer. Called with the pacer's lock held.
void zfl_fps_set_guard(bool on);
// The pacer's reset (step start 0, previous sub-step -1), called by the guard.
void zfl_fps_pacer_reset_step();
// Opens the frame log at `path` (header line written), for boot.
void zfl_fps_log_open(const char* path);
bool zfl_fps_log_is_open();
