// Non-indexed draw recording: the count limits, the quad, strip and
// triangle-list paths of translated programs with run extension and the strip
// join, the legacy path without a transform program, and the record's keys.
#include "tests/d3d12/d3d12_draw_fixture.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/vtx_fetch.h"
#include "runtime/d3d12/vtx_upload.h"
#include "tests/kit/log_capture.h"

#include <cstring>
#include <string>

namespace {

// One non-indexed draw as the tables below write it. The group flag comes last and defaults to
// false, so a row of three numbers stays in the group of the draw before it.
struct draw_call {
    uint32_t primitive, first, count;
    bool new_group = false;
};

// One table row: a sequence of draws and the records it must leave. The three expectation vectors
// run in parallel with one entry per record, so the length of counts is also the expected number
// of records, and empty vectors mean nothing may be recorded.
struct recording_case {
    const char* what;
    std::vector<draw_call> draws;
    uint32_t program_size;
    std::vector<uint32_t> counts;      // vertex count of each record
    std::vector<uint32_t> topologies;  // topology of each record
    std::vector<uint32_t> vp;          // vp flag of each record
    bool translated_objects = true;    // vp_vb_map and vp_root_sig exist
};

// Turns table rows into draw calls on the renderer. Records, the open run and the strip join carry
// over from one draw of a list to the next, so a case that must start clean has to prepare or
// empty the batch first.
class D3d12DrawArrays : public D3d12DrawTest {
protected:
    void draw(const draw_call& d)
    {
        // The group has to change before the call: whether a draw may extend the previous record
        // is settled while it is being recorded.
        if (d.new_group)
            next_group();
        d3d12_draw_arrays(&d3d12_rd(), d.primitive, d.first, d.count);
    }
    void draws(const std::vector<draw_call>& list)
    {
        // The captured text is thrown away here; a test that checks log lines calls the draw
        // function directly instead.
        log_capture_run(LOG_CAPTURE_ERR | LOG_CAPTURE_OUT, [&] {
            for (const draw_call& d : list)
                draw(d);
        });
    }
};

TEST_F(D3d12DrawArrays, RecordsByPathAndJoinsRuns)
{
    // Topologies are the D3D values: 1 points, 2 lines, 3 line strip, 4 triangle list, 5 triangle
    // strip. Counts follow from whole primitives: 9 quad vertices are 2 quads, so 2 * 6 = 12
    // vertices; a fan of 5 is 3 triangles, so 9; a quad strip of 6 is 2 quads, so 12. In the
    // contiguous case the first list ends at 0 + 6 = 6, where the second begins, so one record
    // holds 6 + 9 = 15.
    const recording_case cases[] = {
        {"count 0 records nothing", {{5, 0, 0}}, 16, {}, {}, {}},
        {"count 393,217 records nothing", {{5, 0, 393217}}, 16, {}, {}, {}},
        {"quads of count 6 convert one quad", {{8, 0, 6}}, 16, {6}, {4}, {1}},
        {"two triangle methods of one group, contiguous: one record", {{5, 0, 6}, {5, 6, 9}}, 16, {15}, {4}, {1}},
        {"the same in two groups: two records", {{5, 0, 6}, {5, 6, 9, true}}, 16, {6, 9}, {4, 4}, {1, 1}},
        {"a second method not starting where the first ended: two records", {{5, 0, 6}, {5, 9, 3}}, 16, {6, 3},
         {4, 4}, {1, 1}},
        // The quads leave the run open, and their record ends where the next
        // list's vertices begin: it takes them.
        {"triangles after quads inside a run extend the quads' record", {{5, 0, 6}, {8, 20, 4}, {5, 6, 3}}, 16,
         {6, 9}, {4, 4}, {1, 1}},
        {"a strip record closes the run", {{5, 0, 6}, {6, 20, 4}, {5, 6, 3}}, 16, {6, 6, 3}, {4, 4, 4}, {1, 1, 1}},
        {"a strip of 2 vertices records nothing", {{6, 0, 2}}, 16, {}, {}, {}},
        {"fan, polygon and quad strip become lists", {{7, 0, 5}, {10, 0, 4}, {9, 0, 6}}, 16, {9, 6, 12}, {4, 4, 4},
         {1, 1, 1}},
        {"a fan without a transform program: legacy list of its vertices", {{7, 0, 5}}, 15, {5}, {4}, {0}},
        {"a line loop on the legacy path: a line strip", {{3, 0, 5}}, 15, {5}, {3}, {0}},
        {"points, lines, line strips and strips on the legacy path", {{1, 0, 3}, {2, 0, 4}, {4, 0, 3}, {6, 0, 4}},
         15, {3, 4, 3, 4}, {1, 2, 3, 5}, {0, 0, 0, 0}},
        {"quads with a transform program but no translated path: legacy quads", {{8, 0, 9}}, 16, {12}, {4}, {0},
         false},
        {"quads without a transform program are still translated quads", {{8, 0, 9}}, 0, {12}, {4}, {1}},
        {"primitive 0 and 11 are dropped", {{0, 0, 3}, {11, 0, 3}}, 16, {}, {}, {}},
    };
    for (const recording_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        fill_vertices(64);
        st->program_size = c.program_size;
        // Done after prepare, which has to restore the root signature: the next row expects the
        // translated path again and nothing in this loop puts it back.
        if (!c.translated_objects)
            d3d12_rd().d3d.vp_root_sig = nullptr;
        draws(c.draws);
        // Fatal on purpose, since the loop below indexes the expectation vectors by record number
        // and would read past their ends if there were more records than expected.
        ASSERT_EQ(d3d12_rd().d3d.record_count, c.counts.size());
        for (uint32_t i = 0; i < d3d12_rd().d3d.record_count; ++i) {
            const draw_record& r = d3d12_rd().d3d.records[i];
            EXPECT_EQ(r.vertex_count, c.counts[i]) << "record " << i;
            EXPECT_EQ(r.topology, c.topologies[i]) << "record " << i;
            EXPECT_EQ(r.vp, c.vp[i]) << "record " << i;
            EXPECT_EQ(r.indexed, 0u);
            EXPECT_EQ(r.is_clear, 0u);
        }
    }
}

// The upper edge of the count limit: 393,216 is recorded whole, while 393,217 in the table above
// records nothing.
TEST_F(D3d12DrawArrays, LargestDrawIsAccepted)
{
    // The buffer must have room for every vertex, or the draw would be cut to fit and the count
    // would no longer show the limit.
    vtx_test::use_host_vb(vb, 393216);
    fill_vertices(393216);
    draws({{5, 0, 393216}});
    ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
    EXPECT_EQ(d3d12_rd().d3d.records[0].vertex_count, 393216u);
    // The last vertex proves that the conversion ran to the end. A float holds whole numbers
    // exactly up to 2^24, so the comparison is exact.
    EXPECT_EQ(vertex_at(0, 393215), 393215.0f);
}

TEST_F(D3d12DrawArrays, ConvertedVerticesFollowTheTrianglesOfEachPrimitive)
{
    struct order_case {
        const char* what;
        draw_call d;
        std::vector<float> vertices;
    };
    // Each vertex carries its own number, so the list read back shows the order directly. The quad
    // strip pairs its vertices crosswise: the first quad is 0 1 3 2, cut into 0 1 3 and 0 3 2, and
    // the second is 2 3 5 4.
    const order_case cases[] = {
        {"triangles in order", {5, 3, 6}, {3, 4, 5, 6, 7, 8}},
        {"quads 0 1 2 0 2 3, the rest ignored", {8, 2, 6}, {2, 3, 4, 2, 4, 5}},
        {"a strip swaps every odd triangle", {6, 0, 5}, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
        {"a fan turns about its first vertex", {7, 0, 5}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"a quad strip", {9, 0, 6}, {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}},
    };
    fill_vertices(64);
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the batch so that record 0 belongs to this case; the vertices filled before the
        // loop stay in use.
        d3d12_batch_empty(false);
        draws({c.d});
        ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
        EXPECT_EQ(vertices_of(d3d12_rd().d3d.records[0]), c.vertices);
    }
}

// Quads convert their consecutive vertices packed as ranges: every emitted
// vertex holds the bytes of its vertex converted whole and packed, over more
// quads than one range window, at a vertex number that is not a multiple of
// four; an attribute outside the layout whose elements would be reported
// keeps the whole conversion, and its reports.
TEST_F(D3d12DrawArrays, QuadsConvertedAsRangesMatchWholeVertices)
{
    struct quad_case {
        const char* what;
        uint32_t first, count;
        uint32_t attr5_offset;   // local offset of an unpacked float3 attribute, 0 for none
        bool ranges;             // converted as ranges
    };
    // 4 * 150 + 3 vertices make 150 quads with 3 left over. In the last row the attribute starts
    // 240 bytes before the end of local memory, which is 20 elements of 12 bytes; the draw reads
    // vertices 2 to 41, so those from 20 on lie outside.
    const quad_case cases[] = {
        {"one quad", 3, 4, 0, true},
        {"more quads than a window", 1, 4 * 150 + 3, 0, true},
        {"an unpacked attribute inside local memory", 2, 40, 0x00400000, true},
        {"an unpacked attribute past local memory", 2, 40, GCM_LOCAL_SIZE - 12 * 20, false},
    };
    fill_vertices(800);
    for (const quad_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        fill_vertices(800);
        if (c.attr5_offset)
            vtx_test::set_attr(st.get(), 5, 2, 3, 12, c.attr5_offset);
        // The counter is compared as a difference, so the result does not depend on what earlier
        // draws added to it.
        const uint64_t range0 = d3d12_vtx_counters().rp_range;
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
            d3d12_draw_arrays(&d3d12_rd(), 8, c.first, c.count);
        }).err;
        ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
        const draw_record& r = d3d12_rd().d3d.records[0];
        const uint32_t q = c.count / 4;
        ASSERT_EQ(r.vertex_count, 6 * q);
        // The counter goes by source vertices, 4 for each quad, and not by the 6 emitted ones.
        EXPECT_EQ(d3d12_vtx_counters().rp_range - range0, c.ranges ? 4u * q : 0u) << "the road taken";
        EXPECT_EQ(err.find("[VTXBOUND]") != std::string::npos, !c.ranges) << err;
        static constexpr int order[6] = {0, 1, 2, 0, 2, 3};
        const uint32_t stride = d3d12_vtx_view().pk.stride;
        const uint8_t* half = d3d12_rd().d3d.vp_vb_map + uint64_t(d3d12_rd().d3d.vb_parity) * d3d12_rd().batch.vp_half;
        // A failed assertion inside the lambda leaves only the lambda, so the remaining cases
        // still run.
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            for (uint32_t k = 0; k < 6 * q; ++k) {
                vtx_vec4 whole[16];
                uint8_t want[256];
                // Finds the source of emitted vertex k: with first = 1 and k = 8, quad 8 / 6 = 1
                // and order[2] = 2 give vertex 1 + 4 + 2 = 7.
                read_vp_vertex_to(st.get(), c.first + 4 * (k / 6) + order[k % 6], whole, nullptr);
                vtx_pack16(whole, want);
                ASSERT_EQ(std::memcmp(half + r.vb_offset + uint64_t(k) * stride, want, stride), 0) << "vertex " << k;
            }
        });
    }
}

