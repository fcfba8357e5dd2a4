// The live-draw renderer's CSV draw log on the trace executor: the header, a
// row's columns and hashes for a fetched draw, each outcome, the frame and
// file gates, and the "#" lines the clears and blits add while it is open.
#include "runtime/host/host_env.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_draw_log.h"
#include "runtime/rsx_alt/rsx_ld_textures.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "tests/kit/temp_dir.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the file as it stands on disk, while the log may still be open, so a row counts only once
// it has been flushed. A path that cannot be opened gives an empty vector. getline drops the
// newline, which is why the header check adds one back.
std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Splits at each comma with no quoting, so no column's text may hold a comma. An empty field
// between commas is kept, but one after a final comma is lost: "a,b," gives two fields. A row with
// an empty last column would therefore fail the count of 57.
std::vector<std::string> fields_of(const std::string& row)
{
    std::vector<std::string> out;
    std::stringstream s(row);
    for (std::string f; std::getline(s, f, ',');)
        out.push_back(f);
    return out;
}

// Sixteen digits and the terminator take 17 of the 20 bytes. The zero padding matters because the
// log's hash columns are compared as text.
std::string hex16(uint64_t v)
{
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

// The member order counts: csv is built from dir.path(), so dir has to be declared first.
struct LdDrawLog : ld_renderer_fixture {
    TempDir dir;
    std::string csv = dir.path() + "/draws.csv";
    uint32_t rs[32] = {};

    // The variables go in before start(), so the renderer comes up with the log already
    // configured. configure() runs between the two for fixtures that add variables of their own.
    void SetUp() override
    {
        env.set("RSX_DRAW_CSV", csv.c_str());
        configure();
        start(gpu_executor::trace);
    }
    virtual void configure() {}

    void method(uint32_t m, uint32_t v) { rsx_dispatch_method(&g().dispatch, m, v); }

    // Colour A at local 0x100000, 64 x 32; attribute 0 three floats per vertex at
    // local 0x2000 (stride 12), vertex v at (v, 2v, 0.5); `count` vertices fetched
    // on the legacy road.
    void draw(uint32_t count, uint32_t features = 0)
    {
        // The size sits in the upper half of each word, with the origin 0 in the lower one. The
        // row reads these back as clipw 64 and cliph 32.
        method(0x0200, 64u << 16);
        method(0x0204, 32u << 16);
        method(0x0210, 0x100000);
        // The pitch is 64 pixels of 4 bytes, the 256 in the tex column's "A=0:100000/256".
        method(0x020C, 256);
        method(0x0208, 0x128);   // A8R8G8B8, linear
        // Type 2 in the low bits, three components from bit 4 and the stride from bit 8 make
        // 0xC32.
        method(0x1740, 2u | 3u << 4 | 12u << 8);
        method(0x1680, 0x2000);
        // Eight vertices are written whatever `count` is, so a larger count reads new positions
        // and not stale bytes. Vertex 3 lies at 0x2024 and holds (3, 6, 0.5). A count above 8
        // would run past them.
        for (uint32_t v = 0; v < 8; ++v)
            for (uint32_t c = 0; c < 3; ++c) {
                const float f = c == 0 ? float(v) : c == 1 ? float(2 * v) : 0.5f;
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                // Guest memory is big-endian, so the float's bits are swapped before they are
                // stored.
                bits = __builtin_bswap32(bits);
                std::memcpy(&guest.local[0x2000 + 12 * v + 4 * c], &bits, 4);
            }
        g().vertex_features = features;
        ld_draw_context& dc = ld_dc();
        ld_draw_context_begin(dc);
        dc.array_ranges[0] = {0, count};
        dc.array_range_count = 1;
        // An ASSERT in a helper returns from the helper only: the test is marked failed but goes
        // on to its emit().
        ASSERT_EQ(ld_fetch_vertices(g(), dc), 1u);
    }
    // Adds a row for whatever the draw context and registers hold now, so it can be repeated
    // without another fetch. The 5 and 3 are fixed: after draw(4) field 6 still reads 4, which
    // must come from the fetched context. The capture only keeps log output off the console.
    void emit(ld_draw_outcome outcome = ld_draw_outcome::execute, uint64_t key = 0x1234)
    {
        log_capture_run(LOG_CAPTURE_BOTH, [&] { ld_draw_csv_emit({5, 3, outcome, key, rs}); });
    }
};

TEST_F(LdDrawLog, TheHeaderAndARowOfAFetchedDraw)
{
    draw(3);
    rs[4] = 1;                        // blend on
    // The tex column shows rs[5] to rs[8] as bf=302/303/1/0 and rs[9], rs[10] as eq=8006/8006.
    rs[5] = 0x302, rs[6] = 0x303, rs[7] = 1, rs[8] = 0, rs[9] = 0x8006, rs[10] = 0x8006;
    rs[11] = 1, rs[13] = 0x203, rs[17] = 0x01010101;
    emit();
    const std::vector<std::string> lines = lines_of(csv);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\n", LD_DRAW_CSV_HEADER);
    const std::vector<std::string> header = fields_of(lines[0]);
    const std::vector<std::string> row = fields_of(lines[1]);
    ASSERT_EQ(header.size(), 57u);
    ASSERT_EQ(row.size(), 57u) << lines[1];
    // Looks a value up by its header name, so reordered columns do not break these checks. An
    // unknown name returns a text that matches no expected value and shows up in the failure.
    auto col = [&](const char* name) {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name)
                return row[i];
        return std::string("<no column>");
    };
    EXPECT_EQ(col("draw"), "0");
    EXPECT_EQ(col("outcome"), "execute");
    EXPECT_EQ(col("surf"), "0x100000");
    EXPECT_EQ(col("prim"), "5");
    EXPECT_EQ(col("verts"), "3");
    EXPECT_EQ(col("source_verts"), "3");
    EXPECT_EQ(col("pso_key"), "0000000000001234");
    EXPECT_EQ(col("blend"), "1");
    EXPECT_EQ(col("dtest"), "1");
    EXPECT_EQ(col("dfunc"), "0x203");
    EXPECT_EQ(col("cmask"), "0x01010101");
    EXPECT_EQ(col("clipw"), "64");
    EXPECT_EQ(col("cliph"), "32");
    EXPECT_EQ(col("seen_vtxfmt"), "1");
    EXPECT_EQ(col("active_attr_mask"), "0x0000") << "the legacy road builds no fetch plan";
    EXPECT_EQ(col("regs_hash"), hex16(rsx_alt_fnv1a_bytes(reinterpret_cast<const uint8_t*>(g().dispatch.regs),
                                                     sizeof g().dispatch.regs, RSX_ALT_FNV_BASIS)));
    // Attribute 0 of the three vertices, each (x, y, z, 1).
    uint64_t h = RSX_ALT_FNV_BASIS;
    // The hash is chained: each vertex's 16 bytes are hashed with the previous result as the seed,
    // so both order and count matter. Three components are fetched and w is filled with 1, so
    // vertex 1 hashes as (1, 2, 0.5, 1).
    for (uint32_t v = 0; v < 3; ++v) {
        const float p[4] = {float(v), float(2 * v), 0.5f, 1.0f};
        h = rsx_alt_fnv1a_bytes(reinterpret_cast<const uint8_t*>(p), 16, h);
    }
    EXPECT_EQ(col("attr0_hash"), hex16(h));
    EXPECT_NE(col("attr0_hash"), col("attr1_hash"));
    // The trailing space belongs to the expected text, since fields_of() trims nothing.
    EXPECT_EQ(col("tex"), "bf=302/303/1/0 eq=8006/8006 at=0/0x0/0x0 sc=00000000/00000000 A=0:100000/256 fmt=8 rt=1 "
                          "ct=0x0 B=0:0 C=0:0 D=0:0 ");
}

