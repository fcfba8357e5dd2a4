// Indexed draw recording: index-list runs of triangle lists and strips (each
// distinct index converted once, continued draws joined into one record and
// split where a draw does not continue the run), the give-ups to plain
// lists, 16- and 32-bit indices, indexed quads and the replay of a repeated run.
#include "tests/d3d12/d3d12_draw_fixture.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/vtx_cache.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_upload.h"
#include "tests/kit/log_capture.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// One indexed draw method. Primitive 5 is a triangle list, 6 a strip, 7 a fan, 8 quads and 9 a
// quad strip. Draws without new_group follow each other in the same group, which is what lets them
// join.
struct ix_draw {
    uint32_t primitive, first, count;
    bool new_group = false;
};

// Feeds index lists written to guest memory through d3d12_draw_indexed and reads back what it
// left: the records, the index buffer (indices_of) and the vertex buffer. A test first writes a
// list with indices(), then issues methods with draws(), which separates groups where asked.
class D3d12DrawIndexed : public D3d12DrawTest {
protected:
    void SetUp() override
    {
        D3d12DrawTest::SetUp();
        setup_indices();
    }
    void setup_indices()
    {
        // assign() may move the storage, so the renderer's pointer is taken after it.
        ib.assign(D3D12_IB_BYTES, 0xEE);
        d3d12_rd().d3d.ib_map = ib.data();
        fill_vertices(64);
    }
    // Writes the index array (16- or 32-bit) at INDEX.
    void indices(const std::vector<uint32_t>& list, bool bits16 = false)
    {
        st->index_array_offset = INDEX;
        // The index type sits from bit 4 up: 0x10 for 16-bit and 0x20 for 32-bit indices.
        st->index_array_format = (bits16 ? 1u : 2u) << 4;
        for (uint32_t p = 0; p < list.size(); ++p) {
            // Guest memory is big-endian, hence the put_be helpers. In 16-bit mode an index above
            // 65535 would lose its upper bits, so such lists must stay below that.
            const uint32_t ea = vtx_test::LOCAL + INDEX + p * (bits16 ? 2 : 4);
            if (bits16)
                vtx_test::put_be16(ea, static_cast<uint16_t>(list[p]));
            else
                vtx_test::put_be32(ea, list[p]);
        }
    }
    void draws(const std::vector<ix_draw>& list)
    {
        // Both output streams are captured just to keep the test log quiet; the text is dropped.
        log_capture_run(LOG_CAPTURE_ERR | LOG_CAPTURE_OUT, [&] {
            for (const ix_draw& d : list) {
                if (d.new_group)
                    next_group();
                d3d12_draw_indexed(&d3d12_rd(), d.primitive, d.first, d.count);
            }
        });
    }
    std::vector<uint32_t> indices_of(const draw_record& r) const
    {
        // index_first counts from the start of the current half, and D3D12_IB_HALF_INDICES counts
        // indices, not bytes, so the offset is added to a uint32_t pointer.
        const uint32_t* half =
            reinterpret_cast<const uint32_t*>(ib.data()) + uint64_t(d3d12_rd().d3d.vb_parity) * D3D12_IB_HALF_INDICES;
        return std::vector<uint32_t>(half + r.index_first, half + r.index_first + r.index_count);
    }

    std::vector<uint8_t> ib;
};

// The three result lists go by record, and the length of `indexed` is the expected number of
// records. A plain list has 0 in both `indexed` and `index_counts`.
struct run_case {
    const char* what;
    std::vector<uint32_t> list;
    bool bits16;
    std::vector<ix_draw> draws;
    std::vector<uint32_t> indexed;        // per record
    std::vector<uint32_t> vertex_counts;  // per record
    std::vector<uint32_t> index_counts;   // per record (indexed ones)
};

