#pragma once
// The log channels of the shader, pipeline and texture code. Build reports of
// the translated path go to standard output under the tags the renderer's
// reports use ("[FP]", "[VP]", "[D3D12]"); the compile cache's, the workers'
// and the debugging switches' lines go to standard error.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel rsx_log_shader{"shader", host_log_stream::err};
inline constexpr host_log_channel rsx_log_fp{"FP", host_log_stream::out};
inline constexpr host_log_channel rsx_log_vp{"VP", host_log_stream::out};
inline constexpr host_log_channel rsx_log_vp_raw{"VPRAW", host_log_stream::out};
// The compile failures and render-target corner reports the renderer's own lines sit beside.
inline constexpr host_log_channel rsx_log_d3d12{"D3D12", host_log_stream::out};
inline constexpr host_log_channel rsx_log_fp_translate{"RSX fp", host_log_stream::err};
inline constexpr host_log_channel rsx_log_fp_consts{"FPK", host_log_stream::err};
inline constexpr host_log_channel rsx_log_cube{"CUBE", host_log_stream::err};
inline constexpr host_log_channel rsx_log_vs_compile{"vscompile", host_log_stream::err};
inline constexpr host_log_channel rsx_log_vs_evict{"VPEVICT", host_log_stream::err};
inline constexpr host_log_channel rsx_log_vb_pack{"VBPACK", host_log_stream::err};
inline constexpr host_log_channel rsx_log_vp_info{"VPINFO", host_log_stream::err};
// The texture cache's refusals and content changes.
inline constexpr host_log_channel rsx_log_tex_cache{"TEXCACHE", host_log_stream::err};
inline constexpr host_log_channel rsx_log_tex_chg{"TEXCHG", host_log_stream::err};
// Its diagnostics.
inline constexpr host_log_channel rsx_log_tex_remap{"TEXREMAP", host_log_stream::err};
inline constexpr host_log_channel rsx_log_tex_mips{"mips", host_log_stream::err};
inline constexpr host_log_channel rsx_log_tex_up{"TEXUP", host_log_stream::err};
inline constexpr host_log_channel rsx_log_cubeface{"CUBEFACE", host_log_stream::err};
inline constexpr host_log_channel rsx_log_ducktex{"DUCKTEX", host_log_stream::err};
inline constexpr host_log_channel rsx_log_texavg{"TEXAVG", host_log_stream::err};
inline constexpr host_log_channel rsx_log_texhilite{"TEXHILITE", host_log_stream::err};
inline constexpr host_log_channel rsx_log_texempty{"TEXEMPTY", host_log_stream::err};
// Texture packs: the dump and the replacements.
inline constexpr host_log_channel rsx_log_texdump{"texdump", host_log_stream::err};
inline constexpr host_log_channel rsx_log_texrep{"texrep", host_log_stream::err};

// The fragment pipeline build's debugging switches.
inline constexpr host_log_channel rsx_log_wpos{"WPOS", host_log_stream::err};
inline constexpr host_log_channel rsx_log_duck_fp{"DUCKFP", host_log_stream::err};
inline constexpr host_log_channel rsx_log_hashdbg{"HASHDBG", host_log_stream::err};
inline constexpr host_log_channel rsx_log_psomiss{"PSOMISS", host_log_stream::err};
inline constexpr host_log_channel rsx_log_cubekey{"CUBEKEY", host_log_stream::err};
inline constexpr host_log_channel rsx_log_fp_list{"FPLIST", host_log_stream::err};
inline constexpr host_log_channel rsx_log_fp_kill{"FPKILL", host_log_stream::err};
inline constexpr host_log_channel rsx_log_fp_show{"FPSHOW", host_log_stream::err};
inline constexpr host_log_channel rsx_log_fp_id{"FPID", host_log_stream::err};
inline constexpr host_log_channel rsx_log_fp_tex{"FP_TEX", host_log_stream::err};

// Textures.
inline constexpr host_log_channel rsx_log_remap{"REMAP", host_log_stream::err};
