/*
 * Declares one channel per report family as an inline constant, so every source that includes the
 * header shares the same objects. Reporting code passes a channel to host_log together with a
 * printf-style format. Prefixes are matched by eye or by text search, so changing one changes what
 * a reader of the log has to look for.
 */
#pragma once
// The channels of guest memory's lines: the reports of the memory diagnostics,
// each family under the prefix it has always printed. All go to standard error.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel vm_log_oob{"vm", host_log_stream::err};
inline constexpr host_log_channel vm_log_oob_frame{"vm-oob", host_log_stream::err};
// Differs from vm_log_value_watch only in the case of its prefix: this one carries
// ppu_rwatch_hit_slow, the other the 128-byte read window of read_value_diag.
inline constexpr host_log_channel vm_log_rwatch{"rwatch", host_log_stream::err};
inline constexpr host_log_channel vm_log_wval{"wv", host_log_stream::err};
inline constexpr host_log_channel vm_log_wwatch{"ww", host_log_stream::err};
inline constexpr host_log_channel vm_log_ww_runtime{"ww-hle", host_log_stream::err};
inline constexpr host_log_channel vm_log_guard{"GUARD", host_log_stream::err};
inline constexpr host_log_channel vm_log_sync_write{"sync-write", host_log_stream::err};
// Carries dropped null-page stores, the notice that ends them and the end of a sweep.
inline constexpr host_log_channel vm_log_null_write{"null-write", host_log_stream::err};
inline constexpr host_log_channel vm_log_null_read{"null-read", host_log_stream::err};
inline constexpr host_log_channel vm_log_hotread8{"HOTREAD8", host_log_stream::err};
inline constexpr host_log_channel vm_log_hotread16{"HOTREAD16", host_log_stream::err};
inline constexpr host_log_channel vm_log_hotread{"HOTREAD", host_log_stream::err};
inline constexpr host_log_channel vm_log_hotread64{"HOTREAD64", host_log_stream::err};
inline constexpr host_log_channel vm_log_hotmap{"HOTMAP", host_log_stream::err};
inline constexpr host_log_channel vm_log_value_watch{"RWATCH", host_log_stream::err};
inline constexpr host_log_channel vm_log_rval{"RVAL", host_log_stream::err};
inline constexpr host_log_channel vm_log_rval64{"RVAL64", host_log_stream::err};
inline constexpr host_log_channel vm_log_pt_hit{"PT-HIT", host_log_stream::err};
