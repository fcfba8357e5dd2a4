// The live-draw renderer's vertex fetch: the three roads (compact, hoisted,
// legacy) give the same floats for the same draws; restart cuts, inline arrays,
// the layout cache, the owned arrays, and indices and elements past 4 GiB.
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/vp_asm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// RSX memory of the fixture: local and main memory from 0, and one page at the
// top of the 32-bit offsets of local memory. Every read is recorded.
struct fake_rsx {
    static constexpr uint32_t kLow = 1u << 20;
    // The high page is the last 4096 bytes before 4 GiB. Everything between the two areas is
    // unmapped, so a read there returns null.
    static constexpr uint32_t kHigh = 0xFFFFF000u;
    std::vector<uint8_t> low[2] = {std::vector<uint8_t>(kLow), std::vector<uint8_t>(kLow)};
    std::vector<uint8_t> high = std::vector<uint8_t>(0x1000);
    struct read_call {
        uint32_t location, offset, length;
    };
    std::vector<read_call> calls;

    static const uint8_t* read(void* ctx, uint32_t location, uint32_t offset, uint32_t length)
    {
        auto* m = static_cast<fake_rsx*>(ctx);
        // Refused reads are recorded as well, since the tests look at which addresses were asked
        // for and not just at those that succeeded.
        m->calls.push_back({location, offset, length});
        if (location > 1 || length == 0)
            return nullptr;
        // Ends are computed in 64 bits. A 32-bit sum would wrap for offsets in the high page and
        // make them look like low memory.
        if (uint64_t{offset} + length <= kLow)
            return m->low[location].data() + offset;
        // A read may end exactly at 4 GiB: 0xFFFFFFF8 with 8 bytes is served, with 9 it is not.
        if (location == 0 && offset >= kHigh && uint64_t{offset} + length <= uint64_t{1} << 32)
            return m->high.data() + (offset - kHigh);
        return nullptr;
    }
    uint8_t* at(uint32_t location, uint32_t offset)
    {
        // There is no bounds check. An offset must lie in low memory or in the high page, and for
        // the high page the location is ignored.
        return offset >= kHigh ? high.data() + (offset - kHigh) : low[location].data() + offset;
    }
    void be(uint32_t location, uint32_t offset, uint32_t v, int bytes)
    {
        // Writes the lowest `bytes` bytes of `v`, most significant first, as the guest stores
        // them: 0x1234 with two bytes gives 0x12, 0x34. Higher bits are dropped.
        for (int i = 0; i < bytes; i++)
            at(location, offset)[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
    }
    void bef(uint32_t location, uint32_t offset, float f)
    {
        uint32_t v;
        memcpy(&v, &f, 4);
        be(location, offset, v, 4);
    }
    bool read_below(uint32_t location, uint32_t offset) const
    {
        // Looks at where each read starts, so one that starts at or above `offset` does not count.
        for (const read_call& c : calls)
            if (c.location == location && c.offset < offset)
                return true;
        return false;
    }
};

// A draw context whose owned arrays are freed with it.
struct owned_dc {
    ld_draw_context dc{};
    // The context is begun here, so a test just adds its ranges. An owned_dc must not be copied,
    // because both copies would free the same arrays.
    owned_dc() { ld_draw_context_begin(dc); }
    ~owned_dc()
    {
        free(dc.vertices);
        free(dc.fetch_list);
        free(dc.packed);
        free(dc.cuts);
        rsx_vertex_remap_destroy(&dc.remap);
    }
};

struct road {
    const char* name;
    uint32_t features;
};
// Tests pick roads by position: 0 is compact, 1 hoisted and 3 legacy, so the order has to stay.
// Bit 4 of the features marks the road that leaves packed records in place of full ones, and 0 is
// the road without a fetch list.
constexpr road kRoads[] = {{"C", 7}, {"H", 1}, {"M", 3}, {"L", 0}};

class LdVertexFetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the dispatcher is set up and the fake memory is hooked in. From
        // then on each guest read of the fetch goes through fake_rsx::read and is recorded in
        // `mem`.
        runtime_reset_for_tests();
        rsx_dispatch_init(&g->dispatch, nullptr);
        g->guest_read = fake_rsx::read;
        g->guest_read_ctx = &mem;
    }
    void TearDown() override { runtime_reset_for_tests(); }

    void method(uint32_t m, uint32_t v) { rsx_dispatch_method(&g->dispatch, m, v); }
    void attr(uint32_t a, uint32_t type, uint32_t size, uint32_t stride, uint32_t location, uint32_t offset,
              uint32_t freq = 0)
    {
        // Frequency, stride, component count and type share one register, and the location is bit
        // 31 of the other. attr(0, 2, 3, 12, 0, 0x1000) writes 0xC32 to 0x1740 and 0x1000 to
        // 0x1680. The offset has to stay below 2^31 or it would change the location.
        method(0x1740 + 4 * a, freq << 16 | stride << 8 | size << 4 | type);
        method(0x1680 + 4 * a, location << 31 | offset);
    }
    void index_array(uint32_t location, uint32_t offset, bool is32)
    {
        method(0x181C, offset);
        // Bit 0 is the location, and bit 4 set means 16-bit indices.
        method(0x1820, location | (is32 ? 0 : 0x10));
    }
    void restart(uint32_t value)
    {
        method(0x1DAC, 1);
        method(0x1DB0, value);
    }
    // A vertex program that reads the inputs of `mask`, one MOV each.
    void program_reading(uint32_t mask, uint32_t start = 0)
    {
        vp_program p;
        // Outputs are numbered in order of use, not after the input: for inputs 0, 3 and 8 they
        // are 0, 1 and 2.
        for (uint32_t a = 0, o = 0; a < 16; a++)
            if (mask >> a & 1)
                p.add(vp_ins().vec(VP_MOV, "xyzw").out(o++).src(0, vp_in()).input(a));
        const std::vector<uint32_t> w = p.words();
        // The whole program store is seeded, with zeros around the program. One slot is four
        // words, so `start` counts slots, and the program must fit between it and the end of the
        // store.
        std::vector<uint32_t> all(4 * RSX_DSP_PROGRAM_SLOTS);
        std::copy(w.begin(), w.end(), all.begin() + 4 * start);
        rsx_dispatch_seed_transform_program(&g->dispatch, all.data(), uint32_t(all.size()));
        // The start register must name the slot the words were copied to, as the inputs a program
        // reads are found by walking it from there.
        method(0x1EA0, start);
    }

    // The attributes of the scene below, with a program reading 0, 3, 5 and 8.
    void scene()
    {
        // Four kinds of input in one draw: plain, in main memory, modulo and divided. Attribute 9
        // is enabled but unread, which lets a test see whether a road leaves it out.
        attr(0, 2, 3, 12, 0, 0x1000);          // position: float x3
        attr(3, 4, 4, 4, 1, 0x2000);           // colour: unorm8 x4 in main memory
        attr(5, 2, 1, 4, 0, 0x4000, 1);        // frequency 1 with its modulo bit: always element 0
        attr(8, 3, 2, 0, 0, 0x3000, 2);        // half x2, divided by 2
        attr(9, 1, 2, 0, 0, 0x5000);           // not read by the program
        // Bit 5 switches attribute 5 from dividing by its frequency to taking the remainder. With
        // a frequency of 1 the remainder is always 0.
        method(0x1FC0, 1u << 5);
        program_reading(1u << 0 | 1u << 3 | 1u << 5 | 1u << 8);
        // Each element can be told from its neighbours: position x is v, the last colour byte is
        // 0x40 + v, and the first half is 0x3C00 + v, which reads as 1 + v / 1024.
        for (uint32_t v = 0; v < 40; v++) {
            for (uint32_t c = 0; c < 3; c++)
                mem.bef(0, 0x1000 + 12 * v + 4 * c, float(v) + 0.25f * float(c));
            mem.be(1, 0x2000 + 4 * v, 0x10203040u + v, 4);
            mem.be(0, 0x3000 + 4 * v, 0x3C003C00u + (v << 16), 4);
            mem.be(0, 0x5000 + 4 * v, 0x7FFF0000u | v, 4);
        }
        mem.bef(0, 0x4000, 42.0f);
        // Element 1 holds a value that no check expects, so a modulo input that advanced would be
        // noticed.
        mem.bef(0, 0x4004, -1.0f);
    }
    void indices(uint32_t offset, const std::vector<uint32_t>& values, bool is32)
    {
        // Indices go to local memory, packed at 2 or 4 bytes. A value too wide for 16 bits loses
        // its upper half.
        for (size_t i = 0; i < values.size(); i++)
            mem.be(0, offset + uint32_t(i) * (is32 ? 4 : 2), values[i], is32 ? 4 : 2);
    }

    struct fetched {
        // source_count is the number of draw positions after restarts are taken out. fetch_count
        // is the length of the list left after merging, and fetched_count the number of vertices
        // actually read.
        uint32_t ok, source_count, fetch_count, fetched_count, deduplicated;
        std::vector<uint32_t> cuts;
        std::vector<std::vector<float>> at;   // per draw position, 16 x 4 floats (unfetched inputs NaN-free zeros)
        uint32_t mask;                        // inputs the road holds
    };
    // Runs one road over the draw `fill` describes.
    fetched run(const road& r, void (*fill)(ld_draw_context&))
    {
        owned_dc o;
        // `fill` is a plain function pointer, so the lambdas passed in cannot capture. Tests with
        // changing data hand it over through static variables.
        fill(o.dc);
        g->vertex_features = r.features;
        fetched f{};
        f.ok = ld_fetch_vertices(*g, o.dc);
        const ld_draw_context& dc = o.dc;
        f.source_count = dc.source_count;
        f.fetch_count = dc.fetch_count;
        f.fetched_count = dc.fetched_count;
        f.deduplicated = dc.deduplicated;
        // Results are copied out, because the context and its arrays are freed when this function
        // returns.
        f.cuts.assign(dc.cuts, dc.cuts + dc.cut_count);
        f.mask = r.features & 4 ? dc.layout.mask : 0xFFFF;
        // A failed fetch leaves `at` empty, so no caller reads vertex data that was never written.
        // Tests have to check `ok` before they index it.
        if (!f.ok)
            return f;
        for (uint32_t p = 0; p < dc.source_count; p++) {
            std::vector<float> v(64, 0.0f);
            if (r.features & 4) {
                // Packed records are stored once per distinct vertex, so a draw position first
                // goes through the remap to find its record.
                const uint32_t j = rsx_vertex_remap_index(&dc.remap, p);
                EXPECT_LT(j, dc.fetched_count);
                const float* rec = reinterpret_cast<const float*>(dc.packed + uint64_t{j} * dc.layout.out_stride);
                // A record has one slot of four floats for each input in the layout, and order[s]
                // names the input in slot s. Spreading the slots over 16 inputs lets the
                // comparison use the same index for all roads.
                for (uint32_t s = 0; s < dc.layout.count; s++)
                    memcpy(&v[4 * dc.layout.order[s]], rec + 4 * s, 16);
            } else {
                // Full records stand one per draw position, so `p` indexes them directly. 256
                // bytes are 16 inputs of four floats.
                memcpy(v.data(), dc.vertices[p].attr, 256);
            }
            f.at.push_back(v);
        }
        return f;
    }
    // Every road gives the same floats for every input it holds, at every draw position.
    void expect_roads_agree(void (*fill)(ld_draw_context&), fetched* legacy_out = nullptr)
    {
        // The legacy road is the reference. The loop runs it once more along with the others,
        // which also checks that a second run gives the same result.
        fetched want = run(kRoads[3], fill);
        for (const road& r : kRoads) {
            SCOPED_TRACE(r.name);
            const fetched f = run(r, fill);
            EXPECT_EQ(f.ok, want.ok);
            EXPECT_EQ(f.source_count, want.source_count);
            EXPECT_EQ(f.cuts, want.cuts);
            // The loops below index both vectors by the same position, so a difference in length
            // has to end the comparison here.
            ASSERT_EQ(f.at.size(), want.at.size());
            for (size_t p = 0; p < f.at.size(); p++) {
                for (uint32_t a = 0; a < 16; a++) {
                    // The compact road holds just the inputs in its layout mask. The rest are
                    // zeros in `at` and say nothing about the fetch.
                    if (!(f.mask >> a & 1))
                        continue;
                    for (uint32_t c = 0; c < 4; c++) {
                        // The floats are compared exactly, without a tolerance: the roads must
                        // convert in the same way, not merely come close.
                        EXPECT_EQ(f.at[p][4 * a + c], want.at[p][4 * a + c]) << "position " << p << " input " << a;
                    }
                }
            }
        }
        if (legacy_out)
            *legacy_out = want;
    }

    std::unique_ptr<ld_state> g = std::make_unique<ld_state>();
    fake_rsx mem;
};

