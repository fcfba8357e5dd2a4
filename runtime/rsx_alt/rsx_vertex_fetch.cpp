// The vertex fetch planner (rsx_vertex_fetch.h).
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include "runtime/gcm/rsx_vertex_scalar.h"
#include "runtime/host/host_state.h"

#include <bit>
#include <cstdlib>
#include <cstring>

HOST_STATE_NONE(rsx_vertex_fetch, "plans and remaps belong to their callers");

namespace {

inline uint32_t be32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline uint32_t elem_bytes_of(uint32_t type, uint32_t size)
{
    switch (type) {
    case 1:
    case 3:
    case 5:
        return 2 * size;
    case 2:
        return 4 * size;
    case 4:
    case 7:
        return size;
    case 6:
        return 4;
    default:
        return 0;
    }
}

// The four floats built in registers and stored once.
inline void store4(float* out, float x, float y, float z, float w)
{
    typedef float v4f __attribute__((vector_size(16)));
    const v4f v = {x, y, z, w};
    std::memcpy(out, &v, 16);
}

// An element of type T with N decoded components over (0, 0, 0, 1).
template <uint32_t T, uint32_t N>
inline void decode_typed(const uint8_t* src, float* out)
{
    store4(out, N > 0 ? rsx_vertex_component<T>(src, 0) : 0.0f, N > 1 ? rsx_vertex_component<T>(src, 1) : 0.0f,
           N > 2 ? rsx_vertex_component<T>(src, 2) : 0.0f, N > 3 ? rsx_vertex_component<T>(src, 3) : 1.0f);
}

template <uint32_t T>
inline void decode_typed(uint32_t n, const uint8_t* src, float* out)
{
    switch (n) {
    case 0:
        decode_typed<T, 0>(src, out);
        break;
    case 1:
        decode_typed<T, 1>(src, out);
        break;
    case 2:
        decode_typed<T, 2>(src, out);
        break;
    case 3:
        decode_typed<T, 3>(src, out);
        break;
    default:
        decode_typed<T, 4>(src, out);
        break;
    }
}

// The element index of attribute a for an item.
inline uint32_t element_index(const rsx_vertex_fetch_plan* plan, uint32_t a, const rsx_vertex_fetch_attr& at,
                              const rsx_vertex_item& item)
{
    const uint32_t f = at.frequency;
    const bool modulo = (plan->divider_ops >> a) & 1;
    if (f == 0 || (f == 1 && !modulo))
        return (item.index + static_cast<uint32_t>(item.base)) & 0xFFFFF;
    return modulo ? item.index % f : item.index / f;
}

inline bool per_vertex(const rsx_vertex_fetch_plan* plan, uint32_t a, const rsx_vertex_fetch_attr& at)
{
    return at.frequency == 0 || (at.frequency == 1 && !((plan->divider_ops >> a) & 1));
}

inline uint32_t array_base(const rsx_vertex_fetch_plan* plan, const rsx_vertex_fetch_attr& at)
{
    return (at.offset + plan->base_offset) & 0x0FFFFFFF;
}

// In-window elements of one attribute straight from its window; the others
// through the general fetch. False at the first failure.
template <uint32_t T, uint32_t N>
bool fetch_slot(const rsx_vertex_fetch_plan* plan, uint32_t a, const rsx_vertex_item* items, uint32_t count,
                uint8_t* out, uint32_t stride)
{
    const rsx_vertex_fetch_attr& at = plan->attrs[a];
    const uint8_t* const window = at.window;
    const uint32_t first = at.first, span = at.last - at.first, step = at.eff_stride;
    const bool vertex = per_vertex(plan, a, at);
    for (uint32_t i = 0; i < count; ++i) {
        float* dst = reinterpret_cast<float*>(out + uint64_t{i} * stride);
        const uint32_t e = vertex ? (items[i].index + static_cast<uint32_t>(items[i].base)) & 0xFFFFF
                                  : element_index(plan, a, at, items[i]);
        if (e - first <= span) {
            decode_typed<T, N>(window + uint64_t{e - first} * step, dst);
        } else if (!rsx_vertex_fetch_attr_value(plan, a, &items[i], dst)) {
            return false;
        }
    }
    return true;
}

template <uint32_t T>
bool fetch_slot(const rsx_vertex_fetch_plan* plan, uint32_t a, const rsx_vertex_item* items, uint32_t count,
                uint8_t* out, uint32_t stride)
{
    switch (plan->attrs[a].size < 4 ? plan->attrs[a].size : 4) {
    case 1:
        return fetch_slot<T, 1>(plan, a, items, count, out, stride);
    case 2:
        return fetch_slot<T, 2>(plan, a, items, count, out, stride);
    case 3:
        return fetch_slot<T, 3>(plan, a, items, count, out, stride);
    default:
        return fetch_slot<T, 4>(plan, a, items, count, out, stride);
    }
}

bool fetch_slot_general(const rsx_vertex_fetch_plan* plan, uint32_t a, const rsx_vertex_item* items,
                        uint32_t count, uint8_t* out, uint32_t stride)
{
    for (uint32_t i = 0; i < count; ++i)
        if (!rsx_vertex_fetch_attr_value(plan, a, &items[i], reinterpret_cast<float*>(out + uint64_t{i} * stride)))
            return false;
    return true;
}

inline uint64_t fmix64(uint64_t k)
{
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return k;
}

} // namespace

