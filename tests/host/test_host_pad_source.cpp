// The SDL2 pad source over SDL's virtual joysticks: slots that stay put across
// plugs and unplugs, buttons, sticks and triggers in the XInput ranges, and a
// rumble that lasts while the motor runs.
#include "runtime/host/host_clock.h"
#include "runtime/host/host_pad_source.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<uint32_t> g_rumble_calls{0};
std::atomic<uint32_t> g_rumble_stops{0};

int on_rumble(void*, Uint16 low, Uint16 high)
{
    g_rumble_calls.fetch_add(1);
    if (low == 0 && high == 0)
        g_rumble_stops.fetch_add(1);
    return 0;
}

// One virtual game controller, opened as a joystick so that the test can set its inputs.
struct virtual_pad {
    SDL_Joystick* joy = nullptr;
    virtual_pad()
    {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "tovarin virtual pad";
        d.Rumble = on_rumble;
        const int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        joy = SDL_JoystickOpen(index);
        EXPECT_NE(joy, nullptr) << SDL_GetError();
    }
    ~virtual_pad() { unplug(); }
    void unplug()
    {
        if (!joy)
            return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(joy);
        SDL_JoystickClose(joy);
        joy = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id)
                SDL_JoystickDetachVirtual(i);
    }
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0); }
    void axis(SDL_GameControllerAxis a, int16_t v) { SDL_JoystickSetVirtualAxis(joy, a, v); }
};

class HostPadSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        src = host_pad_sdl_source(why, sizeof why);
        ASSERT_NE(src, nullptr) << why;
        // Empty slots before each test.
        for (uint32_t i = 0; i < HOST_PAD_SLOTS; ++i)
            ASSERT_FALSE(state(i).second) << i;
    }
    std::pair<host_pad_state, bool> state(uint32_t slot)
    {
        host_pad_state s;
        host_pad_state s0;
        src->get_state(src->ctx, 0, &s0);   // slot 0's read takes in plugs and unplugs
        const bool on = src->get_state(src->ctx, slot, &s);
        return {s, on};
    }
    char why[160] = {};
    const host_pad_source* src = nullptr;
};

TEST_F(HostPadSource, SlotsStayWithTheirControllersAcrossPlugs)
{
    auto* first = new virtual_pad;
    virtual_pad second;
    EXPECT_TRUE(state(0).second);
    EXPECT_TRUE(state(1).second);
    second.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(state(1).first.buttons, host_pad_a);
    delete first;   // unplugged: slot 1 keeps the second controller
    EXPECT_FALSE(state(0).second);
    EXPECT_TRUE(state(1).second);
    EXPECT_EQ(state(1).first.buttons, host_pad_a);
    virtual_pad third;   // the lowest free slot
    third.button(SDL_CONTROLLER_BUTTON_Y, true);
    EXPECT_EQ(state(0).first.buttons, host_pad_y);
    EXPECT_EQ(state(1).first.buttons, host_pad_a);
    EXPECT_FALSE(state(2).second);
}

// A poll round may skip slot 0 (an empty slot is asked again only after a
// while): the other slots' inputs still arrive in that round.
TEST_F(HostPadSource, InputsArriveInRoundsThatSkipSlotZero)
{
    auto* first = new virtual_pad;
    virtual_pad second;
    EXPECT_TRUE(state(1).second);
    delete first;
    host_pad_state s;
    for (uint32_t i = 0; i < HOST_PAD_SLOTS; ++i)
        src->get_state(src->ctx, i, &s);   // a round that finds slot 0 empty
    for (int round = 0; round < 2; ++round) {
        const bool down = round == 0;
        second.button(SDL_CONTROLLER_BUTTON_B, down);
        for (uint32_t i = 1; i < HOST_PAD_SLOTS; ++i) {   // rounds without slot 0
            const bool on = src->get_state(src->ctx, i, &s);
            if (i == 1) {
                ASSERT_TRUE(on);
                EXPECT_EQ(s.buttons, down ? host_pad_b : 0) << "round " << round;
            }
        }
    }
}

TEST_F(HostPadSource, InputsArriveInTheXInputRanges)
{
    virtual_pad pad;
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);   // SDL: up
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);   // SDL: down
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    const host_pad_state s = state(0).first;
    EXPECT_EQ(s.buttons, host_pad_dpad_left | host_pad_back | host_pad_right_shoulder);
    EXPECT_EQ(s.left_x, -32768);
    EXPECT_EQ(s.left_y, 32767);
    EXPECT_EQ(s.right_y, -32767);
    EXPECT_EQ(s.left_trigger, 255);
    EXPECT_EQ(s.right_trigger, 0);
}

TEST(HostPadConversions, AxesAndTriggers)
{
    EXPECT_EQ(host_pad_axis_from_sdl_y(-32768), 32767);
    EXPECT_EQ(host_pad_axis_from_sdl_y(32767), -32767);
    EXPECT_EQ(host_pad_axis_from_sdl_y(0), 0);
    EXPECT_EQ(host_pad_trigger_from_sdl(0), 0);
    EXPECT_EQ(host_pad_trigger_from_sdl(-5), 0);
    EXPECT_EQ(host_pad_trigger_from_sdl(32767), 255);
    EXPECT_EQ(host_pad_trigger_from_sdl(16384), 128);
}

// SDL ends a rumble after its duration; a motor the title left running is
// asked again while the slot is read, and a stopped one stays stopped.
TEST_F(HostPadSource, RumbleLastsWhileTheMotorRuns)
{
    virtual_pad pad;
    ASSERT_TRUE(state(0).second);
    g_rumble_calls = 0;
    g_rumble_stops = 0;
    ASSERT_TRUE(src->set_rumble(src->ctx, 0, 0x8080, 0xFFFF));
    EXPECT_EQ(g_rumble_calls.load(), 1u);
    const uint64_t until = host_clock_ms() + HOST_PAD_RUMBLE_MS * 3 / 2;
    while (host_clock_ms() < until) {
        state(0);
        host_sleep_ms(20);
    }
    EXPECT_EQ(g_rumble_stops.load(), 0u) << "the rumble ran out";
    ASSERT_TRUE(src->set_rumble(src->ctx, 0, 0, 0));
    EXPECT_EQ(g_rumble_stops.load(), 1u);
    EXPECT_FALSE(src->set_rumble(src->ctx, 3, 1, 1));
}

} // namespace
