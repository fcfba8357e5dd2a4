// The draw engine's sinks, pipeline cache and textures on a recording back end.
#include "runtime/rsx_alt/rsx_engine_pipelines.h"
#include "runtime/rsx_alt/rsx_engine_sinks.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "runtime/rsx_alt/rsx_engine_textures.h"
#include "runtime/spu/spu_reservation.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/eng_recording_backend.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/vp_asm.h"
#include "tests/rsx_alt/engine_fixture.h"
#include "tests/spu/spu_test_context.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- The recording back end's calls ----

size_t calls_of(const eng_recorder& rec, uint32_t slot)
{
    // Counts the recorded calls of one slot since rec.calls was last cleared.
    return eng_recorder_calls(rec, slot).size();
}

// Makes one slot of the recorder fail, or work again, by its bit in fail_mask; the bits of other
// slots are kept. The shift is done in 64 bits so that slot numbers above 31 work.
void fail(eng_recorder& rec, uint32_t slot, bool on)
{
    rec.fail_mask = on ? rec.fail_mask | 1ull << slot : rec.fail_mask & ~(1ull << slot);
}

// ---- Guest memory: 16 MiB of local memory, 16 MiB of main memory ----

constexpr uint32_t MEM = 16u << 20;
std::vector<uint8_t> g_local, g_main;

// The guest memory the engine reads through: location 0 is local memory, any other value main
// memory. A range that does not fit gives null, and the sum is taken in 64 bits so that it cannot
// wrap: offset 0xFFFFFFF0 with size 32 would be 0x10 in 32 bits and pass the check.
const uint8_t* reader(void*, uint32_t location, uint32_t offset, uint32_t size)
{
    std::vector<uint8_t>& m = location ? g_main : g_local;
    if (uint64_t(offset) + size > m.size())
        return nullptr;
    return m.data() + offset;
}

// The regions lie 1 MiB apart, far more than a 64 x 64 target of 16 KiB needs, so that what one
// test writes for one purpose does not reach another region.
constexpr uint32_t COLOR = 0x100000, ZETA = 0x200000, VERTS = 0x300000, INDICES = 0x400000, FP = 0x500000,
                   TEX = 0x600000;
constexpr uint32_t W = 64, H = 64, PITCH = 256;

// Guest memory is big-endian, whatever the host: the high byte goes first.
void put_be16(uint32_t at, uint16_t v)
{
    g_local[at] = uint8_t(v >> 8);
    g_local[at + 1] = uint8_t(v);
}

