#pragma once
// What the renderer asks of the title patches, installed at start-up.

struct d3d12_hooks {
    // Feeds the window's aspect factor to the widescreen culling patch.
    float (*widecull_set_k)(float k);
};
extern d3d12_hooks g_d3d12_hooks;