int rsx_vertex_decode_element(uint32_t type, uint32_t size, const uint8_t* src, float out[4])
{
    if (!src || type < 1 || type > 7)
        return 0;
    const uint32_t n = size < 4 ? size : 4;
    switch (type) {
    case 1:
        decode_typed<1>(n, src, out);
        break;
    case 2:
        decode_typed<2>(n, src, out);
        break;
    case 3:
        decode_typed<3>(n, src, out);
        break;
    case 4:
        decode_typed<4>(n, src, out);
        break;
    case 5:
        decode_typed<5>(n, src, out);
        break;
    case 6:
        if (size >= 1) {
            const uint32_t w = be32(src);
            out[0] = rsx_cmp_x(w);
            out[1] = rsx_cmp_y(w);
            out[2] = rsx_cmp_z(w);
        } else {
            out[0] = out[1] = out[2] = 0.0f;
        }
        out[3] = 1.0f;
        break;
    default:
        decode_typed<7>(n, src, out);
        break;
    }
    return 1;
}

void rsx_vertex_layout_plan_init(rsx_vertex_layout_plan* layout, uint32_t mask)
{
    if (!layout)
        return;
    *layout = {};
    layout->mask = mask & 0xFFFF;
    std::memset(layout->slot, 0xFF, sizeof layout->slot);
    for (uint32_t a = 0; a < 16; ++a) {
        if (layout->mask & (1u << a)) {
            layout->slot[a] = layout->count;
            layout->order[layout->count++] = static_cast<uint8_t>(a);
        }
    }
    layout->out_stride = 16u * layout->count;
}

void rsx_vertex_fetch_default(const rsx_dispatch_state* state, uint32_t attr, float out[4])
{
    rsx_dsp_vertex_default(state, attr, out);
    const bool plain = std::bit_cast<uint32_t>(out[0]) == 0 && std::bit_cast<uint32_t>(out[1]) == 0 &&
                       std::bit_cast<uint32_t>(out[2]) == 0 && std::bit_cast<uint32_t>(out[3]) == 0x3F800000u;
    if (attr == 3 && plain) {
        const uint32_t* w = &state->writes[0x1C30 / 4];
        if ((w[0] | w[1] | w[2] | w[3]) == 0)
            out[0] = out[1] = out[2] = out[3] = 1.0f;   // never given: opaque white
    }
}

void rsx_vertex_fetch_plan_init(rsx_vertex_fetch_plan* plan, const rsx_dispatch_state* state,
                                const rsx_vertex_layout_plan* layout, rsx_vertex_reader reader, void* reader_ctx)
{
    if (!plan || !state || !layout)
        return;
    std::memset(static_cast<void*>(plan), 0, sizeof *plan);
    plan->layout = *layout;
    plan->base_offset = rsx_dsp_vertex_data_base_offset(state);
    plan->divider_ops = state->regs[0x1FC0 / 4];
    plan->reader = reader;
    plan->reader_ctx = reader_ctx;
    for (uint32_t a = 0; a < 16; ++a) {
        rsx_dsp_vertex_attr r{};
        rsx_dsp_get_vertex_attr(state, a, &r);
        rsx_vertex_fetch_attr& at = plan->attrs[a];
        at.type = r.type;
        at.size = r.size;
        at.stride = r.stride;
        at.frequency = r.frequency;
        at.offset = r.offset;
        at.location = r.location;
        at.elem_bytes = elem_bytes_of(r.type, r.size);
        at.eff_stride = r.stride ? r.stride : at.elem_bytes;
        rsx_vertex_fetch_default(state, a, at.dflt);
    }
}

uint32_t rsx_vertex_inline_layout(const rsx_dispatch_state* state, uint32_t offsets[16])
{
    uint32_t sum = 0, widest = 0;
    for (uint32_t a = 0; a < 16; ++a) {
        rsx_dsp_vertex_attr r{};
        rsx_dsp_get_vertex_attr(state, a, &r);
        if (offsets)
            offsets[a] = sum;
        if (r.type == 0 || r.size == 0)
            continue;
        sum += elem_bytes_of(r.type, r.size);
        if (r.stride > widest)
            widest = r.stride;
    }
    return widest ? widest : sum;
}