// The first byte takes the top eight bits: 0x11223344 is stored as 11 22 33 44.
void put_be32(uint32_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        g_local[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Drives the engine as a guest would, by register writes through m(), and checks the calls that
// reach the recording back end. Local memory holds vertices and state at fixed offsets, and each
// test starts with an empty call list.
class EngineSinks : public ::testing::Test {
protected:
    eng_recorder rec;

    void SetUp() override
    {
        runtime_reset_for_tests();
        g_local.assign(MEM, 0);
        g_main.assign(MEM, 0);
        // Vertex i holds 3i, 3i + 1 and 3i + 2, so vertex 2 is (6, 7, 8) and no two of the 64 are
        // alike. They lie 12 bytes apart, as attribute 0 is set up to read them.
        for (uint32_t i = 0; i < 64; i++)
            for (uint32_t c = 0; c < 3; c++)
                put_be32(VERTS + 12 * i + 4 * c, std::bit_cast<uint32_t>(float(i * 3 + c)));
        eng_recorder_init(&rec);
        start();
    }

    // Installs the recorder, starts the engine and sets up one A8R8G8B8
    // target with a Z24S8 depth buffer in local memory and attribute 0.
    void start()
    {
        // The recorder is installed before the engine starts, so the engine meets it from its
        // first call. The calls made while starting are dropped at the end, and a test sees only
        // those it causes.
        rsx_draw_engine_set_backend(&rec.table);
        ASSERT_EQ(rsx_draw_engine_init(W, H), 0);
        rsx_draw_engine_set_guest_memory(reader, nullptr);
        SetUpSurfaces();
        rec.calls.clear();
    }

    // Shuts the engine down and starts it again on a fresh recorder; `edit`
    // may empty slots first.
    void restart(void (*edit)(eng_backend*) = nullptr)
    {
        rsx_draw_engine_shutdown();
        eng_recorder_init(&rec);
        // The edit has to come between the two: the recorder's init fills the table anew, and
        // start() hands it to the engine.
        if (edit)
            edit(&rec.table);
        start();
    }

    static void SetUpSurfaces()
    {
        // Bits 5 to 7 carry the depth format, 2 for the 24-bit kind; the clear and depth tests
        // change it to 1 for 16-bit depth.
        m(0x0208, 8 | 2 << 5 | 1 << 8);
        // Width and height sit in the upper halves of their registers, with an origin of 0 in the
        // lower halves.
        m(0x0200, W << 16);
        m(0x0204, H << 16);
        m(0x0194, 0xFEED0000);
        m(0x0210, COLOR);
        m(0x020C, PITCH);
        m(0x0220, 1);
        m(0x0198, 0xFEED0000);
        m(0x0214, ZETA);
        m(0x022C, PITCH);
        m(0x0324, 0x01010101);   // colour mask
        // Attribute 0: three floats, 12 bytes apart.
        m(0x1740, 2 | 3 << 4 | 12 << 8);
        m(0x1680, VERTS);
    }

    // A 2D texture in local memory on fragment unit u.
    static void tex_unit(uint32_t u, uint32_t offset, uint32_t format, uint32_t width, uint32_t height,
                         uint32_t pitch)
    {
        // Each unit has a block of 32 bytes of registers, so unit 5 starts at 0x1A00 + 0xA0 =
        // 0x1AA0.
        const uint32_t b = 0x1A00 + 32 * u;
        m(b, offset);
        m(b + 4, 1 | 2 << 4 | format << 8 | 1 << 16);
        m(b + 12, 0x80000000u);
        // The top bit switches the unit on; the feedback test writes 0 here to switch units off.
        m(b + 16, 0xAAE4);
        // The same remap word that the direct eng_texture_slot calls below pass.
        m(b + 24, width << 16 | height);
        m(0x1840 + 4 * u, pitch | 1 << 20);
    }

    void TearDown() override
    {
        // The engine is shut down while the recorder is still its back end. The table is then
        // taken away, because it lives in the fixture and goes with it.
        rsx_draw_engine_shutdown();
        rsx_draw_engine_set_backend(nullptr);
        runtime_reset_for_tests();
    }

    static void m(uint32_t method, uint32_t data) { rsx_dispatch_method(&eng_g().dispatch, method, data); }

    // Writing a primitive to 0x1808 opens the draw and writing 0 closes it, which is when the
    // engine submits. The count is stored less one in the top byte, so three vertices are 2 << 24,
    // and count must be between 1 and 256.
    static void arrays(uint32_t prim, uint32_t first, uint32_t count)
    {
        m(0x1808, prim);
        m(0x1814, (count - 1) << 24 | first);
        m(0x1808, 0);
    }

    // An indexed draw of 16- or 32-bit indices stored at INDICES.
    static void indexed(uint32_t prim, const std::vector<uint32_t>& idx, bool is32)
    {
        // The indices are stored big-endian at the width the draw will read them with. With is32
        // false a value is cut to 16 bits, so 0x10000 would become 0.
        for (size_t i = 0; i < idx.size(); i++) {
            if (is32)
                put_be32(INDICES + 4 * uint32_t(i), idx[i]);
            else
                put_be16(INDICES + 2 * uint32_t(i), uint16_t(idx[i]));
        }
        m(0x181C, INDICES);
        m(0x1820, is32 ? 0 : 0x10);
        m(0x1808, prim);
        // As in arrays(), the top byte holds the number of indices less one, so a list of 1 to 256
        // indices fits in one range.
        m(0x1824, uint32_t(idx.size() - 1) << 24);
        m(0x1808, 0);
    }
};

// ---- Shared pieces without the engine ----

TEST(EngineViewport, TransformCases)
{
    // The expected values follow from the target's size divided by the factors. For the quarter
    // viewport on 64 x 64, x scale is 16 / 32 = 0.5 and x offset 16 / 32 - 1 = -0.5; y is turned
    // over, so scale -16 gives 0.5 and offset 16 gives 1 - 0.5 = 0.5. With factor 2 a width of 128
    // counts as 64. Depth passes through unchanged.
    struct row {
        const char* name;
        float sx, sy, sz, ox, oy, oz;
        uint32_t w, h, fh, fv;
        float scale[3], offset[3];
    } rows[] = {
        {"identity when x scale and offset are 0", 0, 5, 5, 0, 5, 5, 64, 64, 1, 1, {1, 1, 1}, {0, 0, 0}},
        {"full-target viewport", 32, -32, 0.5f, 32, 32, 0.5f, 64, 64, 1, 1, {1, 1, 0.5f}, {0, 0, 0.5f}},
        {"y down", 32, 32, 1, 32, 32, 0, 64, 64, 1, 1, {1, -1, 1}, {0, 0, 0}},
        {"horizontal factor halves the width", 32, -32, 1, 32, 32, 0, 128, 64, 2, 1, {1, 1, 1}, {0, 0, 0}},
        {"quarter in the top-left corner", 16, -16, 1, 16, 16, 0, 64, 64, 1, 1, {0.5f, 0.5f, 1}, {-0.5f, 0.5f, 0}},
    };
    for (const row& r : rows) {
        // The viewport registers hold the bits of floats, so the values are cast bit by bit and
        // not converted.
        rsx_dsp_viewport vp{};
        vp.scale[0] = std::bit_cast<uint32_t>(r.sx), vp.scale[1] = std::bit_cast<uint32_t>(r.sy);
        vp.scale[2] = std::bit_cast<uint32_t>(r.sz);
        vp.offset[0] = std::bit_cast<uint32_t>(r.ox), vp.offset[1] = std::bit_cast<uint32_t>(r.oy);
        vp.offset[2] = std::bit_cast<uint32_t>(r.oz);
        rsx_alt_viewport_xform x;
        rsx_alt_viewport_transform(&vp, r.w, r.h, r.fh, r.fv, &x);
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(x.scale[i], r.scale[i]) << r.name << " scale " << i;
            EXPECT_FLOAT_EQ(x.offset[i], r.offset[i]) << r.name << " offset " << i;
        }
        // The fourth component is filled too, always with 0, since scale and offset are uploaded
        // as rows of four floats.
        EXPECT_EQ(x.scale[3], 0.0f);
        EXPECT_EQ(x.offset[3], 0.0f);
    }
}

TEST(EngineBlend, ConstantColourCases)
{
    // The word is split from the top byte down as alpha, red, green, blue: 0x80FF4020 is a 128, r
    // 255, g 64, b 32. When constant alpha is the only constant factor in use, alpha goes into all
    // four channels, so multiplying by the constant colour gives the same as multiplying by the
    // constant alpha. A mix of both kinds keeps the colour.
    struct row {
        const char* name;
        uint32_t blend, src, dst, word;
        bool sent;
        float rgba[4];
    } rows[] = {
        {"blend off", 0, 0x8001, 0x8001, 0x80FF4020, false, {}},
        {"no constant factor", 1, 0x0302, 0x0303, 0x80FF4020, false, {}},
        {"constant colour", 1, 0x8001, 0x0303, 0x80FF4020, true, {1.0f, 64 / 255.0f, 32 / 255.0f, 128 / 255.0f}},
        {"constant alpha alone fills every channel", 1, 0x8003, 0x8004, 0x80FF4020, true,
         {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f}},
        {"colour and alpha keep the colour", 1, 0x8002, 0x8003, 0x80FF4020, true,
         {1.0f, 64 / 255.0f, 32 / 255.0f, 128 / 255.0f}},
    };
    for (const row& r : rows) {
        eng_render_state rs{};
        rs.blend = r.blend;
        rs.blend_src_rgb = rs.blend_src_alpha = r.src;
        rs.blend_dst_rgb = rs.blend_dst_alpha = r.dst;
        float out[4] = {};
        // The return value says whether there is a constant to set. When there is none, the output
        // is not looked at.
        ASSERT_EQ(eng_blend_constant(&rs, r.src, r.dst, r.word, out), r.sent) << r.name;
        for (int i = 0; r.sent && i < 4; i++)
            EXPECT_FLOAT_EQ(out[i], r.rgba[i]) << r.name << " channel " << i;
    }
}

TEST(EngineVertexProgram, BranchTargets)
{
    vp_program plain;
    plain.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    // The size is in bytes: one instruction is four words, so 16 covers this program and 32 the
    // two-instruction ones below.
    EXPECT_EQ(eng_vp_has_branch_targets(plain.words().data(), 16), 0);
    // Each of the six flow opcodes must be recognised by itself, though the instruction after it
    // is a plain move.
    for (uint32_t op : {VP_BRA, VP_BRI, VP_CAL, VP_CLI, VP_BRB, VP_CLB}) {
        vp_program p;
        p.add(vp_ins().sca(op, "").target(1)).add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
        EXPECT_EQ(eng_vp_has_branch_targets(p.words().data(), 32), 1) << op;
    }
    // A branch after the end bit is not part of the program.
    vp_program after;
    after.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0).end()).add(vp_ins().sca(VP_BRA, ""));
    // The size passed covers both instructions, so only the end bit on the first keeps the branch
    // from being found.
    EXPECT_EQ(eng_vp_has_branch_targets(after.words(false).data(), 32), 0);
}

TEST(EngineTextures, BorderClasses)
{
    runtime_reset_for_tests();
    // For format 0x85 the class is 0 for a zero word, 1 for 0xFF000000, 2 for all ones and 3 for
    // another colour. For 0x90 and 0x92 the top byte does not have to be set: 0x00FFFFFF is
    // already class 2.
    struct row {
        uint32_t format, colour, cls;
    } rows[] = {
        {0x85, 0, 0}, {0x85, 0xFFFFFFFF, 2}, {0x85, 0xFF000000, 1}, {0x85, 0x12345678, 3},
        {0x92, 0x00FFFFFF, 2}, {0x90, 0xFF00FFFF, 0}, {0x90, 0x00FFFFFF, 2},
    };
    for (const row& r : rows)
        EXPECT_EQ(eng_border_class(r.format, r.colour), r.cls) << std::hex << r.format << " " << r.colour;
    {
        // The same colour was class 3 in the table above; with the switch at 0 it falls back to
        // class 0.
        EnvGuard env{{"CORVANE_ENG_BORDER", "0"}};
        EXPECT_EQ(eng_border_class(0x85, 0x12345678), 0u);
    }
    runtime_reset_for_tests();
}


// The same write as EngineSinks::m(), as a free function for helpers that stand outside the
// fixture.
void mth(uint32_t method, uint32_t data)
{
    rsx_dispatch_method(&eng_g().dispatch, method, data);
}

// Sends one vertex (x, x + 1, x + 2, 1) as four separate register writes, so vertices with
// different x differ.
void immediate_vertex(float x)
{
    for (uint32_t c = 0; c < 4; c++)
        mth(0x1C00 + 4 * c, std::bit_cast<uint32_t>(c == 3 ? 1.0f : x + float(c)));
}

