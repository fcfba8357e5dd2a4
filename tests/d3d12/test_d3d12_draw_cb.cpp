// The per-draw constants, read back byte by byte from host buffers standing in
// for the two mapped constant buffers: where each slot lies in its parity
// half, what each field holds, what is never written, and the edge cases of
// texture scales, alpha test, viewport z, window-position transform, inline
// constants from guest memory, the aspect expansion over a record's converted
// vertices and the fallback projection.
#include "runtime/d3d12/d3d12_draw_cb.h"

#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/vtx_diag.h"
#include "runtime/d3d12/vtx_diag_probe.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"
#include "tests/d3d12/vtx_test_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vtx_test;
using f4 = std::array<float, 4>;

// A slot is filled with this byte before recording, so a byte that still reads 0xEE was left
// alone. As a float the pattern is about -3.7e28, far from the values these tests expect.
constexpr uint8_t POISON = 0xEE;
constexpr uint32_t VS_SLOT = D3D12_VS_CB_SLOT_BYTES;
constexpr uint32_t PS_SLOT = D3D12_PS_CB_SLOT_BYTES;
// Byte offsets of the fields as the shaders' constant buffers declare them.
constexpr uint32_t VP_POSSCALE = 8192, VP_POSOFFSET = 8208, VS_WRITTEN = 8224;
// 8192 is 512 constants of 16 bytes. On the fragment side four 16-byte texture scales take bytes 0
// to 63, the alpha test the next 16, and the inline constants start at 80.
constexpr uint32_t RSX_ALPHATEST = 64, FP_CONSTANTS = 80;

// Both whole buffers, made once: a slot's place is part of what is tested.
std::vector<uint8_t>& vs_buffer()
{
    // The buffer keeps its contents from one test to the next, so a slot has to be poisoned before
    // anything is concluded from its bytes.
    static std::vector<uint8_t> b(D3D12_VS_CB_BYTES);
    return b;
}
std::vector<uint8_t>& ps_buffer()
{
    static std::vector<uint8_t> b(D3D12_PS_CB_BYTES);
    return b;
}
uint8_t* vs_at(uint32_t parity, uint32_t slot)
{
    // Half 1 begins 4096 slots in: parity 1 with slot 4095 is slot index 8191. Nothing here checks
    // the range, so a slot of 4096 silently names the next half.
    return vs_buffer().data() + (uint64_t(parity) * 4096 + slot) * VS_SLOT;
}
uint8_t* ps_at(uint32_t parity, uint32_t slot)
{
    return ps_buffer().data() + (uint64_t(parity) * 4096 + slot) * PS_SLOT;
}

f4 read4(const uint8_t* p, uint32_t off)
{
    f4 v;
    // Copying avoids reading floats through a byte pointer. The result is compared with == lane by
    // lane, so -0.0 equals 0.0 and a NaN equals nothing.
    std::memcpy(v.data(), p + off, 16);
    return v;
}
bool all_poison(const uint8_t* p, uint32_t from, uint32_t to)
{
    // The range is half open: `to` itself is not looked at, and an empty range counts as
    // untouched.
    for (uint32_t i = from; i < to; ++i)
        if (p[i] != POISON)
            return false;
    return true;
}

// Drives vp_record_cb against host memory. SetUp clears the switches, fills the shader constants
// and lets prepare() hook the state and both buffers into the renderer; record() poisons one slot,
// makes the call and keeps what it printed; vs() and ps() then point at the two blocks for
// checking. A switch set before the first record() is seen without more ado; one changed later
// needs restart().
class DrawCbTest : public GuestMemoryTest {
protected:
    // The fixture owns the state and the renderer gets a bare pointer to it, so a test that clears
    // that pointer loses nothing and can put it back.
    std::unique_ptr<rsx_state> st = make_state();
    draw_record rec{};
    EnvGuard env_;

    void SetUp() override
    {
        // A switch left set in the shell that runs the tests would change the recorded bytes or
        // add lines to the compared output.
        for (const char* v : {"RSX_ASPECT", "RSX_ASPECT_HUD", "RSX_CAP", "NO_ALPHAKILL", "NO_ALPHATEST",
                              "RSX_WPOS_SCALE", "RSX_VP_SCALE", "FPK_DBG", "VP_MVP", "RSX_DBG_CB", "DBG_ZOOM",
                              "DBG_CENTER", "DBG_LOCK", "VP_FIXPROJ", "VP_NOFIXPROJ", "RSX_PROF", "RSX_VB_PACK",
                              "FP_KDBG"})
            env_.unset(v);
        GuestMemoryTest::SetUp();
        rec.vp = 1;
        rec.rt_offset = 0x100000;   // offscreen unless a test draws to the display
        // The values run from 0.25 to 2047.25 in steps of one, all exact as floats, so a constant
        // copied to the wrong place or rounded on the way shows up in a byte comparison.
        for (uint32_t i = 0; i < 512; ++i)
            for (uint32_t j = 0; j < 4; ++j)
                st->constants[i][j] = float(i * 4 + j) + 0.25f;
        // A first constant of 1.0 keeps the fallback projection away; values such as 0, 8 or -1
        // would bring it in for a program that reads constants 0 to 3.
        st->constants[0][0] = 1.0f;
        // The call is virtual: for the expansion tests it runs their override, before the rest of
        // their own SetUp.
        prepare();
    }
    // The renderer's side of a test: the state and the two buffers.
    virtual void prepare()
    {
        // These are plain pointers into memory the tests own. They and the sizes are set again
        // after a runtime reset, which is why restart() comes back here.
        d3d12_rd().d3d.state = st.get();
        d3d12_rd().d3d.vs_cb_map = vs_buffer().data();
        d3d12_rd().d3d.ps_cb_map = ps_buffer().data();
        d3d12_rd().d3d.width = 1920;
        d3d12_rd().d3d.height = 1080;
    }
    // Starts over so that switches changed since are read again.
    void restart()
    {
        // The reset goes first, since prepare() sets up what the recorder works on. A test that
        // wants another back buffer size sets it after restart(), or prepare() would overwrite it
        // with its own.
        runtime_reset_for_tests();
        prepare();
    }

