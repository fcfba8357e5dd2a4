// The vertex fetch planner: element decodes, layouts, element indices, windows
// on a fake reader, the batch fetch against the one-vertex fetch, the remap
// and the topology rule.
#include "runtime/rsx_alt/rsx_vertex_fetch.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

std::vector<float> decoded(uint32_t type, uint32_t size, std::vector<uint8_t> bytes)
{
    std::vector<float> v(4, -7.0f);
    EXPECT_EQ(rsx_vertex_decode_element(type, size, bytes.data(), v.data()), 1);
    return v;
}

TEST(RsxVertexDecode, EachTypeDecodesItsComponentsOverZeroZeroZeroOne)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct row {
        const char* name;
        uint32_t type, size;
        std::vector<uint8_t> bytes;
        std::vector<float> want;
    };
    const row rows[] = {
        {"snorm16", 1, 2, {0x7F, 0xFF, 0x80, 0x00}, {1.0f, -32768.0f / 32767.0f, 0, 1}},
        {"float x3", 2, 3, {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0xC0, 0x40, 0, 0}, {1.0f, 2.0f, -3.0f, 1}},
        {"float x6 decodes four", 2, 6,
         {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0, 0x40, 0x80, 0, 0, 0x41, 0, 0, 0, 0x41, 0x10, 0, 0},
         {1, 2, 3, 4}},
        {"half one", 3, 1, {0x3C, 0x00}, {1.0f, 0, 0, 1}},
        {"half infinity", 3, 1, {0x7C, 0x00}, {inf, 0, 0, 1}},
        {"half denormal is zero", 3, 1, {0x03, 0xFF}, {0.0f, 0, 0, 1}},
        {"unorm8", 4, 4, {255, 0, 51, 102}, {1.0f, 0, 0.2f, 0.4f}},
        {"sint16", 5, 2, {0xFF, 0xFE, 0x00, 0x07}, {-2.0f, 7.0f, 0, 1}},
        {"11:11:10 x 1023", 6, 1, {0x00, 0x00, 0x03, 0xFF}, {1.0f, 0, 0, 1}},
        {"11:11:10 x -1024", 6, 1, {0x00, 0x00, 0x04, 0x00}, {-1024.0f / 1023.0f, 0, 0, 1}},
        {"11:11:10 z -512", 6, 1, {0x80, 0x00, 0x00, 0x00}, {0, 0, -512.0f / 511.0f, 1}},
        {"uint8", 7, 2, {200, 3}, {200.0f, 3.0f, 0, 1}},
        {"size 0", 2, 0, {0, 0, 0, 0}, {0, 0, 0, 1}},
    };
    for (const row& r : rows)
        EXPECT_EQ(decoded(r.type, r.size, r.bytes), r.want) << r.name;
    float out[4];
    EXPECT_EQ(rsx_vertex_decode_element(0, 4, reinterpret_cast<const uint8_t*>("abcd"), out), 0);
    EXPECT_EQ(rsx_vertex_decode_element(8, 4, reinterpret_cast<const uint8_t*>("abcd"), out), 0);
    EXPECT_EQ(rsx_vertex_decode_element(2, 1, nullptr, out), 0);
    // A negative half zero keeps its sign.
    EXPECT_TRUE(std::signbit(decoded(3, 1, {0x80, 0x00})[0]));
}

TEST(RsxVertexLayout, AMaskGivesItsSlotsInAttributeOrder)
{
    rsx_vertex_layout_plan l{};
    rsx_vertex_layout_plan_init(&l, 0x10009);   // bit 16 is not an attribute
    EXPECT_EQ(l.mask, 0x9u);
    EXPECT_EQ(l.count, 2);
    EXPECT_EQ(l.order[0], 0);
    EXPECT_EQ(l.order[1], 3);
    EXPECT_EQ(l.slot[3], 1);
    EXPECT_EQ(l.slot[1], 0xFF);
    EXPECT_EQ(l.out_stride, 32u);
}