TEST_F(EngineSinks, EndCases)
{
    // Each row issues one primitive and states what the back end must receive. The index list is
    // what shows deduplication: for 0, 100000, 200000, 0, 100000, 5 the four distinct items are
    // numbered 0 to 3 as they first appear, which gives 0, 1, 2, 0, 1, 3. Where no item repeats,
    // the list is empty and the vertices are drawn in order.
    struct row {
        const char* name;
        void (*draw)();
        uint32_t draws;
        uint32_t topology, vertices;
        std::vector<uint32_t> indices;   // empty: drawn without indices
    } rows[] = {
        {"immediate vertices alone are drawn",
         [] {
             mth(0x1808, 5);
             for (int i = 0; i < 3; i++)
                 immediate_vertex(float(i));
             mth(0x1808, 0);
         },
         1, ENG_TOPOLOGY_TRIANGLES, 3, {}},
        {"immediate vertices beside a draw-arrays range draw nothing",
         [] {
             mth(0x1808, 5);
             for (int i = 0; i < 3; i++)
                 immediate_vertex(float(i));
             // An array range of three vertices in the same primitive as the immediate ones; the
             // two sources together must not reach the back end.
             mth(0x1814, 2u << 24);
             mth(0x1808, 0);
         },
         0, 0, 0, {}},
        {"triangles with a repeated item are deduplicated and indexed",
         [] { indexed(5, {0, 1, 2, 0, 3, 4}, false); }, 1, ENG_TOPOLOGY_TRIANGLES, 5, {0, 1, 2, 0, 3, 4}},
        {"two index ranges share their vertices",
         [] {
             const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
             for (uint32_t i = 0; i < 6; i++)
                 put_be16(INDICES + 2 * i, idx[i]);
             mth(0x181C, INDICES);
             mth(0x1820, 0x10);
             mth(0x1808, 5);
             // Two ranges of three indices inside one primitive, starting at index 0 and index 3.
             // They must arrive as one draw with one set of vertices: 1 and 2 occur in both
             // ranges, so six indices need only four vertices.
             mth(0x1824, 2u << 24 | 0);
             mth(0x1824, 2u << 24 | 3);
             mth(0x1808, 0);
         },
         1, ENG_TOPOLOGY_TRIANGLES, 4, {0, 1, 2, 2, 1, 3}},
        {"indices far apart are deduplicated alike", [] { indexed(5, {0, 100000, 200000, 0, 100000, 5}, true); }, 1,
         ENG_TOPOLOGY_TRIANGLES, 4, {0, 1, 2, 0, 1, 3}},
        {"distinct triangles go without indices", [] { indexed(5, {0, 1, 2, 3, 4, 5}, false); }, 1,
         ENG_TOPOLOGY_TRIANGLES, 6, {}},
        {"a line loop is drawn as an open strip", [] { arrays(3, 0, 4); }, 1, ENG_TOPOLOGY_LINE_STRIP, 4, {}},
        {"a quad becomes two triangles", [] { arrays(8, 0, 4); }, 1, ENG_TOPOLOGY_TRIANGLES, 4, {0, 1, 2, 2, 3, 0}},
        {"a 16-bit 0xFFFF restart splits a strip",
         [] {
             // 0x1DAC switches restart on and 0x1DB0 holds its index. The strip 0 to 3 becomes the
             // triangles 0, 1, 2 and 2, 1, 3; after the restart 4, 5, 6 begins anew, so no
             // triangle spans the gap.
             mth(0x1DAC, 1);
             mth(0x1DB0, 0xFFFF);
             indexed(6, {0, 1, 2, 3, 0xFFFF, 4, 5, 6}, false);
         },
         1, ENG_TOPOLOGY_TRIANGLES, 7, {0, 1, 2, 2, 1, 3, 4, 5, 6}},
        {"restart index 0x10000: 16-bit indices ignore it",
         [] {
             mth(0x1DAC, 1);
             mth(0x1DB0, 0x10000);
             // The list holds a 0 on purpose: if the restart index were cut to 16 bits, 0x10000
             // would equal it and split the strip. Six indices must stay one strip of four
             // triangles.
             indexed(6, {0, 1, 2, 3, 0, 4}, false);
         },
         1, ENG_TOPOLOGY_TRIANGLES, 5, {0, 1, 2, 2, 1, 3, 2, 3, 0, 0, 3, 4}},
        {"restart index 0x10000: 32-bit indices honour it",
         [] {
             mth(0x1DAC, 1);
             mth(0x1DB0, 0x10000);
             // With 32-bit indices 0x10000 can occur, and it is the restart here; the result is
             // the same as with 0xFFFF above.
             indexed(6, {0, 1, 2, 3, 0x10000, 4, 5, 6}, true);
         },
         1, ENG_TOPOLOGY_TRIANGLES, 7, {0, 1, 2, 2, 1, 3, 4, 5, 6}},
        {"an index range past 4 GiB is read index by index and an unreadable index drops the draw",
         [] {
             // Sixteen 16-bit indices from 0xFFFFFFF0 are 32 bytes and end 16 bytes past the 4 GiB
             // mark. The address is outside the reader's 16 MiB too, so the reads give null and
             // the draw is dropped whole.
             mth(0x181C, 0xFFFFFFF0u);
             mth(0x1820, 0x10);
             mth(0x1808, 5);
             mth(0x1824, 15u << 24);
             mth(0x1808, 0);
         },
         0, 0, 0, {}},
    };
    for (const row& r : rows) {
        rec.calls.clear();
        r.draw();
        const std::vector<const eng_call*> draws = eng_recorder_calls(rec, ENG_SLOT_DRAW);
        // An assertion, since the code below takes the first draw; rows that expect none stop
        // after it.
        ASSERT_EQ(draws.size(), r.draws) << r.name;
        if (!r.draws)
            continue;
        const eng_call& d = *draws[0];
        EXPECT_EQ(d.u[0], r.topology) << r.name;
        EXPECT_EQ(d.u[1], r.vertices) << r.name;
        EXPECT_EQ(d.indices, r.indices) << r.name;
        // u[3] is the number of indices, and 0 tells the back end to draw without them.
        EXPECT_EQ(d.u[3], r.indices.empty() ? 0u : uint32_t(r.indices.size())) << r.name;
        // Unset registers stay out: the next row starts without restart.
        mth(0x1DAC, 0);
    }
}

// Pins the full sequence of calls for the first draw after a start. Targets and pipeline come
// before the constants and bindings, and the draw comes last, once all state has been handed over.
TEST_F(EngineSinks, SubmitOrderOfADraw)
{
    arrays(5, 0, 3);
    std::vector<uint32_t> slots;
    for (const eng_call& c : rec.calls)
        slots.push_back(c.slot);
    // The depth buffer is cleared once before its first draw.
    const std::vector<uint32_t> want = {ENG_SLOT_CLEAR_DEPTH, ENG_SLOT_SET_TARGETS, ENG_SLOT_BIND_PIPELINE, ENG_SLOT_VERTEX_CONSTANTS,
                                        ENG_SLOT_PIXEL_CONSTANTS, ENG_SLOT_BIND_TEXTURES, ENG_SLOT_BIND_VERTEX_TEXTURES, ENG_SLOT_SET_VIEWPORT,
                                        ENG_SLOT_SET_SCISSOR, ENG_SLOT_SET_STENCIL_REF, ENG_SLOT_SET_DEPTH_BOUNDS,
                                        ENG_SLOT_SET_DEPTH_BIAS, ENG_SLOT_DRAW};
    // The create calls are left out, as they happen only when an object is first needed and are
    // not part of the order checked here.
    std::vector<uint32_t> got;
    for (uint32_t s : slots)
        if (s != ENG_SLOT_TARGET_CREATE && s != ENG_SLOT_DEPTH_CREATE && s != ENG_SLOT_PIPELINE_CREATE)
            got.push_back(s);
    EXPECT_EQ(got, want);
}

// ---- Clears and scissors ----

