/*
 * Defines the constants that renderer code passes to host_log to choose a line's bracketed tag and
 * its output stream. Each one pairs a tag with a stream and holds no other state, so there is no
 * set-up call and no order of use. As inline constexpr objects they can be included by many source
 * files without clashing definitions. The dump function declared at the end is separate: it takes
 * an open file from its caller and uses none of these channels.
 */
#pragma once
// The renderer's log channels: "[D3D12]" for its own lines, one channel per
// bracketed tag of its diagnostic families; every line goes to the stream it
// has always gone to (standard error, except the few lines of standard
// output). Dump files are not log lines: host_file_printf writes them.

#include "runtime/host/host_log.h"

#include <cstdio>

// The operations table uses this for its start-up, shutdown and first-call lines.
// d3d12_set_vertex_attribs prints its heading here and the attribute lines raw to standard error,
// so moving this channel to another stream would part the two.
inline constexpr host_log_channel d3d12_log{"D3D12", host_log_stream::err};
// Carries the same tag as d3d12_log, so the text of a line does not tell which of the two wrote
// it; only the stream differs.
inline constexpr host_log_channel d3d12_log_out{"D3D12", host_log_stream::out};
// The tag is lower case, which keeps these lines apart from "D3D12" in a case-sensitive search.
inline constexpr host_log_channel d3d12_log_sampler{"d3d12", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_alphatest{"ALPHATEST", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_aspect{"aspect", host_log_stream::err};
// Besides d3d12_log_out, the only channel here that goes to standard output; the _out ending marks
// both.
inline constexpr host_log_channel d3d12_log_backend_out{"backend", host_log_stream::out};
inline constexpr host_log_channel d3d12_log_batch{"BATCH", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_blend{"BLEND", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_blendlog{"BLENDLOG", host_log_stream::err};
// Written when a display clear ends a frame while d3d12_blinkdbg() is on, before the batch is
// emptied, so the draw count is still the full one.
inline constexpr host_log_channel d3d12_log_clear{"CLEAR", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_composite{"COMPOSITE", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_cube{"CUBE", host_log_stream::err};
// Identifiers cannot hold a hyphen, so the name has an underscore where the tag has "-"; the same
// goes for mv-bind, scanout-fb and the vtx- tags below.
inline constexpr host_log_channel d3d12_log_d3d12_dbg{"D3D12-DBG", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_disptex{"DISPTEX", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_dispz{"DISPZ", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_drawargs{"DRAWARGS", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_dsbind{"DSBIND", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_emptyscan{"EMPTYSCAN", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_emptytex{"EMPTYTEX", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_dsclear{"DSCLEAR", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_dsconv{"DSCONV", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_dsnew{"DSNEW", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_duckcb{"DUCKCB", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_duckvtx{"DUCKVTX", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_fpk{"FPK", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_guestfb{"GUESTFB", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_idx{"IDX", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_mv_bind{"mv-bind", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_idxdbg{"IDXDBG", host_log_stream::err};
// d3d12_present writes its line here before it takes the count of clears, so the number shown
// covers the time since the previous present.
inline constexpr host_log_channel d3d12_log_present{"PRESENT", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_presentgate{"PRESENTGATE", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_rdoc{"rdoc", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_rsx_cache{"RSX_CACHE", host_log_stream::err};
// The tag has a space and a prefix that the identifier lacks, so a search for the constant's name
// will not lead to its log lines, nor the other way round.
inline constexpr host_log_channel d3d12_log_depthtex{"RSX depthtex", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_rtoff{"RTOFF", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_rtseq{"RTSEQ", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_rtt{"RTT", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_scanout_fb{"scanout-fb", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_screentex{"SCREENTEX", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_shader{"shader", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_shadow{"SHADOW", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_subrect{"SUBRECT", host_log_stream::err};
// Differs from the channel above only by the question mark, which a regular-expression search must
// escape to tell the two apart.
inline constexpr host_log_channel d3d12_log_subrect_candidate{"SUBRECT?", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_subvp{"SUBVP", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_sweep{"SWEEP", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_tex_probe{"TEX_PROBE", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_texloc{"TEXLOC", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_testtri{"TESTTRI", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_texbind{"TEXBIND", host_log_stream::err};
// This tag is also the start of "TEXFMT_ALL", so a log filter should include the closing bracket
// to get these lines alone. BLEND and BLENDLOG, IDX and IDXDBG, and PRESENT and PRESENTGATE
// overlap in the same way.
inline constexpr host_log_channel d3d12_log_texfmt{"TEXFMT", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_texfmt_all{"TEXFMT_ALL", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vbfull{"VBFULL", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vbpack{"VBPACK", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vpattr{"VPATTR", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vpcb{"VPCB", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vpdump{"VPDUMP", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vpfb{"VPFB", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vpib{"VPIB", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vpmvp{"VPMVP", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vppass{"VPPASS", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vpsubmit{"VPSUBMIT", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vpvb{"VPVB", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vtx_cache_check{"vtx-cache-check", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vtx_stats{"vtx-stats", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vtxbound{"VTXBOUND", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vtxpos{"VTXPOS", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_vtxtype{"VTXTYPE", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_wpos{"WPOS", host_log_stream::err};
inline constexpr host_log_channel d3d12_log_zwatch{"zwatch", host_log_stream::err};

// Formatted text into a dump file of the renderer's diagnostics.
