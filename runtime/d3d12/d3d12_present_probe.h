#pragma once
// Test probe of the replays the present gate, the flip-mark hook and the clear
// start: how many, and the reason, present flag and display-keep flag of the
// last few as the replay saw them.

#include <cstdint>

inline constexpr uint32_t D3D12_REPLAY_PROBE_LAST = 8;

struct d3d12_replay_seen {
    const char* why;
    int present;
    uint8_t disp_clear_pending;   // the replay keeps the display's picture
};

struct d3d12_replay_probe {
    uint32_t count;                                   // replays started through d3d12_replay
    d3d12_replay_seen last[D3D12_REPLAY_PROBE_LAST];  // replay i at last[i % 8]
};
// The replays seen so far.
const d3d12_replay_probe& d3d12_replay_probe_view();