    void poison(uint32_t parity, uint32_t slot)
    {
        // Both blocks of the slot are filled through the host buffers, not through the renderer's
        // map pointers, so this works while a test has those set to null.
        std::memset(vs_at(parity, slot), POISON, VS_SLOT);
        std::memset(ps_at(parity, slot), POISON, PS_SLOT);
    }
    // Records `slot_` in the current half (poisoned first); standard error kept in err.
    void record(int32_t vs = -1)
    {
        poison(d3d12_rd().d3d.vb_parity, slot_);
        // The record is passed by a non-const pointer because recording also writes to it: the
        // expansion tests look at full_width afterwards. err is replaced by each call and holds
        // the last one's output.
        err = log_capture_run(LOG_CAPTURE_ERR, [&] { vp_record_cb(slot_, vs, &rec); }).err;
    }
    // The half is looked up at the time of the check, so changing vb_parity between record() and
    // the check would look at the wrong half.
    const uint8_t* vs() const { return vs_at(d3d12_rd().d3d.vb_parity, slot_); }
    const uint8_t* ps() const { return ps_at(d3d12_rd().d3d.vb_parity, slot_); }

    // The expected [DUCKCB] and [VPMVP] lines spell this number out, so changing it means changing
    // them too.
    uint32_t slot_ = 5;
    std::string err;
};

TEST_F(DrawCbTest, BlocksLieAtTheirSlotOfTheCurrentHalfWithTheirFieldsAtFixedBytes)
{
    // The last slot of the second half is the highest address the recorder may use, so both a
    // wrong slot size and a forgotten parity lead somewhere else.
    d3d12_rd().d3d.vb_parity = 1;
    slot_ = 4095;
    // Four slots are poisoned up front: the target, its lower neighbour and the same two in the
    // other half. record() poisons just the target again.
    for (uint32_t s : {4094u, 4095u})
        poison(0, s), poison(1, s);
    st->viewport_scale[2] = 0.5f;
    st->viewport_offset[2] = 0.25f;
    rec.alpha_key = 0x00010480;
    record();
    // vp_c: the 512 constants whole, bit for bit.
    EXPECT_EQ(std::memcmp(vs(), st->constants, 8192), 0);
    // Viewport z lands in lane 2 alone; x, y and w keep scale 1 and offset 0 as this draw goes
    // offscreen and no zoom is set.
    EXPECT_EQ(read4(vs(), VP_POSSCALE), (f4{1, 1, 0.5f, 1}));
    EXPECT_EQ(read4(vs(), VP_POSOFFSET), (f4{0, 0, 0.25f, 0}));
    EXPECT_TRUE(all_poison(vs(), VS_WRITTEN, VS_SLOT));
    // rsx_texscale of units 0-3, rsx_alphatest, then fp_constants (no program: untouched).
    for (uint32_t u = 0; u < 4; ++u)
        EXPECT_EQ(read4(ps(), 16 * u), (f4{1, 1, 0, 0})) << u;
    // Lane 0 is the enable flag, set by bit 16 of the key. The other lanes are checked in the
    // alpha test's own case.
    EXPECT_EQ(read4(ps(), RSX_ALPHATEST)[0], 1.0f);
    EXPECT_TRUE(all_poison(ps(), FP_CONSTANTS, PS_SLOT));
    // Nothing in the neighbouring slot or in the other half.
    EXPECT_TRUE(all_poison(vs_at(1, 4094), 0, VS_SLOT));
    EXPECT_TRUE(all_poison(ps_at(1, 4094), 0, PS_SLOT));
    // A recorder that ignored the parity would write here, to the same slot number in half 0.
    EXPECT_TRUE(all_poison(vs_at(0, 4095), 0, VS_SLOT));
    EXPECT_TRUE(all_poison(ps_at(0, 4095), 0, PS_SLOT));
}

TEST_F(DrawCbTest, NothingIsWrittenWithoutStateBufferOrSlotAndOnlyTheVertexBlockWithoutTheFragmentBuffer)
{
    // Slot 4096 of half 0 would be slot 0 of half 1.
    poison(1, 0);
    // Valid slots are 0 to 4095. Without the bound this call would overwrite constants that belong
    // to the other half, so it must do nothing at all.
    vp_record_cb(4096, -1, &rec);
    EXPECT_TRUE(all_poison(vs_at(1, 0), 0, VS_SLOT));
    EXPECT_TRUE(all_poison(ps_at(1, 0), 0, PS_SLOT));

    d3d12_rd().d3d.state = nullptr;
    record();
    EXPECT_TRUE(all_poison(vs(), 0, VS_SLOT));
    EXPECT_TRUE(all_poison(ps(), 0, PS_SLOT));
    // The state goes back before the next step, so that each step lacks exactly one thing.
    d3d12_rd().d3d.state = st.get();

    // Without the vertex buffer the fragment block stays untouched too, although its own buffer is
    // there. The reverse case below is different: the vertex block is still written in full.
    d3d12_rd().d3d.vs_cb_map = nullptr;
    record();
    EXPECT_TRUE(all_poison(vs(), 0, VS_SLOT));
    EXPECT_TRUE(all_poison(ps(), 0, PS_SLOT));
    d3d12_rd().d3d.vs_cb_map = vs_buffer().data();

    d3d12_rd().d3d.ps_cb_map = nullptr;
    record();
    EXPECT_TRUE(all_poison(ps(), 0, PS_SLOT));
    EXPECT_EQ(std::memcmp(vs(), st->constants, 8192), 0);
    EXPECT_EQ(read4(vs(), VP_POSSCALE), (f4{1, 1, 1, 1}));
}