TEST_F(D3d12DrawIndexed, IndexListRunsJoinAndSplit)
{
    // In the first row nine indices name five different vertices, so the joined run has 5 vertices
    // and 9 indices. A strip or fan of five makes three triangles, again 9 indices. Quads become
    // plain lists of two triangles each: 8 indices are two quads and 12 vertices, and so is a quad
    // strip of 6.
    const run_case cases[] = {
        {"one group, the second method where the first ended: one run", {0, 1, 2, 2, 1, 3, 3, 1, 4}, false,
         {{5, 0, 6}, {5, 6, 3}}, {1}, {5}, {9}},
        {"the same with 16-bit indices", {0, 1, 2, 2, 1, 3, 3, 1, 4}, true, {{5, 0, 6}, {5, 6, 3}}, {1}, {5}, {9}},
        {"two groups: two runs", {0, 1, 2, 2, 1, 3}, false, {{5, 0, 3}, {5, 3, 3, true}}, {1, 1}, {3, 3}, {3, 3}},
        {"not starting where the first ended: two runs", {0, 1, 2, 2, 1, 3, 7, 8, 9}, false, {{5, 0, 3}, {5, 6, 3}},
         {1, 1}, {3, 3}, {3, 3}},
        {"another fragment program: two runs", {0, 1, 2, 2, 1, 3}, false, {{5, 0, 3}, {5, 3, 3}}, {1, 1}, {3, 3},
         {3, 3}},
        {"a 32-bit index of 2^20 gives the draw up: a plain list", {0, 1, 0x00100000}, false, {{5, 0, 3}}, {0}, {3},
         {0}},
        {"a strip of 5 in methods of 3 and 2: one run of 9 indices", {10, 11, 12, 13, 14}, false,
         {{6, 0, 3}, {6, 3, 2}}, {1}, {5}, {9}},
        {"a fan of 2 indices records nothing", {0, 1}, false, {{7, 0, 2}}, {}, {}, {}},
        {"a fan in two methods: one run", {5, 6, 7, 8, 9}, false, {{7, 0, 3}, {7, 3, 2}}, {1}, {5}, {9}},
        {"indexed quads: six vertices a quad", {0, 1, 2, 3, 4, 5, 6, 7}, false, {{8, 0, 8}}, {0}, {12}, {0}},
        {"an indexed quad strip", {0, 1, 2, 3, 4, 5}, false, {{9, 0, 6}}, {0}, {12}, {0}},
        {"points, lines, loops and line strips are not recorded", {0, 1, 2, 3}, false,
         {{1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}}, {}, {}, {}},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        setup_indices();
        indices(c.list, c.bits16);
        std::vector<ix_draw> list = c.draws;
        // The row is recognized by the words in its title, so rewording it would leave the program
        // unchanged and the two draws would join.
        if (std::string(c.what).find("fragment program") != std::string::npos) {
            draws({list[0]});
            st->shader_program = 0x2001;
            draws({list[1]});
        } else {
            draws(list);
        }
        // Stops here on a wrong count, as the loop below indexes the expected lists by record.
        ASSERT_EQ(d3d12_rd().d3d.record_count, c.indexed.size());
        for (uint32_t i = 0; i < d3d12_rd().d3d.record_count; ++i) {
            const draw_record& r = d3d12_rd().d3d.records[i];
            EXPECT_EQ(r.indexed, c.indexed[i]) << "record " << i;
            EXPECT_EQ(r.vertex_count, c.vertex_counts[i]) << "record " << i;
            EXPECT_EQ(r.index_count, c.index_counts[i]) << "record " << i;
            // 4 is Direct3D's triangle list topology: strips, fans and quads have been turned into
            // triangles by now.
            EXPECT_EQ(r.topology, 4u);
            EXPECT_EQ(r.vp, 1u);
        }
    }
}