TEST_F(LdDrawLog, OneVertexMoreChangesOnlyTheVertexHashesAndEachOutcomeIsNamed)
{
    draw(3);
    emit(ld_draw_outcome::execute);
    const ld_draw_outcome outcomes[] = {ld_draw_outcome::drop_vbring_oversize, ld_draw_outcome::drop_pso,
                                        ld_draw_outcome::drop_cbring_invalid, ld_draw_outcome::drop_ps_cbring,
                                        ld_draw_outcome::drop_surface};
    // Five more rows from the same fetched vertices, with only the outcome differing. With the
    // rows before and after them and the header, the file has eight lines.
    for (ld_draw_outcome o : outcomes)
        emit(o);
    draw(4);
    emit();
    const std::vector<std::string> lines = lines_of(csv);
    ASSERT_EQ(lines.size(), 8u);
    const char* names[] = {"execute", "drop_vbring_oversize", "drop_pso", "drop_cbring_invalid", "drop_ps_cbring",
                           "drop_surface", "execute"};
    // Dropped draws take a number too, so field 0 runs from 0 to 6 without a gap.
    for (size_t i = 0; i < 7; ++i) {
        const std::vector<std::string> f = fields_of(lines[i + 1]);
        EXPECT_EQ(f[0], std::to_string(i));
        EXPECT_EQ(f[2], names[i]);
    }
    // The first and last rows differ in their draw count only. draw() writes the same registers
    // with the same values each time, so regs_hash has to stay equal while the hashes over the
    // vertices change.
    const std::vector<std::string> a = fields_of(lines[1]), b = fields_of(lines[7]);
    EXPECT_NE(a[7], b[7]) << "decoded_hash";
    EXPECT_NE(a[38], b[38]) << "attr0_hash";
    EXPECT_EQ(a[9], b[9]) << "regs_hash";
    EXPECT_EQ(b[6], "4");
}