TEST_F(LdVertexFetch, TheThreeRoadsGiveTheSameFloatsForArrayAndIndexedDraws)
{
    scene();
    indices(0x8000, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3}, false);
    index_array(0, 0x8000, false);
    method(0x173C, 2);   // the base index moves per-vertex inputs only
    fetched legacy;
    expect_roads_agree(
        [](ld_draw_context& dc) {
            // Array ranges come before index ranges in draw order. They give 3 + 0 + 2 = 5
            // positions and the index ranges 10 + 4 = 14, so there are 19 and the first index is
            // position 5. The empty range adds nothing, and indices 10 and 11 lie between the
            // ranges and are not drawn.
            dc.array_ranges[0] = {4, 3};
            dc.array_ranges[1] = {0, 0};
            dc.array_ranges[2] = {30, 2};
            dc.array_range_count = 3;
            dc.index_ranges[0] = {0, 10};
            dc.index_ranges[1] = {12, 4};
            dc.index_range_count = 2;
        },
        &legacy);
    ASSERT_EQ(legacy.ok, 1u);
    ASSERT_EQ(legacy.source_count, 19u);
    EXPECT_EQ(legacy.fetched_count, 19u) << "repeated indices are fetched again";
    // Position 5 is the first index, 3, with the base index: element 5 of the
    // per-vertex inputs; the divided input reads element 3 / 2 without it.
    EXPECT_EQ(legacy.at[5][0], 5.0f);
    EXPECT_EQ(legacy.at[5][2], 5.5f);
    // Component c of input a is at 4 * a + c, so 12 to 15 are the colour. Element 5 is 0x10203045,
    // with red 0x10 and alpha 0x45.
    EXPECT_FLOAT_EQ(legacy.at[5][12], float(0x10) / 255.0f);
    EXPECT_FLOAT_EQ(legacy.at[5][15], float(0x40 + 5) / 255.0f);
    // Element 3 / 2 = 1 holds the half 0x3C01, which is 1 + 1 / 1024. With the base index it would
    // be element 5 / 2 = 2.
    EXPECT_EQ(legacy.at[5][32], 1.0009765625f);
    EXPECT_EQ(legacy.at[5][33], 1.0f);
    EXPECT_EQ(legacy.at[5][20], 42.0f);
    EXPECT_EQ(legacy.at[18][20], 42.0f) << "the modulo-1 input always reads element 0";
    EXPECT_EQ(legacy.at[5][4], 0.0f);
    EXPECT_EQ(legacy.at[5][7], 1.0f) << "a disabled input takes its default";

    const fetched compact = run(kRoads[0], [](ld_draw_context& dc) {
        dc.index_ranges[0] = {0, 16};
        dc.index_range_count = 1;
    });
    // Attribute 9 is enabled in the registers but missing from the mask, because the program does
    // not read it.
    EXPECT_EQ(compact.mask, 1u << 0 | 1u << 3 | 1u << 5 | 1u << 8);
    EXPECT_EQ(compact.deduplicated, 1u);
    EXPECT_EQ(compact.source_count, 16u);
    EXPECT_EQ(compact.fetch_count, 9u) << "nine distinct indices";
}

