#pragma once
// The launcher's log channels; its option errors and usage text print without a prefix.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel k_log_boot{"boot", host_log_stream::out};
inline constexpr host_log_channel k_log_frame_wd{"FRAME-WD", host_log_stream::err};
inline constexpr host_log_channel k_log_rsx{"rsx", host_log_stream::err};