TEST_F(EngineSinks, ClearCases)
{
    // A scissor register holds the size in its upper half and the origin in its lower half: 16 <<
    // 16 | 8 and 20 << 16 | 4 give the rectangle x 8, y 4, 16 wide, 20 high. A size of 0 in both
    // means no scissor.
    struct row {
        const char* name;
        uint32_t scissor_h, scissor_v;   // registers 0x08C0 and 0x08C4
        uint32_t mask;
        bool rect_slots;
        uint32_t depth_format;
        uint32_t zs;
        std::vector<uint32_t> slots;     // the clear calls, in order
        std::vector<uint32_t> rect;      // of the limited one
        float value;                     // depth value
        uint32_t stencil;
    } rows[] = {
        {"no scissor: a whole colour clear", 0, 0, 0xF0, true, 2, 0, {ENG_SLOT_CLEAR_COLOR}, {}, 0, 0},
        {"red alone clears all four channels", 0, 0, 0x10, true, 2, 0, {ENG_SLOT_CLEAR_COLOR}, {}, 0, 0},
        {"a scissor inside the target limits the clear", 16u << 16 | 8, 20u << 16 | 4, 0xF0, true, 2, 0,
         {ENG_SLOT_CLEAR_COLOR_RECT}, {8, 4, 16, 20}, 0, 0},
        {"a scissor over the whole target is a whole clear", 64u << 16, 64u << 16, 0xF0, true, 2, 0,
         {ENG_SLOT_CLEAR_COLOR}, {}, 0, 0},
        {"a scissor beyond the target clears nothing", 10u << 16 | 100, 10u << 16, 0xF0, true, 2, 0, {}, {}, 0, 0},
        {"without the rectangle slot a limited clear is whole", 16u << 16 | 8, 20u << 16 | 4, 0xF0, false, 2, 0,
         {ENG_SLOT_CLEAR_COLOR}, {}, 0, 0},
        {"16-bit depth 0xFFFF is 1.0 with stencil 0", 0, 0, 1, true, 1, 0xFFFF, {ENG_SLOT_CLEAR_DEPTH}, {}, 1.0f, 0},
        {"24-bit depth carries its stencil byte", 0, 0, 3, true, 2, 0xFFFFFF80u, {ENG_SLOT_CLEAR_DEPTH}, {}, 1.0f, 0x80},
        {"a limited depth clear first clears a new buffer whole", 16u << 16 | 8, 20u << 16 | 4, 1, true, 2,
         0x00000000, {ENG_SLOT_CLEAR_DEPTH, ENG_SLOT_CLEAR_DEPTH_RECT}, {8, 4, 16, 20}, 0.0f, 0},
    };
    for (const row& r : rows) {
        // A fresh engine for each row, since the row with the limited depth clear counts on a
        // depth buffer that has not been used. Rows without rectangle slots empty them in the
        // table before the engine starts.
        restart(r.rect_slots ? nullptr : +[](eng_backend* t) { t->clear_color_rect = nullptr, t->clear_depth_rect = nullptr; });
        mth(0x0208, 8 | r.depth_format << 5 | 1 << 8);
        mth(0x08C0, r.scissor_h);
        mth(0x08C4, r.scissor_v);
        // 0x80FF4020 is alpha, red, green, blue from the top byte, and must arrive as r 1, g
        // 64/255, b 32/255, a 128/255.
        mth(0x1D90, 0x80FF4020);
        // For 24-bit depth the upper 24 bits are the depth and the low byte the stencil:
        // 0xFFFFFF80 is depth 1.0 with stencil 0x80. For 16-bit depth 0xFFFF is 1.0 and no stencil
        // is taken.
        mth(0x1D8C, r.zs);
        // Emptied after the state writes, so that only what the clear itself causes is compared.
        rec.calls.clear();
        // This write performs the clear. Bits 4 to 7 of the mask choose the colour channels, bit 0
        // the depth and bit 1 the stencil.
        mth(0x1D94, r.mask);
        std::vector<uint32_t> got;
        const eng_call* limited = nullptr;
        const eng_call* depth = nullptr;
        for (const eng_call& c : rec.calls) {
            if (c.slot == ENG_SLOT_CLEAR_COLOR || c.slot == ENG_SLOT_CLEAR_COLOR_RECT || c.slot == ENG_SLOT_CLEAR_DEPTH ||
                c.slot == ENG_SLOT_CLEAR_DEPTH_RECT)
                got.push_back(c.slot);
            if (c.slot == ENG_SLOT_CLEAR_COLOR_RECT || c.slot == ENG_SLOT_CLEAR_DEPTH_RECT)
                limited = &c;
            // Keeps the last depth clear of the row. When a whole clear comes before the limited
            // one, it is the limited one whose value is checked.
            if (c.slot == ENG_SLOT_CLEAR_DEPTH || c.slot == ENG_SLOT_CLEAR_DEPTH_RECT)
                depth = &c;
        }
        EXPECT_EQ(got, r.slots) << r.name;
        if (!r.rect.empty() && limited) {
            // The rectangle is the last four numbers of either limited call, whatever stands
            // before it.
            const std::vector<uint32_t> rect(limited->u.end() - 4, limited->u.end());
            EXPECT_EQ(rect, r.rect) << r.name;
        }
        if (r.mask & 0xF0) {
            for (const eng_call& c : rec.calls) {
                if (c.slot == ENG_SLOT_CLEAR_COLOR || c.slot == ENG_SLOT_CLEAR_COLOR_RECT) {
                    EXPECT_EQ(c.f, (std::vector<float>{1.0f, 64 / 255.0f, 32 / 255.0f, 128 / 255.0f})) << r.name;
                }
            }
        }
        if ((r.mask & 3) && depth) {
            EXPECT_FLOAT_EQ(depth->f[0], r.value) << r.name;
            EXPECT_EQ(depth->u[2], r.stencil) << r.name;
        }
    }
}

TEST_F(EngineSinks, ScissorOfADraw)
{
    // Rectangles are given as x, y, width, height. A scissor that runs over the edge is cut: from
    // x 50 only 64 - 50 = 14 of the 40 columns remain. One that starts beyond the target keeps its
    // origin and gets width 0.
    struct row {
        const char* name;
        uint32_t aa;                  // 0x0208 bits 12-15
        uint32_t scissor_h, scissor_v;
        std::vector<uint32_t> rect;
    } rows[] = {
        {"no scissor: the whole target", 0, 0, 0, {0, 0, 64, 64}},
        {"a zero width: the whole target", 0, 10u | 0, 10u << 16 | 4, {0, 0, 64, 64}},
        {"inside", 0, 16u << 16 | 8, 20u << 16 | 4, {8, 4, 16, 20}},
        {"cut at the right edge", 0, 40u << 16 | 50, 8u << 16, {50, 0, 14, 8}},
        {"beyond the target: empty", 0, 10u << 16 | 100, 8u << 16, {100, 0, 0, 8}},
        {"doubled across on a target sampled twice across", 3, 20u << 16 | 5, 10u << 16 | 2, {10, 2, 40, 10}},
    };
    for (const row& r : rows) {
        mth(0x0208, 8 | 2 << 5 | 1 << 8 | r.aa << 12);
        // With two samples across, the surface is set to half the width, so the target is again 64
        // wide. The scissor 5, 20 across then becomes 10, 40, while its y and height stay.
        mth(0x0200, (r.aa ? W / 2 : W) << 16);
        mth(0x08C0, r.scissor_h);
        mth(0x08C4, r.scissor_v);
        rec.calls.clear();
        arrays(5, 0, 3);
        const std::vector<const eng_call*> sc = eng_recorder_calls(rec, ENG_SLOT_SET_SCISSOR);
        ASSERT_EQ(sc.size(), 1u) << r.name;
        EXPECT_EQ(sc[0]->u, r.rect) << r.name;
    }
}

// ---- Pipelines ----

