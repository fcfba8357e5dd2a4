// The live-draw renderer's draw submission: the triangle lists (count and
// indices of each primitive, cut at restarts and mapped through the merged
// vertices), and whole draws on the trace executor: the drops with their
// counters and draw-log rows, the rings and their flushes, targets, depth,
// scissor, stencil reference, blend factor, the constant block and the
// bookkeeping a recorded draw leaves behind.
#include "runtime/rsx_alt/rsx_engine_sinks.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_alt/rsx_ld_binding.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_submit_probe.h"
#include "runtime/rsx_alt/rsx_vertex_fetch.h"
#include "runtime/spu/spu_frontier.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/vp_asm.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the two steps of building a triangle list: ld_expanded_count says how many indices will
// come, then ld_expand_indices writes them and returns how many it wrote. The two counts must
// agree, because the space is sized by the first. Without cuts the vertices form one unbroken run;
// a null remap leaves vertex positions as they are.
std::vector<uint32_t> expand(uint32_t primitive, uint32_t n, const std::vector<uint32_t>& cuts = {},
                             const rsx_vertex_remap* remap = nullptr)
{
    const uint32_t e = ld_expanded_count(primitive, n, cuts.data(), uint32_t(cuts.size()));
    // The eight spare words take up a short overrun, which the count check below then reports. The
    // filler value shows in the returned list wherever an index inside the count was left
    // unwritten.
    std::vector<uint32_t> out(e + 8, 0xEEEEEEEE);
    const uint32_t w = ld_expand_indices(primitive, n, cuts.data(), uint32_t(cuts.size()), remap, out.data());
    EXPECT_EQ(w, e) << "primitive " << primitive;
    out.resize(w);
    return out;
}

