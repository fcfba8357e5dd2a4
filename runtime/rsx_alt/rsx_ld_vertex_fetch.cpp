// The live-draw renderer's vertex fetch (rsx_ld_vertex_fetch.h).
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"

#include <cstdlib>
#include <cstring>

namespace {

struct fetch_switches {
    host_switch no_restart{"RSX_NO_RESTART", host_switch_kind::flag, host_floor::renderer, "off",
                           "set at all: the live-draw renderer's vertex fetch ignores primitive restart"};
};
HOST_SWITCHES(fetch_switches) s_sw;

struct fetch_unit {
    ld_draw_context dc;
    uint64_t divider_fetches;
    int32_t restart_allowed;   // -1 until RSX_NO_RESTART is read
};
fetch_unit s_fetch{{}, 0, -1};

void fetch_reset()
{
    ld_draw_context& dc = s_fetch.dc;
    std::free(dc.vertices);
    std::free(dc.fetch_list);
    std::free(dc.packed);
    std::free(dc.cuts);
    rsx_vertex_remap_destroy(&dc.remap);
    std::memset(static_cast<void*>(&dc), 0, sizeof dc);
    s_fetch.divider_fetches = 0;
    s_fetch.restart_allowed = -1;
}

constexpr uint32_t k_first_items = 4096;     // fetch list and vertex records
constexpr uint32_t k_first_cuts = 1024;
constexpr uint64_t k_first_packed = 1u << 20;
constexpr uint64_t k_four_gib = uint64_t{1} << 32;

// Grows an owned array to hold `need` entries, doubling from `first`; false
// (memory unchanged) when a doubling passes 32 bits or the allocation fails.
template <class T>
bool grow(T*& data, uint32_t& capacity, uint64_t need, uint32_t first)
{
    if (need <= capacity)
        return true;
    uint64_t c = capacity ? capacity : first;
    while (c < need)
        c *= 2;
    if (c > UINT32_MAX)
        return false;
    void* p = std::realloc(static_cast<void*>(data), c * sizeof(T));
    if (!p)
        return false;
    data = static_cast<T*>(p);
    capacity = static_cast<uint32_t>(c);
    return true;
}

bool grow_packed(ld_draw_context& dc, uint64_t need)
{
    if (need <= dc.packed_capacity)
        return true;
    uint64_t c = dc.packed_capacity ? dc.packed_capacity : k_first_packed;
    while (c < need) {
        if (c > (UINT64_MAX >> 1))
            return false;
        c *= 2;
    }
    void* p = std::realloc(dc.packed, c);
    if (!p)
        return false;
    dc.packed = static_cast<uint8_t*>(p);
    dc.packed_capacity = c;
    return true;
}

bool add_cut(ld_draw_context& dc, uint32_t position)
{
    if (!grow(dc.cuts, dc.cut_capacity, uint64_t{dc.cut_count} + 1, k_first_cuts)) {
        dc.ok = 0;
        return false;
    }
    dc.cuts[dc.cut_count++] = position;
    return true;
}

bool restart_allowed()
{
    if (s_fetch.restart_allowed < 0)
        s_fetch.restart_allowed = s_sw.no_restart.on() ? 0 : 1;
    return s_fetch.restart_allowed != 0;
}

// The index buffer as the draw reads it.
struct index_reading {
    rsx_dsp_index_array array;
    uint32_t shift;        // 2 for 32-bit indices, else 1
    uint32_t restart;      // restart honoured
    uint32_t restart_value;
    int32_t base_index;
};

index_reading index_reading_of(const ld_state& g)
{
    index_reading r{};
    rsx_dsp_get_index_array(&g.dispatch, &r.array);
    r.shift = r.array.is32 ? 2 : 1;
    r.restart = restart_allowed() && rsx_dsp_restart_index_enabled(&g.dispatch, r.array.is32) ? 1 : 0;
    r.restart_value = rsx_dsp_restart_index(&g.dispatch);
    r.base_index = static_cast<int32_t>(rsx_dsp_vertex_data_base_index(&g.dispatch));
    return r;
}

// The bytes of the index at draw position `position`, read by itself; null
// when it cannot be read. The address is summed in 64 bits: an index past
// 4 GiB has no bytes rather than wrapping onto low memory.
const uint8_t* index_element(const ld_state& g, const index_reading& r, uint64_t position)
{
    const uint64_t address = (position << r.shift) + r.array.offset;
    const uint32_t size = 1u << r.shift;
    if (!g.guest_read || address + size > k_four_gib)
        return nullptr;
    return g.guest_read(g.guest_read_ctx, r.array.location, static_cast<uint32_t>(address), size);
}

uint32_t index_value(const index_reading& r, const uint8_t* p)
{
    if (r.shift == 2)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[0]) << 8 | p[1];
}