TEST_F(DrawCbTest, WithoutARecordTheTexturesAreUnscaledAndTheAlphaTestOff)
{
    poison(0, slot_);
    // Called directly because record() passes &rec. With no record the alpha test gets enable 0,
    // reference 0 and function 7, the same values NO_ALPHATEST gives.
    vp_record_cb(slot_, -1, nullptr);
    for (uint32_t u = 0; u < 4; ++u)
        EXPECT_EQ(read4(ps(), 16 * u), (f4{1, 1, 0, 0}));
    EXPECT_EQ(read4(ps(), RSX_ALPHATEST), (f4{0, 0, 7, 0}));
    EXPECT_TRUE(all_poison(ps(), FP_CONSTANTS, PS_SLOT));
    EXPECT_EQ(read4(vs(), VP_POSSCALE), (f4{1, 1, 1, 1}));
}

// One row describes a texture unit and the vector expected for it: x and y scale, the alpha-kill
// flag, and the w lane, which stays 0 here because the draw is offscreen. The rows are filled by
// position, so the order of the fields matters.
struct unit_case {
    const char* what;
    uint32_t enabled, format, width, height, control0;
    bool no_alphakill;
    f4 want;
};

TEST_F(DrawCbTest, TextureScalesFollowTheUnnormalizedBitAndAlphaKillBothControlBits)
{
    // Bit 0x40 of the format marks unnormalized coordinates, which are then scaled by 1/width and
    // 1/height. 0x85 has that bit clear. Alpha kill needs bits 31 and 2 of control0 together,
    // hence 0x80000004 and the two rows with one bit each. The disabled row sets all of these bits
    // and still gets (1, 1, 0, 0). A zero width must not end in a division.
    const unit_case cases[] = {
        {"unnormalized 640x360", 1, 0x40 | 0x85, 640, 360, 0, false, {1.0f / 640, 1.0f / 360, 0, 0}},
        {"normalized", 1, 0x85, 640, 360, 0, false, {1, 1, 0, 0}},
        {"unnormalized but disabled", 0, 0x40, 640, 360, 0x80000004, false, {1, 1, 0, 0}},
        {"unnormalized, zero width", 1, 0x40, 0, 360, 0, false, {1, 1, 0, 0}},
        {"alpha kill", 1, 0x85, 64, 64, 0x80000004, false, {1, 1, 1, 0}},
        {"bit 31 alone", 1, 0x85, 64, 64, 0x80000000, false, {1, 1, 0, 0}},
        {"bit 2 alone", 1, 0x85, 64, 64, 0x00000004, false, {1, 1, 0, 0}},
        {"NO_ALPHAKILL", 1, 0x85, 64, 64, 0x80000004, true, {1, 1, 0, 0}},
    };
    for (const unit_case& c : cases) {
        // The guard lives for one row, and restart() comes after it so that the switch is read
        // anew for that row.
        EnvGuard kill{{"NO_ALPHAKILL", c.no_alphakill ? "" : nullptr}};
        restart();
        for (uint32_t u = 0; u < 4; ++u) {
            // Starting from an empty unit keeps fields of the previous row out of this one.
            rec.tex[u] = bound_tex_unit{};
            rec.tex[u].enabled = c.enabled;
            rec.tex[u].format = c.format;
            rec.tex[u].width = c.width;
            rec.tex[u].height = c.height;
            rec.tex[u].control0 = c.control0;
        }
        record();
        // All four units hold the same values, so a unit the recorder skipped, or wrote at another
        // 16-byte step, fails here.
        for (uint32_t u = 0; u < 4; ++u)
            EXPECT_EQ(read4(ps(), 16 * u), c.want) << c.what << " unit " << u;
    }
}

TEST_F(DrawCbTest, AlphaTestComesFromTheKeyAndTheFirstFourEnabledRecordsAreNamed)
{
    struct alpha_case {
        uint32_t key;
        f4 want;
    };
    // Traced for 0x00010480: the low byte 0x80 is 128 and 128/255 is 0.50196, bits 8-10 give
    // function 4, and bit 16 enables the test. 0x000007FF has reference 255, so 1.0, and function
    // 7, but bit 16 is clear and the test is off.
    const alpha_case cases[] = {
        {0x00010480, {1, 0.50196f, 4, 0}},
        {0x000007FF, {0, 1, 7, 0}},
        {0x0001FF00, {1, 0, 7, 0}},   // only bits 8-10 make the function
    };
    for (const alpha_case& c : cases) {
        rec.alpha_key = c.key;
        record();
        const f4 got = read4(ps(), RSX_ALPHATEST);
        // The tolerance is there because 0.50196 is 128/255 cut to five digits.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-5f) << std::hex << c.key << " lane " << i;
    }
    EXPECT_EQ(read4(ps(), RSX_ALPHATEST)[1], 0.0f);

    // The loop above has already recorded enabled alpha tests and used up some of the four lines;
    // starting over gives the count below a clean start.
    restart();
    rec.alpha_key = 0x00010480;
    std::string all;
    // Five enabled records, of which the fifth must print nothing.
    for (int i = 0; i < 5; ++i) {
        record();
        all += err;
    }
    std::string four;
    for (int i = 0; i < 4; ++i)
        four += "[ALPHATEST] enable func=4 ref=128\n";
    EXPECT_EQ(all, four);

    // The key still enables the test, so the values below show the switch winning over the record,
    // and the empty output shows that no line is printed either.
    EnvGuard off{{"NO_ALPHATEST", "1"}};
    restart();
    record();
    EXPECT_EQ(read4(ps(), RSX_ALPHATEST), (f4{0, 0, 7, 0}));
    EXPECT_EQ(err, "");
}

TEST_F(DrawCbTest, ViewportZScaleAndOffsetGoIntoThePositionZUnlessTheScaleIsZero)
{
    // A zero scale stands for an unset viewport: it becomes 1 and the offset of 0.75 is dropped
    // with it. Taken literally it would put all vertices at one depth.
    st->viewport_scale[2] = 0.0f;
    st->viewport_offset[2] = 0.75f;
    record();
    EXPECT_EQ(read4(vs(), VP_POSSCALE), (f4{1, 1, 1, 1}));
    EXPECT_EQ(read4(vs(), VP_POSOFFSET), (f4{0, 0, 0, 0}));
    st->viewport_scale[2] = 0.5f;
    st->viewport_offset[2] = 0.5f;
    record();
    EXPECT_EQ(read4(vs(), VP_POSSCALE), (f4{1, 1, 0.5f, 1}));
    EXPECT_EQ(read4(vs(), VP_POSOFFSET), (f4{0, 0, 0.5f, 0}));
}

