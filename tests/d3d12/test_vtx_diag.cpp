// The vertex diagnostics: the five-second statistics report, the attribute
// layout print and dump, the speed check's period, VTX_POS, and the hooks of
// the indexed-triangle upload (index range, tracking, rescale, the selected
// object's report and the [IDX] lines).
#include "runtime/d3d12/vtx_diag.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/d3d12/vtx_upload.h"
#include "tests/d3d12/vtx_test_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vtx_test;

// Both are offsets that the tests add to LOCAL to get a guest address. The 7 MiB between them
// keeps the position data clear of the index data.
constexpr uint32_t ARRAY = 0x00100000;
constexpr uint32_t INDEX = 0x00800000;

// GoogleTest constructs a new fixture for each test, so st and vb start fresh there. The counters,
// report limits and pack mask live in the renderer instead, so a test that needs those fresh
// halfway through calls runtime_reset_for_tests and then sets up its arrays again.
class VtxDiagTest : public GuestMemoryTest {
protected:
    std::unique_ptr<rsx_state> st = make_state();
    std::vector<uint8_t> vb;

    // Attribute 0: float3 positions; 32-bit indices 0, 1, 2, ...
    void positions(const std::vector<float>& xyz)
    {
        set_attr(st.get(), 0, 2, 3, 12, ARRAY);
        for (size_t i = 0; i < xyz.size(); ++i)
            put_bef(LOCAL + ARRAY + 4 * uint32_t(i), xyz[i]);
        // Index i names vertex i, so an upload with first = 3 and count = 3 draws the second
        // triangle of the list. Tests that need another order overwrite these words afterwards.
        st->index_array_offset = INDEX;
        for (uint32_t i = 0; i < xyz.size() / 3; ++i)
            put_be32(LOCAL + INDEX + 4 * i, i);
        // Bits 0 and 3 select attributes 0 and 3. Each takes 16 bytes in the packed vertex, which
        // gives the 32-byte step that emitted relies on; another mask here would break its
        // arithmetic.
        set_pack_mask(0x0009);
        use_host_vb(vb, 1024);
    }
    // Returns component c of attribute 0 in the k-th vertex written to vb. k counts on over
    // successive uploads and is not a vertex index: emitted(3, 1) reads byte 3 * 32 + 4 = 100, the
    // y of the first vertex of a second triangle.
    float emitted(uint32_t k, int c) const
    {
        float f;
        std::memcpy(&f, vb.data() + 32 * k + 4 * c, 4);
        return f;
    }
    // Writes only the diagonal, so the other words of constants m to m + 3 must already be zero
    // for the result to be an identity matrix.
    static void identity_mvp(rsx_state* st, int m)
    {
        for (int r = 0; r < 4; ++r)
            st->constants[m + r][r] = 1.0f;
    }
};

