#pragma once
// Game controllers as four fixed slots, read the way the title's platform port
// reads XInput: a slot's state is its buttons, two 16-bit signed sticks per
// side (Y up positive), and two 8-bit triggers; a slot rumbles with a low- and a
// high-frequency motor speed of 0..65535 that lasts until changed.
//
// The default source is SDL2's game-controller layer: a controller takes the
// lowest free slot when it appears and keeps it until it is unplugged, so the
// other slots never move; sticks and triggers are scaled to the ranges above;
// a running motor is asked again before SDL's rumble duration runs out. Tests
// install a source of their own.

#include <cstdint>

// Button bits of host_pad_state::buttons (XInput's values).
enum : uint16_t {
    host_pad_dpad_up = 0x0001,
    host_pad_dpad_down = 0x0002,
    host_pad_dpad_left = 0x0004,
    host_pad_dpad_right = 0x0008,
    host_pad_start = 0x0010,
    host_pad_back = 0x0020,
    host_pad_left_thumb = 0x0040,
    host_pad_right_thumb = 0x0080,
    host_pad_left_shoulder = 0x0100,
    host_pad_right_shoulder = 0x0200,
    host_pad_a = 0x1000,
    host_pad_b = 0x2000,
    host_pad_x = 0x4000,
    host_pad_y = 0x8000,
};

inline constexpr uint32_t HOST_PAD_SLOTS = 4;

struct host_pad_state {
    uint16_t buttons = 0;
    uint8_t left_trigger = 0;    // 0..255
    uint8_t right_trigger = 0;
    int16_t left_x = 0;          // -32768..32767, right and up positive
    int16_t left_y = 0;
    int16_t right_x = 0;
    int16_t right_y = 0;
};

struct host_pad_source {
    // Reads slot 0..3; false when no controller is in it.
    bool (*get_state)(void* ctx, uint32_t slot, host_pad_state* out);
    // Sets the slot's motor speeds; false when no controller is in it.
    bool (*set_rumble)(void* ctx, uint32_t slot, uint16_t low, uint16_t high);
    void* ctx;
};

// The SDL2 game-controller source, opened on first use (SDL's joystick and
// game-controller subsystems); null when SDL cannot open them, with the reason
// in why (may be null).
const host_pad_source* host_pad_sdl_source(char* why, uint32_t why_size);
// Installs a source that host_pad_current answers instead of SDL's (null: SDL's again).
void host_pad_set_source_for_tests(const host_pad_source* src);
// The installed test source, or host_pad_sdl_source.
const host_pad_source* host_pad_current(char* why, uint32_t why_size);

// Conversions of SDL's ranges to the slot state's (public for the tests):
// SDL's Y axes grow downward; its triggers run 0..32767.
int16_t host_pad_axis_from_sdl_y(int16_t v);
uint8_t host_pad_trigger_from_sdl(int16_t v);
// SDL's rumble lasts a given time; a motor that runs is asked again once this
// much of it has passed.
inline constexpr uint32_t HOST_PAD_RUMBLE_MS = 1000;
inline constexpr uint32_t HOST_PAD_RUMBLE_RENEW_MS = 500;