TEST_F(LdVertexFetch, ThirtyTwoBitIndicesWrapToTwentyBitsAfterTheBaseIndex)
{
    scene();
    indices(0x8000, {0x00100002, 0xFFF00003, 7}, true);
    index_array(0, 0x8000, true);
    // The sum is cut to 20 bits. 0x00100002 + 0xFFFFF is 0x00200001, which leaves 1; 0xFFF00003 +
    // 0xFFFFF leaves 2; and 7 becomes 6.
    method(0x173C, 0xFFFFF);   // -1 in 20 bits
    fetched legacy;
    expect_roads_agree(
        [](ld_draw_context& dc) {
            dc.index_ranges[0] = {0, 3};
            dc.index_range_count = 1;
        },
        &legacy);
    ASSERT_EQ(legacy.ok, 1u);
    EXPECT_EQ(legacy.at[0][0], 1.0f);
    EXPECT_EQ(legacy.at[1][0], 2.0f);
    EXPECT_EQ(legacy.at[2][0], 6.0f);
}

TEST_F(LdVertexFetch, RestartCutsAtDrawPositionsOnEveryRoad)
{
    scene();
    struct row {
        const char* what;
        bool is32;
        uint32_t restart;            // 0: restart stays off in the registers
        std::vector<uint32_t> values;
        std::vector<uint32_t> cuts;
        uint32_t vertices;
    };
    // A cut is the number of vertices kept before the restart, so restarts take no position of
    // their own. For 1, 2, R, R, 3, R the cuts are 2, 2 and 3. In the fourth row the low half of
    // 0x10004 equals the index 4, so comparing 16 bits alone would cut wrongly.
    const row rows[] = {
        {"a restart first cuts at 0", false, 0xFFFF, {0xFFFF, 1, 2, 3}, {0}, 3},
        {"consecutive restarts give empty segments", false, 0xFFFF, {1, 2, 0xFFFF, 0xFFFF, 3, 0xFFFF}, {2, 2, 3}, 3},
        {"32-bit restart", true, 0xFFFFFFFF, {4, 0xFFFFFFFF, 5, 6}, {1}, 3},
        {"a 16-bit draw with a restart value above 0xFFFF restarts nothing", false, 0x10004, {4, 4, 5}, {}, 3},
        {"restart off in the registers", false, 0, {0, 1, 2}, {}, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Both registers are written for each row, so a restart setting does not carry over from
        // the row before.
        method(0x1DAC, r.restart ? 1 : 0);
        method(0x1DB0, r.restart);
        indices(0x8000, r.values, r.is32);
        index_array(0, 0x8000, r.is32);
        static uint32_t count;
        count = uint32_t(r.values.size());
        fetched legacy;
        expect_roads_agree(
            [](ld_draw_context& dc) {
                dc.index_ranges[0] = {0, count};
                dc.index_range_count = 1;
            },
            &legacy);
        EXPECT_EQ(legacy.ok, 1u);
        EXPECT_EQ(legacy.cuts, r.cuts);
        EXPECT_EQ(legacy.source_count, r.vertices);
    }

    // RSX_NO_RESTART: the restart value is a vertex like any other.
    EnvGuard env({{"RSX_NO_RESTART", ""}});
    runtime_reset_for_tests();
    // Restart is on in the registers and its value is the middle index, so an ordinary draw would
    // be cut there and keep two vertices.
    restart(2);
    indices(0x8000, {1, 2, 3}, false);
    index_array(0, 0x8000, false);
    fetched legacy;
    expect_roads_agree(
        [](ld_draw_context& dc) {
            dc.index_ranges[0] = {0, 3};
            dc.index_range_count = 1;
        },
        &legacy);
    EXPECT_TRUE(legacy.cuts.empty());
    EXPECT_EQ(legacy.source_count, 3u);
}

TEST_F(LdVertexFetch, InlineArraysGiveTheSameFloatsAndShortVerticesTakeDefaultsOnTheLegacyRoad)
{
    // The offsets are not used for inline data. Attributes follow one another in the order of
    // their numbers, 12 bytes and then 4, which makes a stride of 16.
    attr(0, 2, 3, 0, 0, 0);   // float x3 at inline offset 0
    attr(3, 4, 4, 0, 0, 0);   // unorm8 x4 at inline offset 12
    program_reading(1u << 0 | 1u << 3);
    static std::vector<uint8_t> data;
    data.assign(3 * 16, 0);
    for (uint32_t v = 0; v < 3; v++) {
        for (uint32_t c = 0; c < 3; c++) {
            const float f = float(10 * v + c);
            uint32_t bits;
            memcpy(&bits, &f, 4);
            // Inline data is big-endian like guest memory, so each float is written from its
            // highest byte down.
            for (int i = 0; i < 4; i++)
                data[16 * v + 4 * c + i] = uint8_t(bits >> (24 - 8 * i));
        }
        data[16 * v + 12] = uint8_t(255 - v);
        data[16 * v + 15] = 255;
    }
    static ld_state* state;
    state = g.get();
    static uint32_t bytes;
    auto fill = [](ld_draw_context& dc) {
        dc.inline_data = data.data();
        dc.inline_bytes = bytes;
        // The layout call fills the inline offsets and returns the stride, reading the attributes
        // from the registers. It therefore has to come after the attr calls.
        dc.inline_stride = rsx_vertex_inline_layout(&state->dispatch, dc.inline_offsets);
        dc.array_ranges[0] = {0, 3};
        dc.array_range_count = 1;
    };
    bytes = 48;
    fetched whole;
    expect_roads_agree(fill, &whole);
    ASSERT_EQ(whole.ok, 1u);
    EXPECT_EQ(whole.at[2][0], 20.0f);
    EXPECT_EQ(whole.at[2][2], 22.0f);
    EXPECT_FLOAT_EQ(whole.at[2][12], 253.0f / 255.0f);

    // The last vertex ends inside its colour: the colour takes its default
    // (opaque white, never given), the vertex stays.
    bytes = 44;
    // Vertex 2 starts at byte 32, with its position in 32 to 43 and its colour in 44 to 47. With
    // 44 bytes the position is still whole and the colour is missing.
    const fetched short_colour = run(kRoads[3], fill);
    ASSERT_EQ(short_colour.ok, 1u);
    ASSERT_EQ(short_colour.fetched_count, 3u);
    EXPECT_EQ(short_colour.at[2][0], 20.0f);
    EXPECT_EQ(short_colour.at[2][12], 1.0f);
    EXPECT_EQ(short_colour.at[2][15], 1.0f);
    // It ends inside its position: the draw is dropped.
    bytes = 40;
    // With 40 bytes the third float of the last position, at 40 to 43, is cut off. A position gets
    // no default on this road.
    EXPECT_EQ(run(kRoads[3], fill).ok, 0u);
}

TEST_F(LdVertexFetch, IndicesAndElementsPastFourGibFailTheFetchRatherThanReadLowMemory)
{
    scene();
    // Low memory holds a plausible index at offset 0: a wrapped address would find it.
    indices(0, {1, 1}, true);
    struct row {
        const char* what;
        uint32_t offset;   // index array
        ld_draw_range range;
        uint32_t divided;  // attribute 0's frequency (divide), 0 none
        std::vector<uint32_t> values;
        uint32_t ok;
    };
    // The index address is offset + 4 * first: 0xFFFFFFFC + 4 is exactly 2^32, and 0x10 + 4 *
    // 0x40000000 would wrap to 0x10. In the last row the divided element is 0xFFFFFFFE / 2 =
    // 0x7FFFFFFF, and at 12 bytes each it lies far past 4 GiB. A divided input does not get the
    // 20-bit wrap that would bring it back.
    const row rows[] = {
        {"an index just below 4 GiB is read", 0xFFFFFFF8u, {0, 2}, 0, {3, 4}, 1},
        {"the index at 4 GiB", 0xFFFFFFFCu, {1, 1}, 0, {3}, 0},
        {"a range that runs over 4 GiB", 0xFFFFFFF8u, {1, 2}, 0, {3, 4}, 0},
        {"a first index whose byte offset passes 32 bits", 0x10u, {0x40000000u, 1}, 0, {}, 0},
        {"a divided element past 4 GiB", 0xFFFFFFF8u, {0, 1}, 2, {0xFFFFFFFEu}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (!r.values.empty())
            indices(r.offset, r.values, true);
        index_array(0, r.offset, true);
        // The position is described again for each row, since its frequency changes: 2 divides, as
        // its modulo bit is not set.
        attr(0, 2, 3, 12, 0, 0x1000, r.divided);
        for (const road& rd : kRoads) {
            SCOPED_TRACE(rd.name);
            static ld_draw_range range;
            range = r.range;
            // Reads are cleared for each road, so one road's addresses are not held against the
            // next.
            mem.calls.clear();
            const fetched f = run(rd, [](ld_draw_context& dc) {
                dc.index_ranges[0] = range;
                dc.index_range_count = 1;
            });
            EXPECT_EQ(f.ok, r.ok);
            // All attribute data starts at 0x1000 or above, so a read below that can come only
            // from an address that wrapped.
            EXPECT_FALSE(mem.read_below(0, 0x1000)) << "a wrapped index read";
            if (r.ok) {
                EXPECT_EQ(f.at[0][0], 3.0f);
                EXPECT_EQ(f.at[1][0], 4.0f);
            }
        }
    }
}

TEST_F(LdVertexFetch, EachIndexRangeIsOneGuestReadOnTheListRoads)
{
    scene();
    indices(0x8000, {1, 2, 3, 4, 5, 6}, false);
    index_array(0, 0x8000, false);
    auto fill = [](ld_draw_context& dc) {
        dc.index_ranges[0] = {0, 4};
        dc.index_ranges[1] = {4, 2};
        dc.index_range_count = 2;
    };
    for (const road& r : kRoads) {
        mem.calls.clear();
        run(r, fill);
        uint32_t index_reads = 0;
        // Just the index array lies in this window. The attribute arrays end well below 0x8000 for
        // these few elements, so their reads are not counted.
        for (const fake_rsx::read_call& c : mem.calls)
            index_reads += c.location == 0 && c.offset >= 0x8000 && c.offset < 0x9000;
        // Roads that build a list first read a whole range at once, giving two reads. The legacy
        // road reads each of the six indices by itself.
        EXPECT_EQ(index_reads, r.features ? 2u : 6u) << r.name;
    }
}

// The compact road skips the merge for lists it can tell have no duplicate
// (keys that rise, or a bitmap over one base's span); whatever it decides, the
// vertices it keeps and the positions' map are the merge's own.
TEST_F(LdVertexFetch, TheCompactRoadKeepsExactlyTheVerticesTheMergeWouldKeep)
{
    scene();
    // A fixed seed makes each run draw the same lists, so a reported round number can be repeated.
    std::mt19937 rng(63);
    struct pool {
        uint32_t lo, span;
    };
    // A small pool gives many duplicates and a wide one few. The third straddles 0x8000, where a
    // signed 16-bit comparison would change sign, and the last reaches 0xFFFF. Even element 0xFFFF
    // + 3 at 12 bytes stays inside the 1 MiB of low memory, so the fetches succeed.
    const pool pools[] = {{0, 12}, {0, 4000}, {0x7FF8, 16}, {0xFFE0, 0x20}};
    // Rising but for one step where eight indices meet the next eight.
    const std::vector<uint32_t> fixed[] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 16},
        {10, 11, 12, 13, 14, 15, 16, 17, 3, 18, 19, 20, 21, 22, 23, 24, 25, 12},
        {0x7FF0, 0x7FF1, 0x7FF2, 0x7FF3, 0x7FF4, 0x7FF5, 0x7FF6, 0x7FFF, 0x8000, 0x8001, 0x8002, 0x8003, 0x8004,
         0x8005, 0x8006, 0x8007, 0x8008},
    };
    const int kFixed = int(std::size(fixed));
    for (int round = 0; round < 160 + kFixed; round++) {
        const pool pl = pools[round % 4];
        const bool is32 = round % 5 == 4 && round >= kFixed;
        const bool sorted = round % 3 == 0;
        const bool with_restart = round % 7 == 3 && round >= kFixed;
        const uint32_t n = 1 + rng() % 40;
        std::vector<uint32_t> v(n);
        for (uint32_t& x : v)
            x = pl.lo + rng() % pl.span;
        if (round < kFixed) {
            v = fixed[round];
        } else if (sorted) {
            std::sort(v.begin(), v.end());
            // Odd sorted rounds are strictly rising, with no duplicate inside the list. Even ones
            // keep their repeats side by side.
            if (round % 2)
                v.erase(std::unique(v.begin(), v.end()), v.end());
        }
        // The value is taken from the list itself, so at least one index is a restart.
        const uint32_t restart_value = with_restart ? v[v.size() / 2] : 0;
        method(0x1DAC, with_restart ? 1 : 0);
        method(0x1DB0, restart_value);
        indices(0x8000, v, is32);
        index_array(0, 0x8000, is32);
        // Even rounds use a base of 3 and odd ones 0. Odd rounds also have an array range, whose
        // vertices carry base 0, so they can equal indexed vertices and have to be merged with
        // them.
        method(0x173C, round % 2 ? 0 : 3);
        // Two index ranges (the second may repeat the first's last index) and,
        // every other round, an array range before them.
        const uint32_t split = round < kFixed ? uint32_t(v.size()) : uint32_t(v.size()) / 2;
        owned_dc o;
        if (round % 2) {
            o.dc.array_ranges[0] = {uint32_t(rng() % 8), 1 + uint32_t(rng() % 8)};
            o.dc.array_range_count = 1;
        }
        // The fixed lists go whole into the first range, so their runs are not split and the
        // second range is empty. A random list of one index leaves the first range empty instead.
        o.dc.index_ranges[0] = {0, split};
        o.dc.index_ranges[1] = {split, uint32_t(v.size()) - split};
        o.dc.index_range_count = 2;
        g->vertex_features = 7;
        ASSERT_EQ(ld_fetch_vertices(*g, o.dc), 1u);

        // The list in draw order, as the merge would see it.
        std::vector<rsx_vertex_item> list;
        for (uint32_t r = 0; r < o.dc.array_range_count; r++)
            for (uint32_t k = 0; k < o.dc.array_ranges[r].count; k++)
                list.push_back({o.dc.array_ranges[r].first + k, 0});
        // Restart indices get no entry, just as they take no draw position. The base is kept
        // beside the index and not added, and two entries are duplicates only when both agree.
        for (uint32_t x : v)
            if (!with_restart || x != restart_value)
                list.push_back({x, int32_t(rsx_dsp_vertex_data_base_index(&g->dispatch))});
        ASSERT_EQ(o.dc.source_count, list.size()) << round;
        std::vector<rsx_vertex_item> merged = list;
        rsx_vertex_remap ref{};
        uint32_t unique = uint32_t(merged.size());
        // Lists shorter than two have nothing to merge, and a round whose indices are all restarts
        // can leave the list empty.
        if (merged.size() >= 2) {
            // The build moves the kept entries to the front of `merged` and sets `unique` to their
            // number. The loop below compares just that part, in order.
            ASSERT_EQ(rsx_vertex_remap_build(&ref, merged.data(), uint32_t(merged.size()), &unique), 1);
        }
        EXPECT_EQ(o.dc.fetch_count, unique) << round;
        EXPECT_EQ(o.dc.deduplicated, unique < list.size() ? 1u : 0u) << round;
        for (uint32_t j = 0; j < unique && j < o.dc.fetch_count; j++) {
            EXPECT_EQ(o.dc.fetch_list[j].index, merged[j].index) << round;
            EXPECT_EQ(o.dc.fetch_list[j].base, merged[j].base) << round;
        }
        // Whichever shortcut was taken, the entry a position maps to must equal the vertex that
        // was drawn there.
        for (uint32_t p = 0; p < list.size(); p++) {
            const uint32_t j = rsx_vertex_remap_index(&o.dc.remap, p);
            ASSERT_LT(j, o.dc.fetch_count) << round;
            EXPECT_EQ(o.dc.fetch_list[j].index, list[p].index) << round << " position " << p;
            EXPECT_EQ(o.dc.fetch_list[j].base, list[p].base) << round << " position " << p;
        }
        rsx_vertex_remap_destroy(&ref);
    }
}