TEST(LiveDrawTriangleLists, EachPrimitiveExpandsAsItsRuleSays)
{
    // `n` counts source vertices, `cuts` holds the positions at which a new strip or fan begins,
    // and `indices` is the complete expected list. An empty list means the primitive gives no
    // triangles.
    struct row {
        const char* what;
        uint32_t primitive, n;
        std::vector<uint32_t> cuts;
        std::vector<uint32_t> indices;
    };
    // Seven vertices as triangles give 7 / 3 = 2 whole triangles, so six indices. In a strip, each
    // second triangle swaps its first two vertices: 1 2 3 is written as 2 1 3, which keeps one
    // winding throughout. With a cut at 3, vertices 0 to 2 make one triangle and the alternation
    // starts over at 3, giving 3 4 5 and then 5 4 6.
    const row rows[] = {
        {"triangles drop a partial one", 5, 7, {}, {0, 1, 2, 3, 4, 5}},
        {"a quad of six vertices is one quad", 8, 6, {}, {0, 1, 2, 2, 3, 0}},
        {"strip winding alternates", 6, 5, {}, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {"a strip of two is degenerate", 6, 2, {}, {}},
        {"fan", 7, 5, {}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"a polygon is a fan", 10, 4, {}, {0, 1, 2, 0, 2, 3}},
        {"a restart starts a new strip with its own winding", 6, 7, {3}, {0, 1, 2, 3, 4, 5, 5, 4, 6}},
        {"a fan cut in two", 7, 8, {4}, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
        {"points", 1, 9, {}, {}},
        {"lines", 2, 9, {}, {}},
        {"line loop", 3, 9, {}, {}},
        {"line strip", 4, 9, {}, {}},
        {"quad strip", 9, 8, {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(expand(r.primitive, r.n, r.cuts), r.indices);
    }
}

// Covers the remap argument of the expansion: the pattern is worked out on vertex positions first,
// and each position is then replaced by its number among the merged vertices.
TEST(LiveDrawTriangleLists, MergedVerticesAreNamedByTheirNumber)
{
    // A quad whose fourth vertex repeats the first: three unique vertices.
    std::vector<rsx_vertex_item> items(4);
    // Source indices 10, 11, 12, 10 are numbered 0, 1, 2, 0. The quad pattern over positions is 0
    // 1 2 2 3 0, and position 3 becomes 0, so the expected list is 0 1 2 2 0 0.
    const uint32_t idx[4] = {10, 11, 12, 10};
    for (int i = 0; i < 4; ++i)
        items[i] = rsx_vertex_item{idx[i], 0};
    rsx_vertex_remap remap{};
    uint32_t unique = 0;
    ASSERT_EQ(rsx_vertex_remap_build(&remap, items.data(), 4, &unique), 1);
    EXPECT_EQ(unique, 3u);
    EXPECT_EQ(expand(8, 4, {}, &remap), (std::vector<uint32_t>{0, 1, 2, 2, 0, 0}));
    rsx_vertex_remap_destroy(&remap);
}

// ---- Whole draws ----------------------------------------------------------------------

constexpr uint32_t FEED_MAIN = 0xFEED0001u;
// Offsets in guest main memory. A 64 x 32 surface with four bytes a pixel takes 0x2000 bytes, so
// steps of 0x40000 leave the surfaces well apart. COLOR_D also serves as a texture address in some
// tests.
constexpr uint32_t COLOR = 0x100000, COLOR_B = 0x140000, COLOR_C = 0x180000, COLOR_D = 0x1C0000;
constexpr uint32_t ZETA = 0x200000, ZETA_2 = 0x240000;
// The scene writes 64 vertices of 16 bytes, 0x400 bytes from VERTS on, which stays clear of the
// fragment program and the indices behind it.
constexpr uint32_t VERTS = 0x300000, FP_AT = 0x380000, INDICES = 0x3C0000;
// Bytes one draw takes from the vertex constant ring, 33 * 256. The constants start at 0 and the
// viewport's scale and offset at 8192, as the constant block test reads them.
constexpr uint32_t VERTEX_BLOCK = 8448;

// Splits on one character. A separator at the very end adds no empty last item, and empty text
// gives an empty vector, so outcomes() can be called when the log has no rows.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep))
        out.push_back(item);
    return out;
}

// Fixture for whole draws. Tests set guest registers through method(), send a group with arrays()
// or indexed(), and then look at three records of it: the counters, the draw log and the
// executor's call trace. The trace and the log grow from draw to draw, so tests call clear_calls()
// or remember the former row count to single out one draw.
struct LiveDrawSubmit : ld_renderer_fixture {
    TempDir dir;
    std::string csv;

    void SetUp() override
    {
        // The log lives in this test's temporary directory, and both variables are set before the
        // renderer starts.
        csv = dir.path() + "/draws.csv";
        env.set("RSX_DRAW_CSV", csv.c_str());
        env.set("RSX_NO_SHADER_DISK_CACHE", "1");
        restart();
    }
    // A started renderer with the scene: a 64 x 32 colour target and a zeta
    // buffer in main memory, a program pair reading attribute 0, 64 vertices.
    void restart()
    {
        // A fatal assertion inside start() leaves just that function, so the failure has to be
        // asked for here; otherwise the scene would be sent to a renderer that did not start.
        start(gpu_executor::trace);
        if (HasFatalFailure())
            return;
        log_capture_run(LOG_CAPTURE_BOTH, [&] { scene(); });
        // Drops the calls made while setting up, so that a test's first clear-free count covers
        // its own draws alone.
        clear_calls();
    }
    void method(uint32_t m, uint32_t v) { rsx_live_draw_method(m, v); }
    uint64_t stat(uint32_t i) { return g().ctr.stats[i]; }
    // Guest memory is big-endian: the most significant byte goes to the lowest address, so 1.0f,
    // 0x3F800000, is stored as 3F 80 00 00.
    void be32(uint32_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            guest.main[offset + i] = uint8_t(v >> (24 - 8 * i));
    }
    // The default format asks for A8R8G8B8 colour (8) and 24-bit depth (2 << 5). Width and height
    // sit in the upper halves of their registers, with an origin of zero in the lower halves. The
    // pitch of 256 is 64 pixels of four bytes.
    void surface(uint32_t format = 8 | 2 << 5 | 1 << 8)
    {
        method(0x0194, FEED_MAIN);
        method(0x0198, FEED_MAIN);
        method(0x0208, format);
        method(0x0200, 64u << 16);
        method(0x0204, 32u << 16);
        method(0x0210, COLOR);
        method(0x020C, 256);
        method(0x0214, ZETA);
    }
    // Builds the smallest state that can draw. The vertex program copies input 0 to output 0 and
    // is loaded straight into the renderer, while the fragment program is one move read from guest
    // memory, so its address must lie inside that memory or the draw gets no pipeline.
    void scene()
    {
        surface();
        vp_program vp;
        vp.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
        const std::vector<uint32_t> words = vp.words();
        rsx_live_draw_seed_transform_program(words.data(), uint32_t(words.size()));
        method(0x1EA0, 0);
        fp_program fp;
        fp.add(fp_ins(RSX_FP_MOV).dst(0).src(0, fp_input()).input(1));
        const std::vector<uint8_t> bytes = fp.bytes();
        std::memcpy(&guest.main[FP_AT], bytes.data(), bytes.size());
        method(0x08E4, FP_AT | 2);
        // Attribute 0: four floats, 16 bytes apart, in main memory.
        method(0x1740, 16u << 8 | 4u << 4 | 2);
        // Bit 31 picks main memory; the remaining bits are the offset. A drop test below sends an
        // offset outside guest memory through this same register.
        method(0x1680, 1u << 31 | VERTS);
        // Vertex v is (v, v / 2, 0.25, 1). Vertex 1 is therefore (1, 0.5, 0.25, 1), which the
        // first draw test finds again in the vertex ring.
        for (uint32_t v = 0; v < 64; ++v) {
            const float f[4] = {float(v), float(v) * 0.5f, 0.25f, 1.0f};
            for (uint32_t c = 0; c < 4; ++c)
                be32(VERTS + 16 * v + 4 * c, std::bit_cast<uint32_t>(f[c]));
        }
    }
    // Sends one group from begin to end; the end method is what submits it. A packet holds its
    // count less one in eight bits, so at most 256 vertices fit. A count of 300 from 0 becomes 255
    // << 24 | 0 and 43 << 24 | 256, both in the same group.
    void arrays(uint32_t primitive, uint32_t first, uint32_t count)
    {
        method(0x1808, primitive);
        for (uint32_t at = 0; at < count; at += 256) {
            const uint32_t n = std::min(256u, count - at);
            method(0x1814, (n - 1) << 24 | (first + at));
        }
        method(0x1808, 0);
    }
    // Writes the indices to guest memory and sends them as a single packet. `values` must hold 1
    // to 256 entries, because the packet stores the count less one in its top byte. Each call
    // overwrites the indices of the one before.
    void indexed(uint32_t primitive, const std::vector<uint32_t>& values)
    {
        for (size_t i = 0; i < values.size(); ++i)
            be32(INDICES + 4 * uint32_t(i), values[i]);
        method(0x181C, INDICES);
        method(0x1820, 1);   // 32-bit, main memory
        method(0x1808, primitive);
        method(0x1824, uint32_t(values.size() - 1) << 24);
        method(0x1808, 0);
    }
    // The draw log's outcome column, one entry per row.
    std::vector<std::string> outcomes()
    {
        // The first line is the column header, and lines starting with '#' are notes rather than
        // draws, so both are passed over. A row with fewer than three columns makes at() throw
        // instead of being skipped silently.
        std::vector<std::string> out;
        const std::vector<std::string> lines = split(log_capture_read_file(csv), '\n');
        for (size_t i = 1; i < lines.size(); ++i)
            if (!lines[i].empty() && lines[i][0] != '#')
                out.push_back(split(lines[i], ',').at(2));
        return out;
    }
    // The indices of the last indexed draw, from the index ring.
    std::vector<uint32_t> drawn_indices()
    {
        // The last binding's arguments are the offset into the ring and the size in bytes, and
        // indices are 32-bit, hence the division by four. The result is empty if no index buffer
        // was bound since the calls were last cleared.
        const std::vector<gpu_trace_call> ib = calls_of(gpu_trace_op::ia_set_index_buffer);
        if (ib.empty())
            return {};
        const auto* p = reinterpret_cast<const uint32_t*>(g().index_ring.map + ib.back().arg[0]);
        return std::vector<uint32_t>(p, p + ib.back().arg[1] / 4);
    }
    // The floats of the last draw's vertex constant block from `at` on.
    std::vector<float> block_floats(uint32_t at, uint32_t count)
    {
        // Other constant buffers are bound with the same call, so the search runs backwards for
        // the latest one on root parameter 0, the vertex constants. Its argument is an offset into
        // the ring; `at` counts bytes from the start of the block.
        const std::vector<gpu_trace_call> cbv = calls_of(gpu_trace_op::set_graphics_root_constant_buffer_view);
        for (auto it = cbv.rbegin(); it != cbv.rend(); ++it)
            if (it->arg[0] == 0) {
                const auto* p = reinterpret_cast<const float*>(g().vertex_constant_ring.map + it->arg[1] + at);
                return std::vector<float>(p, p + count);
            }
        return {};
    }
    // Counts both forms of draw call, since a group is drawn with or without an index buffer
    // depending on its primitive and on whether vertices were merged.
    uint32_t draws()
    {
        return count_op(gpu_trace_op::draw_instanced) + count_op(gpu_trace_op::draw_indexed_instanced);
    }
};

// Follows three draws without clearing the trace in between, so the list of vertex buffer bindings
// grows to one, two and three entries and the last entry belongs to the latest draw.
TEST_F(LiveDrawSubmit, ADrawIsRecordedWithItsRowAndCounters)
{
    arrays(5, 0, 3);
    EXPECT_EQ(stat(LD_STAT_GROUPS), 1u);
    EXPECT_EQ(stat(LD_STAT_EXEC), 1u);
    EXPECT_EQ(outcomes(), std::vector<std::string>{"execute"});
    const std::vector<gpu_trace_call> d = calls_of(gpu_trace_op::draw_instanced);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].arg[0], 3u);
    EXPECT_EQ(d[0].arg[1], 1u);
    // The compact records of the program's one input, 16 bytes each.
    const std::vector<gpu_trace_call> vb = calls_of(gpu_trace_op::ia_set_vertex_buffers);
    ASSERT_EQ(vb.size(), 1u);
    // Offset, size and stride of the binding: three vertices of 16 bytes make 48.
    EXPECT_EQ(vb[0].arg[2], 0u);
    EXPECT_EQ(vb[0].arg[3], 48u);
    EXPECT_EQ(vb[0].arg[4], 16u);
    // Four floats a record, so v + 4 is vertex 1. The values arrive in host byte order although
    // the guest stored them big-endian.
    const auto* v = reinterpret_cast<const float*>(g().vertex_ring.map);
    EXPECT_EQ((std::vector<float>(v + 4, v + 8)), (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(g().vertex_ring.used, 48u);
    EXPECT_EQ(g().vertex_constant_ring.used, VERTEX_BLOCK);
    const std::vector<gpu_trace_call> topo = calls_of(gpu_trace_op::ia_set_primitive_topology);
    ASSERT_EQ(topo.size(), 1u);
    EXPECT_EQ(topo[0].arg[0], uint64_t(gpu_primitive_topology_trianglelist));
    // The next draw takes the ring after this one's vertices and block.
    arrays(5, 3, 6);
    // The first draw's 48 bytes may still be waiting for execution, so the second must start
    // behind them, and its constant block likewise takes the next 8448 bytes.
    const std::vector<gpu_trace_call> vb2 = calls_of(gpu_trace_op::ia_set_vertex_buffers);
    ASSERT_EQ(vb2.size(), 2u);
    EXPECT_EQ(vb2[1].arg[2], 48u);
    EXPECT_EQ(g().vertex_constant_ring.used, 2u * VERTEX_BLOCK);
    // A large group's records reach the ring whole, the last partial line too.
    method(0x1808, 5);
    // 256 vertices from 0 and two more from 256 make 258, or 4128 bytes: 64 lines of 64 bytes and
    // a half line of 32. The comparison with the packed records fails if a copy working in whole
    // lines leaves that rest behind.
    method(0x1814, 255u << 24);
    method(0x1814, 1u << 24 | 256);
    method(0x1808, 0);
    const std::vector<gpu_trace_call> vb3 = calls_of(gpu_trace_op::ia_set_vertex_buffers);
    ASSERT_EQ(vb3.size(), 3u);
    EXPECT_EQ(vb3[2].arg[3], 258u * 16);
    EXPECT_EQ(std::memcmp(g().vertex_ring.map + vb3[2].arg[2], ld_dc().packed, 258 * 16), 0);
}

// Runs each way a draw can be given up. Exactly one drop counter may move by one, no draw call may
// be recorded, and the draw log gains a row just for the drops found once the draw has got far
// enough to be logged.
TEST_F(LiveDrawSubmit, EachDropCountsItsStatisticAndWritesItsRow)
{
    struct row {
        const char* what;
        std::function<void(LiveDrawSubmit&)> draw;
        uint32_t stat;
        const char* outcome;   // null: no row
    };
    // The rows share one renderer, so each function puts back the register or ring it changed. A
    // value left behind would drop the later rows for the wrong reason.
    const row rows[] = {
        {"nothing fetched: attribute 0 outside guest memory",
         [](LiveDrawSubmit& t) {
             t.method(0x1680, 1u << 31 | 0x00F00000);
             t.arrays(5, 0, 3);
             t.method(0x1680, 1u << 31 | VERTS);
         },
         LD_STAT_DROP_FETCH, nullptr},
        {"points", [](LiveDrawSubmit& t) { t.arrays(1, 0, 3); }, LD_STAT_DROP_PRIM, nullptr},
        {"lines", [](LiveDrawSubmit& t) { t.arrays(2, 0, 4); }, LD_STAT_DROP_PRIM, nullptr},
        {"line loop", [](LiveDrawSubmit& t) { t.arrays(3, 0, 4); }, LD_STAT_DROP_PRIM, nullptr},
        {"line strip", [](LiveDrawSubmit& t) { t.arrays(4, 0, 4); }, LD_STAT_DROP_PRIM, nullptr},
        {"quad strip", [](LiveDrawSubmit& t) { t.arrays(9, 0, 8); }, LD_STAT_DROP_PRIM, nullptr},
        {"a strip of two vertices", [](LiveDrawSubmit& t) { t.arrays(6, 0, 2); }, LD_STAT_DROP_DEGEN, nullptr},
        {"more vertices than the vertex ring holds",
         [](LiveDrawSubmit& t) {
             // No group of the sinks is this large: the fetched group is handed over.
             ld_draw_context& dc = ld_dc();
             // Without begin and array packets, the context must be emptied and filled by hand:
             // the primitive, the features, the call count and both vertex counts. At 256 bytes a
             // record, LD_VERTEX_RING_BYTES / 256 + 3 records exceed even an empty ring, so a
             // flush could not make room.
             ld_draw_context_begin(dc);
             t.g().dispatch.primitive = 5;
             t.g().vertex_features = 0;   // 256-byte records
             dc.draw_calls = 1;
             dc.fetched_count = dc.source_count = uint32_t(LD_VERTEX_RING_BYTES / 256 + 3);
             ld_submit_fetched_for_tests();
             // Back to the compact records the following rows expect.
             t.g().vertex_features = 7;
         },
         LD_STAT_DROP_RING, "drop_vbring_oversize"},
        {"no pipeline: the fragment program lies outside guest memory",
         [](LiveDrawSubmit& t) {
             t.method(0x08E4, 0x00F00000 | 2);
             t.arrays(5, 0, 3);
             t.method(0x08E4, FP_AT | 2);
         },
         LD_STAT_DROP_PSO, "drop_pso"},
        {"no pixel constant ring",
         [](LiveDrawSubmit& t) {
             // The whole ring is kept aside and put back, so its fill level survives along with
             // its pointers.
             ld_ring saved = t.g().pixel_constant_ring;
             t.g().pixel_constant_ring.map = nullptr;
             t.g().pixel_constant_ring.buffer = nullptr;
             t.arrays(5, 0, 3);
             t.g().pixel_constant_ring = saved;
         },
         LD_STAT_DROP_RING, "drop_ps_cbring"},
        {"no colour target",
         [](LiveDrawSubmit& t) {
             // COLOR_D has not been drawn to in this test, so the target must be allocated now,
             // and the limit makes that allocation fail. An offset already in use would find its
             // existing surface and the draw would go through.
             t.method(0x0210, COLOR_D);   // a surface not made yet, which can't be made
             gpu_trace_set_allocation_limit(t.device(), 1);
             t.arrays(5, 0, 3);
             gpu_trace_set_allocation_limit(t.device(), 0);
             t.method(0x0210, COLOR);
         },
         LD_STAT_DROP_SURFACE, "drop_surface"},
    };
    // The log file keeps the rows of earlier entries, so each pass compares with the count reached
    // so far.
    size_t rows_before = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        uint64_t before[16];
        std::memcpy(before, g().ctr.stats, sizeof before);
        clear_calls();
        log_capture_run(LOG_CAPTURE_BOTH, [&] { r.draw(*this); });
        // Entries 6 to 15 are compared with their values before the draw: the expected one grows
        // by one and the others stay. The lower entries are left out, as group counts also move on
        // a drop.
        for (uint32_t i = 6; i < 16; ++i)
            EXPECT_EQ(stat(i) - before[i], i == r.stat ? 1u : 0u) << "entry " << i;
        EXPECT_EQ(draws(), 0u);
        const std::vector<std::string> o = outcomes();
        ASSERT_EQ(o.size(), rows_before + (r.outcome ? 1 : 0));
        if (r.outcome) {
            EXPECT_EQ(o.back(), r.outcome);
        }
        rows_before = o.size();
    }
}

// Two ways for a group to end without a draw and without a drop being counted: it held no packets,
// or a diagnostic variable told the renderer to skip it.
TEST_F(LiveDrawSubmit, DiagnosticSkipsAndEmptyGroupsLeaveNoTrace)
{
    // An empty group counts as empty and records nothing.
    method(0x1808, 5);
    method(0x1808, 0);
    EXPECT_EQ(stat(LD_STAT_GROUPS_EMPTY), 1u);
    EXPECT_EQ(stat(LD_STAT_GROUPS), 0u);
    EXPECT_EQ(gpu_trace_call_count(device()), 0u);

    // The skips name the draw by its legacy key or a sampled texture.
    const uint64_t key = ld_live_legacy_pso_key();
    // A key of zero could not single out a draw. The text is hexadecimal without a prefix, the
    // form used for the texture offset as well.
    ASSERT_NE(key, 0u);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(key));
    struct row {
        const char* name;
        const char* value;
    };
    // Unit 0 samples 0x1C0000 in main memory, 16 x 16 A8R8G8B8.
    method(0x1A00, COLOR_D);
    method(0x1A04, 2 | 2 << 4 | 0xA5 << 8 | 1 << 16);
    method(0x1840, 64);
    method(0x1A0C, 1u << 31);
    method(0x1A18, 16u << 16 | 16);
    // A skipped group still counts as a group, but moves no drop counter and leaves no log row.
    // The variables are changed between draws with no restart, so they must take effect at once.
    uint64_t groups = 0;
    for (const row& r : {row{"LD_SKIP_PSO", hex}, row{"LD_SKIP_SAMPLING", "1c0000"}}) {
        SCOPED_TRACE(r.name);
        env.set(r.name, r.value);
        arrays(5, 0, 3);
        EXPECT_EQ(stat(LD_STAT_GROUPS), ++groups);
        for (uint32_t i = 6; i < 16; ++i)
            EXPECT_EQ(stat(i), 0u) << "entry " << i;
        EXPECT_EQ(draws(), 0u);
        EXPECT_EQ(outcomes().size(), 0u);
        env.unset(r.name);
    }
    // Without them the same draw is recorded.
    arrays(5, 0, 3);
    EXPECT_EQ(draws(), 1u);
    EXPECT_EQ(outcomes(), std::vector<std::string>{"execute"});
}

// When a ring is full, the renderer closes and executes its command list to get room. If that
// close fails the renderer stops, and the draw that asked for room must end there, before it binds
// targets or counts itself as dropped.
TEST_F(LiveDrawSubmit, AFlushThatStopsTheRendererEndsTheDraw)
{
    // The vertex ring's, the constant ring's and the tables' flushes.
    struct row {
        const char* what;
        std::function<void(ld_state&)> fill;
        bool row;
    };
    // Each function leaves too little room for a quad: 16 bytes where four vertices need 64, 256
    // bytes where a block needs 8448, or no descriptor table at all.
    const row rows[] = {
        {"vertex ring", [](ld_state& g) { g.vertex_ring.used = LD_VERTEX_RING_BYTES - 16; }, false},
        {"vertex constant ring", [](ld_state& g) { g.vertex_constant_ring.used = LD_CONSTANT_RING_BYTES - 256; },
         false},
        {"descriptor tables", [](ld_state& g) { g.srv_tables_used = LD_SRV_TABLES; }, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The row before left the renderer stopped, so each one needs a fresh start before its
        // ring is filled.
        restart();
        r.fill(g());
        // Makes the next close of a command list fail, which is the one the full ring brings
        // about.
        gpu_trace_fail_call(gpu_trace_op::list_close, 1, gpu_e_fail);
        log_capture_run(LOG_CAPTURE_BOTH, [&] { indexed(8, {0, 1, 2, 3}); });
        EXPECT_EQ(g().initialised, 0u);
        EXPECT_EQ(draws(), 0u);
        EXPECT_EQ(count_op(gpu_trace_op::om_set_render_targets), 0u);
        for (uint32_t i = 6; i < 16; ++i)
            EXPECT_EQ(stat(i), 0u) << "entry " << i;
        // The tables' room is looked at after the draw's row was written.
        EXPECT_EQ(outcomes(), (r.row ? std::vector<std::string>{"execute"} : std::vector<std::string>{}));
    }
}

// With 32 bytes left and 48 needed, the draw must flush first and then place its vertices at
// offset 0.
TEST_F(LiveDrawSubmit, VertexRingOverflowFlushesAndRestartsAtZero)
{
    g().vertex_ring.used = LD_VERTEX_RING_BYTES - 32;
    // The other counts start above zero to show that a flush resets them too. Had they merely gone
    // on, they would end at five blocks and eight tables instead of one of each.
    g().vertex_constant_ring.used = 4 * VERTEX_BLOCK;
    g().srv_tables_used = 7;
    arrays(5, 0, 3);
    EXPECT_EQ(count_op(gpu_trace_op::execute_command_lists), 1u);
    const std::vector<gpu_trace_call> vb = calls_of(gpu_trace_op::ia_set_vertex_buffers);
    ASSERT_EQ(vb.size(), 1u);
    EXPECT_EQ(vb[0].arg[2], 0u);
    EXPECT_EQ(g().vertex_ring.used, 48u);
    // Every ring and table count started again with the ring.
    EXPECT_EQ(g().vertex_constant_ring.used, VERTEX_BLOCK);
    EXPECT_EQ(g().srv_tables_used, 1u);
    EXPECT_EQ(stat(LD_STAT_EXEC), 1u);
}

// Same flush as above, brought on by the vertex constant ring, which is also counted for the run
// and the frame and written as an event to the frontier trace.
TEST_F(LiveDrawSubmit, AFullConstantRingIsTracedFlushedAndStartedAgain)
{
    env.set("PS3_FRONTIER_RING", "1");
    env.set("PS3_FRONTIER_RING_PATH", (dir.path() + "/ring").c_str());
    // An assertion in this lambda leaves the lambda alone, not the test; a failure here is
    // reported and the test carries on.
    log_capture_run(LOG_CAPTURE_BOTH, [&] {
        ASSERT_EQ(kq_frontier_trace_init(), 1);
        kq_frontier_trace_arm(0, 0, 0, 0, 0, 0);
    });
    arrays(5, 0, 3);
    // 4096 bytes remain, less than the 8448 of a block. The event must report this offset as it
    // was before the ring started again.
    const uint32_t offset = uint32_t(LD_CONSTANT_RING_BYTES - 4096);
    g().vertex_constant_ring.used = offset;
    // Two different values, so that the event's last two fields can't be exchanged unnoticed.
    g().ctr.fifo_get = 0x1230;
    g().ctr.fifo_put = 0x4560;
    clear_calls();
    arrays(5, 0, 3);
    EXPECT_EQ(g().ctr.vertex_constant_ring_recycles, 1u);
    EXPECT_EQ(g().ctr.frame_vertex_constant_ring_recycles, 1u);
    EXPECT_EQ(count_op(gpu_trace_op::execute_command_lists), 1u);
    EXPECT_EQ(draws(), 1u);
    EXPECT_EQ(g().vertex_constant_ring.used, VERTEX_BLOCK);
    log_capture_run(LOG_CAPTURE_BOTH, [&] { ASSERT_EQ(kq_frontier_trace_dump(3), 1); });
    std::string found;
    // Finds the event by its number 48 between tabs and cuts away the columns before it. If
    // several lines match, the last is kept; if none does, `found` stays empty and the comparison
    // fails.
    for (const std::string& line : split(log_capture_read_file(dir.path() + "/ring.tsv"), '\n'))
        if (line.find("\t48\t") != std::string::npos)
            found = line.substr(line.find("\t48\t") + 1);
    char want[160];
    std::snprintf(want, sizeof want, "48\tparity-cb-recycle\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X", 0u,
                  uint32_t(g().ctr.last_present_target), offset, uint32_t(LD_CONSTANT_RING_BYTES), VERTEX_BLOCK, 1u,
                  0x1230u, 0x4560u);
    EXPECT_EQ(found, want);
}

// Checks the index buffer of whole draws against the engine's own topology writer, with the
// guest's index list, restarts and vertex merging all in play.
TEST_F(LiveDrawSubmit, EachPrimitiveDrawsTheEngineWritersIndices)
{
    struct row {
        const char* what;
        uint32_t primitive;
        // `features` selects the vertex record: with bit 4 set it is 16 bytes here, otherwise 256.
        // `expanded` is the number of vertices or indices the draw call must name, and `indexed`
        // says whether an index buffer is expected.
        std::vector<uint32_t> indices;   // the guest's; 0xFFFFFFFF is the restart index
        uint32_t features;
        uint32_t expanded;
        bool indexed;
    };
    // The strip with a restart has four vertices, then three: two triangles and one, so nine
    // indices. Seven distinct triangle vertices need no index buffer, and the partial triangle is
    // not uploaded, leaving 6 * 16 = 96 bytes. The list 0 1 2 2 1 3 repeats vertices, so it is
    // drawn through indices.
    const row rows[] = {
        {"a quad of six vertices draws one quad", 8, {0, 1, 2, 3, 4, 5}, 7, 6, true},
        {"a polygon is drawn as a fan", 10, {0, 1, 2, 3, 4}, 7, 9, true},
        {"fan", 7, {5, 6, 7, 8}, 7, 6, true},
        {"a strip with a restart draws two strips", 6, {0, 1, 2, 3, 0xFFFFFFFF, 4, 5, 6}, 7, 9, true},
        {"seven triangles' vertices draw six", 5, {0, 1, 2, 3, 4, 5, 6}, 7, 6, false},
        {"triangles sharing vertices are indexed", 5, {0, 1, 2, 2, 1, 3}, 7, 6, true},
        {"256-byte records on the hoisted road", 8, {0, 1, 2, 3}, 1, 6, true},
    };
    // Switches primitive restart on and names its index; without these two the 0xFFFFFFFF in the
    // strip would be taken for a vertex.
    method(0x1DAC, 1);
    method(0x1DB0, 0xFFFFFFFF);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        g().vertex_features = r.features;
        clear_calls();
        indexed(r.primitive, r.indices);
        ASSERT_EQ(draws(), 1u);
        const ld_draw_context& dc = ld_dc();
        const std::vector<gpu_trace_call> vb = calls_of(gpu_trace_op::ia_set_vertex_buffers);
        ASSERT_EQ(vb.size(), 1u);
        const uint32_t stride = r.features & 4 ? 16 : 256;
        EXPECT_EQ(vb[0].arg[4], stride);
        if (!r.indexed) {
            const std::vector<gpu_trace_call> d = calls_of(gpu_trace_op::draw_instanced);
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d[0].arg[0], r.expanded);
            EXPECT_EQ(vb[0].arg[3], uint64_t(stride) * r.expanded);
            // There is no index buffer to compare for a plain draw.
            continue;
        }
        const std::vector<gpu_trace_call> d = calls_of(gpu_trace_op::draw_indexed_instanced);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].arg[0], r.expanded);
        EXPECT_EQ(vb[0].arg[3], uint64_t(stride) * dc.fetched_count);
        // A polygon is drawn as a fan, so the reference list is asked for as primitive 7.
        const uint32_t p = r.primitive == 10 ? 7 : r.primitive;
        std::vector<uint32_t> want(r.expanded);
        ASSERT_EQ(rsx_draw_engine_write_topology_indices(p, dc.source_count, dc.cuts, dc.cut_count, nullptr,
                                                         want.data()),
                  r.expanded);
        // The writer was given no remap and returns source positions. If the draw merged its
        // vertices, each position must be turned into its merged number before the lists can be
        // equal.
        if (dc.deduplicated)
            for (uint32_t& i : want)
                i = rsx_vertex_remap_index(&dc.remap, i);
        EXPECT_EQ(drawn_indices(), want);
    }
}

