#pragma once
// Vertex attribute fetch and conversion: one vertex of the draw being recorded,
// read from big-endian guest memory and converted to float4 per attribute, as
// all 16 attributes or in the packed layout vtx.pk.

#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_mapped_span.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/vm/vm_guest_words.h"

#include <cstdint>

using vtx_vec4 = float[4];

// One fetched attribute of a draw's plan.
struct vtx_fetch_entry {
    rsx_vertex_array rec;    // the state's seven words
    int32_t attr;            // 0-15
    int32_t freq_mode;       // 0 none, 1 modulo, 2 divide
    int32_t main_mem;        // 1: main memory (bit 31 of the offset word)
    uint32_t offset;         // the offset word without bit 31
    uint32_t local_base;     // guest address of local offset 0, or 0 for main memory
    // Derived from the record when the entry is made, so that the per-vertex
    // path neither measures nor dispatches on the type again:
    uint32_t elem_bytes;     // bytes of one element
    void (*decode)(const vtx_fetch_entry* e, const uint8_t* src, float out[4]);   // a whole element at src
};

// The fetch plan of one draw: its enabled attributes, built once per draw.
struct vtx_fetch_plan {
    int32_t count;
    vtx_fetch_entry entries[16];
    float constants[16][4];
    int8_t map[16];          // entry of each attribute, -1 when not fetched
};

// Reads vertex `vertex` of the current draw: all 16 attributes into `out` when
// `packed` is null, else the packed vertex (vtx.pk.count x 16 bytes) into
// `packed`, with `out` as scratch.
void read_vp_vertex_to(const rsx_state* state, uint32_t vertex, vtx_vec4* out, uint8_t* packed);
// Reads vertices first .. first + count - 1 (32-bit wrap) of the current draw
// into `packed`, count x vtx.pk.stride bytes: the same bytes, counters and
// reports as read_vp_vertex_to for each vertex in turn, converted vertex by
// vertex with SSSE3 byte shuffles when the layout allows, else attribute by
// attribute over the range. Falls back to read_vp_vertex_to per vertex when a
// switch or diagnostic that acts per vertex is on or the draw has a cache block.
void d3d12_read_vp_vertices_to(const rsx_state* state, uint32_t first, uint32_t count, uint8_t* packed);
// Reads the listed vertices of the current draw, vertices[i] packed into
// outs[i]: the same bytes, counters and reports as read_vp_vertex_to for each
// in turn, with the vertices converted back to back where the per-vertex
// road's row shuffles serve them.
void d3d12_read_vp_vertex_list_to(const rsx_state* state, const uint32_t* vertices, uint32_t n, uint8_t* const* outs);
// Whether the fetched attributes of the draw's plan that the packed layout
// leaves out read vertices lo..hi without a report (handled types in local
// memory without a divider, every element inside local memory), so that
// converting those vertices packed reports what converting them whole would.
// Syncs the plan.
bool vtx_unpacked_attrs_quiet(const rsx_state* state, uint32_t lo, uint32_t hi);
void rsx_fetch_plan_build(const rsx_state* state, vtx_fetch_plan* plan);
// Rebuilds vtx.fplan for the state when it is stale (another draw serial or
// state); true when it was rebuilt.
bool vtx_plan_sync(const rsx_state* state);
// Builds vtx.fplan for the state and the current draw serial, leaving the
// draw's block to the caller; answers the plan.
const vtx_fetch_plan* vtx_plan_take(const rsx_state* state);
// The reference path: one attribute straight from the state.
void rsx_fetch_attrib(const rsx_state* state, int attr, uint32_t vertex, float out[4]);
void rsx_fetch_vertex16(const vtx_fetch_plan* plan, uint32_t vertex, vtx_vec4* out);
void rsx_fetch_vertex_pk(const vtx_fetch_plan* plan, uint32_t vertex, const uint8_t* attrs, uint32_t count,
                         vtx_vec4* out);
// Decodes one element at `src` (bounded: `avail` readable bytes, the rest reads as zero).
void fetch_decode(const vtx_fetch_entry* entry, int attr, const uint8_t* src, uint32_t avail, float out[4]);
float rsx_rd_bef(const uint8_t* src);
// Bytes of one element of an attribute of the type and size (type 6: one word).
uint32_t vtx_element_bytes(uint32_t type, uint32_t size);
float rsx_rd_half_be(const uint8_t* src);

// The 36-byte vertex of the built-in pipelines.
struct basic_vertex {
    float pos[3];
    float colour[4];
    float uv[2];
};
void read_rsx_vertex(const rsx_state* state, uint32_t vertex, basic_vertex* out);
// The 16 bytes of `attr` of vertex `vertex` in packed data of layout `mask`
// (a zero vector when the layout lacks the attribute).
const float* pk_rec_attr(const uint8_t* data, uint32_t mask, uint32_t vertex, int attr);
// Packs 16 vectors into the current layout vtx.pk.
void vtx_pack16(const vtx_vec4* in, uint8_t* packed);

void vtx_fetch_reset_for_tests();
// The profile report's vertex conversions and the fetch and heap-write tick
// sums since the last take, zeroed.
void d3d12_vtx_take_fetch_prof(uint64_t* conversions, uint64_t ticks[2]);
