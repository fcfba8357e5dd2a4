// The vertex fetch planner (rsx_vertex_fetch.h).
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include "runtime/gcm/rsx_vertex_block.h"
#include "runtime/gcm/rsx_vertex_scalar.h"
#include "runtime/host/host_state.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// Converts big-endian guest vertex data to 32-bit floats and merges duplicate vertices. A plan is
// initialised from the dispatch state, may be pointed at inline data, and is then prepared against
// the item list, which gives each attribute a window: one readable stretch covering the elements
// used. rsx_vertex_fetch_many takes whole vertices through a row kernel when every slot allows it,
// else goes attribute by attribute; elements outside a window are read singly. An unreadable
// attribute 0 fails the fetch, others take their defaults. Plans hold pointers into guest or
// inline memory, which must stay readable while they are used.
HOST_STATE_NONE(rsx_vertex_fetch, "plans and remaps belong to their callers");

namespace {

// At the full stride of 256 bytes this is 16 vertices a block, at a stride of 48 it is 85.
constexpr uint32_t BLOCK_BYTES = 4096;   // output bytes a block of the attribute-by-attribute road writes

inline uint32_t be32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// A result of 0 marks an unlisted type: the prepare step gives it no window and the single fetch
// makes no read for it.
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

// An element of type T with N decoded components over (0, 0, 0, 1).
// The packed type is one whole word at any size of at least 1.
template <uint32_t T, uint32_t N>
inline void decode_typed(const uint8_t* src, float* out)
{
    // The word holds three components and w is fixed at 1. The N > 0 tests keep a size of 0 from
    // touching src.
    if constexpr (T == 6) {
        const uint32_t w = N > 0 ? be32(src) : 0;
        rsx_vertex_store4(out, N > 0 ? rsx_cmp_x(w) : 0.0f, N > 0 ? rsx_cmp_y(w) : 0.0f, N > 0 ? rsx_cmp_z(w) : 0.0f,
                          1.0f);
    } else {
        // Components the element lacks are filled in: two components give (x, y, 0, 1).
        rsx_vertex_store4(out, N > 0 ? rsx_vertex_component<T>(src, 0) : 0.0f,
                          N > 1 ? rsx_vertex_component<T>(src, 1) : 0.0f,
                          N > 2 ? rsx_vertex_component<T>(src, 2) : 0.0f,
                          N > 3 ? rsx_vertex_component<T>(src, 3) : 1.0f);
    }
}

template <uint32_t T>
inline void decode_typed(uint32_t n, const uint8_t* src, float* out)
{
    // Turns the run-time size into a template argument, so each decoder is compiled for a fixed
    // count. Anything above 3 decodes four components.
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
    // With frequency 4, index 9 reads element 1 under modulo and element 2 under division.
    // Frequency 1 with the modulo bit reads element 0 for every vertex. Frequency 0 returns early,
    // so the division below never sees it.
    const uint32_t f = at.frequency;
    const bool modulo = (plan->divider_ops >> a) & 1;
    if (f == 0 || (f == 1 && !modulo))
        return (item.index + static_cast<uint32_t>(item.base)) & 0xFFFFF;
    return modulo ? item.index % f : item.index / f;
}

// Must stay the same condition as the early return in element_index, because callers use
// vertex_element in its place when this holds.
inline bool per_vertex(const rsx_vertex_fetch_plan* plan, uint32_t a, const rsx_vertex_fetch_attr& at)
{
    return at.frequency == 0 || (at.frequency == 1 && !((plan->divider_ops >> a) & 1));
}

// The mask is applied after the sum, so a large offset plus base wraps within 28 bits.
inline uint32_t array_base(const rsx_vertex_fetch_plan* plan, const rsx_vertex_fetch_attr& at)
{
    return (at.offset + plan->base_offset) & 0x0FFFFFFF;
}

// The element of a per-vertex attribute for an item.
inline uint32_t vertex_element(const rsx_vertex_item& item)
{
    // The sum wraps within 20 bits: index 2 with base -3 gives 0xFFFFF.
    return (item.index + static_cast<uint32_t>(item.base)) & 0xFFFFF;
}

typedef uint32_t v4u __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

// The per-vertex elements of items[i .. i + 3], in vector registers.
inline v4i vertex_elements4(const rsx_vertex_item* items)
{
    static_assert(sizeof(rsx_vertex_item) == 8, "an item is its index and its bias");
    v4u a, b;
    std::memcpy(&a, items, 16);
    std::memcpy(&b, items + 2, 16);
    // Each load holds two items as index, bias, index, bias. The shuffles gather the four indices
    // and the four biases, and the lanes add modulo 2^32 just as the scalar form does.
    const v4u sum = __builtin_shufflevector(a, b, 0, 2, 4, 6) + __builtin_shufflevector(a, b, 1, 3, 5, 7);
    return reinterpret_cast<v4i>(sum & 0xFFFFF);
}

// Whether any lane is set.
inline bool any_lane(v4i x)
{
#if defined(__x86_64__)
    return _mm_movemask_epi8(reinterpret_cast<__m128i>(x)) != 0;
#else
    return (x[0] | x[1] | x[2] | x[3]) != 0;
#endif
}

// How many items from i on, at most `limit`, have per-vertex elements that
// follow each other: a run the block kernels convert at a fixed stride.
// Sixteen items are compared at a time, as a run is most often the whole draw.
inline uint32_t element_run(const rsx_vertex_item* items, uint32_t i, uint32_t limit)
{
    // Counts items[i] itself, so the answer is at least 1 and a caller's loop always advances;
    // limit must be at least 1.
    const uint32_t e0 = vertex_element(items[i]);
    uint32_t n = 1;
    const v4i step = {0, 1, 2, 3};
    for (; n + 16 <= limit; n += 16) {
        const v4i want = static_cast<int32_t>(e0 + n) + step;
        const rsx_vertex_item* p = items + i + n;
        const v4i differ = (vertex_elements4(p) != want) | (vertex_elements4(p + 4) != want + 4) |
                           (vertex_elements4(p + 8) != want + 8) | (vertex_elements4(p + 12) != want + 12);
        // A mismatch somewhere in the sixteen ends only the fast loop; the scalar loop below finds
        // the exact end. Elements 5, 6, 7, 9 give 3.
        if (any_lane(differ))
            break;
    }
    // The expected value is not masked, so a run ends where elements wrap: after 0xFFFFF the next
    // expected value is 0x100000, which no element can equal.
    while (n < limit && vertex_element(items[i + n]) == e0 + n)
        ++n;
    return n;
}

// The smallest and largest per-vertex element of the items (count > 0). The
// elements have 20 bits, so signed vector compares order them.
void vertex_element_range(const rsx_vertex_item* items, uint32_t count, uint32_t* lo_out, uint32_t* hi_out)
{
    uint32_t i = 0;
    // All lanes start from a real element, so with fewer than four items the fold below still sees
    // only values from the list.
    v4i lo = v4i{} + static_cast<int32_t>(vertex_element(items[0])), hi = lo;
    for (; i + 4 <= count; i += 4) {
        const v4i e = vertex_elements4(items + i);
        lo = e < lo ? e : lo;
        hi = e > hi ? e : hi;
    }
    uint32_t l = static_cast<uint32_t>(std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3])));
    uint32_t h = static_cast<uint32_t>(std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3])));
    for (; i < count; ++i) {
        const uint32_t e = vertex_element(items[i]);
        l = e < l ? e : l;
        h = e > h ? e : h;
    }
    *lo_out = l;
    *hi_out = h;
}

