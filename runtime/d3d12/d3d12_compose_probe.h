#pragma once
// Test probe of the composition: the last window title line written and the
// failed Presents counted.

#include <cstdint>

struct d3d12_compose_probe {
    char title[256];
    uint32_t titles;          // title lines written
    int32_t present_fails;
};
// What the composition has written so far.
const d3d12_compose_probe& d3d12_compose_probe_view();