// Windows copied to the end of their pages, each followed by a page that
// cannot be read, so that a read past a window faults.
struct guarded_windows {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = size_t{64} << 20;
    uint8_t* region = static_cast<uint8_t*>(
        mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    size_t used = 0;
    guarded_windows() { EXPECT_NE(region, MAP_FAILED); }
    ~guarded_windows() { munmap(region, size); }
    const uint8_t* place(const uint8_t* src, uint32_t length)
    {
        const size_t pages = (length + page - 1) / page;
        if (length == 0 || used + (pages + 1) * page > size)
            return nullptr;
        uint8_t* p = region + used;
        EXPECT_EQ(mprotect(p, pages * page, PROT_READ | PROT_WRITE), 0);
        uint8_t* dst = p + pages * page - length;
        std::memcpy(dst, src, length);
        used += (pages + 1) * page;
        return dst;
    }
    void reset()
    {
        if (used) {
            EXPECT_EQ(mprotect(region, used, PROT_NONE), 0);
        }
        used = 0;
    }
};

// A fake RSX memory of two locations; the reader counts its calls and refuses
// what it does not hold. With `guard` set it hands out guarded copies.
struct fake_memory {
    std::vector<uint8_t> local = std::vector<uint8_t>(1 << 20);
    uint32_t calls = 0;
    guarded_windows* guard = nullptr;
    static const uint8_t* read(void* ctx, uint32_t location, uint32_t offset, uint32_t length)
    {
        auto* m = static_cast<fake_memory*>(ctx);
        ++m->calls;
        if (location != 0 || uint64_t{offset} + length > m->local.size())
            return nullptr;
        return m->guard ? m->guard->place(m->local.data() + offset, length) : m->local.data() + offset;
    }
    void put_be32(uint32_t at, uint32_t v)
    {
        local[at] = uint8_t(v >> 24);
        local[at + 1] = uint8_t(v >> 16);
        local[at + 2] = uint8_t(v >> 8);
        local[at + 3] = uint8_t(v);
    }
};

class RsxVertexPlan : public ::testing::Test {
protected:
    void attr(uint32_t a, uint32_t type, uint32_t size, uint32_t stride, uint32_t offset, uint32_t freq = 0)
    {
        rsx_dispatch_method(s.get(), 0x1740 + 4 * a, freq << 16 | stride << 8 | size << 4 | type);
        rsx_dispatch_method(s.get(), 0x1680 + 4 * a, offset);
    }
    void plan_for(uint32_t mask)
    {
        rsx_vertex_layout_plan_init(&layout, mask);
        rsx_vertex_fetch_plan_init(&plan, s.get(), &layout, fake_memory::read, &mem);
    }
    std::unique_ptr<rsx_dispatch_state> s = [] {
        auto p = std::make_unique<rsx_dispatch_state>();
        rsx_dispatch_init(p.get(), nullptr);
        return p;
    }();
    fake_memory mem;
    rsx_vertex_layout_plan layout{};
    rsx_vertex_fetch_plan plan{};
};

TEST_F(RsxVertexPlan, ElementIndicesFollowFrequencyModuloAndDivide)
{
    attr(0, 2, 1, 4, 0x000);        // per vertex
    attr(1, 2, 1, 4, 0x1000, 4);    // divide by 4
    attr(2, 2, 1, 4, 0x2000, 4);    // modulo 4 (bit 2 below)
    attr(3, 2, 1, 4, 0x3000, 1);    // frequency 1 without the modulo bit: per vertex
    rsx_dispatch_method(s.get(), 0x1FC0, 1u << 2);
    plan_for(0xF);
    std::vector<rsx_vertex_item> items;
    for (uint32_t i = 0; i < 10; ++i)
        items.push_back({i, 0});
    rsx_vertex_fetch_plan_prepare(&plan, items.data(), 10);
    EXPECT_EQ(plan.attrs[0].first, 0u);
    EXPECT_EQ(plan.attrs[0].last, 9u);
    EXPECT_EQ(plan.attrs[1].first, 0u);
    EXPECT_EQ(plan.attrs[1].last, 2u);
    EXPECT_EQ(plan.attrs[2].first, 0u);
    EXPECT_EQ(plan.attrs[2].last, 3u);
    EXPECT_EQ(plan.attrs[3].last, 9u);
    EXPECT_EQ(mem.calls, 4u);
    // The bias wraps at 20 bits.
    mem.put_be32(3 * 4, std::bit_cast<uint32_t>(42.0f));
    const rsx_vertex_item biased{5, 0x000FFFFE};
    float v[4];
    ASSERT_EQ(rsx_vertex_fetch_attr_value(&plan, 0, &biased, v), 1);
    EXPECT_EQ(v[0], 42.0f);
    // Frequency 0 with the modulo bit is still per vertex.
    attr(2, 2, 1, 4, 0x2000, 0);
    plan_for(0x4);
    rsx_vertex_fetch_plan_prepare(&plan, items.data(), 10);
    EXPECT_EQ(plan.attrs[2].last, 9u);
}

TEST_F(RsxVertexPlan, AWindowPastFourGigabytesIsRefusedAndItsElementsDoNotWrap)
{
    // Offsets are 28 bits with the base, so the window's end passes 2^32 only
    // through a large element index.
    attr(0, 2, 4, 255, 0x0FFFFF00);
    plan_for(0x1);
    const rsx_vertex_item items[] = {{0, 0}, {0xFFFFF, 0}};
    rsx_vertex_fetch_plan_prepare(&plan, items, 2);
    EXPECT_EQ(plan.attrs[0].window, nullptr);
    // Element 0xFFFFF lies past 2^32: no source, rather than a read of low
    // memory at the wrapped address.
    uint32_t wrapped = 0;
    plan.reader = [](void* ctx, uint32_t, uint32_t offset, uint32_t) -> const uint8_t* {
        if (offset < 0x10000000u)
            ++*static_cast<uint32_t*>(ctx);
        return nullptr;
    };
    plan.reader_ctx = &wrapped;
    float v[4];
    EXPECT_EQ(rsx_vertex_fetch_attr_value(&plan, 0, &items[1], v), 0);
    EXPECT_EQ(wrapped, 0u);
}

TEST_F(RsxVertexPlan, InlineArraysLayOutTheirAttributesAndCoverWholeVertices)
{
    attr(0, 2, 3, 0, 0);   // float x3
    attr(1, 4, 4, 0, 0);   // bytes x4
    uint32_t offsets[16];
    EXPECT_EQ(rsx_vertex_inline_layout(s.get(), offsets), 16u);
    EXPECT_EQ(offsets[0], 0u);
    EXPECT_EQ(offsets[1], 12u);
    EXPECT_EQ(offsets[5], 16u);
    std::vector<uint8_t> data(40);
    plan_for(0x3);
    rsx_vertex_fetch_plan_set_inline(&plan, s.get(), data.data(), 40);
    const rsx_vertex_item items[] = {{0, 0}, {1, 0}};
    rsx_vertex_fetch_plan_prepare(&plan, items, 2);
    EXPECT_EQ(plan.attrs[0].window, data.data());
    EXPECT_EQ(plan.attrs[0].last, 1u);
    EXPECT_EQ(plan.attrs[1].window, data.data() + 12);
    EXPECT_EQ(mem.calls, 0u);
    // A register stride wins over the sum.
    attr(1, 4, 4, 24, 0);
    EXPECT_EQ(rsx_vertex_inline_layout(s.get(), nullptr), 24u);
}

TEST_F(RsxVertexPlan, AttributeThreeDefaultsToWhiteUntilTheGuestGivesIt)
{
    float d[4];
    rsx_vertex_fetch_default(s.get(), 3, d);
    EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{1, 1, 1, 1}));
    rsx_vertex_fetch_default(s.get(), 2, d);
    EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{0, 0, 0, 1}));
    for (uint32_t c = 0; c < 4; ++c)
        rsx_dispatch_method(s.get(), 0x1C30 + 4 * c, c == 3 ? 0x3F800000u : 0u);
    rsx_vertex_fetch_default(s.get(), 3, d);
    EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{0, 0, 0, 1}));
}

