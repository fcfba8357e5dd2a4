// The live-draw renderer's vertex fetch (rsx_ld_vertex_fetch.h).
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/rsx_shaders/rsx_vp_translate.h"

#include <cstdlib>
#include <emmintrin.h>
#include <cstring>

namespace {

// Turns the array and index ranges collected for one draw into CPU-side vertices.
// ld_fetch_vertices picks a road from the vertex features: two roads build a fetch list and run it
// through a prepared plan, the third reads vertex by vertex. They share the draw context in
// s_fetch, whose ok flag carries every failure: once it is 0 the steps stop and fetch_start
// refuses to begin. ld_draw_context_begin must therefore come before each draw's ranges are added,
// as it sets ok to 1. The buffers stay from draw to draw until fetch_reset frees them.
struct fetch_switches {
    host_switch no_restart{"RSX_NO_RESTART", host_switch_kind::flag, host_floor::renderer, "off",
                           "set at all: the live-draw renderer's vertex fetch ignores primitive restart"};
};
HOST_SWITCHES(fetch_switches) s_sw;

struct fetch_unit {
    ld_draw_context dc;
    // Runs on across draws; fetch_reset is what zeroes it.
    uint64_t divider_fetches;
    int32_t restart_allowed;   // -1 until RSX_NO_RESTART is read
    uint64_t* seen;            // one bit per index of a draw's span, for the duplicate test
    uint32_t seen_words;
};
fetch_unit s_fetch{{}, 0, -1, nullptr, 0};

// The frees must come before the memset, which wipes the pointers they need.
void fetch_reset()
{
    ld_draw_context& dc = s_fetch.dc;
    std::free(dc.vertices);
    std::free(dc.fetch_list);
    std::free(dc.packed);
    std::free(dc.cuts);
    rsx_vertex_remap_destroy(&dc.remap);
    // This also zeroes the capacities, so the next grow starts from its first size again, and sets
    // ok to 0, so a fetch without a new ld_draw_context_begin does nothing.
    std::memset(static_cast<void*>(&dc), 0, sizeof dc);
    s_fetch.divider_fetches = 0;
    s_fetch.restart_allowed = -1;
    std::free(s_fetch.seen);
    s_fetch.seen = nullptr;
    s_fetch.seen_words = 0;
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
    // A need of 0 returns here even while the array is still null, so an empty fetch allocates
    // nothing.
    if (need <= capacity)
        return true;
    uint64_t c = capacity ? capacity : first;
    // With first = 4096 and need = 5000 this stops at 8192. The 64-bit counter cannot wrap, since
    // the capacity is below 2^32 and the callers' needs are below 2^33.
    while (c < need)
        c *= 2;
    if (c > UINT32_MAX)
        return false;
    // The result goes to p first: when realloc fails the old block is still owned by data, and
    // overwriting the pointer would leak it.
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
        // The capacity here is a 64-bit byte count, so the test comes before the doubling: 2^63
        // doubled would wrap to 0 and the loop would never end.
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

// A position is the number of vertices put out so far, so a cut at 3 lies between the third and
// the fourth vertex. Two restart values in a row record the same position twice.
bool add_cut(ld_draw_context& dc, uint32_t position)
{
    if (!grow(dc.cuts, dc.cut_capacity, uint64_t{dc.cut_count} + 1, k_first_cuts)) {
        // The failure must reach ok as well as the return value, because ld_fetch_batches ignores
        // the return value and stops on ok.
        dc.ok = 0;
        return false;
    }
    dc.cuts[dc.cut_count++] = position;
    return true;
}

bool restart_allowed()
{
    // The switch is read on the first use and then kept, so a change to it takes effect only after
    // fetch_reset has put back -1.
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

// Gathers the index state once per fetch, so that all ranges of a draw are read with the same
// width, restart value and base.
index_reading index_reading_of(const ld_state& g)
{
    index_reading r{};
    rsx_dsp_get_index_array(&g.dispatch, &r.array);
    r.shift = r.array.is32 ? 2 : 1;
    r.restart = restart_allowed() && rsx_dsp_restart_index_enabled(&g.dispatch, r.array.is32) ? 1 : 0;
    r.restart_value = rsx_dsp_restart_index(&g.dispatch);
    // Kept signed, but added modulo 2^32 later on, so a negative base moves indices down.
    r.base_index = static_cast<int32_t>(rsx_dsp_vertex_data_base_index(&g.dispatch));
    return r;
}

// The bytes of the index at draw position `position`, read by itself; null
// when it cannot be read. The address is summed in 64 bits: an index past
// 4 GiB has no bytes rather than wrapping onto low memory.
const uint8_t* index_element(const ld_state& g, const index_reading& r, uint64_t position)
{
    // Position 5 of 16-bit indices at offset 0x100 gives 0x10A; with 32-bit indices it gives
    // 0x114.
    const uint64_t address = (position << r.shift) + r.array.offset;
    const uint32_t size = 1u << r.shift;
    // An index whose last byte is at 0xFFFFFFFF still passes, as its end equals the limit exactly.
    if (!g.guest_read || address + size > k_four_gib)
        return nullptr;
    return g.guest_read(g.guest_read_ctx, r.array.location, static_cast<uint32_t>(address), size);
}

// Indices are big-endian in guest memory: the bytes 01 02 give 0x0102, which is 258.
uint32_t index_value(const index_reading& r, const uint8_t* p)
{
    if (r.shift == 2)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[0]) << 8 | p[1];
}

// Clears what a fetch fills; false when the draw already failed.
bool fetch_start(ld_draw_context& dc)
{
    // The counts are cleared before ok is tested, so a draw that has already failed shows no
    // vertices left over from the one before.
    dc.fetched_count = 0;
    dc.fetch_count = 0;
    dc.source_count = 0;
    dc.deduplicated = 0;
    dc.cut_count = 0;
    // No merging until a build says otherwise: positions map to themselves.
    dc.remap.count = 0;
    return dc.ok != 0;
}

// Copies through memcpy because the guest bytes may have any alignment. T has to be 4 or 2 bytes
// wide, since every size other than 4 takes the 16-bit swap.
template <class T>
T load_be(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (sizeof(T) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap16(v);
}

// Whether the keys (base << 32 | index) of the fetch list rise strictly, kept
// while the list is built: such a list has no duplicate to merge.
struct list_order {
    // Starts true, so an empty list counts as rising.
    bool rising = true;
    bool any = false;
    uint64_t last = 0;

    // Adds a stretch of the list by its end keys and whether it rises inside. The first key must
    // exceed the last one seen: stretches 0..3 and 3..5 clear rising because 3 repeats. Once
    // cleared it stays cleared.
    void run(uint64_t first_key, uint64_t last_key, bool rising_within)
    {
        rising = rising && rising_within && (!any || first_key > last);
        any = true;
        last = last_key;
    }
};

// This is the same key rsx_vertex_remap_build merges on. Items (index 5, base 0) and (index 4,
// base 1) name the same element but have different keys, so they are not duplicates.
uint64_t key_of(int32_t base, uint32_t index)
{
    return uint64_t{static_cast<uint32_t>(base)} << 32 | index;
}

// 16-bit indices without restart, eight at a time: byte-swapped, widened and
// paired with the base; answers whether they rise strictly.
bool append_u16(rsx_vertex_item* out, const uint8_t* block, uint32_t count, int32_t base)
{
    const __m128i zero = _mm_setzero_si128();
    // SSE2 compares 16-bit lanes as signed only. Flipping the top bit maps 0..0xFFFF onto the
    // signed range in the same order, so 0x8000 still counts as larger than 0x7FFF.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i b = _mm_set1_epi32(base);
    __m128i rising = _mm_set1_epi16(-1);
    // The lane before the first compares as smaller than anything.
    __m128i carry = _mm_setzero_si128();
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 2 * k));
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        // Each lane of before holds the index one position earlier; lane 0 takes the last index of
        // the previous block from carry.
        const __m128i before = _mm_or_si128(_mm_slli_si128(x, 2), carry);
        __m128i gt = _mm_cmpgt_epi16(_mm_xor_si128(x, bias), _mm_xor_si128(before, bias));
        // The very first index has no predecessor. Without forcing its lane true, a list starting
        // at index 0 would test 0 > 0 and count as not rising.
        if (k == 0)
            gt = _mm_or_si128(gt, _mm_cvtsi32_si128(0xFFFF));
        rising = _mm_and_si128(rising, gt);
        // Moves lane 7 down to lane 0, where the next block needs it.
        carry = _mm_srli_si128(x, 14);
        const __m128i lo = _mm_unpacklo_epi16(x, zero), hi = _mm_unpackhi_epi16(x, zero);
        __m128i* o = reinterpret_cast<__m128i*>(out + k);
        // Interleaving index and base lanes yields items in memory order, two per store, so eight
        // indices fill four stores. This needs an item to be 8 bytes with the index first.
        _mm_storeu_si128(o + 0, _mm_unpacklo_epi32(lo, b));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(lo, b));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(hi, b));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(hi, b));
    }
    // All 16 mask bits set means that every lane of every block rose. When count is below 8 no
    // block ran and the initial all-ones value passes.
    bool up = _mm_movemask_epi8(rising) == 0xFFFF;
    // The scalar tail goes on from the last index the blocks wrote, so the comparison has no gap
    // between the two loops.
    uint32_t prev = k ? out[k - 1].index : 0;
    for (; k < count; k++) {
        const uint32_t v = load_be<uint16_t>(block + 2 * k);
        up = up && (k == 0 || v > prev);
        prev = v;
        out[k] = {v, base};
    }
    return up;
}