TEST_F(VtxDiagTest, StatisticsReportEveryFiveSecondsAsRatesAndStartOver)
{
    FakeClock clock;
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        vs_report();   // the first call only notes the time
        d3d12_vs_add(6, 10);
        // One millisecond short of the five seconds, so the second call must print nothing and
        // leave the count in slot 6 as it is.
        clock.advance_ms(4999);
        vs_report();   // too early: keeps counting
    }).err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(d3d12_vtx_counters().vs[6], 10u);
    d3d12_vs_add(6, 10);                            // indexed strips: 20
    // Indexed draws count in the slot of their primitive number, array draws 11 slots further on.
    // Primitive 5 therefore lands in slot 16, and 40 draws over 10 s print as prim5=4.
    d3d12_vs_add(11 + 5, 40);                       // array triangle lists
    d3d12_vs_add(22, 200);
    d3d12_vs_add(24, 100);
    d3d12_vs_add(25, 60);
    d3d12_vs_add(23, 80);
    d3d12_vs_add(26, 120);
    d3d12_vs_add(27, 140);
    d3d12_vs_add(87, 5000000000ull);                // 5 s of indexed uploads in nanoseconds
    // The slot is 28 + 5 * type + size, with five slots per type for sizes 0 to 4. Type 2 of size
    // 3 gives slot 41, and 30 over 10 s prints as t2x3=3.
    d3d12_vs_add(28 + 5 * 2 + 3, 30);               // float3 attributes
    d3d12_vs_add(28 + 5 * 4 + 4, 10);               // unorm8 x4
    // From slot 68 on, draws are counted by their number of enabled attributes: slot 71 stands for
    // three, and 40 draws over 10 s print as 3:4.
    d3d12_vs_add(68 + 3, 40);
    d3d12_vs_add(85, 50);
    d3d12_vs_add(86, 60);
    clock.advance_ms(5001);       // 10 s since the first call
    err = log_capture_run(LOG_CAPTURE_ERR, [] { vs_report(); }).err;
    EXPECT_EQ(err, "[vtx-stats] 10.0 s; indexed draws/s: prim6=2; array draws/s: prim5=4\n"
                   "[vtx-stats]   per s: index refs 20, distinct 10, index range 6, array verts 8, conversions 12, "
                   "vertices written 14; indexed upload 500.0 ms/s\n"
                   "[vtx-stats]   attributes (type x size, per s): t2x3=3 t4x4=1; draws by enabled count: 3:4; "
                   "freq-divided 5, indices >= 2^20 6\n");
    // The report clears slots 0 to 87. Slot 88 is left out because it holds the time at which the
    // next period starts, here the fake clock's present time.
    for (int i = 0; i < 88; ++i)
        EXPECT_EQ(d3d12_vtx_counters().vs[i], 0u) << i;
    EXPECT_EQ(d3d12_vtx_counters().vs[88], clock.now_ns());
}

TEST_F(VtxDiagTest, ConversionsAreCountedWithStatisticsOn)
{
    positions({1, 2, 3});
    vtx_vec4 out[16];
    read_vp_vertex_to(st.get(), 0, out, nullptr);
    EXPECT_EQ(d3d12_vtx_counters().vs[26], 0u);
    // The first conversion ran with the switch unset and left the counter at zero. The reset comes
    // before the switch is set so that no setting kept from that call carries over to the second
    // half.
    runtime_reset_for_tests();
    EnvGuard env{{"VTX_STATS", "1"}};
    read_vp_vertex_to(st.get(), 0, out, nullptr);
    read_vp_vertex_to(st.get(), 1, out, nullptr);
    EXPECT_EQ(d3d12_vtx_counters().vs[26], 2u);
}

TEST_F(VtxDiagTest, AttributeLayoutsPrintOncePerMaskAndAtMostSixteen)
{
    EnvGuard env{{"VP_ATTRS", ""}};
    set_attr(st.get(), 0, 2, 3, 12, 0x80001000u);
    set_attr(st.get(), 3, 4, 4, 4, 0x2000, 2);
    st->shader_program = 0x4401;
    // Bit n belongs to attribute n, so 0x8 marks attribute 3, the one that has a divider.
    st->frequency_divider_op = 0x8;
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        vp_attrs_dbg(st.get());
        vp_attrs_dbg(st.get());
    }).err;
    // One block for two calls, since the second call has the same mask. The fmt word packs the
    // fields again: type in the low four bits, size from bit 4, stride from bit 8, divider from
    // bit 16. For a3 that is 4 + 0x40 + 0x400 + 0x20000 = 0x20444.
    EXPECT_EQ(err, "[VPATTR] --- fp=0x4401 ---\n"
                   "[VPATTR] divider_op=0x00000008\n"
                   "[VPATTR] a0 off=0x80001000 stride=12 size=3 type=2 freq=0 fmt=0x00000C32\n"
                   "[VPATTR] a3 off=0x2000 stride=4 size=4 type=4 freq=2 fmt=0x00020444\n");
    // Masks {0, k} for k = 1..15 (with {0, 3} known already), {0}, then {1}:
    // fifteen new masks print, the seventeenth distinct one never does.
    err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int k = 1; k <= 17; ++k) {
            // Clearing every array first makes the mask of this turn consist of just the
            // attributes set below; otherwise the masks would pile up from turn to turn.
            for (auto& a : st->vertex_arrays)
                a = {};
            if (k <= 16)
                set_attr(st.get(), 0, 2, 1, 4, 0x3000);
            if (k <= 15)
                set_attr(st.get(), k, 2, 1, 4, 0x3000);
            if (k == 17)
                set_attr(st.get(), 1, 2, 1, 4, 0x3000);
            vp_attrs_dbg(st.get());
        }
    }).err;
    EXPECT_EQ(kit_count_of(err, "--- fp="), 15u) << err;
}

