#pragma once
// The graphics runtime's log channels. Its "[cellGcmSys]" lines go to standard
// output, but for those the walker prints about a stream it cannot follow and
// the few calls whose lines belong with the diagnostics on standard error.
// Lines of another shape ("[FLIP]", "[marker]" ...) are printed raw.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel gcm_log{"cellGcmSys", host_log_stream::out};
inline constexpr host_log_channel gcm_log_err{"cellGcmSys", host_log_stream::err};
