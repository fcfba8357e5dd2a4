#pragma once
// The switches that several of the renderer's files read, owned here; each
// file's own switches are in its own table.

#include "runtime/host/host_switch.h"

const host_switch& d3d12_switch_blenddbg();
const host_switch& d3d12_switch_d3d12_iq();
const host_switch& d3d12_switch_d3d12_vsync();
const host_switch& d3d12_switch_gcm_guest_fb();
const host_switch& d3d12_switch_idxdbg();
const host_switch& d3d12_switch_perf();
const host_switch& d3d12_switch_rsx_cap();
const host_switch& d3d12_switch_rsx_dbg_track();
const host_switch& d3d12_switch_rsx_dbg_vtx();
const host_switch& d3d12_switch_rsx_depth_display();
const host_switch& d3d12_switch_rsx_shadow_log();
const host_switch& d3d12_switch_rsx_vp_scale();
const host_switch& d3d12_switch_rsx_vtx_fast();
const host_switch& d3d12_switch_rtt_viewrt();
const host_switch& d3d12_switch_screen_as_tex();
const host_switch& d3d12_switch_subvp_dbg();
const host_switch& d3d12_switch_vbfull();
const host_switch& d3d12_switch_vp_submit();
const host_switch& d3d12_switch_vtx_dump();
const host_switch& d3d12_switch_vtx_pos();