TEST_F(VtxDiagTest, AttributeLayoutsCanBeLimitedToOneFragmentProgram)
{
    EnvGuard env{{"VP_ATTRS", "1"}, {"VP_ATTRS_FP", "0x40"}};
    set_attr(st.get(), 0, 2, 3, 12, 0x1000);
    st->shader_program = 0x41;
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { vp_attrs_dbg(st.get()); }).err;
    EXPECT_EQ(err, "");
    // The skipped call must not use up the mask: the attributes are unchanged, yet the layout
    // still has to print once the program matches. The three lines are the header, the divider
    // word and attribute 0.
    st->shader_program = 0x40;
    err = log_capture_run(LOG_CAPTURE_ERR, [&] { vp_attrs_dbg(st.get()); }).err;
    EXPECT_EQ(kit_count_of(err, "[VPATTR]"), 3u);
}

TEST_F(VtxDiagTest, AttributeDumpSummarisesTheFirstEntries)
{
    EnvGuard env{{"VP_ATTRS", "1"}, {"VP_ATTRS_DUMP", "2:4"}};
    set_attr(st.get(), 2, 2, 3, 12, ARRAY);
    // Four entries: (0,0,0), (0.05,0,-1), (1,2,3) and (0.05,0,-1). They yield one zero entry, two
    // that count as near (0,0,-1) despite the 0.05, three that differ from entry 0, and the
    // extents x 0..1, y 0..2, z -1..3.
    const float v[] = {0, 0, 0, 0.05f, 0, -1, 1, 2, 3, 0.05f, 0, -1};
    for (uint32_t i = 0; i < 12; ++i)
        put_bef(LOCAL + ARRAY + 4 * i, v[i]);
    put_bef(ARRAY, 7.0f);   // the raw guest address
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { vp_attrs_dbg(st.get()); }).err;
    const std::vector<std::string> lines = kit_lines_of(err);
    // Three layout lines, one line with the first entry at three addresses, four entry lines and
    // three summary lines make eleven.
    ASSERT_EQ(lines.size(), 11u) << err;
    EXPECT_EQ(lines[3], "[VPDUMP] a2 off=0x100000  LOCAL@0xC0100000=(0,0,0)  MAIN@0xC0100000=(0,0,0)  "
                        "RAW@0x100000=(7,0,0)");
    EXPECT_EQ(lines[5], "[VPDUMP] a2[1] = (0.05, 0, -1)");
    EXPECT_EQ(lines[8], "[VPDUMP] a2 over 4 verts: 1 zero, 2 near (0,0,-1)");
    EXPECT_EQ(lines[9], "[VPDUMP] a2: 3/3 entries differ from entry 0 (0,0,0)");
    EXPECT_EQ(lines[10], "[VPDUMP] a2 extent x[0..1] y[0..2] z[-1..3]  finite=4 nan/inf=0");
}

struct speed_case {
    // Null leaves the variable unset, which must behave like a period of zero.
    const char* value;
    uint64_t checks;   // of 25 vertices
};