TEST_F(LdVertexFetch, OneVertexIsNotMergedAndNothingIsLeftOfTheLastDrawsMerge)
{
    scene();
    indices(0x8000, {1, 1, 1, 2}, false);
    index_array(0, 0x8000, false);
    owned_dc o;
    g->vertex_features = 7;
    o.dc.index_ranges[0] = {0, 4};
    o.dc.index_range_count = 1;
    ASSERT_EQ(ld_fetch_vertices(*g, o.dc), 1u);
    EXPECT_EQ(o.dc.deduplicated, 1u);
    EXPECT_EQ(o.dc.fetched_count, 2u);
    // The generation marks the last merge. If the next draw leaves it unchanged, no merge was run
    // for it.
    const uint32_t generation = o.dc.remap.generation;

    // The same context is begun again without being freed, so the old remap is still in memory and
    // could leak into this draw.
    ld_draw_context_begin(o.dc);
    o.dc.index_ranges[0] = {3, 1};
    o.dc.index_range_count = 1;
    ASSERT_EQ(ld_fetch_vertices(*g, o.dc), 1u);
    EXPECT_EQ(o.dc.remap.generation, generation) << "no merge for one vertex";
    EXPECT_EQ(o.dc.deduplicated, 0u);
    EXPECT_EQ(o.dc.fetched_count, 1u);
    // In the first draw position 2 was a repeat of entry 0. Getting 2 back shows that the old map
    // is no longer used.
    EXPECT_EQ(rsx_vertex_remap_index(&o.dc.remap, 2), 2u) << "positions map to themselves";
}