// Bytes the reader gave for a window: those of its elements first .. last.
inline uint64_t window_bytes(const rsx_vertex_fetch_attr& at)
{
    // The last element counts with its own bytes and not a full stride: ten elements of 12 bytes
    // at stride 16 take 9 * 16 + 12 = 156 bytes.
    return uint64_t{at.last - at.first} * at.eff_stride + at.elem_bytes;
}

// n consecutive elements of type T with N decoded components at src, src +
// step, ... into the slots at out, out + stride, ...; nothing is read at or
// past `end`.
template <uint32_t T, uint32_t N>
inline void decode_column(const uint8_t* src, uint32_t step, uint8_t* out, uint32_t stride, uint32_t n,
                          const uint8_t* end)
{
    // Float columns of two or more components have their own kernel, which is told where the
    // window ends; other types decode element by element.
    if constexpr (T == 2 && N >= 2) {
        rsx_vertex_column_float<N>(src, step, out, stride, n, end);
    } else {
        (void)end;
        for (uint32_t i = 0; i < n; ++i, src += step, out += stride)
            decode_typed<T, N>(src, reinterpret_cast<float*>(out));
    }
}

// One attribute of `count` items: in-window elements straight from its
// window (runs of consecutive ones as columns), the others through the
// general fetch. Answers the items done: count, or the first that failed.
template <uint32_t T, uint32_t N>
uint32_t fetch_slot(const rsx_vertex_fetch_plan* plan, uint32_t a, const rsx_vertex_item* items, uint32_t count,
                    uint8_t* out, uint32_t stride)
{
    const rsx_vertex_fetch_attr& at = plan->attrs[a];
    const uint8_t* const window = at.window;
    const uint32_t first = at.first, last = at.last, step = at.eff_stride;
    // Divided and modulo elements need not advance by one per item, so they are looked up singly
    // and not as runs.
    if (!per_vertex(plan, a, at)) {
        for (uint32_t i = 0; i < count; ++i) {
            float* dst = reinterpret_cast<float*>(out + uint64_t{i} * stride);
            const uint32_t e = element_index(plan, a, at, items[i]);
            // One unsigned comparison tests both ends: an element below first wraps to a huge
            // number. With a window of 10..20, element 5 gives 0xFFFFFFFB, which is greater than
            // 10.
            if (e - first <= last - first)
                decode_typed<T, N>(window + uint64_t{e - first} * step, dst);
            else if (!rsx_vertex_fetch_attr_value(plan, a, &items[i], dst))
                return i;
        }
        return count;
    }
    const uint8_t* const end = window + window_bytes(at);
    for (uint32_t i = 0; i < count;) {
        uint8_t* dst = out + uint64_t{i} * stride;
        const uint32_t e = vertex_element(items[i]);
        if (e - first > last - first) {
            // Outside the window the single fetch may still read the element or supply the
            // default; it answers 0 only for attribute 0.
            if (!rsx_vertex_fetch_attr_value(plan, a, &items[i], reinterpret_cast<float*>(dst)))
                return i;
            ++i;
            continue;
        }
        // The run is capped by the items left and by the elements left in the window, so the
        // column never reads beyond last.
        const uint32_t n = element_run(items, i, std::min(count - i, last - e + 1));
        decode_column<T, N>(window + uint64_t{e - first} * step, step, dst, stride, n, end);
        i += n;
    }
    return count;
}