// `count` indices of a block read onto the fetch list (room for all of them is
// made), restart values as cuts.
template <class T>
void append_typed(ld_draw_context& dc, const index_reading& ir, const uint8_t* block, uint32_t count,
                  list_order& order)
{
    // Valid for the whole call, because the caller has grown the list before and add_cut
    // reallocates the cuts, not the list.
    rsx_vertex_item* out = dc.fetch_list + dc.fetch_count;
    const int32_t base = ir.base_index;
    if (!ir.restart) {
        bool up;
        if constexpr (sizeof(T) == 2) {
            up = append_u16(out, block, count, base);
        } else {
            up = true;
            for (uint32_t k = 0; k < count; k++) {
                out[k] = {load_be<T>(block + sizeof(T) * k), base};
                up = up && (k == 0 || out[k].index > out[k - 1].index);
            }
        }
        // Reads the first and last items, so count must be at least 1; build_fetch_list skips
        // empty ranges.
        order.run(key_of(base, out[0].index), key_of(base, out[count - 1].index), up);
        dc.fetch_count += count;
        return;
    }
    const uint32_t restart = ir.restart_value;
    uint32_t n = 0;
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t v = load_be<T>(block + sizeof(T) * k);
        // The restart value is compared with the raw index, before any base is added.
        if (v == restart) {
            // The pending vertices are counted before the cut is taken, so the cut lands after
            // them. Indices 4, 5, restart, 6 give the list 4, 5, 6 and one cut at 2.
            dc.fetch_count += n;
            out += n;
            n = 0;
            if (!add_cut(dc, dc.fetch_count))
                return;
        } else {
            order.run(key_of(base, v), key_of(base, v), true);
            out[n++] = {v, base};
        }
    }
    dc.fetch_count += n;
}