// The batch fetch against the one-vertex fetch over random plans: windows,
// out-of-window vertices, missing memory and unfetched attributes; then plans
// of few attributes over runs of consecutive vertices, as the block kernels
// convert them (whole vertices, or attribute by attribute), with every window
// ending at a page that cannot be read. A failing draw leaves the same
// vertices written.
TEST_F(RsxVertexPlan, TheBatchFetchGivesWhatTheOneVertexFetchGives)
{
    std::minstd_rand rng(7);
    for (uint8_t& b : mem.local)
        b = static_cast<uint8_t>(rng());
    guarded_windows guard;
    std::vector<uint8_t> inline_bytes(4096);
    for (uint8_t& b : inline_bytes)
        b = static_cast<uint8_t>(rng());
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        guard.reset();
        s = std::make_unique<rsx_dispatch_state>();
        rsx_dispatch_init(s.get(), nullptr);
        std::vector<rsx_vertex_item> items;
        const bool runs = round >= 200;
        if (!runs) {
            for (uint32_t a = 0; a < 16; ++a) {
                const uint32_t type = rng() % 8, size = rng() % 5;
                const uint32_t offset = rng() % 0x20000 | (rng() % 8 == 0 ? 0x80000000u : 0);   // some in main memory
                attr(a, type, size, rng() % 3 == 0 ? 0 : rng() % 64, offset, rng() % 4 == 0 ? rng() % 5 : 0);
            }
            rsx_dispatch_method(s.get(), 0x1FC0, rng() & 0xFFFF);
            rsx_dispatch_method(s.get(), 0x1738, rng() % 0x1000);
            plan_for((rng() & 0xFFFE) | 1);
            items.resize(1 + rng() % 40);
            for (rsx_vertex_item& it : items)
                it = {static_cast<uint32_t>(rng() % 3000), static_cast<int32_t>(rng() % 16)};
        } else {
            // One to six attributes, mostly of the types with a shuffle form,
            // some halves, packed words, unfetched ones and dividers.
            static const uint32_t types[] = {1, 2, 2, 2, 4, 4, 5, 7, 3, 6, 0};
            uint32_t mask = rng() % 4 != 0 ? 1u : 0u;
            for (uint32_t k = rng() % 6; k > 0; --k)
                mask |= 1u << (rng() % 16);
            mask |= mask == 0 ? 1u << (rng() % 16) : 0u;
            for (uint32_t a = 0; a < 16; ++a) {
                if (!(mask >> a & 1))
                    continue;
                const uint32_t type = types[rng() % std::size(types)];
                const uint32_t size = rng() % 8 == 0 ? rng() % 7 : 1 + rng() % 4;
                const uint32_t bytes = (type == 2 ? 4 : type == 4 || type == 7 ? 1 : 2) * std::max(size, 1u);
                const uint32_t pick = rng() % 4;
                const uint32_t stride = pick == 0 ? 0 : pick == 1 ? bytes : pick == 2 ? bytes + rng() % 8 : rng() % 64;
                // Some arrays end near the end of local memory, so that vertices
                // past a cut window fail or fall back; a few lie in main memory.
                uint32_t offset = rng() % 6 == 0 ? (1u << 20) - 4096 + rng() % 4096 : rng() % 0x20000;
                offset |= rng() % 16 == 0 ? 0x80000000u : 0;
                const uint32_t freq = rng() % 6 == 0 ? rng() % 4 : 0;
                attr(a, type, size, stride, offset, freq);
            }
            rsx_dispatch_method(s.get(), 0x1FC0, rng() & 0xFFFF);
            rsx_dispatch_method(s.get(), 0x1738, rng() % 0x100);
            plan_for(mask);
            // Runs of consecutive vertices, some passing the 20-bit wrap.
            const uint32_t total = 1 + rng() % 400;
            while (items.size() < total) {
                const uint32_t start = rng() % 40 == 0 ? 0xFFFFF - rng() % 24 : rng() % 2000;
                const int32_t base = static_cast<int32_t>(rng() % 4);
                for (uint32_t k = 0, n = 1 + rng() % 120; k < n && items.size() < total; ++k)
                    items.push_back({start + k, base});
            }
            if (round % 6 == 0) {
                // An inline draw, its data ending at a guard page.
                const uint32_t len = 1 + rng() % 4096;
                rsx_vertex_fetch_plan_set_inline(&plan, s.get(), guard.place(inline_bytes.data(), len), len);
            }
        }
        // Most rounds with windows, some cut short to force out-of-window reads.
        const uint32_t kind = rng() % 4;
        mem.guard = &guard;
        if (kind != 0) {
            const uint32_t n = static_cast<uint32_t>(items.size());
            rsx_vertex_fetch_plan_prepare(&plan, items.data(), kind == 1 ? n / 2 + 1 : n);
        }
        mem.guard = nullptr;
        const uint32_t stride = plan.layout.out_stride;
        std::vector<uint8_t> many(stride * items.size(), 0xCD), one(stride * items.size(), 0xCD);
        const int many_ok = rsx_vertex_fetch_many(&plan, items.data(), static_cast<uint32_t>(items.size()), many.data());
        int one_ok = 1;
        for (size_t i = 0; i < items.size() && one_ok; ++i)
            one_ok = rsx_vertex_fetch_one(&plan, &items[i], one.data() + i * stride);
        ASSERT_EQ(many_ok, one_ok);
        ASSERT_EQ(many, one);
    }
}

