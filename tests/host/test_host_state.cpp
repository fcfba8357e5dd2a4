// The lifecycle register of process-wide state: stops before resets, floors top down.
#include "runtime/host/host_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;

void stop_ppu() { g_calls.push_back("stop ppu"); }
void reset_ppu() { g_calls.push_back("reset ppu"); }
void reset_lv2_a() { g_calls.push_back("reset lv2 a"); }
void reset_lv2_b() { g_calls.push_back("reset lv2 b"); }
void stop_renderer() { g_calls.push_back("stop renderer"); }
void reset_renderer() { g_calls.push_back("reset renderer"); }

// Registered by hand (not by the macro) so that the test decides the order and
// nothing else of the build runs: the units go to floors of their own, and the
// test calls only host_state_reset_floor for them.
host_state_unit u_ppu{"t_ppu", host_floor::ppu, stop_ppu, reset_ppu, nullptr};
host_state_unit u_lv2_a{"t_lv2_a", host_floor::lv2, nullptr, reset_lv2_a, nullptr};
host_state_unit u_lv2_b{"t_lv2_b", host_floor::lv2, nullptr, reset_lv2_b, nullptr};
host_state_unit u_renderer{"t_renderer", host_floor::renderer, stop_renderer, reset_renderer, nullptr};

std::vector<std::string> names_of(host_floor floor)
{
    struct arg_t {
        host_floor floor;
        std::vector<std::string> names;
    } arg{floor, {}};
    host_state_for_each(
        [](const host_state_unit& u, void* p) {
            auto* a = static_cast<arg_t*>(p);
            if (u.floor == a->floor)
                a->names.emplace_back(u.name);
        },
        &arg);
    return arg.names;
}

TEST(HostState, AFloorStopsItsUnitsBeforeResettingThemAndTheNewestGoesFirst)
{
    host_state_register(&u_lv2_a);
    host_state_register(&u_lv2_b);
    host_state_register(&u_lv2_a);   // a second registration is ignored
    host_state_register(&u_ppu);
    host_state_register(&u_renderer);

    const std::vector<std::string> lv2 = names_of(host_floor::lv2);
    ASSERT_GE(lv2.size(), 2u);
    EXPECT_EQ(lv2[lv2.size() - 2], "t_lv2_a") << "listed in registration order";
    EXPECT_EQ(lv2.back(), "t_lv2_b");

    g_calls.clear();
    host_state_reset_floor(host_floor::ppu);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"stop ppu", "reset ppu"}));

    g_calls.clear();
    host_state_reset_floor(host_floor::lv2);
    std::vector<std::string> ours;
    for (const std::string& c : g_calls)
        if (c.rfind("reset lv2", 0) == 0)
            ours.push_back(c);
    EXPECT_EQ(ours, (std::vector<std::string>{"reset lv2 b", "reset lv2 a"}));
}

TEST(HostState, ResetAllStopsEveryFloorTopDownBeforeTheFirstReset)
{
    host_state_register(&u_ppu);
    host_state_register(&u_renderer);
    g_calls.clear();
    host_state_reset_all();
    std::vector<std::string> ours;
    for (const std::string& c : g_calls)
        if (c.find("ppu") != std::string::npos || c.find("renderer") != std::string::npos)
            ours.push_back(c);
    EXPECT_EQ(ours, (std::vector<std::string>{"stop renderer", "stop ppu", "reset renderer", "reset ppu"}));
}

TEST(HostState, FloorsHaveTheirNames)
{
    EXPECT_STREQ(host_floor_name(host_floor::host), "host");
    EXPECT_STREQ(host_floor_name(host_floor::renderer), "renderer");
    EXPECT_STREQ(host_floor_name(host_floor::count), "?");
}

} // namespace
