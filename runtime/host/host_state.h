#pragma once
// The lifecycle of process-wide state. A unit that keeps state for the whole
// process (tables the guest indexes, caches, counters, decisions taken once)
// registers it here once, with the floor it belongs to and the function that
// puts it back as a fresh process has it. Tests reset every registered unit in
// one call, by floor, from the top down, so a unit never resets another.
// A unit that runs threads (guest threads, timers, a mixer) also gives a stop:
// every stop runs, top down, before the first reset, so no thread still waits
// on or writes into state that a reset puts back.
//
//   HOST_STATE_UNIT(lv2_mutex, host_floor::lv2, lv2_mutex_reset);
//   HOST_STATE_UNIT_STOP(lv2_timer, host_floor::lv2, lv2_timer_stop_all, lv2_timer_reset);
//
// A file whose writable globals are not state of this kind (hook tables wired
// once at start-up, a cache that no answer depends on) says so instead, with
// its reason: HOST_STATE_NONE(sys_hooks, "start-up wiring"). A build check
// refuses a runtime object that holds writable data and does neither.

#include <cstddef>
#include <cstdint>

// The floors, lowest first; each calls only those below it.
enum class host_floor : uint8_t {
    host,      // the platform layer, the graphics layer included
    vm,        // guest memory
    ppu,       // the PPU core
    lv2,       // the kernel and the system libraries
    firmware,  // the other firmware libraries: GCM, SPU, sysutil, media, net
    spurs,     // SPURS, which runs its jobs and tasks on the SPU runtime below it
    shaders,   // the shader, pipeline and texture code below the renderers
    renderer,  // the renderers
    launcher,  // start-up registration, the launcher and the title's side
    count,
};

const char* host_floor_name(host_floor floor);

struct host_state_unit {
    const char* name;
    host_floor floor;
    void (*stop)();          // may be null
    void (*reset)();         // may be null
    host_state_unit* next;   // the registry's own link
};

// Adds a unit; a unit registered twice is kept once. Safe from static
// constructors of any translation unit.
void host_state_register(host_state_unit* unit);

// Stops every registered unit, then resets every one: each time the floors
// from launcher down to host, and within one floor the units in the reverse of
// their registration. Not safe while threads other than the units' own use
// the state.
void host_state_reset_all();
// Stops, then resets, the units of one floor only, in the same order.
void host_state_reset_floor(host_floor floor);

// Calls `fn` for each registered unit, lowest floor first, within a floor in
// registration order.
void host_state_for_each(void (*fn)(const host_state_unit& unit, void* arg), void* arg);

#define HOST_STATE_UNIT_STOP(id, floor, stop_fn, reset_fn)                                                 \
    [[gnu::used]] static host_state_unit host_state_unit_##id{#id, (floor), (stop_fn), (reset_fn), nullptr}; \
    [[gnu::used]] static const bool host_state_registered_##id = (host_state_register(&host_state_unit_##id), true)
#define HOST_STATE_UNIT(id, floor, reset_fn) HOST_STATE_UNIT_STOP(id, floor, nullptr, reset_fn)

#define HOST_STATE_NONE(id, reason) [[gnu::used]] static const char host_state_none_##id[] = reason