// Clears what a fetch fills; false when the draw already failed.
bool fetch_start(ld_draw_context& dc)
{
    dc.fetched_count = 0;
    dc.fetch_count = 0;
    dc.source_count = 0;
    dc.deduplicated = 0;
    dc.cut_count = 0;
    // No merging until a build says otherwise: positions map to themselves.
    dc.remap.count = 0;
    return dc.ok != 0;
}

// The draw's vertices in draw order onto the fetch list, with the restart cuts.
void build_fetch_list(const ld_state& g, ld_draw_context& dc)
{
    for (uint32_t r = 0; r < dc.array_range_count && r < LD_DRAW_RANGES; r++) {
        const ld_draw_range range = dc.array_ranges[r];
        if (range.count == 0)
            continue;
        if (!grow(dc.fetch_list, dc.fetch_capacity, uint64_t{dc.fetch_count} + range.count, k_first_items)) {
            dc.ok = 0;
            return;
        }
        for (uint32_t k = 0; k < range.count; k++)
            dc.fetch_list[dc.fetch_count++] = {range.first + k, 0};
    }
    if (dc.index_range_count == 0)
        return;
    const index_reading ir = index_reading_of(g);
    for (uint32_t r = 0; r < dc.index_range_count && r < LD_DRAW_RANGES; r++) {
        const ld_draw_range range = dc.index_ranges[r];
        if (range.count == 0)
            continue;
        const uint64_t offset = (uint64_t{range.first} << ir.shift) + ir.array.offset;
        const uint64_t length = uint64_t{range.count} << ir.shift;
        const uint8_t* block = nullptr;
        if (offset < k_four_gib && length < k_four_gib && offset + length <= k_four_gib && g.guest_read)
            block = g.guest_read(g.guest_read_ctx, ir.array.location, static_cast<uint32_t>(offset),
                                 static_cast<uint32_t>(length));
        if (!grow(dc.fetch_list, dc.fetch_capacity, uint64_t{dc.fetch_count} + range.count, k_first_items)) {
            dc.ok = 0;
            return;
        }
        for (uint32_t k = 0; k < range.count; k++) {
            const uint8_t* p = block ? block + (uint64_t{k} << ir.shift)
                                     : index_element(g, ir, uint64_t{range.first} + k);
            if (!p) {
                dc.ok = 0;
                return;
            }
            const uint32_t value = index_value(ir, p);
            if (ir.restart && value == ir.restart_value) {
                if (!add_cut(dc, dc.fetch_count))
                    return;
            } else {
                dc.fetch_list[dc.fetch_count++] = {value, ir.base_index};
            }
        }
    }
}

uint32_t element_bytes(uint32_t type, uint32_t size)
{
    switch (type) {
    case 1: case 3: case 5: return 2 * size;
    case 2: return 4 * size;
    case 4: case 7: return size;
    case 6: return 4;
    default: return 0;
    }
}

} // namespace

HOST_STATE_UNIT(rsx_ld_vertex_fetch, host_floor::renderer, fetch_reset);

ld_draw_context& ld_dc()
{
    return s_fetch.dc;
}

void ld_draw_context_begin(ld_draw_context& dc)
{
    dc.inline_data = nullptr;
    dc.inline_bytes = 0;
    dc.inline_stride = 0;
    std::memset(dc.inline_offsets, 0, sizeof dc.inline_offsets);
    dc.array_range_count = 0;
    dc.index_range_count = 0;
    dc.draw_calls = 0;
    dc.ok = 1;
    fetch_start(dc);
}

