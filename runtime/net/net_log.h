#pragma once
// The socket library's log channel: its lines go to standard output with the
// rest of a run's online lines.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel k_log_net{"sys_net", host_log_stream::out};
