#pragma once
// References and reports of the command stream: the fence queue and its paced
// publication into the ref word, GET_REPORT, the report hold and NOTIFY.

#include <cstdint>

// Appends a fence value reached at IO offset `get`.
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
