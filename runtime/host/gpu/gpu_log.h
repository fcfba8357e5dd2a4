#pragma once
// The graphics layer's lines: driver, window and validation reports.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel gpu_log{"gpu", host_log_stream::err};