void rsx_vertex_fetch_plan_set_inline(rsx_vertex_fetch_plan* plan, const rsx_dispatch_state* state,
                                      const uint8_t* data, uint32_t length)
{
    if (!plan)
        return;
    plan->inline_data = nullptr;
    plan->inline_len = 0;
    if (!state || !data || !length)
        return;
    plan->inline_stride = rsx_vertex_inline_layout(state, plan->inline_offsets);
    plan->inline_data = data;
    plan->inline_len = length;
}

void rsx_vertex_fetch_plan_prepare(rsx_vertex_fetch_plan* plan, const rsx_vertex_item* items, uint32_t count)
{
    if (!plan || plan->layout.count == 0)
        return;
    bool vertex_range = false;
    uint32_t vertex_lo = 0, vertex_hi = 0;
    for (uint32_t s = 0; s < plan->layout.count; ++s) {
        const uint32_t a = plan->layout.order[s];
        rsx_vertex_fetch_attr& at = plan->attrs[a];
        at.window = nullptr;
        at.first = at.last = 0;
        if (count == 0 || !items || at.type == 0 || at.size == 0 || at.elem_bytes == 0)
            continue;
        if (plan->inline_data) {
            const uint32_t stride = plan->inline_stride ? plan->inline_stride : at.eff_stride;
            if (stride == 0 || uint64_t{plan->inline_offsets[a]} + at.elem_bytes > stride || stride > plan->inline_len)
                continue;
            at.eff_stride = stride;
            at.window = plan->inline_data + plan->inline_offsets[a];
            at.first = 0;
            at.last = plan->inline_len / stride - 1;
            continue;
        }
        if (!plan->reader)
            continue;
        uint32_t lo, hi;
        if (per_vertex(plan, a, at) && vertex_range) {
            lo = vertex_lo;
            hi = vertex_hi;
        } else {
            lo = UINT32_MAX;
            hi = 0;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t e = element_index(plan, a, at, items[i]);
                lo = e < lo ? e : lo;
                hi = e > hi ? e : hi;
            }
            if (per_vertex(plan, a, at)) {
                vertex_range = true;
                vertex_lo = lo;
                vertex_hi = hi;
            }
        }
        const uint64_t base = array_base(plan, at);
        const uint64_t first = base + uint64_t{lo} * at.eff_stride;
        const uint64_t end = base + uint64_t{hi} * at.eff_stride + at.elem_bytes;
        if (first >= (uint64_t{1} << 32) || end > (uint64_t{1} << 32) || end <= first)
            continue;
        if (const uint8_t* w = plan->reader(plan->reader_ctx, at.location, static_cast<uint32_t>(first),
                                            static_cast<uint32_t>(end - first))) {
            at.window = w;
            at.first = lo;
            at.last = hi;
        }
    }
}

int rsx_vertex_fetch_attr_value(const rsx_vertex_fetch_plan* plan, uint32_t attr, const rsx_vertex_item* item,
                                float out[4])
{
    if (!plan || !item || !out || attr > 15)
        return 0;
    const rsx_vertex_fetch_attr& at = plan->attrs[attr];
    if (at.type == 0 || at.size == 0) {
        std::memcpy(out, at.dflt, sizeof at.dflt);
        return 1;
    }
    const uint32_t e = element_index(plan, attr, at, *item);
    const uint8_t* src = nullptr;
    if (at.window && e >= at.first && e <= at.last) {
        src = at.window + uint64_t{e - at.first} * at.eff_stride;
    } else if (!plan->inline_data && plan->reader) {
        // The element's address in 64 bits: one past 2^32 has no source,
        // rather than wrapping onto low memory.
        const uint64_t address = uint64_t{array_base(plan, at)} + uint64_t{e} * at.eff_stride;
        if (address + at.elem_bytes <= (uint64_t{1} << 32) && at.elem_bytes != 0)
            src = plan->reader(plan->reader_ctx, at.location, static_cast<uint32_t>(address), at.elem_bytes);
    }
    if (rsx_vertex_decode_element(at.type, at.size, src, out))
        return 1;
    if (attr == 0)
        return 0;
    std::memcpy(out, at.dflt, sizeof at.dflt);
    return 1;
}

int rsx_vertex_fetch_one(const rsx_vertex_fetch_plan* plan, const rsx_vertex_item* item, void* out)
{
    if (!plan || !item)
        return 0;
    if (plan->layout.count == 0)
        return 1;
    if (!out)
        return 0;
    float* dst = static_cast<float*>(out);
    for (uint32_t s = 0; s < plan->layout.count; ++s)
        if (!rsx_vertex_fetch_attr_value(plan, plan->layout.order[s], item, dst + 4 * s))
            return 0;
    return 1;
}