// A null switch in a row stands for one that is not set. As the four results are spread over the w
// lanes of the four texture scales, `want` gathers them into one vector.
struct wpos_case {
    const char* what;
    const char* aspect;
    const char* wpos;
    const char* vp_scale;
    uint32_t rt_offset, depth_only, clip_w, clip_h;
    f4 want;   // the w lanes of units 0-3: scale x, scale y, offset x, offset y
};

TEST_F(DrawCbTest, DisplayDrawsGetTheWindowPositionTransformInTheWLanes)
{
    const float s = 1280.0f / 1920.0f;
    // In a 2560x1080 buffer the 16:9 box is 1920 wide and starts at x = 320. The transform takes a
    // window position back to the 1280x720 clip: with s = 2/3, x = 320 gives 0 and x = 2240 gives
    // 1280. Stretching uses the whole width, so x is scaled by 0.5 without an offset. Four zero
    // lanes mean no transform, also when clip and box have the same size. Clip sizes outside 16 to
    // 4096 are ignored, which the rows with 15 and 4097 probe just past each limit.
    const wpos_case cases[] = {
        {"fit box of a 2560x1080 buffer", "fit", nullptr, nullptr, 0, 0, 1280, 720, {s, s, -320.0f * s, -0.0f}},
        {"stretch", nullptr, nullptr, nullptr, 0, 0, 1280, 720,
         {1280.0f / 2560.0f, 720.0f / 1080.0f, -0.0f, -0.0f}},
        {"clip equal to the box", "fit", nullptr, nullptr, 0, 0, 1920, 1080, {0, 0, 0, 0}},
        {"offscreen target", "fit", nullptr, nullptr, 0x100000, 0, 1280, 720, {0, 0, 0, 0}},
        {"depth only", "fit", nullptr, nullptr, 0, 1, 1280, 720, {0, 0, 0, 0}},
        {"RSX_WPOS_SCALE=0", "fit", "0", nullptr, 0, 0, 1280, 720, {0, 0, 0, 0}},
        {"RSX_WPOS_SCALE empty", "fit", "", nullptr, 0, 0, 1280, 720, {s, s, -320.0f * s, -0.0f}},
        {"RSX_VP_SCALE=0", "fit", nullptr, "0", 0, 0, 1280, 720, {0, 0, 0, 0}},
        {"clip below 16", "fit", nullptr, nullptr, 0, 0, 15, 720, {0, 0, 0, 0}},
        {"clip above 4096", "fit", nullptr, nullptr, 0, 0, 1280, 4097, {0, 0, 0, 0}},
    };
    for (const wpos_case& c : cases) {
        EnvGuard e{{"RSX_ASPECT", c.aspect}, {"RSX_WPOS_SCALE", c.wpos}, {"RSX_VP_SCALE", c.vp_scale}};
        restart();
        // Set after restart(), whose prepare() puts the buffer back to 1920x1080.
        d3d12_rd().d3d.width = 2560;
        d3d12_rd().d3d.height = 1080;
        rec.rt_offset = c.rt_offset;
        rec.depth_only = c.depth_only;
        rec.clip_width = c.clip_w;
        rec.clip_height = c.clip_h;
        record();
        // Lane 3 of the vectors at bytes 0, 16, 32 and 48; their other lanes carry the texture
        // scale and alpha kill.
        const f4 got{read4(ps(), 0)[3], read4(ps(), 16)[3], read4(ps(), 32)[3], read4(ps(), 48)[3]};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-4f) << c.what << " lane " << i;
    }
}

TEST_F(DrawCbTest, InlineConstantsComeFromTheFragmentProgramInGuestMemory)
{
    fp_program p;
    // In the program a constant sits in the 16 bytes after the instruction that uses it. The
    // recorder gathers the constants in program order without gaps, so this one goes to byte 80
    // and the next to byte 96.
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(1, 2, 3, 4));
    p.add(fp_ins(RSX_FP_ADD).src(0, fp_temp(0)).src(1, fp_const()).constant(5, 6, 7, 8));
    // This instruction has no constant and so takes no place in the block: the bytes from 112 on
    // stay poisoned.
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_temp(0)));
    const std::vector<uint8_t> bytes = p.bytes();
    constexpr uint32_t OFF = 0x00200000;
    poke_bytes(LOCAL + OFF, bytes.data(), bytes.size());
    // The low bit of the address picks the memory and is not part of the offset: 0x00200001 names
    // the program poked at LOCAL + 0x00200000.
    rec.fp_addr = OFF | 1;   // local memory
    record();
    EXPECT_EQ(read4(ps(), FP_CONSTANTS), (f4{1, 2, 3, 4}));
    EXPECT_EQ(read4(ps(), FP_CONSTANTS + 16), (f4{5, 6, 7, 8}));
    EXPECT_TRUE(all_poison(ps(), FP_CONSTANTS + 32, PS_SLOT));   // the rest keeps what the slot held

    // No program: the slot's constants stay.
    rec.fp_addr = 0;
    // record() poisons the slot again first, so poison here means that this call wrote no
    // constants, not that the old ones were kept.
    record();
    EXPECT_TRUE(all_poison(ps(), FP_CONSTANTS, PS_SLOT));
}

TEST_F(DrawCbTest, AProgramAtTheTopOfTheGuestSpaceIsReadOnlyUpToItsEnd)
{
    // The last instruction of the space names a constant that would lie beyond it.
    fp_program p;
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(9, 9, 9, 9));
    const std::vector<uint8_t> bytes = p.bytes();
    constexpr uint32_t OFF = 0x3FFFFFF0;   // local base + OFF = 0xFFFFFFF0
    // Just the 16-byte instruction is poked. Its constant would start at 0xFFFFFFF0 + 16, which is
    // 2^32 and wraps to address 0 in 32 bits.
    poke_bytes(LOCAL + OFF, bytes.data(), 16);
    rec.fp_addr = OFF | 1;
    record();
    // The scan must stop at the end of the space, neither reading past it nor picking up bytes
    // from address 0 as a constant.
    EXPECT_TRUE(all_poison(ps(), FP_CONSTANTS, PS_SLOT));
}