TEST_F(VtxDiagTest, SpeedCheckComparesEveryNthVertexWithTheReferencePath)
{
    const std::vector<speed_case> cases = {{"1", 25}, {"10", 3}, {"0", 0}, {"-4", 0}, {nullptr, 0}};
    for (const speed_case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        runtime_reset_for_tests();
        EnvGuard env{{"RSX_SPEED_CHECK", c.value}};
        positions({1, 2, 3, 4, 5, 6});
        uint8_t packed[32];
        vtx_vec4 scratch[16];
        next_draw();
        // Only two vertices exist, so v % 2 keeps the reads inside the array, and the period
        // counts conversions rather than vertex numbers. A period of 10 gives three checks over 25
        // conversions, not two, so the first one falls near the start, as at 0, 10 and 20.
        for (uint32_t v = 0; v < 25; ++v)
            read_vp_vertex_to(st.get(), v % 2, scratch, packed);
        EXPECT_EQ(d3d12_vtx_counters().ck_n[0], c.checks);
        EXPECT_EQ(d3d12_vtx_counters().ck_bad[0], 0u);
        EXPECT_EQ(speed_chk(), c.checks ? 1 : 0);
    }
}

TEST_F(VtxDiagTest, VtxPosPrintsTheFirstVerticesThroughTheFullPath)
{
    EnvGuard env{{"VTX_POS", "2"}};
    positions({1, 2, 3, 4, 5, 6, 7, 8, 9});
    uint8_t packed[32];
    vtx_vec4 scratch[16];
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Three vertices are read but the switch allows two lines. The printed w is 1 because the
        // array has only three components.
        for (uint32_t v = 0; v < 3; ++v)
            read_vp_vertex_to(st.get(), v, scratch, packed);
    }).err;
    EXPECT_EQ(err, "[VTXPOS] a0 off=0x100000 stride=12 size=3 type=2 -> (1, 2, 3, 1)\n"
                   "[VTXPOS] a0 off=0x100000 stride=12 size=3 type=2 -> (4, 5, 6, 1)\n");
}

TEST_F(VtxDiagTest, IndexRangeLineForTheChosenFragmentProgram)
{
    EnvGuard env{{"IDXDBG", "4401"}};
    positions({0, 0, 0, 1, 1, 1, 2, 2, 2});
    // The order 2, 0, 1 puts neither the lowest index first nor the highest last, so the range
    // [0..2] can only come from looking at all three indices.
    put_be32(LOCAL + INDEX, 2);
    put_be32(LOCAL + INDEX + 4, 0);
    put_be32(LOCAL + INDEX + 8, 1);
    st->shader_program = 0x4401;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 14; ++i)
            upload_tris_vp_indexed(st.get(), 0, 3);
        st->shader_program = 0x4400;
        upload_tris_vp_indexed(st.get(), 0, 3);
    }).err;
    const std::vector<std::string> lines = kit_lines_of(err);
    // Fourteen matching draws leave twelve lines, the limit of this report. The switch value 4401
    // is read as hexadecimal.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "[IDXDBG] first=0 count=3 idx=[0..2] dma=0x0 a0off=0x100000 stride=12");
}

TEST_F(VtxDiagTest, TrackingSumsTheProjectedCentreOfSelectedDraws)
{
    EnvGuard env{{"RSX_DBG_VTX", "1000"}, {"MVP_BASE", "8"}};
    // The selected draws also print their [DUCKVTX] report.
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        d3d12_rd().d3d.tex_units[0].offset = 0x1000;
        // With an identity matrix at the base that MVP_BASE names, a centre projects onto itself,
        // so the expected sums follow directly from the positions: x = (0.1 + 0.3 + 0.5) / 3 =
        // 0.3.
        identity_mvp(st.get(), 8);
        positions({0.1f, 0.2f, 0, 0.3f, 0.4f, 0, 0.5f, 0.6f, 0, 3, 3, 0, 3, 3, 0, 3, 3, 0});
        upload_tris_vp_indexed(st.get(), 0, 3);
        EXPECT_EQ(d3d12_vtx_view().lock_n, 1u);
        EXPECT_NEAR(d3d12_vtx_view().lock_sx, 0.3, 1e-6);
        EXPECT_NEAR(d3d12_vtx_view().lock_sy, 0.4, 1e-6);
        EXPECT_EQ(d3d12_vtx_view().lock_valid, 1);
        EXPECT_FLOAT_EQ(d3d12_vtx_view().lock_x, 0.3f);
        // A centre outside +-2 is not counted; nor a draw of another texture.
        upload_tris_vp_indexed(st.get(), 3, 3);
        d3d12_rd().d3d.tex_units[0].offset = 0x2000;
        upload_tris_vp_indexed(st.get(), 0, 3);
        EXPECT_EQ(d3d12_vtx_view().lock_n, 1u);
        // RSX_DBG_TRACK follows the tracked texture word instead.
        runtime_reset_for_tests();
        EnvGuard track{{"RSX_DBG_TRACK", "1"}};
        positions({0.1f, 0.2f, 0, 0.3f, 0.4f, 0, 0.5f, 0.6f, 0});
        d3d12_vtx_note_duck_raw(0x2000);
        // RSX_DBG_VTX still names 0x1000 at this point, so this draw counts only because its
        // texture offset equals the word noted just before. The note has to come before the
        // upload.
        d3d12_rd().d3d.tex_units[0].offset = 0x2000;
        upload_tris_vp_indexed(st.get(), 0, 3);
        EXPECT_EQ(d3d12_vtx_view().lock_n, 1u);
    });
}