// Elements are converted 16 bytes at a time: the last ones of a window that
// ends at a page that cannot be read come from the window alone, through
// whole vertices (up to four attributes) and attribute by attribute (five).
TEST_F(RsxVertexPlan, AWindowsLastElementsAreReadFromTheWindowAlone)
{
    struct row {
        const char* name;
        uint32_t type, size, stride, attrs;
    };
    const row rows[] = {
        {"float3", 2, 3, 12, 1},  {"float3, five attributes", 2, 3, 12, 5}, {"float2", 2, 2, 8, 2},
        {"ubyte4", 4, 4, 4, 3},   {"short2", 5, 2, 4, 1},                   {"snorm16", 1, 1, 2, 4},
        {"uint8 x3", 7, 3, 3, 5},
    };
    for (uint8_t& b : mem.local)
        b = static_cast<uint8_t>(&b - mem.local.data());
    guarded_windows guard;
    std::vector<rsx_vertex_item> items(64);
    for (uint32_t i = 0; i < 64; ++i)
        items[i] = {i, 0};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        guard.reset();
        for (uint32_t a = 0; a < r.attrs; ++a)
            attr(a, r.type, r.size, r.stride, 0x1000 * a);
        plan_for((1u << r.attrs) - 1);
        mem.guard = &guard;
        rsx_vertex_fetch_plan_prepare(&plan, items.data(), 64);
        mem.guard = nullptr;
        for (uint32_t a = 0; a < r.attrs; ++a)
            ASSERT_NE(plan.attrs[a].window, nullptr);
        const uint32_t stride = plan.layout.out_stride;
        std::vector<uint8_t> many(stride * 64), one(stride * 64);
        ASSERT_EQ(rsx_vertex_fetch_many(&plan, items.data(), 64, many.data()), 1);
        for (uint32_t i = 0; i < 64; ++i)
            ASSERT_EQ(rsx_vertex_fetch_one(&plan, &items[i], one.data() + i * stride), 1);
        EXPECT_EQ(many, one);
    }
}

