#pragma once
// The --exit-after timer of the launcher.

#include <cstdint>

// Starts the timer that ends the process after `seconds`.
void exit_timer_start(int32_t seconds);