TEST_F(VtxDiagTest, RescaleShrinksSelectedDrawsAboutTheirFirstCentreAndShifts)
{
    EnvGuard env{{"RSX_DBG_VTX", "1000"}, {"RSX_DBG_SCALE", "0.5"}, {"RSX_DBG_SHIFT", "0.1,0"}};
    // The selected draws also print their [DUCKVTX] report.
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        d3d12_rd().d3d.tex_units[0].offset = 0x1000;
        // The first triangle has a mean y of (0 + 0 + 3) / 3 = 1, while the middle of its box is
        // 1.5. The expected values therefore fix the centre as the mean of the vertices.
        positions({0, 0, 5, 2, 0, 5, 1, 3, 5, 10, 10, 0, 12, 10, 0, 11, 13, 0});
        EXPECT_EQ(upload_tris_vp_indexed(st.get(), 0, 3), 3u);
        // Centre (1, 1): x = (x - 1) * 0.5 + 0.1, y = (y - 1) * 0.5.
        EXPECT_FLOAT_EQ(emitted(0, 0), -0.4f);
        EXPECT_FLOAT_EQ(emitted(0, 1), -0.5f);
        EXPECT_FLOAT_EQ(emitted(1, 0), 0.6f);
        EXPECT_FLOAT_EQ(emitted(2, 1), 1.0f);
        // Scale and shift act on x and y only; depth passes through unchanged.
        EXPECT_EQ(emitted(2, 2), 5.0f);
        // The next selected draw keeps the first centre.
        upload_tris_vp_indexed(st.get(), 3, 3);
        // The second triangle's own mean is (11, 11), which would give -0.4 here. The centre kept
        // from the first draw gives 4.6, so parts of one object keep their places relative to each
        // other.
        EXPECT_FLOAT_EQ(emitted(3, 0), (10.0f - 1.0f) * 0.5f + 0.1f);
        EXPECT_FLOAT_EQ(emitted(3, 1), (10.0f - 1.0f) * 0.5f);
    });
}

