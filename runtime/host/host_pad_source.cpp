/*
 * Offers SDL game controllers as a pad source: a pair of functions plus the context pointer they
 * are called with. host_pad_current picks the test source if one is set, else the SDL one, which
 * is opened on first request. Reading a slot also does the upkeep, as it takes in plugged and
 * unplugged controllers once per round and renews running motors. One mutex guards all SDL-side
 * state, so reads, rumble requests and the opening may come from different threads.
 */
#include "runtime/host/host_pad_source.h"

#include "runtime/host/host_state.h"

#include "runtime/host/host_clock.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// A null ctrl marks a free slot. The speeds are kept so that a read can send them again, and
// resetting the whole record on unplug keeps them from passing to the next controller.
struct pad_slot {
    SDL_GameController* ctrl = nullptr;
    SDL_JoystickID id = -1;
    uint16_t low = 0, high = 0;   // motor speeds last asked for
    uint64_t rumble_ms = 0;       // when they were last sent to SDL
};

struct pad_sdl_state {
    std::mutex lock;
    int opened = 0;   // 0 not tried, 1 open, -1 failed
    char why[160] = {};
    pad_slot slots[HOST_PAD_SLOTS];
    // Starts above every valid slot, so the very first read refreshes whichever slot it asks for.
    uint32_t last_read = HOST_PAD_SLOTS;   // the slot read last; a lower or equal one starts a round
    host_pad_source source{};
};

pad_sdl_state& s_sdl()
{
    static pad_sdl_state s;
    return s;
}

std::atomic<const host_pad_source*> s_test_source{nullptr};

// The caller holds the state's lock, which is not recursive, so this must not take it. SDL stops
// the motors by itself after HOST_PAD_RUMBLE_MS.
void send_rumble(pad_slot& s, uint64_t now)
{
    SDL_GameControllerRumble(s.ctrl, s.low, s.high, HOST_PAD_RUMBLE_MS);
    s.rumble_ms = now;
}

// Drops controllers that went away and gives new ones the lowest free slot.
void refresh_slots(pad_sdl_state& st)
{
    SDL_GameControllerUpdate();
    for (pad_slot& s : st.slots) {
        // Detached controllers are closed before new ones are looked for, so a slot freed here can
        // be filled in the same pass.
        if (s.ctrl && !SDL_GameControllerGetAttached(s.ctrl)) {
            SDL_GameControllerClose(s.ctrl);
            s = pad_slot{};
        }
    }
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i))
            continue;
        // The device index i shifts as controllers come and go, while the instance id stays with
        // one connection, so slots are matched by id.
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        bool known = false;
        for (const pad_slot& s : st.slots)
            known = known || (s.ctrl && s.id == id);
        if (known)
            continue;
        for (pad_slot& s : st.slots) {
            if (s.ctrl)
                continue;
            if (SDL_GameController* c = SDL_GameControllerOpen(i)) {
                s.ctrl = c;
                s.id = id;
            }
            // Stops at the first free slot even if the open failed; the slot then stays free and
            // the next refresh tries again. With no free slot the controller is left unopened.
            break;
        }
    }
}