TEST_F(DrawCbTest, TheDebugRecordIsFilledOnlyWithRsxCapAndAlsoWithoutBuffers)
{
    // The values differ widely from field to field, so that two fields swapped in the debug record
    // would be noticed.
    st->transform_start = 7;
    st->transform_branch = 0x55;
    st->index_array_offset = 0x1234;
    st->index_array_format = 0x11;
    set_attr(st.get(), 0, 2, 3, 12, 0x80001000);
    st->zeta_offset = 0x200000;
    st->surface_format = 0x121;
    st->color_target = 0x13;
    record();
    // Without RSX_CAP the words stay zero even though the draw itself was recorded.
    for (uint32_t w : d3d12_vtx_view().drawdbg[slot_])
        EXPECT_EQ(w, 0u);

    EnvGuard cap{{"RSX_CAP", "1:1:1"}};
    restart();
    // Done after restart(), since prepare() has just hooked the buffers up again. The debug record
    // has to be filled before the recorder turns back for lack of buffers.
    d3d12_rd().d3d.vs_cb_map = d3d12_rd().d3d.ps_cb_map = nullptr;
    d3d12_vtx_set_draw({4, 10, 20, {}, 1});
    vp_record_cb(slot_, -1, &rec);
    // The order is the layout of the debug record: the three values of the draw first, then the
    // transform start and branch, the index array, the first vertex attribute, and the surface
    // fields last.
    const uint32_t want[15] = {4, 10, 20, 7, 0x55, 0x1234, 0x11, 1, 0x80001000, 12, 2, 3, 0x200000, 0x121, 0x13};
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(d3d12_vtx_view().drawdbg[slot_][i], want[i]) << i;
}

TEST_F(DrawCbTest, TheFallbackProjectionReplacesConstantsZeroToThreeOnlyForProgramsThatReadThem)
{
    // Four constants of four floats, compared bit for bit, so these literals must stay equal to
    // the recorder's. The x scale 1.358 is 2.414 divided by 16/9.
    const float fallback[16] = {1.358f, 0, 0, 0, 0, 2.414f, 0, 0, 0, 0, 0.0101010101f, 1.0f, 0, 0, -0.0101010101f, 0};
    struct proj_case {
        const char* what;
        float c00;
        int32_t vs;           // -1: the default program's flag decides
        int32_t reads;        // the entry's (or the default program's) reads_c0_3
        const char* fix;      // VP_FIXPROJ
        const char* nofix;    // VP_NOFIXPROJ
        bool applies;
    };
    // A c00 of 1.0 passes as a real projection; 0, 8 and -1 do not. Even then the fallback goes in
    // just for a program that reads constants 0 to 3. VP_NOFIXPROJ turns it off, and VP_FIXPROJ
    // forces it although c00 is fine and the program does not read them.
    const proj_case cases[] = {
        {"c00 1.0", 1.0f, 0, 1, nullptr, nullptr, false},
        {"c00 0", 0.0f, 0, 1, nullptr, nullptr, true},
        {"c00 8 is outside the open interval", 8.0f, 0, 1, nullptr, nullptr, true},
        {"c00 negative", -1.0f, 0, 1, nullptr, nullptr, true},
        {"c00 0, constants 0-3 not read", 0.0f, 0, 0, nullptr, nullptr, false},
        {"c00 0, the default program reads them", 0.0f, -1, 1, nullptr, nullptr, true},
        {"c00 0, an id without entry: the default program does not", 0.0f, 9, 0, nullptr, nullptr, false},
        {"VP_NOFIXPROJ", 0.0f, 0, 1, nullptr, "1", false},
        {"VP_FIXPROJ", 1.0f, 0, 0, "1", nullptr, true},
    };
    for (const proj_case& c : cases) {
        EnvGuard e{{"VP_FIXPROJ", c.fix}, {"VP_NOFIXPROJ", c.nofix}};
        restart();
        // One entry exists, so id 0 finds it while -1 and 9 do not and fall to the default
        // program's flag.
        rsx_vs_cache_probe().vs_count = 1;
        // The flag that should not be consulted is set to 1. In the rows expecting no fallback
        // because `reads` is 0, looking at the wrong flag would bring the projection in and fail
        // the row.
        rsx_vs_cache_probe().vs_cache[0].reads_c0_3 = c.vs == 0 ? c.reads : 1;
        // -1 names no constant row for position x or w, so no vertices can be examined in this
        // test.
        rsx_vs_cache_probe().vs_cache[0].pos_x_row = rsx_vs_cache_probe().vs_cache[0].pos_w_row = -1;
        rsx_vp_default_probe().vp_reads_c0_3 = c.vs == 0 ? 1 : static_cast<uint32_t>(c.reads);
        st->constants[0][0] = c.c00;
        st->viewport_scale[2] = 0.5f;
        st->viewport_offset[2] = 0.5f;
        record(c.vs);
        if (c.applies) {
            EXPECT_EQ(std::memcmp(vs(), fallback, sizeof fallback), 0) << c.what;
            // Constants 4 to 511 still come from the state; the fallback covers the first 64
            // bytes.
            EXPECT_EQ(std::memcmp(vs() + 64, st->constants[4], 8192 - 64), 0) << c.what;
            // With the fallback the viewport's z of 0.5 and 0.5 is left out, whereas the other
            // branch expects it in place.
            EXPECT_EQ(read4(vs(), VP_POSSCALE), (f4{1, 1, 1, 1})) << c.what;
            EXPECT_EQ(read4(vs(), VP_POSOFFSET), (f4{0, 0, 0, 0})) << c.what;
            char line[96];
            std::snprintf(line, sizeof line, "[VPFB] fallback proj on draw slot %u (c00=%g vs_idx=%d)\n", slot_,
                          c.c00, c.vs);
            EXPECT_EQ(err, line) << c.what;
        } else {
            EXPECT_EQ(std::memcmp(vs(), st->constants, 8192), 0) << c.what;
            EXPECT_EQ(read4(vs(), VP_POSSCALE), (f4{1, 1, 0.5f, 1})) << c.what;
            EXPECT_EQ(err, "") << c.what;
        }
    }
    // The shader cache is not part of this fixture, so the entry is taken away again before later
    // tests run.
    rsx_vs_cache_probe().vs_count = 0;
}