TEST_F(VtxDiagTest, SelectedObjectReportHasFourLinesAndStopsAfterEight)
{
    EnvGuard env{{"RSX_DBG_VTX", "1000"}};
    d3d12_rd().d3d.tex_units[0].offset = 0x1000;
    identity_mvp(st.get(), 256);
    // The fourth word of the first row moves x by 0.5, which shows up in the clip and ndc values
    // of the report.
    st->constants[256][3] = 0.5f;
    positions({-1, -1, 0, 1, -1, 0, 0, 1, 0});
    set_attr(st.get(), 3, 4, 4, 4, ARRAY + 0x100);
    put_be32(LOCAL + ARRAY + 0x100, 0xFF000000);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 10; ++i)
            upload_tris_vp_indexed(st.get(), 0, 3);
    }).err;
    const std::vector<std::string> lines = kit_lines_of(err);
    // Ten draws are made, and eight reports of four lines each come out.
    ASSERT_EQ(lines.size(), 32u) << err;
    EXPECT_EQ(lines[0], "[DUCKVTX] a3(en=1 type=4 size=4 stride=4 off=0x00100100 freq=0) -> col0 v0=(1.000 0.000 "
                        "0.000 0.000)");
    EXPECT_EQ(lines[1], "[DUCKVTX] first=0 count=3 a0(type=2 size=3 stride=12 off=0x00100000) obj-bbox "
                        "x[-1.000,1.000] y[-1.000,1.000] z[0.000,0.000]");
    EXPECT_EQ(lines[2], "[DUCKVTX]   constants: 4 non-zero, slots 256..259; c256=(1.000 0.000 0.000 0.500) "
                        "c257=(0.000 1.000 0.000 0.000) c258=(0.000 0.000 1.000 0.000) c259=(0.000 0.000 0.000 1.000)");
    // This line projects the middle of the bounding box, (0, 0, 0), not the mean of the vertices,
    // whose y is -1/3. The half extent of 1 in each direction becomes 640 by 360 pixels, half of a
    // 1280 by 720 picture.
    EXPECT_EQ(lines[3], "[DUCKVTX]   mvp0=(1.000 0.000 0.000 0.500) clip=(0.500 0.000 0.000 w=1.000) ndc=(0.5000 "
                        "0.0000) half-extent-px=(640.00 360.00)");
}

TEST_F(VtxDiagTest, IndexLinesForTheFirstDrawsOfMoreThanTwoIndices)
{
    EnvGuard env{{"IDX_DBG", "1"}};
    positions({1, 2, 3, 4, 5, 6, 7, 8, 9});
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        upload_tris_vp_indexed(st.get(), 0, 2);   // not counted
        upload_tris_vp_indexed(st.get(), 0, 3);
        upload_tris_vp_indexed(st.get(), 0, 3);
    }).err;
    EXPECT_EQ(err, "[IDX] idxoff=0x800000 idx: 0 1 2 | a0 off=0x00100000(->0xC0100000 nz=1/142) stride=12 size=3 "
                   "type=2  pos0=(1 2 3)\n");
}

// The report limits belong to the renderer floor's state: after its reset
// each limited report prints its first lines again, with the limit that the
// switch gives then.
TEST_F(VtxDiagTest, ReportLimitsStartOverAfterTheReset)
{
    struct limit_case {
        const char* what;
        // The loop reads only the first pair: its name serves both rounds, its value the first
        // round, and second replaces the value in the other round.
        std::vector<std::pair<const char*, const char*>> env;
        const char* prefix;
        uint32_t lines;        // printed of 20 calls
        uint32_t lines_after;  // after the reset, under the second value
        const char* second;    // the switch's value after the reset
    };
    const limit_case cases[] = {
        {"VTX_POS", {{"VTX_POS", "3"}}, "[VTXPOS]", 3, 5, "5"},
        {"IDX_DBG", {{"IDX_DBG", "2"}}, "[IDX]", 2, 4, "4"},
        {"IDXDBG", {{"IDXDBG", "4401"}}, "[IDXDBG]", 12, 12, "4401"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime_reset_for_tests();
        uint32_t printed[2];
        for (int round = 0; round < 2; ++round) {
            EnvGuard env{{c.env[0].first, round == 0 ? c.env[0].second : c.second}};
            // In the second round the new value is set first and the reset follows, so the limit
            // has to come from the switch as it stands after the reset. The guard of the first
            // round has already gone out of scope.
            if (round == 1)
                runtime_reset_for_tests();
            positions({1, 2, 3, 4, 5, 6, 7, 8, 9});
            st->shader_program = 0x4401;
            const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                for (int i = 0; i < 20; ++i) {
                    next_draw();
                    upload_tris_vp_indexed(st.get(), 0, 3);
                }
            }).err;
            // The closing bracket in the prefix matters: without it, [IDX] would also match
            // [IDXDBG] lines.
            printed[round] = static_cast<uint32_t>(kit_count_of(err, c.prefix));
        }
        EXPECT_EQ(printed[0], c.lines);
        EXPECT_EQ(printed[1], c.lines_after);
    }
}

} // namespace