bool sdl_get_state(void* ctx, uint32_t slot, host_pad_state* out)
{
    auto& st = *static_cast<pad_sdl_state*>(ctx);
    if (slot >= HOST_PAD_SLOTS)
        return false;
    std::lock_guard<std::mutex> g(st.lock);
    // Slots are read in rising order, and a round may skip an empty slot 0:
    // SDL's state (and the plugs) are taken in at the first read of each round.
    if (slot <= st.last_read)
        refresh_slots(st);
    // Recorded even when the slot turns out empty, because rounds are told apart by the order of
    // calls alone: reads of 0, 1, 0, 1 refresh at both reads of slot 0.
    st.last_read = slot;
    pad_slot& s = st.slots[slot];
    if (!s.ctrl)
        return false;
    struct button_map {
        SDL_GameControllerButton b;
        uint16_t bit;
    };
    static constexpr button_map k_buttons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, host_pad_dpad_up},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, host_pad_dpad_down},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, host_pad_dpad_left},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, host_pad_dpad_right},
        {SDL_CONTROLLER_BUTTON_START, host_pad_start},
        {SDL_CONTROLLER_BUTTON_BACK, host_pad_back},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, host_pad_left_thumb},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, host_pad_right_thumb},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, host_pad_left_shoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, host_pad_right_shoulder},
        {SDL_CONTROLLER_BUTTON_A, host_pad_a},
        {SDL_CONTROLLER_BUTTON_B, host_pad_b},
        {SDL_CONTROLLER_BUTTON_X, host_pad_x},
        {SDL_CONTROLLER_BUTTON_Y, host_pad_y},
    };
    host_pad_state p;
    for (const button_map& m : k_buttons)
        if (SDL_GameControllerGetButton(s.ctrl, m.b))
            p.buttons |= m.bit;
    p.left_x = SDL_GameControllerGetAxis(s.ctrl, SDL_CONTROLLER_AXIS_LEFTX);
    p.left_y = host_pad_axis_from_sdl_y(SDL_GameControllerGetAxis(s.ctrl, SDL_CONTROLLER_AXIS_LEFTY));
    p.right_x = SDL_GameControllerGetAxis(s.ctrl, SDL_CONTROLLER_AXIS_RIGHTX);
    p.right_y = host_pad_axis_from_sdl_y(SDL_GameControllerGetAxis(s.ctrl, SDL_CONTROLLER_AXIS_RIGHTY));
    p.left_trigger = host_pad_trigger_from_sdl(SDL_GameControllerGetAxis(s.ctrl, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    p.right_trigger = host_pad_trigger_from_sdl(SDL_GameControllerGetAxis(s.ctrl, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    // A motor keeps running as long as it was asked to: renew SDL's timed rumble.
    const uint64_t now = host_clock_ms();
    // Renewal depends on the slot being read: if polling stops, the motors run out with SDL's own
    // timer. Zero speeds need no renewal.
    if ((s.low || s.high) && now - s.rumble_ms >= HOST_PAD_RUMBLE_RENEW_MS)
        send_rumble(s, now);
    *out = p;
    return true;
}

bool sdl_set_rumble(void* ctx, uint32_t slot, uint16_t low, uint16_t high)
{
    auto& st = *static_cast<pad_sdl_state*>(ctx);
    if (slot >= HOST_PAD_SLOTS)
        return false;
    std::lock_guard<std::mutex> g(st.lock);
    pad_slot& s = st.slots[slot];
    // Slots are filled only by reads, so a controller that no read has taken in yet gets no
    // rumble.
    if (!s.ctrl)
        return false;
    // Repeating the same running speeds within the renewal interval sends nothing to SDL. A
    // request for zero on both motors is sent every time, so a stop is not held back.
    if (low == s.low && high == s.high && (low || high) &&
        host_clock_ms() - s.rumble_ms < HOST_PAD_RUMBLE_RENEW_MS)
        return true;
    s.low = low;
    s.high = high;
    send_rumble(s, host_clock_ms());
    return true;
}

} // namespace

int16_t host_pad_axis_from_sdl_y(int16_t v)
{
    // Flips the sign because SDL's vertical axis grows downwards. Negating -32768 would give
    // 32768, which int16_t cannot hold, so it becomes 32767.
    return v == -32768 ? int16_t{32767} : static_cast<int16_t>(-v);
}

uint8_t host_pad_trigger_from_sdl(int16_t v)
{
    if (v <= 0)
        return 0;
    // Scales 0..32767 to 0..255, with the added 16383 rounding to nearest: 64 gives 0, 65 gives 1,
    // 16384 gives 128 and 32767 gives 255.
    return static_cast<uint8_t>((static_cast<uint32_t>(v) * 255u + 16383u) / 32767u);
}

const host_pad_source* host_pad_sdl_source(char* why, uint32_t why_size)
{
    pad_sdl_state& st = s_sdl();
    std::lock_guard<std::mutex> g(st.lock);
    if (st.opened == 0) {
        // Controllers are read from whatever thread polls, not from an event loop.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // The runtime keeps its own signal handling.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
            st.opened = 1;
            st.source = {sdl_get_state, sdl_set_rumble, &st};
        } else {
            // A failure is final for the process. The text is copied because later SDL calls may
            // replace it, and later callers get the same reason.
            st.opened = -1;
            std::snprintf(st.why, sizeof st.why, "%s", SDL_GetError());
        }
    }
    if (st.opened < 0) {
        if (why && why_size)
            std::snprintf(why, why_size, "%s", st.why);
        return nullptr;
    }
    return &st.source;
}

void host_pad_set_source_for_tests(const host_pad_source* src)
{
    s_test_source.store(src, std::memory_order_release);
}

const host_pad_source* host_pad_current(char* why, uint32_t why_size)
{
    // Checked first, so SDL is not opened from here while a test source is installed; why is then
    // left unwritten.
    if (const host_pad_source* t = s_test_source.load(std::memory_order_acquire))
        return t;
    return host_pad_sdl_source(why, why_size);
}

HOST_STATE_NONE(host_pad_source, "the SDL controller layer opens once per process; a test source is wiring that its test installs and removes");
