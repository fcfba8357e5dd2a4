#pragma once
// The live-draw renderer's vertex fetch: at the end of a draw, the ranges its
// sinks collected become CPU-side vertices in 32-bit floats. The vertex mode of
// start-up (ld_state::vertex_features) picks one of three roads:
//   compact (bit 2, mode C): a fetch list of the draw's vertices, duplicates
//     merged, fetched through a prepared plan of the vertex program's own
//     inputs into packed records (16 bytes per used input, in layout order);
//   hoisted (bit 0 without bit 2, modes H and M): the same fetch list without
//     merging, a plan of all 16 inputs, one 256-byte record per vertex;
//   legacy (neither, mode L): vertex by vertex in draw order, each attribute read
//     by itself, one 256-byte record per vertex.
// Every road honours primitive restart (cuts at draw positions) and reads guest
// memory only through the record's guest_read; an index or element whose
// address lies past 4 GiB fails the fetch rather than wrapping onto low memory.
//
// Everything runs on the thread that feeds the renderer; the draw context, the
// layout cache and the counters take no lock.

#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include <cstdint>

inline constexpr uint32_t LD_DRAW_RANGES = 256;

struct ld_draw_range {
    uint32_t first;
    uint32_t count;
};

// One full vertex: the 16 attributes as (x, y, z, w).
struct ld_vertex_record {
    float attr[16][4];
};
static_assert(sizeof(ld_vertex_record) == 256);

// The draw context: the sinks fill the first group between begin and end, the
// fetch the rest. The owned arrays keep their memory from draw to draw and grow
// only, by doubling.
struct ld_draw_context {
    // Filled by the sinks.
    const uint8_t* inline_data;   // inline-array bytes of the draw, or null
    uint32_t inline_bytes;
    uint32_t inline_stride;       // bytes per inline vertex
    uint32_t inline_offsets[16];  // each attribute's offset inside an inline vertex
    ld_draw_range array_ranges[LD_DRAW_RANGES];   // an inline array is one range {0, vertices}
    uint32_t array_range_count;
    ld_draw_range index_ranges[LD_DRAW_RANGES];
    uint32_t index_range_count;
    uint32_t draw_calls;

    // Filled by the fetch.
    ld_vertex_record* vertices;   // hoisted and legacy records
    uint32_t vertices_capacity;
    uint32_t fetched_count;       // vertices held in `vertices` or `packed`
    rsx_vertex_item* fetch_list;  // compact and hoisted: the vertices to fetch, in draw order
    uint32_t fetch_count;
    uint32_t fetch_capacity;
    uint32_t source_count;        // vertices in draw order before merging
    uint32_t deduplicated;        // 1 when merging removed a duplicate
    rsx_vertex_remap remap;       // draw position to merged vertex
    uint8_t* packed;              // compact records
    uint64_t packed_capacity;     // bytes
    rsx_vertex_layout_plan layout;
    rsx_vertex_fetch_plan fetch_plan;
    uint32_t ok;                  // 1 at begin, 0 after any failure
    uint32_t* cuts;               // primitive-restart cut positions
    uint32_t cut_count;
    uint32_t cut_capacity;
};

// The renderer's one draw context.
ld_draw_context& ld_dc();
// Frees the draw context's buffers and the fetch's own marks (shutdown); the
// next draw grows them again.
void ld_fetch_release();
// Begin of a draw: no ranges, no inline data, nothing fetched, `ok` 1; the
// owned arrays stay.
void ld_draw_context_begin(ld_draw_context& dc);

// The input mask of the current vertex program: what the program analysis
// reports when it covers the whole program, else all 16 inputs.
uint32_t ld_vertex_input_mask(const ld_state& g);
// The layout plan of a mask, from the layout cache (256 entries, filled in
// order and never replaced; a mask that finds no room is planned afresh).
rsx_vertex_layout_plan ld_vertex_layout(ld_state& g, uint32_t mask);

// The fetch of the draw in dc on the road the vertex features pick; answers
// dc.ok.
uint32_t ld_fetch_vertices(ld_state& g, ld_draw_context& dc);
// The compact (compact = true) and hoisted roads with the given plan.
void ld_fetch_batches_hoisted(ld_state& g, ld_draw_context& dc, const rsx_vertex_layout_plan& plan, bool compact);
// The legacy road.
void ld_fetch_batches(ld_state& g, ld_draw_context& dc);
// One 256-byte record onto dc.vertices; attribute 0 must be fetched, the others
// take their defaults when they cannot be.
void ld_fetch_one(ld_state& g, ld_draw_context& dc, uint32_t base_offset, uint32_t index, int32_t base_index);
// One attribute of one vertex as the legacy road reads it: 1 with out set, 0
// for a disabled attribute or one that cannot be read.
int ld_fetch_attr(const ld_state& g, const ld_draw_context& dc, uint32_t attr, uint32_t base_offset, uint32_t index,
                  int32_t base_index, float out[4]);

// Attribute fetches through a frequency divider above 1, since the last reset.
uint64_t ld_divider_fetches();
