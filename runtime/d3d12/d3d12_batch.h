#pragma once
// The batch of draw records: the packed vertex layout, room for the next draw
// (growing the vertex buffer or replaying early) and emptying.

#include <cstdint>

struct gpu_resource;
struct rsx_state;

// RSX_VB_PACK, read once: 1 unless it starts with "0".
int vb_pack_on();
// Chooses vtx.pk for the next draw and aligns d3d.vp_vb_off to its stride.
void vp_pack_begin(const rsx_state* state);
// Makes room for a draw of up to `vertices` vertices of the current stride.
void batch_room(uint32_t vertices);
// Replays the batch early; 1 when it replayed (or a skipped replay dropped the
// batch), 0 when it declined.
int batch_split();
// Empties the batch (records, write offsets, index-run links); the replay also
// flips the parity half, the display-clear boundary only when it replayed.
void d3d12_batch_empty(bool flip_parity);
// Appends a record slot: the record to fill, or null when the batch is full.
// The caller fills it, then commits it with d3d12_batch_commit.
struct draw_record* d3d12_batch_append();
void d3d12_batch_commit();
// The vertex buffer replaced by a growth that the GPU may still read, released
// by the replay after its GPU wait.
void d3d12_batch_release_old_vb();

// The batch's own state beyond its records (batch in d3d12_renderer.h) is
// written here alone; the others read it through the view.
struct d3d12_batch_state;
const d3d12_batch_state& d3d12_batch_view();
// Start-up made the vertex buffer: `half` bytes per parity half, a half may
// grow up to `cap` when `grow` is set.
void d3d12_batch_vertex_buffer_made(uint64_t half, uint64_t cap, bool grow);

// Test seams: where vp_pack_begin asks for the vertex shader's inputs (the
// vertex-shader cache when null), and the GPU wait before a replaced vertex
// buffer is released (wait_for_gpu when null). They stay installed across
// the renderer's resets.
struct d3d12_vs_source {
    int (*get_vs)(const rsx_state* state);
    uint32_t (*input_mask)(int index);
    int (*count)();
};
void d3d12_batch_set_vs_source_for_tests(const d3d12_vs_source* source);
void d3d12_batch_set_gpu_wait_for_tests(bool (*wait)());
