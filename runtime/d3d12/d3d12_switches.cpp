// The renderer's switches that several of its files read.
#include "runtime/d3d12/d3d12_switches.h"

namespace {

// One entry per shared switch: name, kind, floor, default and help text. The table is private to
// this file, so a new switch needs an entry here, an accessor below and a declaration in the
// header.
struct shared_switch_table {
    // blend_diagnostics reads this once and prints a line only for a value it has not seen, up to
    // 32 values.
    host_switch blenddbg{"BLENDDBG", host_switch_kind::flag, host_floor::renderer, "off",
                         "prints the blend enable and key of each quad record (\"[BLEND]\")"};
    host_switch d3d12_iq{"D3D12_IQ", host_switch_kind::flag, host_floor::renderer, "off",
                         "enables the debug layer and prints its messages after every replay"};
    // On by default, like rsx_vp_scale and rsx_vtx_fast: these three are set to turn something
    // off, while the other flags are set to turn something on.
    host_switch d3d12_vsync{"D3D12_VSYNC", host_switch_kind::flag, host_floor::renderer, "on",
                            "0: presents without waiting for the vertical blank (tearing where allowed)"};
    host_switch gcm_guest_fb{"GCM_GUEST_FB", host_switch_kind::flag, host_floor::renderer, "off",
                             "every flip presents and the guest's frame buffer is composed"};
    // The entry holds no number base, so the reader must ask for base 16, as dsconv_dbg_on does
    // for its own switch with uint_or(16, 0). The text 100 then means 256. The same goes for the
    // other entries marked hexadecimal.
    host_switch idxdbg{"IDXDBG", host_switch_kind::integer, host_floor::renderer, "0",
                       "prints the first triangle lists of this fragment program word (\"[IDXDBG]\", hexadecimal)"};
    host_switch perf{"PERF", host_switch_kind::integer, host_floor::renderer, "0",
                     "times the replay and the vertex conversion for the \"[PERF]\" line"};
    // The only text switch here: its three numbers come as one string, which the reader has to
    // split.
    host_switch rsx_cap{"RSX_CAP", host_switch_kind::text, host_floor::renderer, "",
                        "\"start:count:stride\": frame captures of the replays so selected"};
    host_switch rsx_dbg_vtx{"RSX_DBG_VTX", host_switch_kind::integer, host_floor::renderer, "0",
                            "selects the triangle lists of this texture word for the vertex hooks (hexadecimal)"};
    host_switch rsx_dbg_track{"RSX_DBG_TRACK", host_switch_kind::integer, host_floor::renderer, "0",
                              "follows the texture the texture cache tracks instead of RSX_DBG_VTX's selection"};
    host_switch rsx_depth_display{"RSX_DEPTH_DISPLAY", host_switch_kind::flag, host_floor::renderer, "off",
                                  "counts depth-only draws to the display as display draws"};
    // shadow_ds_dim asks for this when it first lists a depth offset, which happens only at a
    // shadow scale above 1, and then keeps the answer.
    host_switch rsx_shadow_log{"RSX_SHADOW_LOG", host_switch_kind::flag, host_floor::renderer, "off",
                               "prints how shadow-map targets are bound"};
    host_switch rsx_vp_scale{"RSX_VP_SCALE", host_switch_kind::flag, host_floor::renderer, "on",
                             "0: guest viewports are not scaled to the back buffer"};
    host_switch rsx_vtx_fast{"RSX_VTX_FAST", host_switch_kind::flag, host_floor::renderer, "on",
                             "0: every attribute is read straight from the state (the reference path)"};
    host_switch rtt_viewrt{"RTT_VIEWRT", host_switch_kind::integer, host_floor::renderer, "0",
                           "shows the render target of this offset on the display (hexadecimal)"};
    // An integer with default 1, not a flag, so it is read as a number.
    host_switch screen_as_tex{"SCREEN_AS_TEX", host_switch_kind::integer, host_floor::renderer, "1",
                              "0: no frame copy is made and units of the back buffer's size do not sample one"};
    host_switch subvp_dbg{"SUBVP_DBG", host_switch_kind::flag, host_floor::renderer, "off",
                          "prints the sub-viewport captures and the first 8 units bound to one (\"[SUBVP]\")"};
    host_switch vbfull{"VBFULL", host_switch_kind::flag, host_floor::renderer, "off",
                       "prints the triangle lists cut for a full vertex buffer (\"[VBFULL]\")"};
    host_switch vp_submit{"VP_SUBMIT", host_switch_kind::integer, host_floor::renderer, "0",
                          "prints the present gate's report for the first N flips with draws"};
    host_switch vtx_dump{"VTX_DUMP", host_switch_kind::flag, host_floor::renderer, "off",
                         "writes the first quads' vertices to vtx_dump.txt"};
    // Not a pure diagnostic: by turning the direct fetch off it also changes the path the vertices
    // take.
    host_switch vtx_pos{"VTX_POS", host_switch_kind::integer, host_floor::renderer, "0",
                        "prints the first N vertices' positions; turns the direct fetch off"};
};
HOST_SWITCHES(shared_switch_table) s_switch;

} // namespace

