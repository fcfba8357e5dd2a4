/*
 * Binds four channel names to the error stream as inline constants, so every includer shares one
 * object to pass to host_log.
 */
#pragma once
// The log channels of the SPURS runtime.

#include "runtime/host/host_log.h"

inline constexpr host_log_channel k_log_cell_spurs{"cellSpurs", host_log_stream::err};
inline constexpr host_log_channel k_log_spurs_pm_run{"spurs-pm", host_log_stream::err};
inline constexpr host_log_channel k_log_jcprof{"jcprof", host_log_stream::err};
inline constexpr host_log_channel k_log_spurs_watchdog{"WATCHDOG", host_log_stream::err};