TEST_F(DrawCbTest, DebugZoomMagnifiesAroundTheCentreOrTheLockedPosition)
{
    EnvGuard e{{"DBG_ZOOM", "2"}, {"DBG_CENTER", "0.25,-0.5"}};
    record();
    // The offset is the negated centre times the zoom: x is -0.25 * 2 = -0.5 and y is 0.5 * 2 = 1,
    // which brings the chosen point to the middle of the screen. Depth is not scaled.
    EXPECT_EQ(read4(vs(), VP_POSSCALE), (f4{2, 2, 1, 1}));
    EXPECT_EQ(read4(vs(), VP_POSOFFSET), (f4{-0.5f, 1.0f, 0, 0}));

    EnvGuard lock{{"DBG_LOCK", "1"}};
    restart();
    // Set after restart() so that the reset cannot undo it. DBG_CENTER is still set, but the
    // locked position wins: -0.5 * 2 = -1 and -0.125 * 2 = -0.25.
    vtx_diag_probe_lock(0.5f, 0.125f);
    record();
    EXPECT_EQ(read4(vs(), VP_POSOFFSET), (f4{-1.0f, -0.25f, 0, 0}));
}

TEST_F(DrawCbTest, RsxProfTwoTimesTheCallTheCopyAndTheConstantScan)
{
    fp_program p;
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(1, 2, 3, 4));
    const std::vector<uint8_t> bytes = p.bytes();
    poke_bytes(LOCAL + 0x1000, bytes.data(), bytes.size());
    // With a program there is a constant to scan for, so the third timer has something to measure.
    rec.fp_addr = 0x1000 | 1;
    record();
    // Without RSX_PROF the three counters must add up to exactly zero.
    EXPECT_EQ(d3d12_rd().counters.rp[RP_CB] + d3d12_rd().counters.rp[RP_CBCPY] + d3d12_rd().counters.rp[RP_FPK], 0.0);

    EnvGuard prof{{"RSX_PROF", "2"}};
    restart();
    record();
    EXPECT_GT(d3d12_rd().counters.rp[RP_CB], 0.0);
    EXPECT_GT(d3d12_rd().counters.rp[RP_CBCPY], 0.0);
    EXPECT_GT(d3d12_rd().counters.rp[RP_FPK], 0.0);
    // The copy and the scan are timed inside the call, so the time of the whole call cannot be
    // less than their sum.
    EXPECT_GE(d3d12_rd().counters.rp[RP_CB], d3d12_rd().counters.rp[RP_CBCPY] + d3d12_rd().counters.rp[RP_FPK]);
}

TEST_F(DrawCbTest, DiagnosticSwitchesPrintTheirLines)
{
    fp_program p;
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(1, 2, 3, 4));
    p.add(fp_ins(RSX_FP_MOV).src(0, fp_const()).constant(0.5f, 0, 0, 1));
    std::vector<uint8_t> bytes = p.bytes();
    poke_bytes(LOCAL + 0x2000, bytes.data(), bytes.size());
    // RSX_DBG_CB is a texture offset in hex, matched with the 0xAB000 given to unit 0 below.
    EnvGuard e{{"FPK_DBG", "1"}, {"VP_MVP", "1"}, {"RSX_DBG_CB", "ab000"}};
    rec.fp_addr = 0x2000 | 1;
    rec.tex[0].offset = 0xAB000;
    // Cleared so that the last nonzero constant is known: c300, whose 1e-6 still counts as
    // nonzero.
    std::memset(st->constants, 0, sizeof st->constants);
    st->constants[260][1] = 2.0f;
    st->constants[300][3] = 1e-6f;
    st->constants[256][0] = 3.0f;
    record();
    float poison_f;
    // Multiplying by 0x01010101 repeats the byte four times, giving 0xEEEEEEEE. The expected
    // [DUCKCB] line shows this value six times because it prints the position scale and offset as
    // the slot held them before this call stored its own.
    const uint32_t poison_bits = 0x01010101u * POISON;
    std::memcpy(&poison_f, &poison_bits, 4);
    char duck[160];
    std::snprintf(duck, sizeof duck, "[DUCKCB] slot=5 vs_idx=-1 posscale=(%g %g %g) posoffset=(%g %g %g)\n", poison_f,
                  poison_f, poison_f, poison_f, poison_f, poison_f);
    std::string want = "[FPK] tex0=0x000AB000 fp=0x00002001 k0=(1 2 3 4) k1=(0.5 0 0 1)\n[FPK]   ucode main@0xC0002000:";
    // The dump covers 48 bytes of the program as they lie in guest memory, with a bar before each
    // group of 16.
    for (uint32_t i = 0; i < 48; ++i) {
        char b[8];
        std::snprintf(b, sizeof b, "%s%02X", i % 16 == 0 ? "  |" : " ", bytes[i]);
        want += b;
    }
    want += "\n[FPK] distinct fp #0 = 0x00002001\n"
            "[VPMVP] slot=5 lastNZ=c300  c260=(0 2 0 0) c467=(0 0 0 0)\n"
            + std::string(duck) +
            "[DUCKCB]   c256=(3 0 0 0)\n[DUCKCB]   c257=(0 0 0 0)\n[DUCKCB]   c258=(0 0 0 0)\n"
            "[DUCKCB]   c259=(0 0 0 0)\n";
    // The whole output is compared, so the order of the lines is fixed along with their text.
    EXPECT_EQ(err, want);
    // The same program again: no new distinct line; VP_MVP=1 printed its one.
    record();
    EXPECT_EQ(err.find("distinct"), std::string::npos);
    EXPECT_EQ(err.find("VPMVP"), std::string::npos);
}