TEST_F(EngineSinks, PipelineKeyCases)
{
    // Each row draws twice with one register changed in between and counts the pipelines built.
    // State that is part of the key costs a second pipeline; the alpha reference is passed as a
    // constant and must not.
    struct row {
        const char* name;
        uint32_t reg, first, second;
        size_t pipelines;
    } rows[] = {
        {"the alpha reference reaches the shader as a constant", 0x030C, 10, 200, 1},
        {"another alpha function is another pipeline", 0x0308, 0x0201, 0x0206, 2},
        {"another stencil function is another pipeline", 0x0330, 0x0201, 0x0206, 2},
        {"another depth clamp is another pipeline", 0x1D78, 1, 0, 2},
    };
    for (const row& r : rows) {
        // Starts with no pipelines, so that one built by the row before cannot hide a build here.
        restart();
        mth(r.reg, r.first);
        arrays(5, 0, 3);
        mth(r.reg, r.second);
        arrays(5, 0, 3);
        EXPECT_EQ(calls_of(rec, ENG_SLOT_PIPELINE_CREATE), r.pipelines) << r.name;
        EXPECT_EQ(calls_of(rec, ENG_SLOT_DRAW), 2u) << r.name;
    }
}

// The second draw has the same key. It must find the remembered failure and not ask the back end
// again, or a broken shader would be rebuilt at every draw.
TEST_F(EngineSinks, FailedBuildIsCachedAndItsDrawsDropped)
{
    fail(rec, ENG_SLOT_PIPELINE_CREATE, true);
    arrays(5, 0, 3);
    arrays(5, 3, 3);
    EXPECT_EQ(calls_of(rec, ENG_SLOT_PIPELINE_CREATE), 1u);
    EXPECT_EQ(calls_of(rec, ENG_SLOT_DRAW), 0u);
}

TEST_F(EngineSinks, The8193rdPipelineIsNeverBuilt)
{
    // Stencil function values make 8,192 distinct keys of the built-in shaders.
    for (uint32_t i = 0; i < 8192; i++) {
        // Each value of this register is part of the pipeline key, so each pass through the loop
        // adds one entry.
        mth(0x0330, i);
        arrays(5, 0, 3);
    }
    ASSERT_EQ(calls_of(rec, ENG_SLOT_PIPELINE_CREATE), 8192u);
    ASSERT_EQ(calls_of(rec, ENG_SLOT_DRAW), 8192u);
    rec.calls.clear();
    // One key more than the store holds. The draw is dropped and nothing is evicted, so keys
    // stored earlier must go on working, as the lines below check with 17.
    mth(0x0330, 8192);
    arrays(5, 0, 3);
    EXPECT_EQ(calls_of(rec, ENG_SLOT_PIPELINE_CREATE), 0u);
    EXPECT_EQ(calls_of(rec, ENG_SLOT_DRAW), 0u);
    // A key built before still draws.
    mth(0x0330, 17);
    arrays(5, 0, 3);
    EXPECT_EQ(calls_of(rec, ENG_SLOT_DRAW), 1u);
}

TEST_F(EngineSinks, BuiltInShadersSampleEveryUnit)
{
    // Unit 5 holds a guest texture; the built-in pixel shader's units are all 16.
    tex_unit(5, TEX, 0x85 | 0x20, 16, 16, 64);
    arrays(5, 0, 3);
    const std::vector<const eng_call*> b = eng_recorder_calls(rec, ENG_SLOT_BIND_TEXTURES);
    ASSERT_EQ(b.size(), 1u);
    // The mask names only the units that hold a texture, so bit 5 stands alone although the shader
    // could sample all 16.
    EXPECT_EQ(b[0]->u[0], 1u << 5);
    EXPECT_NE(b[0]->indices[5], 0u);
}

TEST_F(EngineSinks, GuestPipelineBindsTheUnitsItsShaderSamples)
{
    // Units 0 to 5 hold textures; the program samples 0 and 3.
    for (uint32_t u = 0; u < 6; u++)
        tex_unit(u, TEX + 0x1000 * u, 0x85 | 0x20, 16, 16, 64);
    vp_program vp;
    vp.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    eng_state& g = eng_g();
    const std::vector<uint32_t> words = vp.words();
    // The vertex program is copied straight into the dispatcher's store rather than sent through
    // registers; 0x1EA0 then sets the slot at which it starts.
    std::memcpy(g.dispatch.program, words.data(), words.size() * 4);
    mth(0x1EA0, 0);
    fp_program fp;
    // Two texture fetches, from units 0 and 3, and a move into output register 0. The fetched
    // values are not used further, yet the units still count as sampled.
    fp.add(fp_ins(RSX_FP_TEX).dst(1).tex(0).src(0, fp_input()).input(4));
    fp.add(fp_ins(RSX_FP_TEX).dst(2).tex(3).src(0, fp_input()).input(4));
    fp.add(fp_ins(RSX_FP_MOV).dst(0).src(0, fp_input()).input(1));
    const std::vector<uint8_t> bytes = fp.bytes();
    std::memcpy(&g_local[FP], bytes.data(), bytes.size());
    mth(0x08E4, FP | 1);
    arrays(5, 0, 3);
    const std::vector<const eng_call*> b = eng_recorder_calls(rec, ENG_SLOT_BIND_TEXTURES);
    ASSERT_EQ(b.size(), 1u);
    // Bits 0 and 3, so 1 + 8 = 9.
    EXPECT_EQ(b[0]->u[0], 0x0009u);
    EXPECT_NE(b[0]->indices[0], 0u);
    EXPECT_NE(b[0]->indices[3], 0u);
    // Unit 1 holds a texture too, but the program does not sample it, so no handle is bound there.
    EXPECT_EQ(b[0]->indices[1], 0u);
}

// The guest's programs: a vertex program at `start` and a fragment program in local memory.
void guest_programs(const std::vector<uint32_t>& vp, uint32_t start)
{
    eng_state& g = eng_g();
    // A slot is one instruction of four words, so start 100 copies to word 400.
    std::memcpy(g.dispatch.program + 4 * start, vp.data(), vp.size() * 4);
    mth(0x1EA0, start);
    fp_program fp;
    fp.add(fp_ins(RSX_FP_MOV).dst(0).src(0, fp_input()).input(1));
    const std::vector<uint8_t> bytes = fp.bytes();
    std::memcpy(&g_local[FP], bytes.data(), bytes.size());
    mth(0x08E4, FP | 1);
}

// The same words are placed at slots 0 and 100. Only a program that branches takes its start slot
// into the key, since its jumps depend on where it lies; a straight one shares a single pipeline.
TEST_F(EngineSinks, BranchingProgramKeyHoldsItsStartSlot)
{
    vp_program branching;
    branching.add(vp_ins().sca(VP_BRA, "").target(1))
        .add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    vp_program straight;
    straight.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    struct row {
        const char* name;
        std::vector<uint32_t> words;
        size_t pipelines;
    } rows[] = {
        {"a branching program at two start slots is two pipelines", branching.words(), 2},
        {"a straight program at two start slots is one", straight.words(), 1},
    };
    for (const row& r : rows) {
        // Both rows must count from an empty pipeline cache.
        restart();
        guest_programs(r.words, 0);
        arrays(5, 0, 3);
        guest_programs(r.words, 100);
        arrays(5, 0, 3);
        EXPECT_EQ(calls_of(rec, ENG_SLOT_PIPELINE_CREATE), r.pipelines) << r.name;
    }
}

TEST_F(EngineSinks, VertexProgramHashMemo)
{
    std::vector<uint32_t> words(64);
    for (uint32_t i = 0; i < 64; i++)
        words[i] = i * 0x01010101u;
    // 256 bytes are the 64 words. The plain hash is the reference that the memoised one has to
    // equal in each case.
    const uint64_t plain = eng_pipeline_vp_hash_plain(words.data(), 256);
    EXPECT_EQ(eng_pipeline_vp_hash(words.data(), 256), plain);
    EXPECT_EQ(eng_pipeline_vp_hash(words.data(), 256), plain);   // from the memo
    // The same pointer with other contents is hashed anew.
    words[7] ^= 1;
    // The pointer and the size are unchanged and one bit differs. A memo that went by the address
    // alone would return the old hash, and a changed program would be drawn with the wrong
    // pipeline.
    EXPECT_EQ(eng_pipeline_vp_hash(words.data(), 256), eng_pipeline_vp_hash_plain(words.data(), 256));
    EXPECT_NE(eng_pipeline_vp_hash(words.data(), 256), plain);
    // Above the program store it is not memoised but hashed alike.
    std::vector<uint32_t> big(8704 / 4 + 4, 7);
    // 8704 / 4 + 4 words are 8,720 bytes, 16 more than the program store.
    EXPECT_EQ(eng_pipeline_vp_hash(big.data(), uint32_t(big.size() * 4)),
              eng_pipeline_vp_hash_plain(big.data(), uint32_t(big.size() * 4)));
}

