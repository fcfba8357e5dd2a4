#pragma once
// The crash-dump user log areas (firmware library sys_crashdump): the title
// names up to 128 guest ranges that a crash dump would carry. The runtime writes
// no dumps; it keeps the areas so that a title reading them back sees what it set.

#include <cstdint>

inline constexpr uint32_t LV2_LOG_AREAS = 128;
inline constexpr uint32_t LV2_LOG_AREA_NAME = 16;
// A guest area record: the name (16 bytes, zero-terminated within them), then
// the area's address and size as big-endian words.
inline constexpr uint32_t LV2_LOG_AREA_RECORD = LV2_LOG_AREA_NAME + 8;

// Firmware handlers (r3 index, of which the low 8 bits count and must lie in
// 0..127; r4 guest address of the record): 0 or LV2_EINVAL.
// set: reads the record at r4 and keeps it as area r3.
uint64_t sys_crash_dump_set_user_log_area(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                          uint64_t r8, uint64_t r9, uint64_t r10);
// get: writes area r3 as a record at r4 (zeros for an area never set).
uint64_t sys_crash_dump_get_user_log_area(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7,
                                          uint64_t r8, uint64_t r9, uint64_t r10);

