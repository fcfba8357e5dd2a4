/*
 * Gives the SPU runtime's sources one shared set of named log channels to pass as the first
 * argument of host_log. Each constant pairs a name text with the error stream, so these channels
 * differ in name alone. Being inline constexpr, they can be included by many sources without
 * clashing definitions. Nothing here limits or flushes output: a caller that must not flood the
 * log counts its own lines, and one that needs a line out at once flushes the error stream itself,
 * as the MFC engine does before it aborts.
 */
#pragma once
// The SPU runtime's log channels: its traces and reports go to standard error.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel k_log_argwatch{"argwatch", host_log_stream::err};
inline constexpr host_log_channel k_log_cri_r4{"cri-r4", host_log_stream::err};
inline constexpr host_log_channel k_log_dspdesc{"dspdesc", host_log_stream::err};
inline constexpr host_log_channel k_log_hle_jobdone{"hle-jobdone", host_log_stream::err};
inline constexpr host_log_channel k_log_ibcov3{"ibcov3", host_log_stream::err};
inline constexpr host_log_channel k_log_ibranch{"ibranch", host_log_stream::err};
inline constexpr host_log_channel k_log_irq{"irq", host_log_stream::err};
inline constexpr host_log_channel k_log_jobexec{"jobexec", host_log_stream::err};
inline constexpr host_log_channel k_log_jobprof{"jobprof", host_log_stream::err};
inline constexpr host_log_channel k_log_lsword{"lsword", host_log_stream::err};
inline constexpr host_log_channel k_log_jobtrace{"jobtrace", host_log_stream::err};
inline constexpr host_log_channel k_log_jqm_jobentry{"jqm-jobentry", host_log_stream::err};
inline constexpr host_log_channel k_log_jqm_jobret{"jqm-jobret", host_log_stream::err};
inline constexpr host_log_channel k_log_pm_jobdrain{"pm-jobdrain", host_log_stream::err};
inline constexpr host_log_channel k_log_pm_jobres{"pm-jobres", host_log_stream::err};
inline constexpr host_log_channel k_log_poltrace{"POLTRACE", host_log_stream::err};
inline constexpr host_log_channel k_log_rwh{"rwh", host_log_stream::err};
// This name and the next one differ only in letter case, so a search that ignores case finds both
// channels.
inline constexpr host_log_channel k_log_spu{"spu", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_report{"SPU", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_ctx{"spu-ctx", host_log_stream::err};
inline constexpr host_log_channel k_log_hle_spurs{"HLE-SPURS", host_log_stream::err};
inline constexpr host_log_channel k_log_instdump{"INSTDUMP", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_img{"SPUIMG", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_readls{"spu-readls", host_log_stream::err};
// The name text is shorter than the constant's own name; search the output for the text and the
// sources for the constant.
inline constexpr host_log_channel k_log_taskset_run{"taskset", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_done_evt{"SPU-DONE-EVT", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_evt{"spu-evt", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_ready{"SPUREADY", host_log_stream::err};
// The text holds a ">" character, so quote it when it is given to a shell command as a search
// pattern.
inline constexpr host_log_channel k_log_spu_to_ppu{"SPU->PPU", host_log_stream::err};
inline constexpr host_log_channel k_log_worker{"worker", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_dcache{"spu-dcache", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_depth{"spu-depth", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_exit{"spu-exit", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_halt{"spu-halt", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_int{"spu-int", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_ovl{"spu-ovl", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_smc{"spu-smc", host_log_stream::err};
// Spelled with an underscore where most neighbours use a hyphen; the text must be matched exactly
// as it stands.
inline constexpr host_log_channel k_log_spu_workload{"spu_workload", host_log_stream::err};
inline constexpr host_log_channel k_log_spurs_job{"spurs-job", host_log_stream::err};
inline constexpr host_log_channel k_log_spurs_pm{"spurs-pm", host_log_stream::err};
inline constexpr host_log_channel k_log_step{"step", host_log_stream::err};
// Three channels have nearly the same name: this one with a hyphen, the next with an underscore,
// and k_log_spu_interp_run in capitals. They are separate constants, so choose by constant and not
// by the look of the text.
inline constexpr host_log_channel k_log_spu_interp{"spu-interp", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_interp_op{"spu_interp", host_log_stream::err};
// Differs from the channel below only in letter case, like the "spu" and "SPU" pair above.
inline constexpr host_log_channel k_log_spu_trace{"spu-trace", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_trace_calls{"SPU-TRACE", host_log_stream::err};
inline constexpr host_log_channel k_log_gate1{"gate1", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_interp_run{"SPU-INTERP", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_frame{"SPU-FRAME", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_args{"SPU-ARGS", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_seed{"SPU-SEED", host_log_stream::err};
inline constexpr host_log_channel k_log_spu_speed{"spu-speed", host_log_stream::err};
inline constexpr host_log_channel k_log_workdesc{"WORKDESC", host_log_stream::err};
inline constexpr host_log_channel k_log_workhdr{"WORKHDR", host_log_stream::err};