// ---- Blend colour ----

TEST_F(EngineSinks, ConstantBlendColourReachesTheOptionalSlot)
{
    mth(0x0310, 1);
    // Each factor register holds the alpha factor in its upper half and the colour factor in its
    // lower half; both are set alike here.
    mth(0x0314, 0x8003u << 16 | 0x8003);
    mth(0x0318, 0x0303u << 16 | 0x0303);
    // Alpha is 0x40 = 64 and red is 255. As only the constant alpha is used as a factor, 64/255
    // must arrive in all four channels and the red must not appear.
    mth(0x031C, 0x40FF0000);
    arrays(5, 0, 3);
    const std::vector<const eng_call*> b = eng_recorder_calls(rec, ENG_SLOT_SET_BLEND_COLOR);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->f, (std::vector<float>{64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 64 / 255.0f}));
    // Without the slot the draw still goes.
    eng_recorder_clear_slots(&rec, {ENG_SLOT_SET_BLEND_COLOR});
    // set_blend_color is optional, so an empty slot must leave the draw itself intact.
    rec.calls.clear();
    arrays(5, 0, 3);
    EXPECT_EQ(calls_of(rec, ENG_SLOT_DRAW), 1u);
}

// ---- Colour feedback ----

TEST_F(EngineSinks, ColourFeedbackCases)
{
    // A draw cannot sample the target it writes, so the engine copies the target once and binds a
    // view of the copy for each unit. The units field is a bit mask: 3 means units 0 and 1, hence
    // one copy and two views. If the pitch does not match the target's, the memory cannot be taken
    // as the same picture and the whole draw goes.
    struct row {
        const char* name;
        uint32_t units;       // units reading the draw's own target
        uint32_t pitch;       // of the texture
        size_t copies, views, draws;
    } rows[] = {
        {"matching size and pitch binds a copy", 1, PITCH, 1, 1, 1},
        {"two units share one copy", 3, PITCH, 1, 2, 1},
        {"another pitch refuses the unit and drops the draw", 1, 512, 0, 0, 0},
    };
    for (const row& r : rows) {
        restart();
        // Switches all 16 units off, so that only the ones chosen by the row read a texture.
        for (uint32_t u = 0; u < 16; u++)
            mth(0x1A0C + 32 * u, 0);
        for (uint32_t u = 0; u < 2; u++)
            if (r.units >> u & 1)
                tex_unit(u, COLOR, 0x85 | 0x20, W, H, r.pitch);
        rec.calls.clear();
        // Only the draw is captured, so messages from the restart do not mix in.
        log_capture cap;
        ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
        arrays(5, 0, 3);
        const std::string err = log_capture_stop(&cap).err;
        EXPECT_EQ(calls_of(rec, ENG_SLOT_TARGET_COPY), r.copies) << r.name;
        EXPECT_EQ(calls_of(rec, ENG_SLOT_TEXTURE_VIEW), r.views) << r.name;
        EXPECT_EQ(calls_of(rec, ENG_SLOT_DRAW), r.draws) << r.name;
        // The message must appear in the refused row and in no other.
        EXPECT_EQ(err.find("rejected colour feedback unit 0") != std::string::npos, r.draws == 0) << r.name << err;
    }
}

// ---- The texture cache ----

TEST_F(EngineSinks, TextureCacheRefusesSidesAbove4096)
{
    // One side is one above the limit and, in the next call, one is zero. Both must be refused
    // before the back end is asked to create anything.
    EXPECT_EQ(eng_texture_slot(0, TEX, 0x85 | 0x20, 4097, 4, 1, 4097 * 4, 0, 0xAAE4, 1), 0u);
    EXPECT_EQ(eng_texture_slot(0, TEX, 0x85 | 0x20, 4, 0, 1, 16, 0, 0xAAE4, 1), 0u);
    EXPECT_EQ(calls_of(rec, ENG_SLOT_TEXTURE_CREATE), 0u);
}

// Has to match the engine's own memo index for the collision in the test below to be a real one.
// It mixes location, offset, format and size into 12 bits, so there are 4,096 slots.
uint32_t memo_index(uint32_t location, uint32_t offset, uint32_t format, uint32_t width, uint32_t height)
{
    return ((offset >> 16) ^ (location << 11) ^ (offset >> 4) ^ (format * 3639) ^ (width * 31) ^ height) & 0xFFF;
}

TEST_F(EngineSinks, TexturesWhoseMemoSlotsCollideStayReachable)
{
    const uint32_t fmt = 0x85 | 0x20;
    const uint32_t a = memo_index(0, TEX, fmt, 8, 8);
    uint32_t h = 1;
    // The two offsets differ by 0x1000, which changes the index by 0x100. The height is mixed in
    // by exclusive or, so 0x100 ^ 8 = 0x108 = 264 brings the indices together. As all 12-bit
    // values occur among the heights 1 to 4096, the search is sure to end within the limit.
    while (memo_index(0, TEX + 0x1000, fmt, 8, h) != a)
        h++;
    ASSERT_LE(h, 4096u);
    const uint32_t ta = eng_texture_slot(0, TEX, fmt, 8, 8, 1, 32, 0, 0xAAE4, 1);
    const uint32_t tb = eng_texture_slot(0, TEX + 0x1000, fmt, 8, h, 1, 32, 0, 0xAAE4, 1);
    ASSERT_NE(ta, 0u);
    ASSERT_NE(tb, 0u);
    EXPECT_EQ(eng_texture_slot(0, TEX, fmt, 8, 8, 1, 32, 0, 0xAAE4, 1), ta);
    EXPECT_EQ(eng_texture_slot(0, TEX + 0x1000, fmt, 8, h, 1, 32, 0, 0xAAE4, 1), tb);
    // The two repeated lookups returned the same handles, and no third create shows that neither
    // texture was rebuilt when the other took the memo slot.
    EXPECT_EQ(calls_of(rec, ENG_SLOT_TEXTURE_CREATE), 2u);
}

TEST_F(EngineSinks, TextureCacheEvictsTheLeastRecentlyUsed)
{
    const uint32_t fmt = 0x85 | 0x20;
    std::vector<uint32_t> handles;
    // Fills the cache with 1,024 textures. Each is 4 rows of 16 bytes, so at steps of 64 bytes
    // they touch without overlapping.
    for (uint32_t i = 0; i < 1024; i++)
        handles.push_back(eng_texture_slot(0, TEX + 64 * i, fmt, 4, 4, 1, 16, 0, 0xAAE4, 1));
    // Entry 0 is used again: entry 1 is now the oldest.
    EXPECT_EQ(eng_texture_slot(0, TEX, fmt, 4, 4, 1, 16, 0, 0xAAE4, 1), handles[0]);
    rec.calls.clear();
    // When the replacement cannot be uploaded, the old entry and its handle stay.
    fail(rec, ENG_SLOT_TEXTURE_CREATE, true);
    // Entry 1 would be the one replaced. The new texture has to exist before the old one is given
    // up, so after a failure nothing may be released.
    EXPECT_EQ(eng_texture_slot(0, TEX + 64 * 2000, fmt, 4, 4, 1, 16, 0, 0xAAE4, 1), 0u);
    EXPECT_EQ(calls_of(rec, ENG_SLOT_TEXTURE_RELEASE), 0u);
    fail(rec, ENG_SLOT_TEXTURE_CREATE, false);
    // Finding entry 1 with its old handle proves it survived, and the lookup also counts as a use,
    // which makes entry 2 the next to go.
    EXPECT_EQ(eng_texture_slot(0, TEX + 64, fmt, 4, 4, 1, 16, 0, 0xAAE4, 1), handles[1]);
    EXPECT_EQ(calls_of(rec, ENG_SLOT_TEXTURE_CREATE), 1u);   // only the failed one
    // Entry 2 is the oldest now.
    rec.calls.clear();
    // The same texture as the failed one. This time the create works, and exactly one handle is
    // released for it.
    const uint32_t fresh = eng_texture_slot(0, TEX + 64 * 2000, fmt, 4, 4, 1, 16, 0, 0xAAE4, 1);
    EXPECT_NE(fresh, 0u);
    const std::vector<const eng_call*> released = eng_recorder_calls(rec, ENG_SLOT_TEXTURE_RELEASE);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0]->u[0], handles[2]);
    EXPECT_EQ(eng_texture_slot(0, TEX, fmt, 4, 4, 1, 16, 0, 0xAAE4, 1), handles[0]);
}

