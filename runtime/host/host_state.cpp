/*
 * Keeps one linked list of units per floor, threaded through the units' own next field, so
 * registering allocates nothing. Stops and resets walk a list newest first, while the enumeration
 * turns it round. Nothing here takes a lock, so registering must not overlap with another
 * registration or a walk on a different thread.
 */
#include "runtime/host/host_state.h"

#include <array>

namespace {

// Constant-initialised, so registrations from any static constructor find it.
struct state_registry {
    host_state_unit* head[static_cast<size_t>(host_floor::count)];   // newest first
};
constinit state_registry s_registry{};

// Compares addresses, not names. Linking a unit a second time would overwrite its next field and
// could close the list into a loop.
bool registered(const host_state_unit* unit)
{
    for (const host_state_unit* u = s_registry.head[static_cast<size_t>(unit->floor)]; u; u = u->next)
        if (u == unit)
            return true;
    return false;
}

} // namespace

const char* host_floor_name(host_floor floor)
{
    static constexpr std::array<const char*, static_cast<size_t>(host_floor::count)> k_names = {
        "host", "vm", "ppu", "lv2", "firmware", "spurs", "shaders", "renderer", "launcher"};
    const auto i = static_cast<size_t>(floor);
    return i < k_names.size() ? k_names[i] : "?";
}

void host_state_register(host_state_unit* unit)
{
    // The floor is checked before registered(), which uses it as an array index.
    if (!unit || unit->floor >= host_floor::count || registered(unit))
        return;
    host_state_unit*& head = s_registry.head[static_cast<size_t>(unit->floor)];
    unit->next = head;
    head = unit;
}

namespace {

// Newest first: a unit registered later within a floor goes before the ones it
// may lean on.
void run_floor(size_t floor, bool stop)
{
    for (host_state_unit* u = s_registry.head[floor]; u; u = u->next) {
        void (*fn)() = stop ? u->stop : u->reset;
        if (fn)
            fn();
    }
}

} // namespace

void host_state_reset_floor(host_floor floor)
{
    if (floor >= host_floor::count)
        return;
    run_floor(static_cast<size_t>(floor), true);
    run_floor(static_cast<size_t>(floor), false);
}

void host_state_reset_all()
{
    constexpr size_t n = static_cast<size_t>(host_floor::count);
    for (size_t f = n; f-- > 0;)
        run_floor(f, true);
    for (size_t f = n; f-- > 0;)
        run_floor(f, false);
}

void host_state_for_each(void (*fn)(const host_state_unit& unit, void* arg), void* arg)
{
    for (size_t f = 0; f < static_cast<size_t>(host_floor::count); ++f) {
        host_state_unit* units[1024];
        size_t n = 0;
        for (host_state_unit* u = s_registry.head[f]; u && n < 1024; u = u->next)
            units[n++] = u;
        // Units registered as A, B, C are linked C, B, A, so handing them out from the end gives
        // A, B, C.
        while (n > 0)
            fn(*units[--n], arg);
    }
}

HOST_STATE_NONE(host_state, "the register itself: its list only grows while units register at start-up");