TEST_F(D3d12DrawIndexed, EachDistinctIndexIsConvertedOnce)
{
    indices({10, 11, 12, 12, 11, 13});
    draws({{5, 0, 6}});
    ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
    const draw_record& r = d3d12_rd().d3d.records[0];
    EXPECT_EQ(r.vertex_count, 4u);
    // Vertices are renumbered in order of first use: 10, 11, 12 and 13 become 0, 1, 2 and 3, and
    // repeats reuse the number they got.
    EXPECT_EQ(indices_of(r), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(vertices_of(r), (std::vector<float>{10, 11, 12, 13}));
    // Repeats cost no vertex space: four vertices are stored for six indices. ib_off counts
    // indices, not bytes.
    EXPECT_EQ(d3d12_rd().d3d.vp_vb_off, 4 * d3d12_vtx_view().pk.stride);
    EXPECT_EQ(d3d12_rd().d3d.ib_off, 6u);
}

// The new vertices of a run are converted as lists of vertex numbers: each
// run vertex holds the bytes of its index's vertex converted whole and
// packed, in first-use order, and the conversions are counted as one by one,
// also past one list's length, over a strip joined across two draws, while a
// replay blob is recorded, and when the draw is given up for room after two
// of its vertices.
TEST_F(D3d12DrawIndexed, NewVerticesAreConvertedAsListsAsTheyWouldBeOneByOne)
{
    struct list_case {
        const char* what;
        std::vector<uint32_t> list;
        std::vector<ix_draw> draws;
        std::vector<std::pair<const char*, const char*>> env;
        uint64_t half_slots;
        uint64_t conversions;
        bool recorded;
    };
    std::vector<uint32_t> many;   // 700 distinct vertices, each used twice
    // 3 and 700 share no factor, so the first 700 entries are all different and the other 700
    // repeat them. The draw takes 1398, the most whole triangles 1400 indices hold.
    for (uint32_t i = 0; i < 1400; ++i)
        many.push_back((i % 700) * 3 % 700);
    // half_slots is the room of a vertex half in vertices. In the last row two vertices are
    // converted before the third finds no room, so two conversions count although no record is
    // made.
    const list_case cases[] = {
        {"a list with repeats", {10, 11, 12, 12, 11, 13}, {{5, 0, 6}}, {}, 4096, 4, true},
        {"more new vertices than one list", many, {{5, 0, 1398}}, {}, 4096, 700, true},
        {"a strip joined across two draws", {10, 11, 12, 13, 14, 12}, {{6, 0, 3}, {6, 3, 3}}, {}, 4096, 5, true},
        {"a list whose replay blob is recorded", {4, 9, 4, 7, 9, 8}, {{5, 0, 6}}, {{"RSX_VTX_CACHE", "1"}}, 4096, 4,
         true},
        {"VTX_STATS", {3, 2, 1, 3, 2, 0}, {{5, 0, 6}}, {{"VTX_STATS", "1"}}, 4096, 4, true},
        {"given up for room after two vertices", {0, 1, 2, 2, 1, 3}, {{5, 0, 6}}, {}, 2, 2, false},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before prepare() so that the row's switches are in place when the runtime
        // starts over.
        EnvGuard env;
        for (const auto& [name, value] : c.env)
            env.set(name, value);
        prepare();
        setup_indices();
        // The long list goes up to index 699, beyond the 64 vertices setup_indices() fills.
        fill_vertices(1024);
        vtx_test::use_host_vb(vb, c.half_slots);
        indices(c.list, true);
        // The checks use the growth of the counter, so earlier conversions do not matter.
        const uint64_t conv0 = d3d12_vtx_counters().rp_conv;
        draws(c.draws);
        EXPECT_EQ(d3d12_vtx_counters().rp_conv - conv0, c.conversions);
        if (!c.recorded) {
            EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);
            continue;
        }
        ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
        const draw_record& r = d3d12_rd().d3d.records[0];
        std::vector<uint32_t> unique;
        // Rebuilds the expected order by keeping the first appearance of an index; run vertex k
        // must then be unique[k].
        for (uint32_t i : c.list)
            if (std::find(unique.begin(), unique.end(), i) == unique.end())
                unique.push_back(i);
        ASSERT_EQ(r.vertex_count, c.conversions);
        const uint32_t stride = d3d12_vtx_view().pk.stride;
        const uint8_t* half = d3d12_rd().d3d.vp_vb_map + uint64_t(d3d12_rd().d3d.vb_parity) * d3d12_rd().batch.vp_half;
        for (uint32_t k = 0; k < r.vertex_count; ++k) {
            vtx_vec4 whole[16];
            // Room for the unpacked case, 16 attributes of 16 bytes. The comparison covers just
            // the packed stride.
            uint8_t want[256];
            read_vp_vertex_to(st.get(), unique[k], whole, nullptr);
            vtx_pack16(whole, want);
            ASSERT_EQ(std::memcmp(half + r.vb_offset + uint64_t(k) * stride, want, stride), 0) << "vertex " << k;
        }
    }
}

TEST_F(D3d12DrawIndexed, JoinedStripWritesTheTrianglesOfTheWholeStrip)
{
    indices({10, 11, 12, 13, 14});
    draws({{6, 0, 3}, {6, 3, 2}});
    ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
    // The second triangle is 1, 3, 2 and not 1, 2, 3, which keeps the winding of a strip. The
    // second method brings two indices but makes two triangles, as it continues from vertices 1
    // and 2 of the first.
    EXPECT_EQ(indices_of(d3d12_rd().d3d.records[0]), (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4}));
    EXPECT_EQ(vertices_of(d3d12_rd().d3d.records[0]), (std::vector<float>{10, 11, 12, 13, 14}));
}