// Reads the block back from the ring and checks both of its parts: the guest's constants at its
// start and, at 8192, the transform that brings the guest's viewport onto the whole target.
TEST_F(LiveDrawSubmit, TheConstantBlockHoldsTheConstantsAndTheViewportTransform)
{
    struct row {
        const char* what;
        float scale[3], offset[3];
        std::vector<float> want;   // scale then offset, four each
    };
    // Half the target is 32 x 16. Scale x is 16 / 32 = 0.5 and scale y is 8 / 16 = 0.5, as the
    // guest's -8 changes sign. Offset x is (40 - 32) / 32 = 0.25, and offset y is (16 - 12) / 16 =
    // 0.25. The z values go through unchanged, and the fourth of each is zero.
    const row rows[] = {
        {"scale and offset x zero pass clip positions through", {0, 5, 5}, {0, 7, 7},
         {1, 1, 1, 0, 0, 0, 0, 0}},
        // 64 x 32: hw 32, hh 16.
        {"a viewport", {16, -8, 0.5f}, {40, 12, 0.5f}, {0.5f, 0.5f, 0.5f, 0, 0.25f, 0.25f, 0.5f, 0}},
    };
    // Sent once before the loop: the constant must still be in the block of the second draw, not
    // just in that of the draw after the load.
    method(0x1F00 + 16 * 0, std::bit_cast<uint32_t>(1.5f));   // constant 0.x, through the load slot 0
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (uint32_t i = 0; i < 3; ++i) {
            method(0x0A30 + 4 * i, std::bit_cast<uint32_t>(r.scale[i]));
            method(0x0A20 + 4 * i, std::bit_cast<uint32_t>(r.offset[i]));
        }
        clear_calls();
        arrays(5, 0, 3);
        EXPECT_EQ(block_floats(8192, 8), r.want);
        EXPECT_EQ(block_floats(0, 1), std::vector<float>{1.5f});
        const std::vector<gpu_trace_call> vp = calls_of(gpu_trace_op::rs_set_viewports);
        ASSERT_EQ(vp.size(), 1u);
        // The host viewport covers the target in both rows, because the guest's viewport is
        // already applied by the block's transform. Setting it here as well would apply it twice.
        EXPECT_EQ((std::vector<float>(vp[0].value, vp[0].value + 4)), (std::vector<float>{0, 0, 64, 32}));
        // Compares the scale with the engine's own transform for the same registers, so the two
        // renderers can't drift apart.
        rsx_dsp_viewport view;
        rsx_dsp_get_viewport(&g().dispatch, &view);
        rsx_alt_viewport_xform xf;
        rsx_alt_viewport_transform(&view, 64, 32, 1, 1, &xf);
        EXPECT_EQ(block_floats(8192, 4), std::vector<float>(xf.scale, xf.scale + 4));
    }
}

