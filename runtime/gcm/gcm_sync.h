#pragma once
// References and reports of the command stream: the fence queue and its paced
// publication into the ref word, GET_REPORT, the report hold and NOTIFY. The
// walker reaches fences long before a title on the console would see them, so
// they are queued and handed out one at a time: at the end of every drain, and
// no faster than a fixed pace when the title polls the ref word.

#include <cstdint>

inline constexpr uint32_t GCM_FENCE_QUEUE = 4096;

// Appends a fence value reached at IO offset `get` (the draining thread only);
// a full queue drops its oldest value.
void gcm_ref_push_at(uint32_t value, uint32_t get);
// Publishes one queued fence value into the ref word under the publication lock
// (the end of every drain).
void gcm_ref_publish_at_drain_end();
// GET_REPORT (data = type << 24 | offset) into the report DMA context.
void gcm_get_report(uint32_t data);
// The report hold before a GET_REPORT header at `get`: true while it holds the walk.
bool gcm_report_hold(uint32_t get);
// NOTIFY with the notify context in force.
void gcm_notify(uint32_t notify_context);

// What the fence queue has done so far.
struct gcm_ref_stats {
    uint64_t polls;       // polls of the ref word
    uint64_t pushed;      // fence values queued
    uint64_t published;   // fence values written into the ref word
    uint32_t backlog;     // values queued now
    uint32_t last;        // the last value published
};
gcm_ref_stats gcm_ref_stats_now();
