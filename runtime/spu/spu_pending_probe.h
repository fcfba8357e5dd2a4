#pragma once
// Test probe of the SPU runtime's stand-ins (pending.cpp): what they were asked.

#include <atomic>
#include <cstdint>

struct spu_pending_counters {
    std::atomic<uint32_t> coh_notify;   // calls of spu_line_written
    std::atomic<uint32_t> raw_load;
    std::atomic<uint32_t> raw_store;
};
extern spu_pending_counters g_spu_pending_calls;

struct spu_event_pending_counters {
    std::atomic<uint32_t> dispatch_frame;   // calls of spu_dispatch_frame_by_queue
    std::atomic<uint32_t> last_index;       // its last index and work word
    std::atomic<uint32_t> last_work;
    std::atomic<uint32_t> dispatch_async;   // calls of spu_workload_dispatch_async
};
extern spu_event_pending_counters g_spu_event_pending_calls;

// Calls of spu_raw_note_image.
extern std::atomic<uint32_t> g_spu_pending_image_notes;
