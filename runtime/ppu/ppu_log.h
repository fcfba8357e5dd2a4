#pragma once
// The log channels of the PPU core.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel ppu_log{"ppu", host_log_stream::err};
inline constexpr host_log_channel ppu_prx_log{"prx", host_log_stream::err};