TEST_F(LiveDrawSubmit, DepthTargetsAreClearedOnTheirFirstUse)
{
    // A new zeta slot is made cleared; one whose flag dropped is cleared by
    // the draw. The shared buffer is cleared once between presents unless the
    // title cleared it.
    struct row {
        // `no_zeta_track` is the value of the switch, null for unset: unset, each zeta address has
        // a depth buffer of its own; set, all draws share g().depth_buffer. `guest_clear` sends a
        // clear ahead of the first draw.
        const char* what;
        const char* no_zeta_track;
        bool guest_clear;
        uint32_t clears;   // by the first draw
    };
    const row rows[] = {
        {"a zeta slot not cleared", nullptr, false, 1},
        {"the shared buffer", "1", false, 1},
        {"the shared buffer the title cleared", "1", true, 0},
    };
    // Null matches the renderer SetUp started, so the first row needs no restart and takes the
    // branch with the present.
    const char* tracking = nullptr;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.no_zeta_track != tracking) {
            // The zeta slots read their switch once per start.
            if (r.no_zeta_track)
                env.set("RSX_NO_ZETA_TRACK", r.no_zeta_track);
            else
                env.unset("RSX_NO_ZETA_TRACK");
            restart();
            tracking = r.no_zeta_track;
        } else {
            method(0xE920, 0);   // a present: the shared buffer is due again
        }
        // The counter runs on across rows, so the checks use its growth since this point.
        const uint64_t implicit = ld_stat_implicit_z_clears();
        gpu_resource* depth = g().depth_buffer;
        ld_zeta* zt = nullptr;
        if (!r.no_zeta_track) {
            // Slots are numbered from 1 and 0 means none, hence the z - 1.
            const uint32_t z = ld_zdepth_get(1, ZETA, 64, 32);
            ASSERT_GT(z, 0u);
            zt = &g().zetas[z - 1];
            // Puts the slot in the state that calls for a clear. The stale depth_written must be
            // gone after the draw: the clear resets it, and the draw, with depth writes off, does
            // not set it again.
            zt->cleared = 0;
            zt->depth_written = 1;
            depth = zt->depth;
        }
        if (r.guest_clear)
            method(0x1D94, 0x03);
        clear_calls();
        arrays(5, 0, 3);
        const std::vector<gpu_trace_call> c = calls_of(gpu_trace_op::clear_depth_stencil_view);
        // Fatal, because the first call is read below when a clear is expected.
        ASSERT_EQ(c.size(), r.clears);
        EXPECT_EQ(ld_stat_implicit_z_clears() - implicit, r.clears);
        if (r.clears) {
            EXPECT_EQ(c[0].res[0], gpu_trace_id(depth));
            // The implicit clear covers depth and stencil together, flags 3, with stencil 0 and
            // the far depth 1.0.
            EXPECT_EQ(c[0].arg[0], 3u);
            EXPECT_EQ(c[0].arg[1], 0u);
            EXPECT_FLOAT_EQ(c[0].value[0], 1.0f);
        }
        if (zt) {
            EXPECT_EQ(zt->cleared, 1u);
            EXPECT_EQ(zt->depth_written, 0u);
        }
        // A second draw must not clear again, or it would wipe the depth the first one left.
        clear_calls();
        arrays(5, 0, 3);
        EXPECT_EQ(count_op(gpu_trace_op::clear_depth_stencil_view), 0u);
        // The row with the title's clear is left out, since its first draw made no implicit clear
        // and the total would be one, not two.
        if (r.no_zeta_track && !r.guest_clear) {
            // A present makes the shared buffer due again.
            method(0xE920, 0);
            clear_calls();
            arrays(5, 0, 3);
            EXPECT_EQ(count_op(gpu_trace_op::clear_depth_stencil_view), 1u);
            EXPECT_EQ(ld_stat_implicit_z_clears() - implicit, 2u);
        }
    }
}