// The aspect expansion over a record's converted vertices.
class DrawCbExpandTest : public DrawCbTest {
protected:
    static constexpr int32_t X_ROW = 100, W_ROW = 103;
    // Counted in bytes of the vertex buffer here, unlike the 4096 slots that make up a half of the
    // constant buffers.
    static constexpr uint32_t HALF = 4096;
    std::vector<uint8_t> vb = std::vector<uint8_t>(2 * HALF);

    void SetUp() override
    {
        // The base goes first: it clears RSX_ASPECT and fills the constants, both of which are set
        // differently below. Nothing has been recorded yet, so the new mode needs no restart().
        DrawCbTest::SetUp();
        env_.set("RSX_ASPECT", "expand");
        rec.rt_offset = 0;
        rec.clip_width = 1280;
        rec.clip_height = 720;
        rec.viewport[2] = 1280;
        rec.viewport[3] = 720;
        // Two attributes of 16 bytes are stored, which makes a vertex 32 bytes long.
        rec.pack_mask = 0x3;
        // Not zero, so that a reader that left out the record's offset would find other bytes.
        rec.vb_offset = 64;
        std::memset(st->constants, 0, sizeof st->constants);
        st->constants[X_ROW][0] = 0.5f;   // x' = 0.5 x + 0.25
        st->constants[X_ROW][3] = 0.25f;
        st->constants[W_ROW][3] = 1.0f;
    }
    // A 2560x1080 back buffer; the vertex shader's position x is c100 . ATTR0,
    // its w c103 . ATTR0; halves of 4096 bytes with the batch in the second.
    void prepare() override
    {
        // The base sets a 1920x1080 buffer, so the wide size has to come after it.
        DrawCbTest::prepare();
        d3d12_rd().d3d.width = 2560;
        d3d12_rd().d3d.height = 1080;
        vs_cache_entry& e = rsx_vs_cache_probe().vs_cache[0];
        e.pos_x_row = X_ROW;
        e.pos_w_row = W_ROW;
        e.reads_c0_3 = 0;
        rsx_vs_cache_probe().vs_count = 1;
        d3d12_batch_vertex_buffer_made(HALF, d3d12_batch_view().vp_cap, false);
        d3d12_rd().d3d.vp_vb_map = vb.data();
        d3d12_rd().d3d.vb_parity = 1;
    }
    void TearDown() override
    {
        // Later tests must not find the shader entry made in prepare().
        rsx_vs_cache_probe().vs_count = 0;
        DrawCbTest::TearDown();
    }
    // Writes the record's vertices: attribute 0 = (x, 0, 0, w), attribute 1 filler.
    void vertices(const std::vector<std::array<float, 2>>& xw)
    {
        rec.vertex_count = static_cast<uint32_t>(xw.size());
        for (size_t v = 0; v < xw.size(); ++v) {
            // Eight floats fill the 32 bytes of one packed vertex. The filler values keep a reader
            // with a wrong stride from finding plausible positions.
            const float a[8] = {xw[v][0], 0, 0, xw[v][1], 9, 9, 9, 9};
            std::memcpy(vb.data() + HALF + rec.vb_offset + 32 * v, a, sizeof a);
        }
    }
    float pos_x_scale() const { return read4(vs(), VP_POSSCALE)[0]; }
    float pos_x_offset() const { return read4(vs(), VP_POSOFFSET)[0]; }
};

// How much wider the buffer is than 16:9: 2.37037 / 1.7777778 is 4/3, so a narrowed draw has x
// scale 0.75.
const float K = 2560.0f / 1080.0f / 1.7777778f;

TEST_F(DrawCbExpandTest, ADrawSpanningTheScreenKeepsScaleOne)
{
    vertices({{-2.5f, 1}, {0, 1}, {1.5f, 1}});   // x' -1 .. 1
    // A leftover value, to show that recording clears the mark and does not just leave it.
    rec.full_width = 7;
    record(0);
    EXPECT_EQ(pos_x_scale(), 1.0f);
    EXPECT_EQ(pos_x_offset(), 0.0f);
    EXPECT_EQ(rec.full_width, 0u);
}

TEST_F(DrawCbExpandTest, ADrawInTheMiddleIsNarrowedAndMarkedFullWidth)
{
    vertices({{-1.0f, 1}, {0.5f, 1}});   // x' -0.25 .. 0.5
    // Scaled by 0.75 the draw covers -0.1875 to 0.375, keeping its 16:9 shape around the centre.
    record(0);
    EXPECT_FLOAT_EQ(pos_x_scale(), 1.0f / K);
    EXPECT_EQ(pos_x_offset(), 0.0f);
    EXPECT_EQ(rec.full_width, 1u);
}

TEST_F(DrawCbExpandTest, WithHudEdgesADrawAtAnEdgeMovesToThatEdge)
{
    env_.set("RSX_ASPECT_HUD", "edges");
    vertices({{-3.0f, 1}, {-1.5f, 1}});   // x' -1.25 .. -0.5
    record(0);
    EXPECT_FLOAT_EQ(pos_x_scale(), 1.0f / K);
    // With 1/K = 0.75 the offset is -0.25, so x = -1 goes to -0.75 - 0.25 = -1: the left edge
    // stays where it was and the draw shrinks towards it.
    EXPECT_FLOAT_EQ(pos_x_offset(), -(1.0f - 1.0f / K));
    EXPECT_EQ(rec.full_width, 0u);

    vertices({{0.5f, 1}, {1.0f, 1}});   // x' 0.5 .. 0.75
    record(0);
    // The mirror image: x = 1 goes to 0.75 + 0.25 = 1. The draw ends at 0.75, so lying on the
    // right side is enough and it need not touch the edge.
    EXPECT_FLOAT_EQ(pos_x_offset(), 1.0f - 1.0f / K);

    // Without HUD edges the left-edge draw is a full-width one.
    env_.unset("RSX_ASPECT_HUD");
    // The HUD switch was read by the first record(), so unsetting it has no effect until the
    // reset.
    restart();
    vertices({{-3.0f, 1}, {-1.5f, 1}});
    record(0);
    EXPECT_EQ(pos_x_offset(), 0.0f);
    EXPECT_EQ(rec.full_width, 1u);
}

