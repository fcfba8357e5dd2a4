#pragma once
// The 2D engine's state and helpers shared by its two files (gcm_blit2d.cpp:
// routing, inline words, memory windows; gcm_blit_cpu.cpp: the NV3089 blit).

#include "runtime/gcm/gcm_blit2d.h"
#include "runtime/gcm/rsx_tiling.h"

#include <cstddef>
#include <cstdint>
#include "runtime/host/host_log.h"

struct gcm_2d_switches {
    bool decided;
    bool trace;           // GCM2D_TRACE
    bool swizzle_blit;    // NV309E_BLIT, on unless "0"
    bool row_copy;        // NV3089_ROWCOPY, on unless "0"
    uint32_t unhandled_logs;  // GCM2D_DBG, 8 when unset
    uint32_t blit_logs;       // NV3089_DBG
    const char* gate;         // NV3089_GATE
};

// The blit's growable row buffer, reused across blits and never freed.
struct gcm_rows_buffer {
    uint8_t* rows;
    size_t cap;
};
inline constexpr uint64_t GCM_2D_ROWS_LIMIT = 64ull << 20;

struct gcm_2d_state {
    nv3062_regs surface;
    uint32_t point;  // NV308A
    nv309e_regs swizzle;
    nv3089_regs scaled;
    gcm_2d_switches sw;
    gcm_rows_buffer rows;
    uint32_t methods[8];
    uint32_t calls;
    uint32_t blits;
    uint32_t refused;
    bool gate_open;
    bool trace_summarised;
    uint8_t trace_seen[8 * 2048 / 8];  // (subchannel, method) pairs seen, for the trace
};
extern gcm_2d_state g_gcm_2d;

// The engine's first-N lines; the switch-sized ones take their limits when the
// switches are decided.
struct gcm_2d_lines {
    host_log_first unhandled{8};     // GCM2D_DBG
    host_log_first swizzle_formats{4};
    host_log_first inline_writes{6};
    host_log_first refusals{16};
    host_log_first blits{0};         // NV3089_DBG
    host_log_first swizzled{0};      // NV3089_DBG
    host_log_first unsupported{4};
};
extern gcm_2d_lines g_gcm_2d_lines;

// Where an RSX offset lies in guest memory and how many bytes from there the
// RSX sees as one run: local memory up to its end, or main memory over the IO
// pages that map to consecutive guest pages (looked at until `need` bytes are
// covered). An offset that is not IO-mapped falls back to local memory, as the
// resolve of the IO map does.
struct gcm_2d_window {
    uint32_t ea;
    uint64_t avail;
    bool main;
};
gcm_2d_window gcm_2d_resolve(bool is_local, uint32_t offset, uint64_t need);
// Counts and logs (a few times) a range refused for leaving its window.
void gcm_2d_refuse(const char* what, uint64_t offset, uint64_t bytes, const gcm_2d_window& win);
// The row buffer grown to `bytes`, or null when it cannot grow.
uint8_t* gcm_2d_rows(uint64_t bytes);
const gcm_2d_switches& gcm_2d_sw();
// The tiled-copy table: RSX memory through the windows above, stores through gcm_store.
extern const rsx_tiling_mem g_gcm_2d_mem;
