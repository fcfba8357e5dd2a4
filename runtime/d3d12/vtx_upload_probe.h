#pragma once
// Test probe of the upload's packed road for indexed draws: the draws it took,
// and a switch that leaves every draw to the per-draw cache of whole vertices.

#include <cstdint>

struct vtx_upload_probe {
    uint64_t packed_draws;   // indexed draws whose vertices went through the packed road
    int packed_off;          // set: no draw takes it (cleared by the reset)
};
// What the packed road has done so far.
const vtx_upload_probe& vtx_upload_probe_view();
// Keeps every draw off the packed road (or not).
void vtx_upload_probe_packed_off(int on);