TEST_F(LdVertexFetch, TheLayoutFollowsTheProgramAndTheCacheKeepsItsFirst256Masks)
{
    struct row {
        const char* what;
        uint32_t start;
        bool whole;        // the program has its end bit
        uint32_t want;
    };
    // 0x0109 has bits 0, 3 and 8, the inputs of the three instructions. When no end bit is found,
    // or the start lies past the store, the mask falls back to all 16 inputs, so an input that
    // might be read is not left out.
    const row rows[] = {
        {"the program's inputs", 0, true, 0x0109},
        {"a program further in", 500, true, 0x0109},
        {"no end bit before the store ends", 540, false, 0xFFFF},
        {"a start past the store", 544, true, 0xFFFF},
    };
    for (const row& r : rows) {
        vp_program p;
        for (uint32_t a : {0u, 3u, 8u})
            p.add(vp_ins().vec(VP_MOV, "xyzw").out(a).src(0, vp_in()).input(a));
        std::vector<uint32_t> all(4 * RSX_DSP_PROGRAM_SLOTS);
        const std::vector<uint32_t> w = p.words(r.whole);
        // The copy position is limited to 540, as a program placed at slot 544 would be written
        // past the vector. The register still gets the real start.
        std::copy(w.begin(), w.end(), all.begin() + 4 * std::min<uint32_t>(r.start, 540));
        rsx_dispatch_seed_transform_program(&g->dispatch, all.data(), uint32_t(all.size()));
        method(0x1EA0, r.start);
        EXPECT_EQ(ld_vertex_input_mask(*g), r.want) << r.what;
    }

    for (uint32_t m = 1; m <= 256; m++)
        ld_vertex_layout(*g, m);
    EXPECT_EQ(g->layout_cache_count, 256u);
    // Mask 9 has bits 0 and 3, so input 3 is the second of two and gets slot 1.
    const rsx_vertex_layout_plan again = ld_vertex_layout(*g, 9);
    EXPECT_EQ(again.count, 2);
    EXPECT_EQ(again.slot[3], 1);
    // 0x0F00 lies above the 256 masks that filled the cache. Its plan is built and returned
    // correctly but not stored.
    const rsx_vertex_layout_plan fresh = ld_vertex_layout(*g, 0x0F00);
    EXPECT_EQ(fresh.mask, 0x0F00u);
    EXPECT_EQ(fresh.count, 4);
    EXPECT_EQ(g->layout_cache_count, 256u) << "a full cache keeps its entries";
}