TEST_F(DrawCbExpandTest, AVertexWithWOtherThanOneLeavesTheNarrowingAndNoFullWidth)
{
    // Position x is taken as a screen position without dividing by w, which holds for w = 1 only.
    // One vertex with w = 2 is enough to leave the draw unexamined, and the old mark is cleared.
    vertices({{-1.0f, 1}, {0.5f, 2}});
    rec.full_width = 1;
    record(0);
    EXPECT_FLOAT_EQ(pos_x_scale(), 1.0f / K);
    EXPECT_EQ(rec.full_width, 0u);
}

TEST_F(DrawCbExpandTest, VerticesAreReadOnlyWhenTheyLieWhollyInsideTheCurrentHalf)
{
    // Spanning vertices that end past the half: not read, so no scale 1.
    rec.vb_offset = HALF - 32;
    // The offset is 4064 and two vertices take 64 bytes, so the end is 4128, past 4096. The first
    // vertex would fit, but the draw is read whole or not at all.
    rec.vertex_count = 2;
    const float v0[8] = {-2.5f, 0, 0, 1, 0, 0, 0, 0};
    std::memcpy(vb.data() + HALF + rec.vb_offset, v0, sizeof v0);
    record(0);
    EXPECT_FLOAT_EQ(pos_x_scale(), 1.0f / K);
    EXPECT_EQ(rec.full_width, 0u);
    // An offset whose end 32-bit arithmetic would wrap to byte 16.
    rec.vb_offset = 0xFFFFE010u;
    // 256 vertices of 32 bytes are 0x2000, and 0xFFFFE010 + 0x2000 is 0x100000010. The bounds
    // check has to be made in 64 bits to see that.
    rec.vertex_count = 256;
    record(0);
    EXPECT_FLOAT_EQ(pos_x_scale(), 1.0f / K);
    EXPECT_EQ(rec.full_width, 0u);
}

TEST_F(DrawCbExpandTest, ThePackedLayoutAndItsSwitchChooseTheStride)
{
    // pack_mask 0 stores all 16 attributes: 256 bytes a vertex.
    rec.pack_mask = 0;
    rec.vertex_count = 2;
    // x' comes out as -1 and 1, a draw that spans the screen, but only if the second vertex is
    // looked for 256 bytes on. A stride of 32 would find zeros there, with w = 0, and the draw
    // would be narrowed.
    const float a[2][4] = {{-2.5f, 0, 0, 1}, {1.5f, 0, 0, 1}};
    std::memcpy(vb.data() + HALF + 64, a[0], 16);
    std::memcpy(vb.data() + HALF + 64 + 256, a[1], 16);
    record(0);
    EXPECT_EQ(pos_x_scale(), 1.0f);
    // With RSX_VB_PACK=0 every record is unpacked, whatever its mask says.
    env_.set("RSX_VB_PACK", "0");
    restart();
    // The mask asks for 32-byte vertices while the data still lies 256 bytes apart, so scale 1
    // shows that the switch won.
    rec.pack_mask = 0x3;
    record(0);
    EXPECT_EQ(pos_x_scale(), 1.0f);
}

TEST_F(DrawCbExpandTest, OnlyDisplayDrawsWithAFullViewportInTheExpandModeAreNarrowed)
{
    vertices({{-1.0f, 1}, {0.5f, 1}});
    struct narrow_case {
        const char* what;
        uint32_t rt_offset, vx, vw, vh;
        int32_t vs;
        float scale;
        uint32_t full_width;
    };
    // A viewport of zeros counts as a full one. In the two rows without a shader entry the
    // position rows are unknown: the draw is narrowed all the same but not marked, as its vertices
    // cannot be examined.
    const narrow_case cases[] = {
        {"full viewport", 0, 0, 1280, 720, 0, 1.0f / K, 1},
        {"viewport unset", 0, 0, 0, 0, 0, 1.0f / K, 1},
        {"viewport starting at 8", 0, 8, 1280, 720, 0, 1.0f, 0},
        {"narrow viewport", 0, 0, 640, 720, 0, 1.0f, 0},
        {"offscreen", 0x100000, 0, 1280, 720, 0, 1.0f, 0},
        {"no shader entry", 0, 0, 1280, 720, 5, 1.0f / K, 0},
        {"no shader id", 0, 0, 1280, 720, -1, 1.0f / K, 0},
    };
    for (const narrow_case& c : cases) {
        rec.rt_offset = c.rt_offset;
        rec.viewport[0] = c.vx;
        rec.viewport[2] = c.vw;
        rec.viewport[3] = c.vh;
        rec.full_width = 0;
        record(c.vs);
        EXPECT_FLOAT_EQ(pos_x_scale(), c.scale) << c.what;
        EXPECT_EQ(rec.full_width, c.full_width) << c.what;
    }
    // A perspective position row (w row not (0, 0, 0, 1)) is not examined.
    rec.rt_offset = 0;
    rec.viewport[0] = 0;
    rec.viewport[2] = 1280;
    // The row becomes (0, 0, 1, 1). With z = 0 in these vertices w would still be 1, so it is the
    // form of the row that decides, not the computed w.
    st->constants[W_ROW][2] = 1.0f;
    record(0);
    EXPECT_EQ(rec.full_width, 0u);
    // A 1920x1080 buffer is not widened.
    st->constants[W_ROW][2] = 0.0f;
    // 1920/1080 is 16:9 itself, so there is nothing to narrow.
    d3d12_rd().d3d.width = 1920;
    record(0);
    EXPECT_EQ(pos_x_scale(), 1.0f);
}

} // namespace