// The draw's vertices in draw order onto the fetch list, with the restart cuts;
// answers whether their keys rise strictly.
bool build_fetch_list(const ld_state& g, ld_draw_context& dc)
{
    list_order order;
    for (uint32_t r = 0; r < dc.array_range_count && r < LD_DRAW_RANGES; r++) {
        const ld_draw_range range = dc.array_ranges[r];
        if (range.count == 0)
            continue;
        // Room is made for the whole range at once, so the loop below can write without checking.
        if (!grow(dc.fetch_list, dc.fetch_capacity, uint64_t{dc.fetch_count} + range.count, k_first_items)) {
            dc.ok = 0;
            return false;
        }
        for (uint32_t k = 0; k < range.count; k++)
            dc.fetch_list[dc.fetch_count++] = {range.first + k, 0};
        // The indices wrap at 32 bits: first 0xFFFFFFFE with count 4 ends at 1. The test last >=
        // first then reports the range as not rising.
        const uint32_t last = range.first + (range.count - 1);
        order.run(key_of(0, range.first), key_of(0, last), last >= range.first);
    }
    if (dc.index_range_count == 0)
        return order.rising;
    const index_reading ir = index_reading_of(g);
    for (uint32_t r = 0; r < dc.index_range_count && r < LD_DRAW_RANGES; r++) {
        const ld_draw_range range = dc.index_ranges[r];
        if (range.count == 0)
            continue;
        const uint64_t offset = (uint64_t{range.first} << ir.shift) + ir.array.offset;
        const uint64_t length = uint64_t{range.count} << ir.shift;
        const uint8_t* block = nullptr;
        // Tries the whole range in one read. If that is out of bounds or the reader declines,
        // block stays null and the loop further down reads index by index.
        if (offset < k_four_gib && length < k_four_gib && offset + length <= k_four_gib && g.guest_read)
            block = g.guest_read(g.guest_read_ctx, ir.array.location, static_cast<uint32_t>(offset),
                                 static_cast<uint32_t>(length));
        // A restart value takes no list entry, so range.count entries are enough with or without
        // cuts.
        if (!grow(dc.fetch_list, dc.fetch_capacity, uint64_t{dc.fetch_count} + range.count, k_first_items)) {
            dc.ok = 0;
            return false;
        }
        if (block) {
            if (ir.shift == 2)
                append_typed<uint32_t>(dc, ir, block, range.count, order);
            else
                append_typed<uint16_t>(dc, ir, block, range.count, order);
            if (!dc.ok)
                return false;
            continue;
        }
        for (uint32_t k = 0; k < range.count; k++) {
            // On this path the first index that cannot be read fails the whole draw.
            const uint8_t* p = index_element(g, ir, uint64_t{range.first} + k);
            if (!p) {
                dc.ok = 0;
                return false;
            }
            const uint32_t value = index_value(ir, p);
            if (ir.restart && value == ir.restart_value) {
                if (!add_cut(dc, dc.fetch_count))
                    return false;
            } else {
                order.run(key_of(ir.base_index, value), key_of(ir.base_index, value), true);
                dc.fetch_list[dc.fetch_count++] = {value, ir.base_index};
            }
        }
    }
    return order.rising;
}