TEST_F(LiveDrawSubmit, ExtraColourTargetsJoinTheDrawAndTheirBookkeeping)
{
    struct row {
        const char* what;
        // The target register holds one bit for each colour target from bit 0 up: 0x13 asks for
        // the first two, 0x17 for three and 0x1F for four. `targets` is how many the draw must
        // really bind.
        uint32_t target_register;
        uint32_t b, c, d;
        uint32_t targets;
    };
    // In the last row the third target has the primary's address. A surface can't be bound twice,
    // so the list ends before it: two targets are bound, and the fourth is left out although its
    // own address is usable.
    const row rows[] = {
        {"one target", 0x01, COLOR_B, COLOR_C, COLOR_D, 1},
        {"two", 0x13, COLOR_B, COLOR_C, COLOR_D, 2},
        {"three, the fourth not asked for", 0x17, COLOR_B, COLOR_C, COLOR_D, 3},
        {"four", 0x1F, COLOR_B, COLOR_C, COLOR_D, 4},
        {"the primary again cuts the list", 0x1F, COLOR_B, COLOR, COLOR_D, 2},
    };
    // The other three colour targets need a memory context too; surface() sets just the first
    // one's and the zeta's.
    for (uint32_t dma : {0x018Cu, 0x01B4u, 0x01B8u})
        method(dma, FEED_MAIN);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        method(0x0220, r.target_register);
        method(0x0218, r.b);
        method(0x0288, r.c);
        method(0x028C, r.d);
        // Creating a surface may change its state, so the draw that is measured is the second,
        // when the targets already exist.
        arrays(5, 0, 3);   // makes the surfaces
        clear_calls();
        const uint32_t generation = g().ctr.surface_generation;
        arrays(5, 0, 3);
        const std::vector<gpu_trace_call> om = calls_of(gpu_trace_op::om_set_render_targets);
        ASSERT_EQ(om.size(), 1u);
        EXPECT_EQ(om[0].arg[0], r.targets);
        // Each target takes its own generation, in binding order. From 10, a draw to three targets
        // leaves 11, 12 and 13 in the surfaces and 13 in the counter.
        EXPECT_EQ(g().ctr.surface_generation, generation + r.targets);
        const uint32_t offsets[4] = {COLOR, r.b, r.c, r.d};
        for (uint32_t i = 0; i < r.targets; ++i) {
            const int s = ld_surface_get(1, offsets[i], 64, 32, gpu_format_r8g8b8a8_unorm);
            ASSERT_GE(s, 0);
            const ld_surface& f = g().surfaces[s];
            EXPECT_EQ(f.content, LD_CONTENT_DRAW) << i;
            EXPECT_EQ(f.generation, generation + 1 + i) << i;
            EXPECT_EQ(f.draw_generation, f.generation) << i;
        }
        // The slots hold for one draw. One left behind would mark a surface as drawn by a later
        // draw that does not bind it.
        for (int32_t t : g().draw_target_slots)
            EXPECT_EQ(t, -1);
    }
}