// The second method brings only 13 and 14, but the strip goes on from 11 and 12. The winding goes
// on as well: 11 12 13 is the strip's second triangle, so it is written swapped as 11 13 12.
TEST_F(D3d12DrawArrays, StripSplitOverTwoMethodsConvertsOnlyTheNewTriangles)
{
    fill_vertices(64);
    draws({{6, 10, 3}, {6, 13, 2}});
    ASSERT_EQ(d3d12_rd().d3d.record_count, 2u);
    EXPECT_EQ(vertices_of(d3d12_rd().d3d.records[0]), (std::vector<float>{10, 11, 12}));
    EXPECT_EQ(vertices_of(d3d12_rd().d3d.records[1]), (std::vector<float>{11, 13, 12, 12, 13, 14}));
    // Another group, or the join switched off, starts the strip again: two
    // vertices are no triangle.
    for (const bool group : {true, false}) {
        SCOPED_TRACE(group ? "new group" : "RSX_STRIP_JOIN=0");
        prepare();
        fill_vertices(64);
        EnvGuard off;
        if (!group)
            off.set("RSX_STRIP_JOIN", "0");
        draws({{6, 10, 3}, {6, 13, 2, group}});
        // The single record is the first method's triangle.
        EXPECT_EQ(d3d12_rd().d3d.record_count, 1u);
    }
}

