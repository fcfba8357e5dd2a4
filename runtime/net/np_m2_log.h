#pragma once
// The log channels of Matching2 and Signaling: their lines go to standard
// output with the rest of a run's online lines.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel k_log_m2{"sceNpMatching2", host_log_stream::out};
inline constexpr host_log_channel k_log_signaling{"sceNpSignaling", host_log_stream::out};
