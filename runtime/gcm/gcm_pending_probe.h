#pragma once
// Test probe of the graphics runtime's stand-ins (pending.cpp): what they were
// asked, and what the wait-pump stand-in answers (tests may preset it).

#include <atomic>
#include <cstdint>

struct host_event;

extern std::atomic<uint32_t> g_gcm_pending_pumps;       // calls of ppu_gcm_pump
extern std::atomic<uint32_t> g_gcm_pending_recycles;    // calls of cellGcm_fifo_recycle

using gcm_pending_pump_fn = void (*)();
struct gcm_wait_pump_pending {
    std::atomic<uint32_t> calls;
    std::atomic<host_event*> event;
    std::atomic<gcm_pending_pump_fn> pump;
};
extern gcm_wait_pump_pending g_gcm_pending_wait_pump;

// Calls of the stand-ins of flips, report records, tiles, user commands, the
// FIFO kick, the 2D engine and the FIFO dumps, with the last argument each was given.
struct gcm_pending_calls {
    std::atomic<uint32_t> display_resets;
    std::atomic<uint32_t> flip_requests, last_flip_request;
    std::atomic<uint32_t> flip_markers, last_flip_marker;
    std::atomic<uint32_t> flips_counted;
    std::atomic<uint32_t> flip_catch_ups;
    std::atomic<uint32_t> report_resets;
    std::atomic<uint32_t> tiling_sets, last_tiling_index;
    std::atomic<uint32_t> report_records, last_report_record, last_report_record_value;
    std::atomic<uint32_t> kicks;
    std::atomic<uint32_t> user_command_resets;
    std::atomic<uint32_t> user_commands_raised, user_commands_queued, last_user_command;
    std::atomic<uint32_t> methods_2d, last_2d_method, last_2d_data;  // method: subchannel << 16 | method
    std::atomic<uint32_t> dumps, last_dump_get;
};
extern gcm_pending_calls g_gcm_pending;