uint32_t ld_vertex_input_mask(const ld_state& g)
{
    const uint32_t start = rsx_dsp_vp_start(&g.dispatch);
    if (start >= RSX_DSP_PROGRAM_SLOTS)
        return 0xFFFF;
    const uint32_t* words = g.dispatch.program + 4 * start;
    const uint32_t bytes = (RSX_DSP_PROGRAM_SLOTS - start) * 16;
    const uint32_t length = rsx_vp_program_size_instrs(words, bytes);
    if (length == 0)
        return 0xFFFF;
    int32_t reads[2] = {0xFFFF, 0};
    if (rsx_vp_analyze_inputs(words, bytes, reads) != static_cast<int32_t>(length) || reads[1] == 0)
        return 0xFFFF;
    return static_cast<uint32_t>(reads[0]) & 0xFFFF;
}

rsx_vertex_layout_plan ld_vertex_layout(ld_state& g, uint32_t mask)
{
    mask &= 0xFFFF;
    for (uint32_t i = 0; i < g.layout_cache_count && i < LD_LAYOUT_CACHE; i++)
        if (g.layout_cache[i].used && g.layout_cache[i].plan.mask == mask)
            return g.layout_cache[i].plan;
    rsx_vertex_layout_plan plan;
    rsx_vertex_layout_plan_init(&plan, mask);
    if (g.layout_cache_count < LD_LAYOUT_CACHE)
        g.layout_cache[g.layout_cache_count++] = {1, plan};
    return plan;
}

uint32_t ld_fetch_vertices(ld_state& g, ld_draw_context& dc)
{
    // The program's own layout is looked up every draw, whatever the road: the
    // pipeline's input mask comes from it.
    const rsx_vertex_layout_plan own = ld_vertex_layout(g, ld_vertex_input_mask(g));
    if (g.vertex_features & 4)
        ld_fetch_batches_hoisted(g, dc, own, true);
    else if (g.vertex_features & 1)
        ld_fetch_batches_hoisted(g, dc, ld_vertex_layout(g, 0xFFFF), false);
    else
        ld_fetch_batches(g, dc);
    return dc.ok;
}

void ld_fetch_batches_hoisted(ld_state& g, ld_draw_context& dc, const rsx_vertex_layout_plan& plan, bool compact)
{
    if (!fetch_start(dc))
        return;
    build_fetch_list(g, dc);
    if (!dc.ok)
        return;
    dc.source_count = dc.fetch_count;
    if (compact && dc.fetch_count >= 2) {
        uint32_t unique = dc.fetch_count;
        if (rsx_vertex_remap_build(&dc.remap, dc.fetch_list, dc.fetch_count, &unique)) {
            dc.deduplicated = unique < dc.fetch_count ? 1 : 0;
            dc.fetch_count = unique;
        } else {
            dc.remap.count = 0;
        }
    }

    dc.layout = plan;
    rsx_vertex_fetch_plan_init(&dc.fetch_plan, &g.dispatch, &dc.layout, g.guest_read, g.guest_read_ctx);
    rsx_vertex_fetch_plan_set_inline(&dc.fetch_plan, &g.dispatch, dc.inline_data, dc.inline_bytes);
    rsx_vertex_fetch_plan_prepare(&dc.fetch_plan, dc.fetch_list, dc.fetch_count);
    for (uint32_t s = 0; s < plan.count; s++)
        if (dc.fetch_plan.attrs[plan.order[s]].frequency > 1)
            s_fetch.divider_fetches += dc.fetch_count;

    // The batch fetch gives exactly the one-vertex fetch's results, vertex by
    // vertex, and stops at the same first failure.
    if (compact) {
        const uint64_t bytes = uint64_t{dc.fetch_count} * plan.out_stride;
        if (!grow_packed(dc, bytes)) {
            dc.ok = 0;
            return;
        }
        if (!rsx_vertex_fetch_many(&dc.fetch_plan, dc.fetch_list, dc.fetch_count,
                                   plan.out_stride ? dc.packed : nullptr)) {
            dc.ok = 0;
            return;
        }
    } else {
        if (!grow(dc.vertices, dc.vertices_capacity, dc.fetch_count, k_first_items)) {
            dc.ok = 0;
            return;
        }
        const rsx_vertex_fetch_attr& a0 = dc.fetch_plan.attrs[0];
        if (a0.type == 0 || a0.size == 0 || plan.out_stride != sizeof(ld_vertex_record) ||
            !rsx_vertex_fetch_many(&dc.fetch_plan, dc.fetch_list, dc.fetch_count, dc.vertices)) {
            dc.ok = 0;
            return;
        }
    }
    dc.fetched_count = dc.fetch_count;
}

