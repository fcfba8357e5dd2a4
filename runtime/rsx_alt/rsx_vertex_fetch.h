#pragma once
// The vertex fetch planner of the alternative renderers: from the vertex-array
// registers of a dispatcher state (rsx_dispatch.h) to a fetch plan, and from
// the plan to vertices. A draw is a list of items; the plan maps, per fetched
// attribute, the window of guest memory the draw touches once through the
// caller's reader, then decodes every vertex from those windows, runs of
// consecutive elements at once, element by element only for what lies outside
// a window. Beside it: the inline-array layout, a deduplicating index remap and
// the rule of which primitives need an index list.
//
// No state of its own: plans and remaps belong to their caller, one thread at
// a time.

#include "runtime/rsx_alt/rsx_dispatch.h"

#include <cstdint>

// One vertex of a draw: its index (first + i, or the fetched index) and the
// bias of per-vertex attributes (the base index of an indexed draw, else 0).
struct rsx_vertex_item {
    uint32_t index;
    int32_t base;
};

// The output layout of a draw: the fetched attributes in increasing order, 16
// bytes (x, y, z, w) per slot.
struct rsx_vertex_layout_plan {
    uint32_t mask;
    uint32_t out_stride;
    uint8_t count;
    uint8_t order[16];   // attribute of slot s
    uint8_t slot[16];    // slot of attribute a, 0xFF when not fetched
};

// Host bytes of `length` readable bytes at RSX offset `offset` of `location`
// (0 local, 1 main), or null.
using rsx_vertex_reader = const uint8_t* (*)(void* ctx, uint32_t location, uint32_t offset, uint32_t length);

struct rsx_vertex_fetch_attr {
    uint32_t type;         // 1..7; 0 not fetched
    uint32_t size;         // components (at most 4 decoded)
    uint32_t stride;       // register stride
    uint32_t frequency;
    uint32_t offset;
    uint32_t location;
    uint32_t elem_bytes;
    uint32_t eff_stride;   // stride, or elem_bytes when 0; the inline stride for inline draws
    float dflt[4];
    const uint8_t* window; // guest bytes of element `first`, or null
    uint32_t first, last;
};

struct rsx_vertex_fetch_plan {
    rsx_vertex_layout_plan layout;
    rsx_vertex_fetch_attr attrs[16];
    uint32_t base_offset;  // 0x1738
    uint32_t divider_ops;  // 0x1FC0: bit a set, attribute a's frequency is a modulo
    rsx_vertex_reader reader;
    void* reader_ctx;
    const uint8_t* inline_data;
    uint32_t inline_len;
    uint32_t inline_offsets[16];
    uint32_t inline_stride;
};

// A deduplication table kept across draws (zero-initialised by its owner).
struct rsx_vertex_remap_entry {
    uint64_t key;          // base << 32 | index
    uint32_t number;
    uint32_t generation;
};
struct rsx_vertex_remap {
    uint32_t* map;         // unique-vertex number of input position i
    uint32_t map_cap;
    rsx_vertex_remap_entry* table;
    uint32_t table_cap;    // a power of two
    uint32_t generation;   // entries of other generations are empty
    uint32_t count;        // items of the last build: map entries past it are stale
};

// Four floats from one element; 1 on success (also for size 0: (0, 0, 0, 1)),
// 0 for a null source or a type outside 1..7.
int rsx_vertex_decode_element(uint32_t type, uint32_t size, const uint8_t* src, float out[4]);
void rsx_vertex_layout_plan_init(rsx_vertex_layout_plan* layout, uint32_t mask);
void rsx_vertex_fetch_plan_init(rsx_vertex_fetch_plan* plan, const rsx_dispatch_state* state,
                                const rsx_vertex_layout_plan* layout, rsx_vertex_reader reader, void* reader_ctx);
// An attribute's value when it is not fetched: its immediate value, (0, 0, 0,
// 1), or opaque white for attribute 3 when it was never given.
void rsx_vertex_fetch_default(const rsx_dispatch_state* state, uint32_t attr, float out[4]);
// The inline vertex layout: each attribute's byte offset into `offsets` (when
// given); answers the inline vertex stride.
uint32_t rsx_vertex_inline_layout(const rsx_dispatch_state* state, uint32_t offsets[16]);
void rsx_vertex_fetch_plan_set_inline(rsx_vertex_fetch_plan* plan, const rsx_dispatch_state* state,
                                      const uint8_t* data, uint32_t length);
void rsx_vertex_fetch_plan_prepare(rsx_vertex_fetch_plan* plan, const rsx_vertex_item* items, uint32_t count);
// 0 only when attribute 0 cannot be fetched.
int rsx_vertex_fetch_attr_value(const rsx_vertex_fetch_plan* plan, uint32_t attr, const rsx_vertex_item* item,
                                float out[4]);
int rsx_vertex_fetch_one(const rsx_vertex_fetch_plan* plan, const rsx_vertex_item* item, void* out);
// Vertex i at out + i * out_stride; 0 at the first vertex whose attribute 0
// fails (those before stay written).
int rsx_vertex_fetch_many(const rsx_vertex_fetch_plan* plan, const rsx_vertex_item* items, uint32_t count,
                          void* out);
// Deduplicates items in place (unique ones first, in order of first use);
// *unique_out their number. 0 on failure, items unchanged in count.
int rsx_vertex_remap_build(rsx_vertex_remap* remap, rsx_vertex_item* items, uint32_t count, uint32_t* unique_out);
// map[i] for an input position of the last build, else i.
uint32_t rsx_vertex_remap_index(const rsx_vertex_remap* remap, uint32_t i);
void rsx_vertex_remap_destroy(rsx_vertex_remap* remap);
// 1 when the primitive is drawn as a triangle list (5 to 8), with *expand_out
// 1 when an index list must be built for it; else 0 and 0.
int rsx_vertex_topology_plan(uint32_t primitive, int remapped, int* expand_out);