// True when no two items of a list whose keys do not rise can be equal: indices
// of one base that a bitmap over their span finds once each. False means
// "maybe" (the merge decides). The merge's hash table is the dearest part of a
// compact fetch, and index buffers of unshared vertices pass this test (or
// rise, which the list's builder tells).
bool surely_distinct(const rsx_vertex_item* items, uint32_t count)
{
    // Reads items[0], so count must be at least 1.
    const int32_t base = items[0].base;
    uint32_t lo = items[0].index, hi = lo;
    bool one_base = true;
    for (uint32_t i = 1; i < count; i++) {
        one_base &= items[i].base == base;
        lo = items[i].index < lo ? items[i].index : lo;
        hi = items[i].index > hi ? items[i].index : hi;
    }
    const uint64_t span = uint64_t{hi} - lo + 1;
    // Bounds the bitmap to one byte per item and 8 MiB in all. Indices 10, 12, 11 span 3 and go
    // on; indices 0 and 1000 span 1001 against a limit of 16 and answer "maybe".
    if (!one_base || span > 8 * uint64_t{count} || span > (uint64_t{1} << 26))
        return false;
    const uint64_t words = (span + 63) / 64;
    // Running out of memory here does not fail the draw: false just sends the list to the merge.
    if (!grow(s_fetch.seen, s_fetch.seen_words, words, 1024))
        return false;
    // The bitmap still holds the marks of the last list tested, so the words about to be used are
    // cleared.
    std::memset(s_fetch.seen, 0, words * sizeof(uint64_t));
    for (uint32_t i = 0; i < count; i++) {
        // An index 70 above lo lands in word 1, bit 6.
        const uint32_t b = items[i].index - lo;
        const uint64_t bit = uint64_t{1} << (b & 63);
        if (s_fetch.seen[b >> 6] & bit)
            return false;
        s_fetch.seen[b >> 6] |= bit;
    }
    return true;
}

// An unlisted type gives 0 bytes, which ld_fetch_attr takes as an element that cannot be read.
// Type 6 is one 4-byte word whatever its size; type 2 with size 3 takes 12 bytes.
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