TEST_F(LdVertexFetch, DividedFetchesAreCountedAndTheOwnedArraysGrowByDoublingAndStay)
{
    scene();
    static constexpr uint32_t kCount = 5000;
    // Indices repeat within the 40 elements that scene() filled. These roads fetch repeats again,
    // so 5000 indices mean 5000 vertices.
    for (uint32_t v = 0; v < kCount; v++)
        mem.be(0, 0x10000 + 2 * v, v % 40, 2);
    index_array(0, 0x10000, false);
    auto fill = [](ld_draw_context& dc) {
        dc.index_ranges[0] = {0, kCount};
        dc.index_range_count = 1;
    };
    // Hoisted: every vertex of the divided input counts; legacy: every fetch of it.
    for (const road& r : {kRoads[1], kRoads[3]}) {
        // The counter keeps running across draws, so only the difference over this one draw means
        // anything.
        const uint64_t before = ld_divider_fetches();
        owned_dc o;
        fill(o.dc);
        g->vertex_features = r.features;
        ASSERT_EQ(ld_fetch_vertices(*g, o.dc), 1u) << r.name;
        // Attribute 8 counts once per vertex. Attribute 5 has a frequency too but uses the
        // remainder, and is not counted, or the result would be 10000.
        EXPECT_EQ(ld_divider_fetches() - before, kCount) << r.name;
        // 5000 does not fit in 4096, so doubling ends at 8192.
        EXPECT_EQ(o.dc.vertices_capacity, 8192u) << r.name;
        if (r.features) {
            EXPECT_EQ(o.dc.fetch_capacity, 8192u);
        }
        ld_draw_context_begin(o.dc);
        o.dc.array_ranges[0] = {0, 3};
        o.dc.array_range_count = 1;
        ASSERT_EQ(ld_fetch_vertices(*g, o.dc), 1u);
        EXPECT_EQ(o.dc.vertices_capacity, 8192u) << "memory stays for later draws";
        EXPECT_EQ(o.dc.fetched_count, 3u);
    }
}

