#pragma once
// The switches of the shader code that other parts of the runtime read too:
// the renderer's packed vertex layout, its speed check and its pack
// statistics, the window-position scale of its constant buffer and the report
// of draws that read the window position, the launcher's
// shader cache folder and its option for the vertex-shader memo, and the
// texture pack's two folders, which the launcher's options set. Each is
// declared once, here; every reader goes through its handle.

#include "runtime/host/host_switch.h"

const host_switch& rsx_shaders_switch_rsx_shader_cache();
const host_switch& rsx_shaders_switch_rsx_speed_check();
const host_switch& rsx_shaders_switch_rsx_tex_hash_lazy();
const host_switch& rsx_shaders_switch_tex_remap();
const host_switch& rsx_shaders_switch_rsx_vb_pack();
const host_switch& rsx_shaders_switch_rsx_vb_pack_stats();
const host_switch& rsx_shaders_switch_rsx_vs_memo();
const host_switch& rsx_shaders_switch_rsx_wpos_scale();
const host_switch& rsx_shaders_switch_rsx_wpos_dbg();
const host_switch& rsx_shaders_switch_vp_dump();
const host_switch& rsx_shaders_switch_tex_dump();
const host_switch& rsx_shaders_switch_rsx_cap_dir();
const host_switch& rsx_shaders_switch_tex_replace();
// The translator picks output registers itself; the live-draw pipelines key on it too.
const host_switch& rsx_shaders_switch_rsx_fp_ctrl_auto();