TEST_F(LiveDrawSubmit, ScissorFollowsTheGuestRegistersOnceWritten)
{
    // `h` and `v` hold the size in the upper half and the origin in the lower. `rect` is left,
    // top, right, bottom.
    struct row {
        const char* what;
        uint32_t format;       // 0x0208
        bool written;
        uint32_t h, v;         // 0x08C0, 0x08C4
        int32_t rect[4];
    };
    // Width 16 at x 8 gives a right edge of 24. Width 100 at x 40 would end at 140 and is cut to
    // 64. At x 100 the cut edge would lie left of the origin, so it is raised to 100 and the
    // rectangle is empty. Four samples double both axes. The unwritten row must come first, as a
    // write can't be taken back.
    const row rows[] = {
        {"never written: the target", 8 | 2 << 5 | 1 << 8, false, 0, 0, {0, 0, 64, 32}},
        {"inside", 8 | 2 << 5 | 1 << 8, true, 16u << 16 | 8, 8u << 16 | 4, {8, 4, 24, 12}},
        {"clipped to the target", 8 | 2 << 5 | 1 << 8, true, 100u << 16 | 40, 100u << 16 | 20, {40, 20, 64, 32}},
        {"beyond the target: empty", 8 | 2 << 5 | 1 << 8, true, 10u << 16 | 100, 4u << 16 | 50, {100, 50, 100, 50}},
        {"written as zero: empty", 8 | 2 << 5 | 1 << 8, true, 0, 0, {0, 0, 0, 0}},
        {"four samples scale it", 8 | 2 << 5 | 1 << 8 | 4 << 12, true, 16u << 16 | 8, 8u << 16 | 4,
         {16, 8, 48, 24}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        method(0x0208, r.format);
        // Zero registers mean an empty scissor once written but the whole target before that, so
        // the values alone can't decide; the renderer has to know whether a write took place.
        if (r.written) {
            method(0x08C0, r.h);
            method(0x08C4, r.v);
        }
        clear_calls();
        arrays(5, 0, 3);
        const std::vector<gpu_trace_call> sc = calls_of(gpu_trace_op::rs_set_scissor_rects);
        ASSERT_EQ(sc.size(), 1u);
        EXPECT_EQ((std::vector<int32_t>{int32_t(sc[0].arg[1]), int32_t(sc[0].arg[2]), int32_t(sc[0].arg[3]),
                                        int32_t(sc[0].arg[4])}),
                  (std::vector<int32_t>(r.rect, r.rect + 4)));
    }
}

TEST_F(LiveDrawSubmit, StencilReferenceAndBlendFactorAreSetPerDraw)
{
    // The reference has eight bits, so 0x1A5 must reach the executor as 0xA5. The blend colour has
    // four different bytes, none of them zero.
    method(0x0334, 0x1A5);
    method(0x031C, 0x80402010);
    struct row {
        const char* what;
        uint32_t blend, src, dst;
        bool factor;
    };
    // The lower half of each factor register is for colour and the upper for alpha. The second row
    // has its constant factor in the upper half of the destination alone, so a check of the colour
    // halves would miss it. With blending off, constant factors must not cause a call.
    const row rows[] = {
        {"a constant colour factor", 1, 0x8001, 0x0303, true},
        {"one minus constant alpha on the destination's alpha", 1, 0x0302, 0x8004u << 16 | 0x0303, true},
        {"no constant factor", 1, 0x0302, 0x0303, false},
        {"blending off", 0, 0x8001, 0x8002, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        method(0x0310, r.blend);
        method(0x0314, r.src);
        method(0x0318, r.dst);
        clear_calls();
        arrays(5, 0, 3);
        const std::vector<gpu_trace_call> ref = calls_of(gpu_trace_op::om_set_stencil_ref);
        ASSERT_EQ(ref.size(), 1u);
        EXPECT_EQ(ref[0].arg[0], 0xA5u);
        const std::vector<gpu_trace_call> bf = calls_of(gpu_trace_op::om_set_blend_factor);
        ASSERT_EQ(bf.size(), r.factor ? 1u : 0u);
        if (r.factor) {
            float want[4];
            ld_blend_factor_floats(g().dispatch, want);
            EXPECT_EQ((std::vector<float>(bf[0].value, bf[0].value + 4)), (std::vector<float>(want, want + 4)));
            // Two all-zero vectors would also compare equal; this makes sure the colour really got
            // through.
            EXPECT_NE(want[0] + want[1] + want[2] + want[3], 0.0f);
        }
    }
}

TEST_F(LiveDrawSubmit, ZetaStatisticsFollowTheDepthState)
{
    // The last four are the expected growth of the test, write and tested-write counts, then the
    // depth_written flag.
    struct row {
        uint32_t test, write;
        uint64_t tests, writes, tested;
        uint32_t written;
    };
    // Depth is written when both the test and the write are on. Write enable alone counts as a
    // write state but must leave the flag at zero.
    const row rows[] = {
        {0, 0, 0, 0, 0, 0},
        {1, 0, 1, 0, 0, 0},
        {1, 1, 1, 1, 1, 1},
        {0, 1, 0, 1, 0, 0},
    };
    // Makes the zeta slot, so that the lookup finds the one later draws use. `zt` refers to that
    // slot and follows its changes, while `before` is a copy.
    arrays(5, 0, 3);
    const uint32_t z = ld_zdepth_get(1, ZETA, 64, 32);
    ASSERT_GT(z, 0u);
    ld_zeta& zt = g().zetas[z - 1];
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "test " << r.test << " write " << r.write);
        method(0x0A74, r.test);
        method(0x0A70, r.write);
        const ld_zeta before = zt;
        // Cleared for each row; otherwise the flag set by the third row would still be there in
        // the fourth.
        zt.depth_written = 0;
        arrays(5, 0, 3);
        EXPECT_EQ(zt.draws - before.draws, 1u);
        EXPECT_EQ(zt.depth_tests - before.depth_tests, r.tests);
        EXPECT_EQ(zt.depth_writes - before.depth_writes, r.writes);
        EXPECT_EQ(zt.tested_writes - before.tested_writes, r.tested);
        EXPECT_EQ(zt.depth_written, r.written);
    }
}

