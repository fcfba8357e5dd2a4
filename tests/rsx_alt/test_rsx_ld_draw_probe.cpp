// The draw submission's diagnostics on the trace executor: the probe camera's
// repair of the transform constants, the skip gates, the pipeline trace's
// three full traces, the inline alpha forcing and the reference mesh's
// world-ready flag.
#include "runtime/rsx_alt/rsx_ld_binding.h"
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
uint32_t count_of(const std::string& text, const std::string& what)
{
    uint32_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The float's bit pattern in host order, 0x3F800000 for 1.0. Constants are stored as such words,
// and guest memory needs a byte swap on top.
uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Derived fixtures set their variables in configure(), which runs before start() brings the
// renderer up. err_of() captures both streams but returns only the error text, so an empty result
// says nothing about the other stream.
struct LdDrawProbe : ld_renderer_fixture {
    void SetUp() override
    {
        configure();
        start(gpu_executor::trace);
    }
    virtual void configure() {}
    void method(uint32_t m, uint32_t v) { rsx_dispatch_method(&g().dispatch, m, v); }
    std::string err_of(const std::function<void()>& body) { return log_capture_run(LOG_CAPTURE_BOTH, body).err; }
};

TEST_F(LdDrawProbe, TheCameraRepairsOnlyANaNRowWhileACameraIsSet)
{
    rsx_dispatch_state& d = g().dispatch;
    // Each element gets its own value, 1080 for c108.x up to 1113 for c111.w, so a moved or partly
    // replaced row would show. Element 2 of row 110 then becomes the one NaN.
    for (uint32_t k = 108; k < 112; ++k)
        for (uint32_t e = 0; e < 4; ++e)
            d.constants[k][e] = bits(float(k * 10 + e));
    d.constants[110][2] = bits(NAN);
    uint32_t before[4][4];
    // Copies four consecutive rows, 64 bytes, starting at row 108. The later memcmp compares bits,
    // which also works for the NaN, where a float comparison would never be equal.
    std::memcpy(before, d.constants[108], sizeof before);
    // No camera: the constants stay, NaN and all.
    EXPECT_EQ(err_of([&] { ld_a010_camera_repair(d); }), "");
    EXPECT_EQ(std::memcmp(before, d.constants[108], sizeof before), 0);
    float camera[16];
    for (int i = 0; i < 16; ++i)
        camera[i] = float(i) + 0.5f;
    rsx_live_draw_set_a010_camera_matrix(camera);
    const std::string text = err_of([&] { ld_a010_camera_repair(d); });
    // The c108 words are the camera's first row, 0.5, 1.5, 2.5 and 3.5, as float bits.
    EXPECT_EQ(text, "[a010-rsx-camera-repair] n=1 frame=0 c108=3F000000/3FC00000/40200000/40600000\n");
    // One NaN element makes the repair replace all four rows with the camera, not just the row
    // that held it.
    EXPECT_EQ(std::memcmp(camera, d.constants[108], sizeof camera), 0);
    // Whole rows: nothing to repair now.
    EXPECT_EQ(err_of([&] { ld_a010_camera_repair(d); }), "");
}

struct LdDrawProbeGates : LdDrawProbe {
    // The gate values are read as hexadecimal with or without the 0x prefix: "ABCD" matches key
    // 0xABCD and "77" matches 0x77.
    void configure() override
    {
        env.set("LD_SKIP_PSO", "ABCD");
        env.set("LD_SKIP_SAMPLING", "0x40000");
        env.set("LD_TRACE_PSO", "77");
        env.set("LD_FORCE_VA", "1");
    }
};

TEST_F(LdDrawProbeGates, SkipsDropTheirDrawsAndOthersPass)
{
    struct row {
        const char* name;
        uint64_t key;
        uint32_t texture_offset;   // unit 2 enabled at this offset, 0 none
        bool drawn;
    };
    const row rows[] = {
        {"no match", 0x1234, 0, true},
        {"the skipped key", 0xABCD, 0, false},
        {"the skipped texture", 0x1234, 0x40000, false},
        {"another texture", 0x1234, 0x80000, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each unit has 32 bytes of registers, so unit 2 starts at 64, and its enable word at +12
        // uses bit 31. Each row writes both words, so a texture from the row before cannot cause a
        // skip in the next.
        method(0x1A00 + 64, r.texture_offset);
        method(0x1A00 + 64 + 12, r.texture_offset ? 0x80000000u : 0);
        EXPECT_EQ(ld_draw_diag_gates(r.key), r.drawn);
    }
}

TEST_F(LdDrawProbeGates, TheTraceTakesThreeDrawsInFullThenEverySixtiethColour)
{
    ld_draw_context& dc = ld_dc();
    ld_draw_context_begin(dc);
    uint8_t inline_bytes[32] = {};
    // Bytes 16 to 19 become 11 00 00 44, the value printed later as col=11000044.
    inline_bytes[16] = 0x11, inline_bytes[19] = 0x44;
    dc.inline_data = inline_bytes;
    dc.inline_bytes = sizeof inline_bytes;
    dc.inline_stride = 16;
    std::string text;
    // Three draws go to the full traces. The other 121 are matches 0 to 120, just enough to reach
    // the third colour line; one draw fewer would give two.
    for (int i = 0; i < 3 + 121; ++i)
        text += err_of([] { EXPECT_TRUE(ld_draw_diag_gates(0x77)); });
    EXPECT_EQ(count_of(text, "[pso-trace] inline stride=16 bytes=32:"), 3u) << text;
    // Each full trace prints sixteen attribute definitions, and three traces make 48.
    EXPECT_EQ(count_of(text, "[pso-vdef] "), 48u);
    EXPECT_EQ(count_of(text, "[pso-trace] frame=0 col=11000044\n"), 3u) << "matches 0, 60 and 120 after the traces";
    EXPECT_EQ(err_of([] { ld_draw_diag_gates(0x78); }), "");
}

TEST_F(LdDrawProbeGates, InlineAlphaIsForcedOnlyWhenEveryVertexHasNone)
{
    // Attribute 3's format word is at 3 * 4 = 12 past attribute 0's. With a stride of 8 and offset
    // 4, the two vertices' alpha bytes are bytes 7 and 15.
    method(0x1740 + 12, 4u | 4u << 4);   // attribute 3: four unsigned bytes
    ld_draw_context& dc = ld_dc();
    ld_draw_context_begin(dc);
    dc.inline_stride = 8;
    dc.inline_offsets[3] = 4;
    uint8_t none[16] = {}, some[16] = {};
    some[15] = 0x20;
    // The gate call edits the inline bytes in place. In `some` the second vertex has alpha 0x20,
    // and that alone keeps the first vertex's zero from being forced. Key 0 matches neither the
    // skip key nor the trace key.
    for (uint8_t* bytes : {none, some}) {
        dc.inline_data = bytes;
        dc.inline_bytes = 16;
        ld_draw_diag_gates(0);
    }
    EXPECT_EQ(none[7], 0xFF);
    EXPECT_EQ(none[15], 0xFF);
    EXPECT_EQ(some[7], 0x00);
    EXPECT_EQ(some[15], 0x20);
}

TEST_F(LdDrawProbe, TheReferenceMeshSetsTheWorldReadyOnce)
{
    method(0x0200, 64u << 16);
    method(0x0204, 32u << 16);
    method(0x0210, 0x1800000);
    method(0x0194, 0xFEED0001u);   // colour A in main memory
    method(0x0208, 0x128);
    // The surface is created before the probe runs, and its log output is swallowed here so that
    // the later exact comparisons see only the probe's line.
    err_of([] { ld_surface_get(1, 0x1800000, 64, 32, gpu_format_r8g8b8a8_unorm); });
    const uint64_t key = 0x7D9F528329F20C52ull;
    struct row {
        uint32_t primitive, expanded;
        uint64_t key;
    };
    // Each row misses the match of primitive 6, 270 vertices and this key in one value only, so
    // each condition is shown to be needed by itself.
    for (const row& r : {row{5, 270, key}, row{6, 269, key}, row{6, 270, key + 1}}) {
        EXPECT_EQ(err_of([&] { ld_a010_world_probe(r.primitive, r.expanded, r.key); }), "");
        EXPECT_EQ(rsx_live_draw_a010_world_ready(), 0);
    }
    EXPECT_EQ(err_of([&] { ld_a010_world_probe(6, 270, key); }),
              "[a010-world-ready] frame=0 surface=0x1800000 pso=7d9f528329f20c52 vertices=270\n");
    EXPECT_EQ(rsx_live_draw_a010_world_ready(), 1);
    // The flag is already set, so the same mesh prints no second line.
    EXPECT_EQ(err_of([&] { ld_a010_world_probe(6, 270, key); }), "");
}

} // namespace

namespace {

struct LdDrawUnitReports : LdDrawProbe {
    void configure() override
    {
        env.set("LD_UNITS", "1");
        env.set("LD_UVDBG", "1");
    }
    // Unit u enabled at `offset` (main memory when `main`), format byte 0x85, 32x16.
    void unit(uint32_t u, uint32_t offset, bool main = true)
    {
        const uint32_t b = 0x1A00 + 32 * u;
        method(b, offset);
        // The low bits choose the memory, 2 for main and 1 for local, and the format byte starts
        // at bit 8: a main-memory unit gets 0x8522.
        method(b + 4, 0x85u << 8 | 2u << 4 | (main ? 2u : 1u));
        method(b + 12, 0x80000000u);
        method(b + 24, 32u << 16 | 16u);
    }
    // Clears the enable word only. The offset, format and size stay in the registers, so a report
    // has to go by the enable bit.
    void no_unit(uint32_t u) { method(0x1A00 + 32 * u + 12, 0); }
    // The 3 is what the [uvdbg] line prints as target=3.
    std::string report() { return err_of([&] { ld_draw_unit_reports(ld_dc(), 3); }); }
};

TEST_F(LdDrawUnitReports, EachKindOfDrawSamplingThePictureMemoryIsListedOnceUpToEight)
{
    unit(1, 0x200000);
    EXPECT_EQ(report(), "") << "no unit in the picture memory";
    unit(1, 0x400000, false);
    EXPECT_EQ(count_of(report(), "[units]"), 0u) << "local memory is not the picture memory";
    // Unit 4 lies outside the picture memory but is listed too: once one unit qualifies, the line
    // names the other enabled units with it.
    unit(1, 0x47FF00);
    unit(4, 0x100000);
    const std::string first = report();
    EXPECT_NE(first.find("[units] draw sampling PS1 VRAM: u1[1:0x0047FF00 fmt=0x85 32x16 p=0] "
                         "u4[1:0x00100000 fmt=0x85 32x16 p=0]\n"),
              std::string::npos)
        << first;
    EXPECT_EQ(count_of(report(), "[units]"), 0u) << "the same units again";
    no_unit(4);
    // Counting starts at the second kind, because the first was printed into `first`.
    uint32_t lines = count_of(report(), "[units]");
    EXPECT_EQ(lines, 1u) << "another set of units";
    // The offset is part of what makes a kind, so these are ten new ones. Six are printed and four
    // fall to the limit: 1 + 6 = 7 counted here, eight with `first`.
    for (uint32_t i = 0; i < 10; ++i) {
        unit(1, 0x410000 + 0x100 * i);
        lines += count_of(report(), "[units]");
    }
    EXPECT_EQ(lines, 7u) << "eight kinds in all";
    unit(1, 0x480000);
    EXPECT_EQ(count_of(report(), "[units]"), 0u);
}

TEST_F(LdDrawUnitReports, ThePictureTextureShowsTheDrawSetUpForItsFirstFourUnits)
{
    // Two vertices of positions in main memory; no texture coordinates.
    const float pos[8] = {1.0f, 2.0f, 0.0f, 0.0f, 3.0f, 4.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t b = __builtin_bswap32(bits(pos[i]));   // guest memory is big-endian
        std::memcpy(guest.main.data() + 0x300000 + 4 * i, &b, 4);
    }
    // Two floats per vertex at a stride of 16 read pos[0], pos[1] and then pos[4], pos[5], giving
    // (1, 2) and (3, 4).
    method(0x1740, 2u | 2u << 4 | 16u << 8);   // float x2, stride 16
    // Bit 31 of the array's offset selects main memory; without it the fetch would read local
    // memory at 0x300000.
    method(0x1680, 0x80000000u | 0x300000u);
    ld_draw_context& dc = ld_dc();
    ld_draw_context_begin(dc);
    dc.array_ranges[0] = {0, 2};
    dc.array_range_count = 1;
    unit(2, 0x400000);
    unit(5, 0x400000);
    const std::string text = report();
    EXPECT_NE(text.find("[uvdbg] unit=2 ps1fb 32x16 pitch=0 fmt=0x85 base=0x400000 target=3\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[uvdbg]   fp_const count=0 mode=B c0=(0.000000 0.000000 0.000000 0.000000)"),
              std::string::npos);
    // A "!" after the name marks a value that had no source, printed as zeros: the texture
    // coordinates have no array here, and a third vertex lies outside the range of two.
    EXPECT_NE(text.find("[uvdbg]   v0 pos(1.0 2.0) tc!(0.0000 0.0000)\n[uvdbg]   v1 pos(3.0 4.0) tc!"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[uvdbg]   v2 pos!(0.0 0.0)"), std::string::npos) << "the draw has two vertices";
    EXPECT_EQ(count_of(text, "[uvdbg]   vp="), 2u);
    // Each report covers units 2 and 5, so two reports use up the limit of four and the third
    // prints none.
    EXPECT_EQ(count_of(report(), "[uvdbg] unit="), 2u);
    EXPECT_EQ(count_of(report(), "[uvdbg] unit="), 0u) << "four units in all";
}

TEST_F(LdDrawUnitReports, BindingTheFragmentUnitsReportsThem)
{
    unit(0, 0x400000);
    ld_bind_result bound{};
    const ld_bind_draw draw{-1, 0, 0, 0, 0, 0};
    // Neither report is called directly here; binding the fragment textures has to reach both,
    // once each for a single bind.
    const std::string text = err_of([&] { ld_bind_fragment_textures(draw, &bound); });
    EXPECT_EQ(count_of(text, "[units]"), 1u) << text;
    EXPECT_EQ(count_of(text, "[uvdbg] unit=0"), 1u) << text;
}

}   // namespace
