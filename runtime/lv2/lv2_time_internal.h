#pragma once
// Shared between the units of the clocks, the sleeps and the timers.

#include <cstdint>

// Stops every running timer and frees all 64 slots (the registrar).
void lv2_timer_table_reset();
// Forgets the sleeps' switch decisions, message counts and statistics.
void lv2_sleep_reset();

// Plain big-endian stores of kernel results into guest memory; nothing is
// stored when the range does not lie in the guest space.
void lv2_store_be32(uint32_t addr, uint32_t v);
void lv2_store_be64(uint32_t addr, uint64_t v);
