#pragma once
// What the two draw slots share: the entry after each slot's own checks, the
// strip-join memory, the writing of a translated-program record and the test
// by which a triangle-list draw extends the last record.

#include <cstdint>

class host_switch;

struct draw_record;
struct rsx_state;

// Most vertices or indices a draw slot takes (larger counts are dropped).
inline constexpr uint32_t D3D12_DRAW_MAX_COUNT = 0x60000;

// Where the last strip-class draw ended, so that a strip split over several
// methods of one Begin/End group continues from its first vertex.
struct d3d12_strip_memory {
    uint8_t valid, indexed;
    uint32_t begin_serial, primitive, base, end, index_offset, index_format;
};

// A switch cached in *cached (-1 until read): set at all, or on unless its
// first character is '0'.
int d3d12_draw_switch_set(int* cached, const host_switch& sw);
int d3d12_draw_switch_on(int* cached, const host_switch& sw);
// The same for a switch another file owns: its accessor is called only while
// the switch is undecided, so a decided switch costs one load per draw.
inline int d3d12_draw_switch_set(int* cached, const host_switch& (*sw)())
{
    return *cached >= 0 ? *cached : d3d12_draw_switch_set(cached, sw());
}
inline int d3d12_draw_switch_on(int* cached, const host_switch& (*sw)())
{
    return *cached >= 0 ? *cached : d3d12_draw_switch_on(cached, sw());
}
// RSX_LIVE_FEED_DBG: every 20,000th call of a slot ("arrays", "indexed") is
// counted on standard output.
void d3d12_draw_live_feed(const char* slot, uint64_t calls, uint32_t primitive, uint32_t count);
// RSX_STRIP_JOIN, read once: on unless it starts with '0'.
int d3d12_draw_strip_join_on();
// RSX_PROF is 2 or more: the recording buckets are timed.
bool d3d12_draw_prof_fine();
// Entry steps shared by both slots: pack layout, room for 3 x count list
// vertices, the draw description and the VTX_STATS report.
void d3d12_draw_begin(uint32_t primitive, uint32_t first, uint32_t count, uint32_t indexed);
// The join base of a strip-class draw (first when it does not continue the
// last one), remembering this draw as the last one.
uint32_t d3d12_draw_strip_base(const rsx_state* state, uint32_t primitive, uint32_t first, uint32_t count,
                         uint8_t indexed);
// Appends a translated-program record of the current state; null (nothing
// written) when the batch is full. `quad` selects the quad path's blend report;
// an index-list run passes its indices in the current half of the index buffer.
draw_record* d3d12_draw_write_vp_record(uint32_t vb_offset, uint32_t vertex_count, bool quad, uint32_t indexed = 0,
                                  uint32_t index_first = 0, uint32_t index_count = 0);
// The last record, when the batch holds one and it is a non-indexed
// triangle-list record of the state's program and group that ends at byte
// `start` and that a draw starting at vertex or position `first` continues.
draw_record* d3d12_draw_list_run_tail(uint32_t first, uint32_t start);
// The byte at `offset` of the current half of the converted-vertex buffer.
uint8_t* d3d12_draw_vb_at(uint64_t offset);
// Whole vertex slots of the current stride left in the half.
uint64_t d3d12_draw_vb_room();
