#pragma once
// The log channels of the alternative renderers.

#include "runtime/host/host_log.h"

// The dispatcher's dropped methods and its transform constant log (RSX_CONST_LOG).
inline constexpr host_log_channel rsx_alt_log_dispatch{"rsx-dispatch", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_const_load{"const-load", host_log_stream::err};
// The live-draw renderer's display-buffer records.
inline constexpr host_log_channel rsx_alt_log_live_draw{"live-draw", host_log_stream::err};
// The draw engine's back end over the graphics layer: why it could not start or draw.
inline constexpr host_log_channel rsx_alt_log_engine_gpu{"rsx-engine-gpu", host_log_stream::err};
// The draw engine's lines ("[rsx engine] ..."), its capture lines at presents
// and its register dumps.
inline constexpr host_log_channel rsx_alt_log_engine{"rsx engine", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_capture{"rsx capture", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_regdump{"rsx regdump", host_log_stream::err};
// The live-draw renderer's start-up, submission, surface and zeta lines. Its
// "[D3D12]" lines (the adapter walk) go to standard output.
inline constexpr host_log_channel rsx_alt_log_ld_d3d12{"D3D12", host_log_stream::out};
inline constexpr host_log_channel rsx_alt_log_fp_constants{"rsx-fp-constants", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_vertex{"rsx-vertex", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_d3d_debug{"d3d-debug", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_dred{"dred", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_d3d_fail{"d3d-fail", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_surface_guard{"surface-guard", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_surfsz{"surfsz", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_surface_fail{"surface-fail", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_zetatrack{"zetatrack", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_a010_probe{"a010-probe", host_log_stream::err};
// The live-draw renderer's shader disk cache.
inline constexpr host_log_channel rsx_alt_log_shader_disk{"shader-disk-cache", host_log_stream::err};
// The live-draw renderer's textures, bindings, blits and dumps.
inline constexpr host_log_channel rsx_alt_log_tex_src{"tex-src", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_texture_cache{"texture-cache", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_tex_refresh{"tex-refresh", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_swin{"swin", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_vtex{"vtex", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_scaled_blit{"scaled-blit", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_dump_raw{"dump-raw", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_plane_dump{"plane-dump", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_tex_rgba{"tex-rgba", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_tex_race{"tex-race", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_fbdbg{"fbdbg", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_alias_subrect{"alias-subrect", host_log_stream::err};
// The live-draw renderer's diagnostics: the device-removed report's draw
// history, the draw log, the present's dumps and captures, the guest-memory
// probes and the draw probes.
inline constexpr host_log_channel rsx_alt_log_draw_history{"draw-history", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_live_diff{"live-diff", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_vertex_state{"rsx-vertex-state", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_vertex_surface{"rsx-vertex-surface", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_surf_dump{"surf-dump", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_frame_dump{"frame-dump", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_present{"present", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_parity_capture{"parity-capture", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_parity_diag{"parity-diag", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_movement_proof{"movement-proof", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_movement_frontier{"movement-frontier-rsx", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_movement_camera{"movement-frontier-rsx-camera", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_validation{"validation-capture", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_replay_boundary{"live-replay-boundary", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_ps1{"ps1", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_ps1ev{"ps1ev", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_gp0fill{"gp0fill", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_gp0hist{"gp0hist", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_ring{"ring", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_camera_repair{"a010-rsx-camera-repair", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_world_ready{"a010-world-ready", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_a010_geom{"a010-geom", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_a010_clip{"a010-clip", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_a010_eager{"a010-eager-dump", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_pso_trace{"pso-trace", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_pso_const{"pso-const", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_pso_vdef{"pso-vdef", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_units{"units", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_uvdbg{"uvdbg", host_log_stream::err};
// The live-draw pipeline build: why a draw got no pipeline, failed compiles and
// creations, the unnormalised-coordinate patches.
inline constexpr host_log_channel rsx_alt_log_pso_bail{"pso-bail", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_pso_fail{"pso-fail", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_unnorm{"unnorm", host_log_stream::err};
// The live-draw method entry's and sinks' traces.
inline constexpr host_log_channel rsx_alt_log_vstate{"rsx-vstate", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_clear{"rsx-clear", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_target{"rsx-target", host_log_stream::err};
// The live-draw renderer's present: recording, present timing, fps, the movie compositor.
inline constexpr host_log_channel rsx_alt_log_record{"record", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_present_qpc{"present-qpc", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_fps{"fps", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_movie_ui{"movie-ui", host_log_stream::err};
inline constexpr host_log_channel rsx_alt_log_shader_disk_summary{"shader-disk-cache-summary", host_log_stream::err};