TEST_F(D3d12DrawIndexed, GiveUpsAndSwitchesMakePlainLists)
{
    struct plain_case {
        const char* what;
        std::pair<const char*, const char*> env;
        uint32_t ib_off;
        uint32_t half_slots;
    };
    // With five indices left in the half a draw of six cannot be written. In the last row the run
    // fails at its third vertex, and so does the plain list that is tried instead.
    const plain_case cases[] = {
        {"VTX_LIST set", {"VTX_LIST", "1"}, 0, 4096},
        {"the index half cannot take the draw", {nullptr, nullptr}, D3D12_IB_HALF_INDICES - 5, 4096},
        {"the vertex half has no room for the run's third vertex", {nullptr, nullptr}, 0, 2},
    };
    for (const plain_case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvGuard env;
        if (c.env.first)
            env.set(c.env.first, c.env.second);
        prepare();
        setup_indices();
        vtx_test::use_host_vb(vb, c.half_slots);
        // Set after prepare() and before the draw, to start with the index half nearly full.
        d3d12_rd().d3d.ib_off = c.ib_off;
        indices({0, 1, 2, 2, 1, 3});
        draws({{5, 0, 6}});
        if (c.half_slots < 3) {
            EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);   // nor does a plain triangle fit
        } else {
            ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
            EXPECT_EQ(d3d12_rd().d3d.records[0].indexed, 0u);
            EXPECT_EQ(d3d12_rd().d3d.records[0].vertex_count, 6u);
            // A plain list stores one vertex per index, repeats included, so six and not four.
            EXPECT_EQ(vertices_of(d3d12_rd().d3d.records[0]), (std::vector<float>{0, 1, 2, 2, 1, 3}));
        }
        // A draw given up must leave the index buffer position where it was and no open run that a
        // later draw could continue.
        EXPECT_EQ(d3d12_rd().d3d.ib_off, c.ib_off);
        EXPECT_EQ(d3d12_vtx_view().ix_run_valid, 0u);
    }
}

TEST_F(D3d12DrawIndexed, BatchEmptyingEndsTheRun)
{
    indices({0, 1, 2, 2, 1, 3});
    draws({{5, 0, 3}});
    d3d12_batch_empty(true);
    // This draw starts where the first ended and is in the same group, so it would normally join.
    // The record to join is gone, so it gets its own, with vertices 2, 1, 3 numbered from 0 again.
    draws({{5, 3, 3}});
    ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
    EXPECT_EQ(d3d12_rd().d3d.records[0].index_first, 0u);
    EXPECT_EQ(d3d12_rd().d3d.records[0].vertex_count, 3u);
    EXPECT_EQ(indices_of(d3d12_rd().d3d.records[0]), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(D3d12DrawIndexed, ARepeatedRunIsReplayedWithTheSameVerticesAndIndices)
{
    EnvGuard cache{{"RSX_VTX_CACHE", "1"}};
    prepare();
    setup_indices();
    indices({4, 5, 6, 6, 5, 7, 7, 5, 8});
    std::vector<float> verts[2];
    std::vector<uint32_t> idx[2];
    for (int frame = 0; frame < 2; ++frame) {
        // The new group keeps the second pass from continuing the first; within a pass the two
        // draws still join into one record.
        draws({{5, 0, 6, true}, {5, 6, 3}});
        ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
        // Copied out now, because emptying the batch gives the space back to the next pass.
        verts[frame] = vertices_of(d3d12_rd().d3d.records[0]);
        idx[frame] = indices_of(d3d12_rd().d3d.records[0]);
        d3d12_batch_empty(true);
    }
    // Both draws of the second pass are replayed, so the hits go by draw and not by record.
    EXPECT_EQ(d3d12_vtx_counters().vcache_stat[VCS_REPLAY_HIT], 2u);
    EXPECT_EQ(verts[0], verts[1]);
    EXPECT_EQ(idx[0], idx[1]);
    EXPECT_EQ(verts[1], (std::vector<float>{4, 5, 6, 7, 8}));
}

// A draw whose attribute arrays moved since the last one reads the new arrays.
TEST_F(D3d12DrawIndexed, NextDrawReadsTheStatesNewArrays)
{
    indices({0, 1, 2});
    draws({{5, 0, 3}});
    // Moves the three arrays on by ten vertices, so index 0 now means what was vertex 10. Vertices
    // kept from the first draw would show up as 0, 1, 2 in the second record.
    for (int a = 0; a < 3; ++a)
        st->vertex_arrays[a].offset += 10 * STRIDE;
    draws({{5, 0, 3, true}});
    ASSERT_EQ(d3d12_rd().d3d.record_count, 2u);
    EXPECT_EQ(vertices_of(d3d12_rd().d3d.records[0]), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(vertices_of(d3d12_rd().d3d.records[1]), (std::vector<float>{10, 11, 12}));
}

} // namespace