TEST_F(LdVertexFetch, AMissingPositionDropsTheDrawOnTheFullRecordRoadsAndAFailedDrawFetchesNothing)
{
    scene();
    // A size of 0 disables the attribute, although the program still reads input 0.
    attr(0, 0, 0, 0, 0, 0);
    for (const road& r : kRoads) {
        owned_dc o;
        o.dc.array_ranges[0] = {0, 2};
        o.dc.array_range_count = 1;
        g->vertex_features = r.features;
        // The compact road asks no more of the position than of any input the
        // program reads: it takes its default.
        EXPECT_EQ(ld_fetch_vertices(*g, o.dc), r.features & 4 ? 1u : 0u) << r.name;
        if (r.features & 4) {
            // The position is the lowest input in the layout and fills the first slot, so rec[3]
            // is its fourth component, with the default of 1.
            const float* rec = reinterpret_cast<const float*>(o.dc.packed);
            EXPECT_EQ(rec[3], 1.0f);
        }
    }
    // The position is valid again, so the cleared `ok` is the one thing left that can stop this
    // draw.
    attr(0, 2, 3, 12, 0, 0x1000);
    owned_dc o;
    o.dc.array_ranges[0] = {0, 2};
    o.dc.array_range_count = 1;
    o.dc.ok = 0;
    EXPECT_EQ(ld_fetch_vertices(*g, o.dc), 0u);
    EXPECT_EQ(o.dc.fetched_count, 0u);
}

} // namespace
