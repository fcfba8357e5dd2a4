#pragma once
// The shared verbose-log switch of the runtime's modules. When PS3_VERBOSE is
// set, verbose logging is on exactly when its value is not empty and does not
// begin with '0'; when it is unset, on exactly when standard error is not a
// console (a log file or a pipe collects everything). Decided at the first call
// and cached.

bool ps3_log_verbose();

class host_switch;
// PS3_VERBOSE itself, for the readers of the other floors.
const host_switch& ppu_switch_ps3_verbose();

// Tests: decide again at the next call (after ps3_env_reset_for_tests).
void ps3_log_verbose_reset_for_tests();