// Frames until a change of one byte (at `byte` of the texture) is uploaded
// again; 0 when it is not within 16 frames.
uint32_t frames_to_notice(uint32_t width, uint32_t height, uint32_t byte, eng_recorder& rec)
{
    const uint32_t fmt = 0x85 | 0x20;
    eng_state& g = eng_g();
    // The first use uploads the texture and sets the state that later frames are compared with.
    EXPECT_NE(eng_texture_slot(0, TEX, fmt, width, height, 1, width * 4, 0, 0xAAE4, 1), 0u);
    // Exclusive or with a value other than zero always changes the byte, whatever it was.
    g_local[TEX + byte] ^= 0x5A;
    for (uint32_t f = 1; f <= 16; f++) {
        // The frame counter is moved by hand because a texture is checked for changes at most once
        // per frame; without it the loop would not look at the memory again.
        g.frame++;
        rec.calls.clear();
        eng_texture_slot(0, TEX, fmt, width, height, 1, width * 4, 0, 0xAAE4, 1);
        if (calls_of(rec, ENG_SLOT_TEXTURE_UPLOAD))
            return f;
    }
    return 0;
}

TEST_F(EngineSinks, TextureChangesAreNoticed)
{
    // 256 x 256 x 4 bytes: the sparse hash reads 64 bytes at each 2 KiB step and
    // the last 64, so a change at byte 100 is seen only by the staggered full hash.
    const uint32_t late = frames_to_notice(256, 256, 100, rec);
    // The helper returns 0 when the change was missed for 16 frames, so this bound catches that
    // case. Together with the next two, the change must be seen in frames 2 to 8.
    EXPECT_GE(late, 1u);
    EXPECT_LE(late, 8u);
    EXPECT_GT(late, 1u) << "a large unchanged-looking texture is not hashed whole every frame";
}

TEST_F(EngineSinks, SmallTextureChangesAreNoticedAtOnce)
{
    // 32 x 32 x 4 is only 4 KiB, small enough to be hashed whole each frame, so even byte 100 is
    // seen at the first check.
    EXPECT_EQ(frames_to_notice(32, 32, 100, rec), 1u);
}

TEST_F(EngineSinks, SparseStepChangesAreNoticedAtOnce)
{
    // Byte 2056 lies within the 64 bytes read at the step at 2048, so the sparse hash alone is
    // enough.
    EXPECT_EQ(frames_to_notice(256, 256, 2048 + 8, rec), 1u);
}

TEST_F(EngineSinks, FullHashSwitchNoticesEveryChangeAtOnce)
{
    // The engine is stopped, the variable set and the runtime reset before the new start, so the
    // engine runs with the switch from the beginning. The same byte 100 that took several frames
    // above is then seen in the first.
    rsx_draw_engine_shutdown();
    EnvGuard env{{"CORVANE_ENG_TEXHASH_FULL", "1"}};
    runtime_reset_for_tests();
    eng_recorder_init(&rec);
    start();
    EXPECT_EQ(frames_to_notice(256, 256, 100, rec), 1u);
}

TEST_F(EngineSinks, TouchMarksEveryOverlappingTexture)
{
    const uint32_t fmt = 0x85 | 0x20;
    eng_state& g = eng_g();
    struct row {
        const char* name;
        // Offsets are added in 32 bits, so 0xFFFFFFF0 means 16 bytes before the texture. From
        // there a size of 0x20 reaches 16 bytes into it, while 0x10 ends just before its first
        // byte.
        uint32_t offset, size;   // the written range, relative to the texture's start
        bool marked;
    } rows[] = {
        {"a range starting inside the texture", 0x1000, 16, true},
        {"a range holding the texture's start", 0, 16, true},
        {"a range starting before the texture and reaching into it", 0xFFFFFFF0u, 0x20, true},
        {"a range after the texture", 256 * 256 * 4, 16, false},
        {"a range ending where the texture starts", 0xFFFFFFF0u, 0x10, false},
    };
    // One 256 x 256 texture at TEX + 0x10000, used in frame 0.
    const uint32_t at = TEX + 0x10000;
    ASSERT_NE(eng_texture_slot(0, at, fmt, 256, 256, 1, 1024, 0, 0xAAE4, 1), 0u);
    for (const row& r : rows) {
        g.frame++;
        // Once checked, the texture is not examined again in this frame. An upload after the touch
        // can therefore come only from the mark, as the memory itself does not change.
        eng_texture_slot(0, at, fmt, 256, 256, 1, 1024, 0, 0xAAE4, 1);   // checked this frame
        rec.calls.clear();
        eng_textures_touch(0, at + r.offset, r.size);
        eng_texture_slot(0, at, fmt, 256, 256, 1, 1024, 0, 0xAAE4, 1);
        EXPECT_EQ(calls_of(rec, ENG_SLOT_TEXTURE_UPLOAD) != 0, r.marked) << r.name;
        // Unchanged memory: a marked texture is uploaded once more, then rests.
        g.frame++;
        rec.calls.clear();
        // Lets a mark left by this row take its last effect, so that the next row starts from a
        // texture at rest.
        eng_texture_slot(0, at, fmt, 256, 256, 1, 1024, 0, 0xAAE4, 1);
    }
}

// ---- Depth bounds ----

TEST_F(EngineSinks, DepthBoundsSubstitutionCases)
{
    vp_program vp;
    vp.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    // Without a bounds slot the engine tests the bounds in the pixel shader, against a snapshot of
    // the depth buffer. That needs a free texture unit; when there is none, the draw still goes,
    // without the test, and a message says so. Bounds of 0 to 1 need neither.
    struct row {
        const char* name;
        float lower, upper;
        bool cubes_everywhere;
        size_t snapshots;
        bool logged;
    } rows[] = {
        {"bounds 0 to 1 exclude nothing", 0.0f, 1.0f, false, 0, false},
        {"bounds 0.2 to 0.8 sample a snapshot on the highest free unit", 0.2f, 0.8f, false, 1, false},
        {"with every unit taken nothing is substituted", 0.2f, 0.8f, true, 0, true},
    };
    for (const row& r : rows) {
        // A back end without bounds of its own.
        restart(+[](eng_backend* t) { t->set_depth_bounds = nullptr; });
        guest_programs(vp.words(), 0);
        mth(0x0380, 1);
        mth(0x0384, std::bit_cast<uint32_t>(r.lower));
        mth(0x0388, std::bit_cast<uint32_t>(r.upper));
        for (uint32_t u = 0; r.cubes_everywhere && u < 16; u++) {
            tex_unit(u, TEX, 0x85 | 0x20, 16, 16, 64);
            // Rewrites the unit's format register with bit 2 added, which makes it a cube map;
            // with all 16 units in use none is left for the snapshot.
            mth(0x1A04 + 32 * u, 1 | 1 << 2 | 2 << 4 | (0x85 | 0x20) << 8 | 1 << 16);
        }
        rec.calls.clear();
        log_capture cap;
        ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
        arrays(5, 0, 3);
        const std::string err = log_capture_stop(&cap).err;
        EXPECT_EQ(calls_of(rec, ENG_SLOT_DEPTH_SNAPSHOT), r.snapshots) << r.name;
        ASSERT_EQ(calls_of(rec, ENG_SLOT_DRAW), 1u) << r.name;
        EXPECT_EQ(err.find("not applied: no free texture unit") != std::string::npos, r.logged) << r.name << err;
        const std::vector<const eng_call*> pc = eng_recorder_calls(rec, ENG_SLOT_PIXEL_CONSTANTS);
        ASSERT_EQ(pc.size(), 1u);
        // Rows are 16 bytes each: two make 32, and the bounds add a third for 48.
        EXPECT_EQ(pc[0]->u[0], r.snapshots ? 48u : 32u) << r.name;   // one constant slot, the alpha row, the bounds
        if (r.snapshots) {
            const eng_call& b = *eng_recorder_calls(rec, ENG_SLOT_BIND_TEXTURES)[0];
            // With no textures bound by the guest, the highest free unit is 15, so its bit must be
            // set and its handle must not be 0.
            EXPECT_TRUE(b.u[0] >> 15 & 1) << r.name;
            EXPECT_NE(b.indices[15], 0u) << r.name;
        }
    }
}