template <uint32_t T>
uint32_t fetch_slot(const rsx_vertex_fetch_plan* plan, uint32_t a, const rsx_vertex_item* items, uint32_t count,
                    uint8_t* out, uint32_t stride)
{
    // Sizes above 4 decode their first four components. Size 0 does not get here, as
    // fetch_slot_any has already written the default for it.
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

uint32_t fetch_slot_general(const rsx_vertex_fetch_plan* plan, uint32_t a, const rsx_vertex_item* items,
                            uint32_t count, uint8_t* out, uint32_t stride)
{
    for (uint32_t i = 0; i < count; ++i)
        if (!rsx_vertex_fetch_attr_value(plan, a, &items[i], reinterpret_cast<float*>(out + uint64_t{i} * stride)))
            return i;
    return count;
}

// Slot s of `count` items at out (the slot's bytes of the first item's
// vertex); answers the items done.
uint32_t fetch_slot_any(const rsx_vertex_fetch_plan* plan, uint32_t s, const rsx_vertex_item* items, uint32_t count,
                        uint8_t* out)
{
    const uint32_t a = plan->layout.order[s];
    const rsx_vertex_fetch_attr& at = plan->attrs[a];
    const uint32_t stride = plan->layout.out_stride;
    // A disabled attribute cannot fail, so its default goes to every item and the full count is
    // answered.
    if (at.type == 0 || at.size == 0) {
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(out + uint64_t{i} * stride, at.dflt, sizeof at.dflt);
        return count;
    }
    // No window means that the stretch could not be read as a whole; single elements of it may
    // still be readable.
    if (!at.window)
        return fetch_slot_general(plan, a, items, count, out, stride);
    switch (at.type) {
    case 1:
        return fetch_slot<1>(plan, a, items, count, out, stride);
    case 2:
        return fetch_slot<2>(plan, a, items, count, out, stride);
    case 3:
        return fetch_slot<3>(plan, a, items, count, out, stride);
    case 4:
        return fetch_slot<4>(plan, a, items, count, out, stride);
    case 5:
        return fetch_slot<5>(plan, a, items, count, out, stride);
    case 6:
        return fetch_slot<6>(plan, a, items, count, out, stride);
    case 7:
        return fetch_slot<7>(plan, a, items, count, out, stride);
    default:
        return fetch_slot_general(plan, a, items, count, out, stride);
    }
}

// Whole vertices through a row kernel: every slot a default or a per-vertex
// attribute of a type with a shuffle form read from its window. The elements
// lo .. hi lie in every window with 16 readable bytes from each element on,
// as the kernel's loads need.
struct row_road {
    rsx_vertex_row_slot slots[RSX_VERTEX_ROW_SLOTS];
    const uint8_t* base[RSX_VERTEX_ROW_SLOTS];   // the slot's element `first`, or its default
    uint32_t first[RSX_VERTEX_ROW_SLOTS];
    uint32_t lo, hi;
    rsx_vertex_rows_fn rows;
};

// Fills the road and answers whether it may be used. One slot that does not qualify rejects it for
// all, since the kernel writes whole vertices.
bool row_road_of(const rsx_vertex_fetch_plan* plan, row_road* road)
{
    const uint32_t n = plan->layout.count;
    if (n > RSX_VERTEX_ROW_SLOTS || !rsx_vertex_rows_supported())
        return false;
    // Starts from the full 20-bit element range, which each slot below narrows to what its window
    // can serve.
    uint32_t lo = 0, hi = 0xFFFFF, convert = 0;
    for (uint32_t s = 0; s < n; ++s) {
        const uint32_t a = plan->layout.order[s];
        const rsx_vertex_fetch_attr& at = plan->attrs[a];
        rsx_vertex_row_slot& r = road->slots[s];
        // Cleared first because a default slot is given no stride below: with stride 0 its source
        // stays on the default whatever the element.
        r = rsx_vertex_row_slot{};
        if (at.type == 0 || at.size == 0) {
            rsx_vertex_row_terms(0, 4, &r);
            road->base[s] = reinterpret_cast<const uint8_t*>(at.dflt);
            road->first[s] = 0;
            continue;
        }
        if (!at.window || !per_vertex(plan, a, at) || !rsx_vertex_row_type(at.type))
            return false;
        const uint64_t bytes = window_bytes(at);
        // A window under 16 bytes cannot take even one full load.
        if (bytes < 16)
            return false;
        // Finds the last element with 16 readable bytes after its start. Ten 12-byte elements at
        // stride 12 make 120 bytes, and (120 - 16) / 12 = 8, so element 9 is left to the single
        // fetch. The stride is not 0 here, since a window is only set when the element has bytes.
        const uint64_t wide = (bytes - 16) / at.eff_stride;
        const uint32_t last = wide < at.last - at.first ? at.first + static_cast<uint32_t>(wide) : at.last;
        lo = std::max(lo, at.first);
        hi = std::min(hi, last);
        rsx_vertex_row_terms(at.type, at.size < 4 ? at.size : 4, &r);
        r.stride = at.eff_stride;
        road->base[s] = at.window;
        road->first[s] = at.first;
        convert |= r.convert ? 1u << s : 0u;
    }
    // Windows that share no element leave nothing for the kernel to do.
    if (lo > hi)
        return false;
    road->lo = lo;
    road->hi = hi;
    road->rows = rsx_vertex_rows_kernel(n, convert);
    return road->rows != nullptr;
}

// The items through the row road, vertex by vertex: runs of consecutive
// elements inside lo .. hi through the kernel, the others through the
// one-vertex fetch. 0 at the first vertex whose attribute 0 fails.
int fetch_rows(const rsx_vertex_fetch_plan* plan, row_road* road, const rsx_vertex_item* items, uint32_t count,
               uint8_t* out)
{
    const uint32_t stride = plan->layout.out_stride, slots = plan->layout.count;
    for (uint32_t i = 0; i < count;) {
        uint8_t* dst = out + uint64_t{i} * stride;
        const uint32_t e = vertex_element(items[i]);
        // lo and hi are the overlap of all windows, so one attribute at the edge of its window
        // sends the whole vertex through the single fetch.
        if (e < road->lo || e > road->hi) {
            if (!rsx_vertex_fetch_one(plan, &items[i], dst))
                return 0;
            ++i;
            continue;
        }
        const uint32_t n = element_run(items, i, std::min(count - i, road->hi - e + 1));
        // The sources are set anew for each run, which is why the road is not const. The element
        // is at least lo, and lo is at least each slot's first, so the subtraction cannot wrap.
        for (uint32_t s = 0; s < slots; ++s)
            road->slots[s].src = road->base[s] + uint64_t{e - road->first[s]} * road->slots[s].stride;
        road->rows(road->slots, n, dst);
        i += n;
    }
    return 1;
}

// Spreads the whole key over the low bits. The table position comes from the low bits alone, while
// the base sits in the upper half of the key.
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
    // Returns before writing anything, so callers may pass a null source for an element they could
    // not read and take the 0 as the answer.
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
        // The word is read only when size is at least 1; size 0 yields (0, 0, 0, 1).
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
    // Marks attributes outside the mask; those in it get their slot number below.
    std::memset(layout->slot, 0xFF, sizeof layout->slot);
    // Goes upwards, so attribute 0, when used, is always slot 0, which rsx_vertex_fetch_many
    // relies on. Mask 0x9 gives the order 0, 3, with slot[3] = 1 and a stride of 32.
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
    // Compares bit patterns, so -0.0 does not count as zero. 0x3F800000 is 1.0f.
    const bool plain = std::bit_cast<uint32_t>(out[0]) == 0 && std::bit_cast<uint32_t>(out[1]) == 0 &&
                       std::bit_cast<uint32_t>(out[2]) == 0 && std::bit_cast<uint32_t>(out[3]) == 0x3F800000u;
    if (attr == 3 && plain) {
        // The value alone cannot tell an untouched attribute from one set to (0, 0, 0, 1), so the
        // write marks decide; a value that was really written is kept.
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
    // Clears the windows and inline fields too, so this must run before set_inline and prepare.
    std::memset(static_cast<void*>(plan), 0, sizeof *plan);
    plan->layout = *layout;
    plan->base_offset = rsx_dsp_vertex_data_base_offset(state);
    plan->divider_ops = state->regs[0x1FC0 / 4];
    plan->reader = reader;
    plan->reader_ctx = reader_ctx;
    // Copies all 16 attributes, whatever the layout uses, because ld_fetch_batches_hoisted looks
    // at attrs[0] directly. Later changes to the dispatch state do not reach the plan.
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

// Packs the enabled attributes in ascending order. A 12-byte attribute 0 and a 4-byte attribute 3
// lie at offsets 0 and 12, with a sum of 16. The largest stride given by an enabled attribute
// overrides that sum.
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
    // Cleared before the argument check, so a call without data switches the plan back to guest
    // memory.
    plan->inline_data = nullptr;
    plan->inline_len = 0;
    if (!state || !data || !length)
        return;
    plan->inline_stride = rsx_vertex_inline_layout(state, plan->inline_offsets);
    plan->inline_data = data;
    plan->inline_len = length;
}

// Sets each used attribute's window to cover the elements of these items. It may leave a window
// null without failing: the fetch then reads element by element.
void rsx_vertex_fetch_plan_prepare(rsx_vertex_fetch_plan* plan, const rsx_vertex_item* items, uint32_t count)
{
    if (!plan || plan->layout.count == 0)
        return;
    // Per-vertex attributes all use the same elements, so the list is scanned for their range once
    // and the result is reused.
    bool vertex_range = false;
    uint32_t vertex_lo = 0, vertex_hi = 0;
    for (uint32_t s = 0; s < plan->layout.count; ++s) {
        const uint32_t a = plan->layout.order[s];
        rsx_vertex_fetch_attr& at = plan->attrs[a];
        // Reset before the checks, so an attribute skipped below cannot keep a window from an
        // earlier prepare.
        at.window = nullptr;
        at.first = at.last = 0;
        if (count == 0 || !items || at.type == 0 || at.size == 0 || at.elem_bytes == 0)
            continue;
        if (plan->inline_data) {
            const uint32_t stride = plan->inline_stride ? plan->inline_stride : at.eff_stride;
            // The attribute must fit inside one inline vertex and the data must hold at least one
            // vertex. Otherwise it has no source, since inline draws never go to the reader.
            if (stride == 0 || uint64_t{plan->inline_offsets[a]} + at.elem_bytes > stride || stride > plan->inline_len)
                continue;
            // Inline vertices are interleaved, so every attribute steps by the whole vertex and
            // its own stride no longer applies.
            at.eff_stride = stride;
            at.window = plan->inline_data + plan->inline_offsets[a];
            at.first = 0;
            // Counts whole vertices only: 100 bytes at stride 24 give 4 vertices, so last is 3 and
            // the 4 bytes left over are never read.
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
            if (per_vertex(plan, a, at)) {
                vertex_element_range(items, count, &lo, &hi);
            } else {
                // Divided elements depend on this attribute's own frequency, so their range is
                // found separately and not shared.
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t e = element_index(plan, a, at, items[i]);
                    lo = e < lo ? e : lo;
                    hi = e > hi ? e : hi;
                }
            }
            if (per_vertex(plan, a, at)) {
                vertex_range = true;
                vertex_lo = lo;
                vertex_hi = hi;
            }
        }
        const uint64_t base = array_base(plan, at);
        // The stretch runs from the first byte of element lo to the last byte of element hi. Base
        // 0x1000, stride 16, 12-byte elements and a range of 2..5 give 0x1020 up to 0x105C.
        const uint64_t first = base + uint64_t{lo} * at.eff_stride;
        const uint64_t end = base + uint64_t{hi} * at.eff_stride + at.elem_bytes;
        // One far element can push the end past 4 GiB. The window is then given up, while the
        // nearer elements stay readable one at a time.
        if (first >= (uint64_t{1} << 32) || end > (uint64_t{1} << 32) || end <= first)
            continue;
        if (const uint8_t* w = plan->reader(plan->reader_ctx, at.location, static_cast<uint32_t>(first),
                                            static_cast<uint32_t>(end - first))) {
            // The three fields are set together and only on success, because the fetch takes a
            // non-null window as proof that first and last are valid.
            at.window = w;
            at.first = lo;
            at.last = hi;
        }
    }
}

