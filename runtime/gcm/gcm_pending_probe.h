#pragma once
// Test probe of the graphics runtime's stand-ins (pending.cpp): what they were
// asked.

#include <atomic>
#include <cstdint>

// Calls of the stand-ins of report records, tiles, the 2D engine and the FIFO
// dumps, with the last argument each was given.
struct gcm_pending_calls {
    std::atomic<uint32_t> report_resets;
    std::atomic<uint32_t> tiling_sets, last_tiling_index;
    std::atomic<uint32_t> report_records, last_report_record, last_report_record_value;
    std::atomic<uint32_t> methods_2d, last_2d_method, last_2d_data;  // method: subchannel << 16 | method
    std::atomic<uint32_t> dumps, last_dump_get;
};
extern gcm_pending_calls g_gcm_pending;