int rsx_vertex_fetch_many(const rsx_vertex_fetch_plan* plan, const rsx_vertex_item* items, uint32_t count,
                          void* out)
{
    if (!plan)
        return 0;
    if (plan->layout.count == 0)
        return 1;
    if (count > 0 && (!items || (!out && plan->layout.out_stride != 0)))
        return 0;
    const uint32_t stride = plan->layout.out_stride;
    for (uint32_t s = 0; s < plan->layout.count; ++s) {
        const uint32_t a = plan->layout.order[s];
        const rsx_vertex_fetch_attr& at = plan->attrs[a];
        uint8_t* base = static_cast<uint8_t*>(out) + 16 * s;
        bool ok;
        if (at.type == 0 || at.size == 0) {
            for (uint32_t i = 0; i < count; ++i)
                std::memcpy(base + uint64_t{i} * stride, at.dflt, sizeof at.dflt);
            ok = true;
        } else if (!at.window) {
            ok = fetch_slot_general(plan, a, items, count, base, stride);
        } else {
            switch (at.type) {
            case 1:
                ok = fetch_slot<1>(plan, a, items, count, base, stride);
                break;
            case 2:
                ok = fetch_slot<2>(plan, a, items, count, base, stride);
                break;
            case 3:
                ok = fetch_slot<3>(plan, a, items, count, base, stride);
                break;
            case 4:
                ok = fetch_slot<4>(plan, a, items, count, base, stride);
                break;
            case 5:
                ok = fetch_slot<5>(plan, a, items, count, base, stride);
                break;
            case 7:
                ok = fetch_slot<7>(plan, a, items, count, base, stride);
                break;
            default:   // the packed type and types outside 1..7
                ok = fetch_slot_general(plan, a, items, count, base, stride);
                break;
            }
        }
        if (!ok)
            return 0;
    }
    return 1;
}

int rsx_vertex_remap_build(rsx_vertex_remap* remap, rsx_vertex_item* items, uint32_t count, uint32_t* unique_out)
{
    if (!remap || !unique_out || (!items && count > 0))
        return 0;
    *unique_out = count;
    if (count == 0) {
        remap->count = 0;
        return 1;
    }
    if (count >= 0x80000000u)
        return 0;
    if (remap->map_cap < count) {
        auto* grown = static_cast<uint32_t*>(std::realloc(remap->map, sizeof(uint32_t) * count));
        if (!grown)
            return 0;
        remap->map = grown;
        remap->map_cap = count;
    }
    if (count > 0x40000000u)
        return 0;
    uint64_t size = 16;
    while (size < 2ull * count)
        size <<= 1;
    if (remap->table_cap < size) {
        auto* table = static_cast<rsx_vertex_remap_entry*>(std::calloc(size, sizeof(rsx_vertex_remap_entry)));
        if (!table)
            return 0;
        std::free(remap->table);
        remap->table = table;
        remap->table_cap = static_cast<uint32_t>(size);
        remap->generation = 1;
    } else if (remap->generation == UINT32_MAX) {
        std::memset(static_cast<void*>(remap->table), 0, sizeof(rsx_vertex_remap_entry) * remap->table_cap);
        remap->generation = 1;
    } else {
        ++remap->generation;
    }
    const uint32_t gen = remap->generation;
    const uint64_t mask = remap->table_cap - 1;
    uint32_t j = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t key = uint64_t{static_cast<uint32_t>(items[i].base)} << 32 | items[i].index;
        for (uint64_t at = fmix64(key) & mask;; at = (at + 1) & mask) {
            rsx_vertex_remap_entry& e = remap->table[at];
            if (e.generation != gen) {
                e = {key, j, gen};
                items[j] = items[i];
                remap->map[i] = j++;
                break;
            }
            if (e.key == key) {
                remap->map[i] = e.number;
                break;
            }
        }
    }
    remap->count = count;
    *unique_out = j;
    return 1;
}

uint32_t rsx_vertex_remap_index(const rsx_vertex_remap* remap, uint32_t i)
{
    // Entries past the last build's count belong to an earlier, larger draw.
    return remap && i < remap->map_cap && i < remap->count ? remap->map[i] : i;
}

void rsx_vertex_remap_destroy(rsx_vertex_remap* remap)
{
    if (!remap)
        return;
    std::free(remap->map);
    std::free(remap->table);
    *remap = {};
}

int rsx_vertex_topology_plan(uint32_t primitive, int remapped, int* expand_out)
{
    int expand = 0, list = 0;
    if (primitive >= 5 && primitive <= 8) {
        list = 1;
        expand = primitive == 5 ? (remapped != 0 ? 1 : 0) : 1;
    }
    if (expand_out)
        *expand_out = expand;
    return list;
}