// The fallback for all faster roads, so it must give the same result for an element as they do:
// window first, then the reader, then the default.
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
        // An element size of 0 means an unlisted type and is never passed to the reader; src stays
        // null and the decode answers 0.
        if (address + at.elem_bytes <= (uint64_t{1} << 32) && at.elem_bytes != 0)
            src = plan->reader(plan->reader_ctx, at.location, static_cast<uint32_t>(address), at.elem_bytes);
    }
    if (rsx_vertex_decode_element(at.type, at.size, src, out))
        return 1;
    // A vertex without attribute 0 is reported as failed instead of being given a default.
    if (attr == 0)
        return 0;
    std::memcpy(out, at.dflt, sizeof at.dflt);
    return 1;
}

int rsx_vertex_fetch_one(const rsx_vertex_fetch_plan* plan, const rsx_vertex_item* item, void* out)
{
    if (!plan || !item)
        return 0;
    // A layout without slots writes nothing, so success is answered before out is looked at and a
    // null out is accepted.
    if (plan->layout.count == 0)
        return 1;
    if (!out)
        return 0;
    float* dst = static_cast<float*>(out);
    // Attribute 0 comes first when it is in the layout, so a vertex that fails has had none of its
    // slots written.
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
    // With at least one slot the stride is not 0, so a null output is refused whenever there are
    // items to write.
    if (count > 0 && (!items || (!out && plan->layout.out_stride != 0)))
        return 0;
    if (count == 0)
        return 1;
    uint8_t* const dst = static_cast<uint8_t*>(out);
    if (row_road road; row_road_of(plan, &road))
        return fetch_rows(plan, &road, items, count, dst);
    // Attribute by attribute over blocks whose vertices stay in the
    // first-level cache until their last slot is written. Only attribute 0
    // (slot 0) fails: the block's other slots are then written up to the
    // failing vertex, so that every vertex before it is whole.
    const uint32_t stride = plan->layout.out_stride;
    // The stride cannot be 0 here, as a layout without slots has returned above.
    const uint32_t block = std::max<uint32_t>(1, BLOCK_BYTES / stride);
    for (uint32_t b = 0; b < count; b += block) {
        const uint32_t n = std::min(block, count - b);
        uint8_t* base = dst + uint64_t{b} * stride;
        // When slot 0 stops early, done also limits the remaining slots, so nothing past the
        // failing vertex is read for them.
        const uint32_t done = fetch_slot_any(plan, 0, items + b, n, base);
        for (uint32_t s = 1; s < plan->layout.count; ++s)
            fetch_slot_any(plan, s, items + b, done, base + 16 * s);
        if (done < n)
            return 0;
    }
    return 1;
}