TEST_F(D3d12DrawArrays, LegacyVerticesAreTheRawVerticesInOrder)
{
    fill_vertices(8);
    st->program_size = 0;
    draws({{7, 2, 4}});
    ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
    const draw_record& r = d3d12_rd().d3d.records[0];
    EXPECT_EQ(r.vp, 0u);
    EXPECT_EQ(r.rt_offset, 0u);
    // The fan keeps its 4 vertices on this path; turned into a list it would have taken 6.
    EXPECT_EQ(d3d12_rd().d3d.basic_vb_off, 4 * D3D12_BASIC_VERTEX_BYTES);
    for (uint32_t k = 0; k < 4; ++k) {
        basic_vertex want;
        read_rsx_vertex(st.get(), 2 + k, &want);
        EXPECT_EQ(std::memcmp(basic.data() + k * D3D12_BASIC_VERTEX_BYTES, &want, sizeof want), 0) << "vertex " << k;
    }
}

// Room is counted in whole slots of the half: a list is cut to whole
// triangles, quads to whole quads, and nothing is written past the half.
TEST_F(D3d12DrawArrays, DrawsBeyondTheHalfAreCutAndWriteNothingPastIt)
{
    struct room_case {
        const char* what;
        draw_call d;
        uint32_t vertices;   // converted
        uint64_t dropped;
    };
    // Room for 10 vertices holds 3 whole triangles (9) or 1 whole quad (6). Of the three, only the
    // cut triangle list counts as a dropped draw.
    const room_case cases[] = {
        {"a list of 40 in room for 10: three triangles", {5, 0, 40}, 9, 1},
        {"16 quads in room for 10: one quad", {8, 0, 64}, 6, 0},
        {"a strip of 40 in room for 10: three triangles", {6, 0, 40}, 9, 0},
    };
    fill_vertices(64);
    for (const room_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        fill_vertices(64);
        // Set after prepare and the fill, so that the small buffer is the one the draw sees.
        vtx_test::use_host_vb(vb, 10);
        draws({c.d});
        ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
        EXPECT_EQ(d3d12_rd().d3d.records[0].vertex_count, c.vertices);
        EXPECT_EQ(d3d12_rd().d3d.vp_vb_off, c.vertices * d3d12_vtx_view().pk.stride);
        EXPECT_EQ(d3d12_vtx_counters().drop_draws, c.dropped);
        // Starts right after the last converted vertex, so it also covers slots that had room but
        // could not complete a primitive.
        for (uint64_t i = c.vertices * d3d12_vtx_view().pk.stride; i < vb.size(); ++i)
            ASSERT_EQ(vb[i], 0xEE) << "byte " << i;
    }
}

