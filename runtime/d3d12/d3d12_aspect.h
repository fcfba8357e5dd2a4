#pragma once
// Where the title's 16:9 picture lies in the back buffer (RSX_ASPECT: stretch,
// fit or expand).

struct draw_record;

int aspect_mode();        // 0 stretch, 1 fit, 2 expand
// RSX_ASPECT, which the title's widescreen culling reads too.
class host_switch;
const host_switch& d3d12_switch_rsx_aspect();
int expand_hud_edges();   // RSX_ASPECT_HUD is "edges"
float aspect_expand_k();  // at least 1
void display_rect(float* x, float* y, float* w, float* h);
float expand_inset_shift(const draw_record* r);