TEST_F(LiveDrawSubmit, TheDrawHistoryRecordsEachDraw)
{
    // Unit 2 lies 2 * 32 = 64 bytes on from unit 0 in the texture registers, but 2 * 4 = 8 on in
    // the 0x1840 group.
    arrays(5, 0, 3);
    // The second draw samples a texture in unit 2: 16 x 16 A8R8G8B8 in main memory.
    method(0x1A00 + 64, COLOR_D);
    method(0x1A04 + 64, 2 | 2 << 4 | 0xA5 << 8 | 1 << 16);
    method(0x1A0C + 64, 1u << 31);
    method(0x1A18 + 64, 16u << 16 | 16);
    method(0x1840 + 8, 64);
    indexed(8, {0, 1, 2, 3});
    EXPECT_EQ(ld_draw_history_total(), 2u);
    const std::string lines = log_capture_run(LOG_CAPTURE_BOTH, [&] { ld_dump_dred("test", gpu_e_fail); }).err;
    // The hash of the draw's 16 texture slots, then its 16 sampler slots, each
    // four bytes, least significant first.
    rsx_dsp_texture t;
    // Rebuilds the expected descriptor hash from the slots the renderer gives this texture and its
    // sampler. Units not in use count as slot 0, so both slots must be non-zero here, or a missing
    // one would go unnoticed.
    rsx_dsp_get_texture(&g().dispatch, 2, &t);
    uint32_t slots[32] = {};
    slots[2] = ld_texture_srv_slot(t);
    slots[16 + 2] = ld_sampler_slot(t);
    ASSERT_NE(slots[2], 0u);
    ASSERT_NE(slots[18], 0u);
    uint64_t desc = RSX_ALT_FNV_BASIS;
    for (uint32_t v : slots)
        for (int b = 0; b < 4; ++b)
            desc = (desc ^ (v >> (8 * b) & 0xFF)) * RSX_ALT_FNV_PRIME;
    const int target = ld_current_surface();
    const uint32_t z = ld_zdepth_get(1, ZETA, 64, 32);
    char want[256];
    // The quad's four vertices appear as six after expansion, and bit 2 of the texture mask is
    // 0004. `cb` counts both draws' blocks, 2 * 8448 = 16896, whereas `vb` is where this draw's
    // vertices begin, behind the 48 bytes of the first.
    std::snprintf(want, sizeof want,
                  "serial=2 frame=0 key=%016llX vp=0+1 fp=1:0x%X+16 ctrl=0x0 mask{tex=0004 cube=0000 vtex=0000 "
                  "txl=0000} prim=8 verts=6 target=%d z=%u clip=0,0 64x32 desc=%016llX ring{srv=2 smp=2 cb=%u vb=48}",
                  static_cast<unsigned long long>(ld_current_pso_record().key), FP_AT, target, z,
                  static_cast<unsigned long long>(desc), 2 * VERTEX_BLOCK);
    // Searches for the text instead of comparing the whole output, which also holds the first
    // draw's line.
    EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
    EXPECT_NE(lines.find("serial=1 "), std::string::npos);
    EXPECT_NE(lines.find("prim=5 verts=3"), std::string::npos);
}

// Three draws but two lines: the second draw goes to the same target as the first and is not named
// again. The change to COLOR_B brings the next line, with surface slot 1.
TEST_F(LiveDrawSubmit, TheTargetTraceNamesEachNewTarget)
{
    env.set("RSX_TARGET_TRACE", "1");
    const std::string lines = log_capture_run(LOG_CAPTURE_BOTH, [&] {
        arrays(5, 0, 3);
        arrays(5, 0, 3);
        method(0x0210, COLOR_B);
        arrays(5, 0, 3);
    }).err;
    size_t draws_named = 0;
    for (const std::string& line : split(lines, '\n'))
        draws_named += line.find("event=draw") != std::string::npos;
    EXPECT_EQ(draws_named, 2u) << lines;
    EXPECT_NE(lines.find("event=draw target=1 loc=1 off=0x00140000"), std::string::npos) << lines;
}

}   // namespace