TEST_F(D3d12DrawArrays, FullBatchDropsTheRecord)
{
    fill_vertices(8);
    // Sets the count directly instead of recording that many draws; only the refusal at the limit
    // matters here.
    d3d12_rd().d3d.record_count = D3D12_MAX_RECORDS;
    draws({{5, 0, 3}});
    EXPECT_EQ(d3d12_rd().d3d.record_count, D3D12_MAX_RECORDS);
    // Neither is a legacy draw appended past the table.
    st->program_size = 0;
    // Without a program the list goes the legacy way while the quads still take the translated
    // path, so both meet the full table.
    draws({{5, 0, 3}, {8, 0, 4}});
    EXPECT_EQ(d3d12_rd().d3d.record_count, D3D12_MAX_RECORDS);
}

TEST_F(D3d12DrawArrays, RecordCarriesTheStateKeys)
{
    struct key_case {
        const char* what;
        void (*set)(rsx_state*);
        uint32_t cull, color_mask, alpha_key, fp_control;
    };
    // The colour mask packs red, green, blue and alpha into bits 0 to 3: red and alpha give 1 + 8
    // = 9, green and blue 2 + 4 = 6. The alpha key is the enable at bit 16, the function's low
    // byte at bit 8 and the reference's low byte: 0x10000 + 0x400 + 0x80 = 0x10480. With every
    // shader control bit set, only bits 1, 2, 3 and 6 reach the record, which is 0x4E.
    const key_case cases[] = {
        {"defaults", [](rsx_state*) {}, 0, 0, 0, 0},
        {"CCW front face", [](rsx_state* s) { s->front_face = 0x0901; }, 4, 0, 0, 0},
        {"back culled", [](rsx_state* s) { s->cull_enable = 1; s->cull_face = 0x0405; }, 1, 0, 0, 0},
        {"front and back culled", [](rsx_state* s) { s->cull_enable = 1; s->cull_face = 0x0408; }, 3, 0, 0, 0},
        {"colour mask red and alpha", [](rsx_state* s) { s->color_mask = 0x01010000; }, 0, 9, 0, 0},
        {"colour mask green and blue", [](rsx_state* s) { s->color_mask = 0x00000101; }, 0, 6, 0, 0},
        {"alpha test", [](rsx_state* s) { s->alpha_test_enable = 1; s->alpha_func = 0x204; s->alpha_ref = 0x180; },
         0, 0, 0x10480, 0},
        {"shader control", [](rsx_state* s) { s->shader_control = 0xFFFFFFFF; }, 0, 0, 0, 0x4E},
        {"blend colour", [](rsx_state* s) { s->blend_color = 0x80FF4000; }, 0, 0, 0, 0},
    };
    fill_vertices(8);
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        d3d12_batch_empty(false);
        c.set(st.get());
        draws({{5, 0, 3, true}});
        ASSERT_EQ(d3d12_rd().d3d.record_count, 1u);
        const draw_record& r = d3d12_rd().d3d.records[0];
        EXPECT_EQ(r.cull_flags, c.cull);
        EXPECT_EQ(r.color_mask, c.color_mask);
        EXPECT_EQ(r.alpha_key, c.alpha_key);
        EXPECT_EQ(r.fp_control, c.fp_control);
        EXPECT_EQ(r.fp_addr, 0x1001u);
        EXPECT_EQ(r.blend_color, st->blend_color);
        EXPECT_EQ(r.begin_serial, st->begin_serial);
        EXPECT_EQ(r.pack_mask, MASK);
        EXPECT_EQ(r.cb_slot, 0u);
        EXPECT_EQ(r.dbg_slot, -1);
        EXPECT_EQ(r.tex_rt[15], -1);
        // Resets the state at the end of the round, so one case's setting does not leak into the
        // next one's keys.
        prepare();
        fill_vertices(8);
    }
}

TEST_F(D3d12DrawArrays, EntryLinesCountEveryCall)
{
    // Draws of count 0 record nothing, yet they still log and count. Calls 0 to 19 print a line,
    // the 21st is silent, and the serial still reaches 21.
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 21; ++i)
            d3d12_draw_arrays(&d3d12_rd(), 5, 0, 0);
    }).err;
    EXPECT_NE(err.find("[D3D12] draw_arrays #19 prim=5 first=0 count=0"), std::string::npos);
    EXPECT_EQ(err.find("#20 "), std::string::npos);
    EXPECT_EQ(d3d12_vtx_view().serial, 21u);
}

} // namespace
