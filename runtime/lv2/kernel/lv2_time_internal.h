#pragma once
// Shared between the units of the clocks, the sleeps and the timers.

#include <cstdint>

// Stops every running timer and frees all 64 slots (the registrar).
void lv2_timer_table_reset();
// Forgets the sleeps' switch decisions, message counts and statistics.
void lv2_sleep_reset();