// Keeps the first of each equal item, in order, and closes the gaps in place. Items A, B, A, C
// become A, B, C, with the map 0, 1, 0, 2 and a unique count of 3. Every failure returns before
// the list is changed.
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
    // Keeps the table size at or below 2^31, so it fits the 32-bit table_cap.
    if (count > 0x40000000u)
        return 0;
    // A power of two at least twice the count, so the table is at most half full and every probe
    // reaches a free entry. A count of 100 gives 256.
    uint64_t size = 16;
    while (size < 2ull * count)
        size <<= 1;
    // The old table is freed only after the new one exists, so a failed allocation leaves the
    // remap usable. Its entries need no copying, as they belong to earlier builds.
    if (remap->table_cap < size) {
        auto* table = static_cast<rsx_vertex_remap_entry*>(std::calloc(size, sizeof(rsx_vertex_remap_entry)));
        if (!table)
            return 0;
        std::free(remap->table);
        remap->table = table;
        remap->table_cap = static_cast<uint32_t>(size);
        // calloc leaves every entry at generation 0, so counting from 1 makes the new table read
        // as empty.
        remap->generation = 1;
    } else if (remap->generation == UINT32_MAX) {
        // Generations are about to run out. Without this clearing, old entries would match again
        // once the counter came round.
        std::memset(static_cast<void*>(remap->table), 0, sizeof(rsx_vertex_remap_entry) * remap->table_cap);
        remap->generation = 1;
    } else {
        // A new generation empties the table without touching its memory, as entries with an older
        // number count as free.
        ++remap->generation;
    }
    const uint32_t gen = remap->generation;
    // Spans the whole table, which may be larger than this draw needs. The capacity is a power of
    // two, so masking is the same as taking the remainder.
    const uint64_t mask = remap->table_cap - 1;
    uint32_t j = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t key = uint64_t{static_cast<uint32_t>(items[i].base)} << 32 | items[i].index;
        // Linear probing: steps on from the hashed place, wrapping at the end, until it meets the
        // key or a free entry.
        for (uint64_t at = fmix64(key) & mask;; at = (at + 1) & mask) {
            rsx_vertex_remap_entry& e = remap->table[at];
            if (e.generation != gen) {
                e = {key, j, gen};
                // j never exceeds i, so this overwrites only items that have already been read.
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

// Without a valid mapping it answers the position itself, which is right for a list that was never
// merged.
uint32_t rsx_vertex_remap_index(const rsx_vertex_remap* remap, uint32_t i)
{
    // Entries past the last build's count belong to an earlier, larger draw.
    return remap && i < remap->map_cap && i < remap->count ? remap->map[i] : i;
}

// Leaves the struct zeroed, so it can be destroyed again or built anew.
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
    // Primitives 5 to 8 answer 1. Of these, 6 to 8 always ask for expansion and 5 only when the
    // vertices were remapped; all other values answer 0 for both.
    if (primitive >= 5 && primitive <= 8) {
        list = 1;
        expand = primitive == 5 ? (remapped != 0 ? 1 : 0) : 1;
    }
    if (expand_out)
        *expand_out = expand;
    return list;
}
