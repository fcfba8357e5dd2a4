#pragma once
// The 64 lv2 timers, each running on a host thread of its own and sending
// periodic events to an event queue.

#include <cstdint>

struct ppu_context;

inline constexpr uint32_t LV2_TIMER_COUNT = 64;   // timer IDs 1..64

// System calls (installed by sys_timer_init, lv2_time.h)
int64_t sys_timer_create(ppu_context* ctx);                   // 70: r3 ID out
int64_t sys_timer_destroy(ppu_context* ctx);                  // 71: r3 ID
int64_t sys_timer_start(ppu_context* ctx);                    // 73: r3 ID, r4 base time (unused), r5 period us
int64_t sys_timer_stop(ppu_context* ctx);                     // 74: r3 ID
int64_t sys_timer_connect_event_queue(ppu_context* ctx);      // 75: r3 ID, r4 queue, r5 source, r6 data1, r7 data2
int64_t sys_timer_disconnect_event_queue(ppu_context* ctx);   // 76: r3 ID
