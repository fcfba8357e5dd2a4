#pragma once
// The descriptor windows of the replay's prepass: every record owns the 16
// views from 256 + 16 * index of d3d.srv_heap. While a draw's units are
// staged, their views are kept as entries instead of being created; closing
// the staging shares the previous draw's window or a window of the batch with
// the same 16 entries (a memo of 512 windows in 1024 buckets), and creates
// views only for a window that is new. Frame-clock thread only.

#include <cstdint>

struct gpu_resource;

// One staged view. It has no padding and every member is written, so equal
// views compare equal byte for byte.
struct d3d12_srv_entry {
    gpu_resource* resource;   // null: a null view
    uint32_t mapping;         // shader component mapping
    uint32_t format;          // DXGI
    uint32_t cube;            // TEXTURECUBE instead of 2D
    uint32_t valid;
    uint32_t levels;          // mip levels (at least 1 is used)
    uint32_t unused;          // always 0
};
static_assert(sizeof(d3d12_srv_entry) == 32, "no padding: entries are compared with memcmp");

// Start of a batch: no previous window, an empty memo.
void d3d12_srv_windows_begin();
// Opens the window of record `index`: staging when `stage` is set, else every
// view is created at once at 256 + 16 * index + unit.
void d3d12_srv_window_open(uint32_t index, bool stage);
// A unit's view (the texture binding calls it for each of the 16 units).
void d3d12_srv_window_put(uint32_t unit, gpu_resource* resource, uint32_t mapping, uint32_t format, uint32_t cube,
                    uint32_t levels);
// The null view (RGBA8, default mapping, one level) for every unit of `units`
// (bit u: unit u; bits past the window's units are ignored), as one put per
// unit in ascending order would give it.
void d3d12_srv_window_put_nulls(uint32_t units);
// Closes the staging and returns the window base chosen for the record.
uint32_t d3d12_srv_window_close();

// RSX_SRV_DEDUP and RSX_SRV_MEMO: on unless their first character is '0'.
bool d3d12_srv_dedup_on();
bool d3d12_srv_memo_on();

void d3d12_srv_window_reset_for_tests();