void ld_fetch_batches(ld_state& g, ld_draw_context& dc)
{
    if (!fetch_start(dc))
        return;
    const uint32_t base_offset = rsx_dsp_vertex_data_base_offset(&g.dispatch);
    for (uint32_t r = 0; r < dc.array_range_count && r < LD_DRAW_RANGES && dc.ok; r++) {
        const ld_draw_range range = dc.array_ranges[r];
        for (uint32_t k = 0; k < range.count && dc.ok; k++)
            ld_fetch_one(g, dc, base_offset, range.first + k, 0);
    }
    if (dc.ok && dc.index_range_count) {
        const index_reading ir = index_reading_of(g);
        for (uint32_t r = 0; r < dc.index_range_count && r < LD_DRAW_RANGES && dc.ok; r++) {
            const ld_draw_range range = dc.index_ranges[r];
            for (uint32_t k = 0; k < range.count && dc.ok; k++) {
                const uint8_t* p = index_element(g, ir, uint64_t{range.first} + k);
                if (!p) {
                    dc.ok = 0;
                    break;
                }
                const uint32_t value = index_value(ir, p);
                if (ir.restart && value == ir.restart_value)
                    add_cut(dc, dc.fetched_count);
                else
                    ld_fetch_one(g, dc, base_offset, value, ir.base_index);
            }
        }
    }
    dc.source_count = dc.fetched_count;
}

void ld_fetch_one(ld_state& g, ld_draw_context& dc, uint32_t base_offset, uint32_t index, int32_t base_index)
{
    ld_vertex_record v;
    if (!ld_fetch_attr(g, dc, 0, base_offset, index, base_index, v.attr[0])) {
        dc.ok = 0;
        return;
    }
    for (uint32_t a = 1; a < 16; a++)
        if (!ld_fetch_attr(g, dc, a, base_offset, index, base_index, v.attr[a]))
            rsx_vertex_fetch_default(&g.dispatch, a, v.attr[a]);
    if (!grow(dc.vertices, dc.vertices_capacity, uint64_t{dc.fetched_count} + 1, k_first_items)) {
        dc.ok = 0;
        return;
    }
    dc.vertices[dc.fetched_count++] = v;
}

int ld_fetch_attr(const ld_state& g, const ld_draw_context& dc, uint32_t attr, uint32_t base_offset, uint32_t index,
                  int32_t base_index, float out[4])
{
    rsx_dsp_vertex_attr at;
    rsx_dsp_get_vertex_attr(&g.dispatch, attr, &at);
    if (at.type == 0 || at.size == 0)
        return 0;
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    const uint32_t elem = element_bytes(at.type, at.size);
    const uint32_t stride = at.stride ? at.stride : elem;
    const uint32_t f = at.frequency;
    const bool modulo = (g.dispatch.regs[0x1FC0 / 4] >> attr) & 1;
    uint32_t e;
    if (f >= 1 && modulo)
        e = index % f;
    else if (f > 1)
        e = index / f;
    else
        e = (index + static_cast<uint32_t>(base_index)) & 0xFFFFF;
    if (f > 1)
        s_fetch.divider_fetches++;
    if (elem == 0)
        return 0;

    const uint8_t* src = nullptr;
    if (dc.inline_data) {
        const uint64_t at_byte = uint64_t{e} * dc.inline_stride + dc.inline_offsets[attr & 15];
        if (at_byte + elem > dc.inline_bytes)
            return 0;
        src = dc.inline_data + at_byte;
    } else {
        // A divided element index is not bounded to 20 bits: the sum is 64-bit
        // and an element past 4 GiB has no bytes.
        const uint64_t address = uint64_t{(base_offset + at.offset) & 0x0FFFFFFF} + uint64_t{e} * stride;
        if (!g.guest_read || address + elem > k_four_gib)
            return 0;
        src = g.guest_read(g.guest_read_ctx, at.location, static_cast<uint32_t>(address), elem);
    }
    return src ? rsx_vertex_decode_element(at.type, at.size, src, out) : 0;
}

uint64_t ld_divider_fetches()
{
    return s_fetch.divider_fetches;
}