// ---- The depth store ----

TEST_F(EngineSinks, DepthStoreLayouts)
{
    // Depth is held to 0 to 1, scaled to the format's range and stored big-endian. In 16 bits 0.5
    // is 32,767.5, which rounds to 0x8000 and gives the bytes 80 00. The 24-bit format keeps depth
    // in the first three bytes and stencil in the fourth.
    struct row {
        const char* name;
        uint32_t depth_format;
        float value;
        std::vector<uint8_t> first_texel;
    } rows[] = {
        {"16-bit 1.0", 1, 1.0f, {0xFF, 0xFF}},
        {"16-bit 0.5", 1, 0.5f, {0x80, 0x00}},
        {"24-bit 1.0 with a zero stencil byte", 2, 1.0f, {0xFF, 0xFF, 0xFF, 0x00}},
        {"a value above 1 is held to 1", 2, 7.0f, {0xFF, 0xFF, 0xFF, 0x00}},
        {"a negative value is held to 0", 1, -1.0f, {0x00, 0x00}},
    };
    for (const row& r : rows) {
        eng_state& g = eng_g();
        // The address and size are the same in each row, so this asks for one depth buffer again
        // and only its format and contents change.
        const int32_t z = eng_zdepth_get(0, ZETA, W, H);
        ASSERT_GE(z, 0);
        g.zetas[z].depth_format = r.depth_format;
        g.zetas[z].pitch = PITCH;
        // Only 4 x 2 texels count as written, far less than the buffer holds, so the checks can
        // tell whether the store keeps to that part.
        g.zetas[z].written_width = 4;
        g.zetas[z].written_height = 2;
        // Marks the guest's copy as out of date, as a draw would; the store has to clear it.
        g.zetas[z].guest_stale = 1;
        // The recorder keeps each depth buffer as plain bytes with one float per texel, so filling
        // them stands in for a draw.
        eng_picture& pic = rec.depths[g.zetas[z].depth];
        for (size_t i = 0; i + 4 <= pic.pixels.size(); i += 4)
            std::memcpy(&pic.pixels[i], &r.value, 4);
        // Fills four rows with 0x11, so that a byte the store should leave alone can be
        // recognised.
        std::memset(&g_local[ZETA], 0x11, PITCH * 4);
        eng_zdepth_to_guest(uint32_t(z));
        const size_t n = r.first_texel.size();
        EXPECT_EQ(std::vector<uint8_t>(&g_local[ZETA], &g_local[ZETA] + n), r.first_texel) << r.name;
        // The second row lands one pitch on; the bytes past the written width stay.
        EXPECT_EQ(std::vector<uint8_t>(&g_local[ZETA + PITCH], &g_local[ZETA + PITCH] + n), r.first_texel) << r.name;
        // n is the size of a texel, so 4 * n is the first byte after the written width; the next
        // check takes the first byte of the third row, after the written height.
        EXPECT_EQ(g_local[ZETA + 4 * n], 0x11) << r.name;
        EXPECT_EQ(g_local[ZETA + 2 * PITCH], 0x11) << r.name;
        EXPECT_EQ(g.zetas[z].guest_stale, 0u) << r.name;
    }
}

// ---- Pass dumps ----

TEST_F(EngineSinks, AClearJoinsThePassOfItsDepthBuffer)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The engine has to start again under the new setting, since the fixture started it without a
    // dump folder.
    rsx_draw_engine_shutdown();
    EnvGuard env{{"RSX_ENGINE_PASS_DUMP", dir.path().c_str()}};
    runtime_reset_for_tests();
    eng_recorder_init(&rec);
    start();
    vp_program vp;
    vp.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    guest_programs(vp.words(), 0);
    arrays(5, 0, 3);
    // This write ends the frame, which had one draw.
    mth(0xE920, 0);   // the first frame with a draw starts the capture
    // 0xF3 clears colour, depth and stencil together. The draw after it uses the same target and
    // depth buffer, so both must be counted in one pass.
    mth(0x1D94, 0xF3);
    arrays(5, 0, 3);
    mth(0xE920, 0);
    // Shut down before the index is read, so that the engine is finished with the file.
    rsx_draw_engine_shutdown();
    std::ifstream in(dir.path() + "/passes.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("pass 000: draws 1 clears 1 |"), std::string::npos) << text.str();
}

// The depth store in real guest memory: main memory's IO pages mapped at
// MAIN_EA, the reader of the runtime's own.
class EngineDepthStore : public EngineTest {};

TEST_F(EngineDepthStore, StoresThroughTheRuntimeAndBreaksAnSpuReservation)
{
    constexpr uint32_t Z = 0x100000, ZPITCH = 256;
    // Location 1 is main memory, which the fixture maps for the guest at MAIN_EA, so the store can
    // be checked through guest addresses.
    const int32_t z = eng_zdepth_get(1, Z, 0, 0);
    ASSERT_GE(z, 0);
    eng_zeta& zb = g().zetas[z];
    zb.depth_format = 2;
    zb.pitch = ZPITCH;
    zb.written_width = 8;
    zb.written_height = 2;
    zb.guest_stale = 1;
    eng_picture& pic = rec.depths[zb.depth];
    const float one = 1.0f;
    for (size_t i = 0; i + 4 <= pic.pixels.size(); i += 4)
        std::memcpy(&pic.pixels[i], &one, 4);
    // An SPU holds a reservation on the line the second row lands in.
    const uint32_t line = (MAIN_EA + Z + ZPITCH) & ~127u;
    auto spu = spu_test_context();
    // The reservation is set up by hand under the lock for reserved lines. The address is stored
    // before the valid flag, so the flag does not stand for an older address.
    spu_lockline_lock();
    spu_coh_reserve(spu.get(), line);
    spu->resv_ea.store(line);
    spu->resv_valid.store(1);
    spu_lockline_unlock();
    eng_zdepth_to_guest(uint32_t(z));
    // Depth 1.0 is 0xFFFFFF in the upper 24 bits, with a zero stencil byte below.
    EXPECT_EQ(peek_be32(MAIN_EA + Z), 0xFFFFFF00u);
    // The last written texel, the eighth of the second row; the next check reads the ninth of the
    // first row, which must still be zero.
    EXPECT_EQ(peek_be32(MAIN_EA + Z + ZPITCH + 7 * 4), 0xFFFFFF00u);
    EXPECT_EQ(peek_be32(MAIN_EA + Z + 8 * 4), 0u) << "only the written width";
    EXPECT_EQ(zb.guest_stale, 0u);
    EXPECT_EQ(spu->resv_valid.load(), 0u) << "the store took the SPU's reservation";
    // The context must leave the coherence tables before it is destroyed at the end of the test.
    spu_coh_unregister(spu.get());
}

}   // namespace