// The roads hold the vertices differently (compact: packed records of the
// program's inputs, decoded again for the others; else 256-byte records): the
// rows' vertex hashes agree.
TEST_F(LdDrawLog, EveryVertexRoadGivesTheSameVertexHashes)
{
    // One row for each road in this order, so lines[1] is the legacy row and lines[3] belongs to
    // features 7.
    for (uint32_t features : {0u, 1u, 7u}) {
        draw(5, features);
        emit();
    }
    const std::vector<std::string> lines = lines_of(csv);
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> legacy = fields_of(lines[1]);
    for (size_t r = 2; r < 4; ++r) {
        const std::vector<std::string> f = fields_of(lines[r]);
        SCOPED_TRACE(lines[r]);
        EXPECT_EQ(f[7], legacy[7]) << "decoded_hash";
        // Fields 38 to 53 are the sixteen attribute hashes. Attributes that were never enabled are
        // compared as well, so the roads must agree on their default values.
        for (size_t a = 38; a < 54; ++a)
            EXPECT_EQ(f[a], legacy[a]) << "attribute " << a - 38;
    }
    EXPECT_EQ(fields_of(lines[3])[54], "0x0001") << "the compact road's plan fetches attribute 0";
}

TEST_F(LdDrawLog, ClearLinesGoIntoTheOpenLog)
{
    std::FILE* before = ld_draw_log_file();
    EXPECT_EQ(before, nullptr) << "never open before the first row";
    draw(3);
    emit();
    method(0x08C0, 0x00400000);
    // The clear's own arguments appear in the line, while the surface 0x100000 comes from the
    // registers that draw() set.
    ld_draw_csv_clear(0xF3, 0x00400000, 0x00200000, 0x01010101, 0xFF000000);
    const std::vector<std::string> lines = lines_of(csv);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "#clear,0,0x100000,mask=0xF3,scissor=0x00400000/0x00200000,cmask=0x01010101,argb=0xFF000000");
}

struct LdDrawLogFrom : LdDrawLog {
    void configure() override { env.set("RSX_DRAW_CSV_FROM", "100"); }
};

// The first frame is inclusive: at frame 99 not even the header is written, at frame 100 the
// header and the row appear together.
TEST_F(LdDrawLogFrom, TheFileIsMadeOnlyAtTheFirstFrame)
{
    draw(3);
    g().ctr.frames = 99;
    emit();
    EXPECT_FALSE(std::filesystem::exists(csv));
    g().ctr.frames = 100;
    emit();
    const std::vector<std::string> lines = lines_of(csv);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(fields_of(lines[1])[1], "100");
}

struct LdDrawLogGate : LdDrawLog {
    std::string gate = dir.path() + "/gate";
    // SetUp() calls this after construction, so `gate` is already initialised. The file has to
    // exist before the first draw, or the poll at draw 0 would find the gate closed.
    void configure() override
    {
        std::ofstream(gate).put('1');
        env.set("RSX_DRAW_CSV_GATE", gate.c_str());
    }
};

TEST_F(LdDrawLogGate, RemovingTheGateStopsRowsWithin512Draws)
{
    draw(1);
    emit();
    std::filesystem::remove(gate);
    for (int i = 0; i < 600; ++i)
        emit();
    EXPECT_EQ(ld_draw_log_file(), nullptr) << "the blits' lines stop with the rows";
    // Draws 0 to 511 wrote rows; the poll of draw 512 found no file.
    EXPECT_EQ(lines_of(csv).size(), 1u + 512u);
    // Draws without a row still advance the count that decides when to poll, so the gate's return
    // is noticed at draw 1024 and not at draw 601. Draws 1024 to 1112 give the 89 rows. The total
    // also shows that reopening keeps the old rows and adds no second header.
    std::ofstream(gate).put('1');
    for (int i = 0; i < 512; ++i)
        emit();
    // Draws 601 to 1112: rows again from the poll of draw 1024.
    EXPECT_EQ(lines_of(csv).size(), 1u + 512u + 89u);
    EXPECT_NE(ld_draw_log_file(), nullptr);
}

} // namespace