void ld_fetch_release()
{
    fetch_reset();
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

// Each check that fails answers all 16 inputs: fetching an unused attribute costs time, while
// leaving out a used one would starve the program.
uint32_t ld_vertex_input_mask(const ld_state& g)
{
    const uint32_t start = rsx_dsp_vp_start(&g.dispatch);
    if (start >= RSX_DSP_PROGRAM_SLOTS)
        return 0xFFFF;
    // A program slot is four 32-bit words, hence the factor 4 here and the 16 bytes per slot
    // below.
    const uint32_t* words = g.dispatch.program + 4 * start;
    const uint32_t bytes = (RSX_DSP_PROGRAM_SLOTS - start) * 16;
    const uint32_t length = rsx_vp_program_size_instrs(words, bytes);
    if (length == 0)
        return 0xFFFF;
    int32_t reads[2] = {0xFFFF, 0};
    // The mask is believed only when the analysis consumed exactly the length measured above and
    // set its second result.
    if (rsx_vp_analyze_inputs(words, bytes, reads) != static_cast<int32_t>(length) || reads[1] == 0)
        return 0xFFFF;
    return static_cast<uint32_t>(reads[0]) & 0xFFFF;
}

rsx_vertex_layout_plan ld_vertex_layout(ld_state& g, uint32_t mask)
{
    // Masked before the search because the cached plans hold 16-bit masks; stray high bits would
    // never match and would fill the cache with repeats.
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
    // Bit 2 is tested first, so it wins when both bits are set.
    if (g.vertex_features & 4)
        ld_fetch_batches_hoisted(g, dc, own, true);
    else if (g.vertex_features & 1)
        ld_fetch_batches_hoisted(g, dc, ld_vertex_layout(g, 0xFFFF), false);
    else
        ld_fetch_batches(g, dc);
    return dc.ok;
}

// The steps depend on each other: the list must be final before the plan is prepared, because the
// windows are sized from its items.
void ld_fetch_batches_hoisted(ld_state& g, ld_draw_context& dc, const rsx_vertex_layout_plan& plan, bool compact)
{
    if (!fetch_start(dc))
        return;
    const bool rising = build_fetch_list(g, dc);
    if (!dc.ok)
        return;
    // Taken before the merge, which lowers fetch_count. The cuts also keep their unmerged draw
    // positions.
    dc.source_count = dc.fetch_count;
    // A list without duplicates would come out of the merge as it went in.
    if (compact && dc.fetch_count >= 2 && !rising && !surely_distinct(dc.fetch_list, dc.fetch_count)) {
        uint32_t unique = dc.fetch_count;
        // A successful build shrinks fetch_list in place and records for each draw position which
        // entry now holds its vertex.
        if (rsx_vertex_remap_build(&dc.remap, dc.fetch_list, dc.fetch_count, &unique)) {
            dc.deduplicated = unique < dc.fetch_count ? 1 : 0;
            dc.fetch_count = unique;
        } else {
            // A failed build has not touched the list, so the draw goes on unmerged; count 0 makes
            // every position map to itself.
            dc.remap.count = 0;
        }
    }

    dc.layout = plan;
    // The init zeroes the plan, so the inline data has to be set after it, and before the prepare
    // step, which chooses between inline and guest memory.
    rsx_vertex_fetch_plan_init(&dc.fetch_plan, &g.dispatch, &dc.layout, g.guest_read, g.guest_read_ctx);
    rsx_vertex_fetch_plan_set_inline(&dc.fetch_plan, &g.dispatch, dc.inline_data, dc.inline_bytes);
    rsx_vertex_fetch_plan_prepare(&dc.fetch_plan, dc.fetch_list, dc.fetch_count);
    for (uint32_t s = 0; s < plan.count; s++)
        if (dc.fetch_plan.attrs[plan.order[s]].frequency > 1)
            s_fetch.divider_fetches += dc.fetch_count;

    // The batch fetch gives exactly the one-vertex fetch's results, vertex by
    // vertex, and stops at the same first failure.
    if (compact) {
        // Three inputs give a stride of 48, so 100 vertices need 4800 bytes. A program with no
        // inputs needs 0 bytes and passes a null output below.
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
        // Attribute 0 is tested here because the batch fetch would fill a disabled one with its
        // default and succeed, while the legacy road fails. The stride must match the 256-byte
        // record, since vertices is indexed as such.
        if (a0.type == 0 || a0.size == 0 || plan.out_stride != sizeof(ld_vertex_record) ||
            !rsx_vertex_fetch_many(&dc.fetch_plan, dc.fetch_list, dc.fetch_count, dc.vertices)) {
            dc.ok = 0;
            return;
        }
    }
    // Set only on success, so a failed fetch leaves the 0 that fetch_start wrote.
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
                // Records append straight to vertices on this road, so fetched_count is the draw
                // position of the cut.
                if (ir.restart && value == ir.restart_value)
                    add_cut(dc, dc.fetched_count);
                else
                    ld_fetch_one(g, dc, base_offset, value, ir.base_index);
            }
        }
    }
    dc.source_count = dc.fetched_count;
}

// The vertex is built in a local record and appended whole, so a failure never leaves a partial
// record counted.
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
    // Written before the checks that follow, so a return of 0 may leave (0, 0, 0, 1) here;
    // ld_fetch_one then writes the default over it.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    const uint32_t elem = element_bytes(at.type, at.size);
    // A stride of 0 means tightly packed elements.
    const uint32_t stride = at.stride ? at.stride : elem;
    const uint32_t f = at.frequency;
    const bool modulo = (g.dispatch.regs[0x1FC0 / 4] >> attr) & 1;
    uint32_t e;
    // With f = 3, index 7 reads element 1 under modulo and element 2 under division. The base
    // index applies only in the last case, where index 5 with base -2 gives 3.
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
        // The inline bytes have a known end, so an element running past it is refused instead of
        // read.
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