// Like every accessor below, this returns a reference to the table's own entry, not its current
// value. The caller does not own it and decides how to read it, through on() or a number in a
// chosen base. Nothing is cached here; a caller on a hot path keeps its own copy, as switch_set
// does.
const host_switch& d3d12_switch_blenddbg()
{
    return s_switch.blenddbg;
}

const host_switch& d3d12_switch_d3d12_iq()
{
    return s_switch.d3d12_iq;
}

const host_switch& d3d12_switch_d3d12_vsync()
{
    return s_switch.d3d12_vsync;
}

const host_switch& d3d12_switch_gcm_guest_fb()
{
    return s_switch.gcm_guest_fb;
}

const host_switch& d3d12_switch_idxdbg()
{
    return s_switch.idxdbg;
}

const host_switch& d3d12_switch_perf()
{
    return s_switch.perf;
}

const host_switch& d3d12_switch_rsx_dbg_track()
{
    return s_switch.rsx_dbg_track;
}

const host_switch& d3d12_switch_rsx_cap()
{
    return s_switch.rsx_cap;
}

const host_switch& d3d12_switch_rsx_dbg_vtx()
{
    return s_switch.rsx_dbg_vtx;
}

const host_switch& d3d12_switch_rsx_depth_display()
{
    return s_switch.rsx_depth_display;
}

// Its answer is cached in s_t.sw.shadow_log by the targets code, so forget_targets_file must run
// before a change is seen there.
const host_switch& d3d12_switch_rsx_shadow_log()
{
    return s_switch.rsx_shadow_log;
}

const host_switch& d3d12_switch_rsx_vp_scale()
{
    return s_switch.rsx_vp_scale;
}

const host_switch& d3d12_switch_rsx_vtx_fast()
{
    return s_switch.rsx_vtx_fast;
}

const host_switch& d3d12_switch_rtt_viewrt()
{
    return s_switch.rtt_viewrt;
}

const host_switch& d3d12_switch_screen_as_tex()
{
    return s_switch.screen_as_tex;
}

const host_switch& d3d12_switch_subvp_dbg()
{
    return s_switch.subvp_dbg;
}

const host_switch& d3d12_switch_vbfull()
{
    return s_switch.vbfull;
}

const host_switch& d3d12_switch_vp_submit()
{
    return s_switch.vp_submit;
}

const host_switch& d3d12_switch_vtx_dump()
{
    return s_switch.vtx_dump;
}

// The value is a count of vertices, so a reader needs the number itself and not just whether the
// switch is set.
const host_switch& d3d12_switch_vtx_pos()
{
    return s_switch.vtx_pos;
}
