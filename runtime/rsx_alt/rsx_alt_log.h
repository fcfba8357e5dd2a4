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
