#pragma once
// The log channels of the PPU core's diagnostics.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel ppu_samp_log{"samp", host_log_stream::err};
inline constexpr host_log_channel ppu_ftrace_log{"ftrace", host_log_stream::err};
