#pragma once
// What the renderer asks of the title patches, installed at start-up.

struct d3d12_hooks {
    // Feeds the window's aspect factor to the widescreen culling patch.
    float (*widecull_set_k)(float k);
};
// Installs the table (start-up); the renderer reads it through d3d12_hooks_get.
void d3d12_hooks_install(const d3d12_hooks& hooks);
const d3d12_hooks& d3d12_hooks_get();