TEST(RsxVertexRemap, DuplicatesFoldOntoTheirFirstUseAndTablesGrowByCount)
{
    rsx_vertex_remap r{};
    std::vector<rsx_vertex_item> items = {{1, 0}, {2, 0}, {1, 0}, {3, 0}};
    uint32_t unique = 0;
    ASSERT_EQ(rsx_vertex_remap_build(&r, items.data(), 4, &unique), 1);
    EXPECT_EQ(unique, 3u);
    EXPECT_EQ(items[2].index, 3u);
    EXPECT_EQ(std::vector<uint32_t>(r.map, r.map + 4), (std::vector<uint32_t>{0, 1, 0, 2}));
    // The same index under another base is another vertex.
    std::vector<rsx_vertex_item> based = {{1, 0}, {1, 1}};
    ASSERT_EQ(rsx_vertex_remap_build(&r, based.data(), 2, &unique), 1);
    EXPECT_EQ(unique, 2u);
    // Input positions past the last build answer themselves, not the stale
    // numbers of the earlier, larger draw.
    EXPECT_EQ(rsx_vertex_remap_index(&r, 1), 1u);
    EXPECT_EQ(rsx_vertex_remap_index(&r, 2), 2u);
    EXPECT_EQ(rsx_vertex_remap_index(&r, 3), 3u);
    EXPECT_EQ(rsx_vertex_remap_index(nullptr, 9), 9u);
    rsx_vertex_remap_destroy(&r);

    std::vector<rsx_vertex_item> eight(8), nine(9);
    for (uint32_t i = 0; i < 9; ++i)
        nine[i] = {i, 0};
    for (uint32_t i = 0; i < 8; ++i)
        eight[i] = {i, 0};
    ASSERT_EQ(rsx_vertex_remap_build(&r, eight.data(), 8, &unique), 1);
    EXPECT_EQ(r.table_cap, 16u);
    ASSERT_EQ(rsx_vertex_remap_build(&r, nine.data(), 9, &unique), 1);
    EXPECT_EQ(r.table_cap, 32u);
    EXPECT_EQ(r.generation, 1u);
    ASSERT_EQ(rsx_vertex_remap_build(&r, eight.data(), 8, &unique), 1);
    EXPECT_EQ(r.table_cap, 32u);
    EXPECT_EQ(r.generation, 2u);
    // The generation wraps by clearing the table.
    r.generation = UINT32_MAX;
    ASSERT_EQ(rsx_vertex_remap_build(&r, eight.data(), 8, &unique), 1);
    EXPECT_EQ(r.generation, 1u);
    EXPECT_EQ(unique, 8u);
    EXPECT_EQ(rsx_vertex_remap_build(&r, nullptr, 3, &unique), 0);
    EXPECT_EQ(rsx_vertex_remap_build(&r, eight.data(), 8, nullptr), 0);
    rsx_vertex_remap_destroy(&r);
    EXPECT_EQ(r.map, nullptr);
}

TEST(RsxVertexTopology, TrianglePrimitivesBecomeListsAndSayWhetherToIndex)
{
    struct row {
        uint32_t primitive;
        int remapped, list, expand;
    };
    const row rows[] = {{5, 0, 1, 0}, {5, 1, 1, 1}, {6, 0, 1, 1}, {7, 0, 1, 1}, {8, 0, 1, 1},
                        {1, 1, 0, 0}, {4, 0, 0, 0}, {9, 1, 0, 0}, {10, 0, 0, 0}};
    for (const row& r : rows) {
        int expand = -1;
        EXPECT_EQ(rsx_vertex_topology_plan(r.primitive, r.remapped, &expand), r.list) << r.primitive;
        EXPECT_EQ(expand, r.expand) << r.primitive;
    }
}

} // namespace
