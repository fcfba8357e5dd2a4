// The method decoder: the register state it keeps, what it hands the back end
// and in which order, the upload fast path, and the synchronisation methods of
// the 3D class.
#include "runtime/gcm/rsx_state.h"

#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/recording_backend.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Feeds register writes to the decoder and checks the state it keeps, the calls a recording back
// end receives, guest memory and the logs. State writes raise change flags; a BEGIN_END with a
// primitive hands the flagged groups to the installed table and lowers the flags, while draws and
// clears are passed on at once. Each test has its own register state, but the installed table and
// the log counters belong to the decoder as a whole. Tests that turn on a log switch therefore set
// it first and reset the decoder afterwards. The last group covers the methods that write labels,
// main memory and notify slots.
constexpr uint32_t BEGIN_END = 0x1808;
constexpr uint32_t DRAW_ARRAYS = 0x1814;
constexpr uint32_t DRAW_INDEX_ARRAY = 0x1824;
constexpr uint32_t CLEAR_SURFACE = 0x1D94;
constexpr uint32_t ZSTENCIL_CLEAR = 0x1D8C;
constexpr uint32_t COLOR_CLEAR = 0x1D90;
constexpr uint32_t PROGRAM_LOAD = 0x1E9C;
// First of 32 upload words, 0xB80 to 0xBFC. The load cursor picks where a word is stored, not the
// method's place in the window.
constexpr uint32_t PROGRAM_WORD = 0xB80;
// Sits directly below the constant window, so a single incrementing run can carry the load slot
// followed by 32 constant words.
constexpr uint32_t CONSTANT_LOAD = 0x1EFC;
// First of 32 words, 0x1F00 to 0x1F7C. Unlike program words, a constant's place follows from its
// method: word i goes to slot load + i / 4, component i % 4.
constexpr uint32_t CONSTANT_WORD = 0x1F00;
constexpr uint32_t SEMA_CONTEXT = 0x1A4;
constexpr uint32_t SEMA_OFFSET = 0x1D6C;
constexpr uint32_t BACK_END_RELEASE = 0x1D70;
constexpr uint32_t TEXTURE_RELEASE = 0x1D74;
constexpr uint32_t PRIM_TRIANGLES = 5;

// Back end slots of the state groups in the order they are flushed. Texture binds use slot 17 and
// are left out, because they come once per changed unit.
const std::vector<uint32_t> k_all_groups = {6, 7, 8, 9, 10, 11, 12, 13};

// Gives the raw bits of a float, the form in which registers carry it; this also lets float and
// integer fields share one table of expected values.
uint32_t bits_of(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Big-endian data words of a run, as they lie in guest memory.
std::vector<uint8_t> be_words(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> out(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) {
        // Guest words are big-endian while the host is little-endian: 0x11223344 has to lie in the
        // buffer as the bytes 11 22 33 44.
        const uint32_t be = __builtin_bswap32(words[i]);
        std::memcpy(out.data() + 4 * i, &be, 4);
    }
    return out;
}

// Gives each test a freshly initialised register state and a recorder, with no table installed
// until the test calls install(). The decoder keeps a pointer into rec_, so the recorder must
// outlive the installation.
class RsxDecoderTest : public GuestMemoryTest {
protected:
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        state_ = std::make_unique<rsx_state>();
        rsx_state_init(state_.get());
        recording_backend_init(&rec_);
    }
    void TearDown() override
    {
        // The table is part of this fixture, so the decoder has to let go of it before the fixture
        // is destroyed.
        rsx_set_backend(nullptr);
        GuestMemoryTest::TearDown();
    }

    void m(uint32_t method, uint32_t data) { rsx_process_method(state_.get(), method, data); }
    void install(uint32_t empty_slots = 0)
    {
        // Starts the recorder afresh, which also forgets earlier calls. A bit set in empty_slots
        // leaves that entry of the table without a function.
        recording_backend_init(&rec_, empty_slots);
        rsx_set_backend(&rec_.table);
    }
    // A BEGIN_END with a primitive, after forgetting earlier calls.
    std::vector<uint32_t> begin_slots()
    {
        recording_backend_clear(&rec_);
        m(BEGIN_END, PRIM_TRIANGLES);
        return recording_backend_slots(rec_);
    }

    std::unique_ptr<rsx_state> state_;
    recording_backend rec_;
};

TEST_F(RsxDecoderTest, ResetGivesTheDefaultsOfAFreshRsxWithEveryGroupChanged)
{
    // Fills the state with a non-zero pattern first, so that a field the initialisation fails to
    // set shows up as 0xAB bytes instead of passing as zero.
    std::memset(state_.get(), 0xAB, sizeof(rsx_state));
    rsx_state_init(state_.get());
    const rsx_state& s = *state_;
    struct row {
        const char* field;
        uint32_t actual, expected;
    };
    // The group flags start raised but the flags of the single texture units start at 0. The first
    // flush therefore covers all groups without binding a texture.
    const row rows[] = {
        {"viewport_width", s.viewport_width, 1280},
        {"viewport_height", s.viewport_height, 720},
        {"viewport_depth[0]", bits_of(s.viewport_depth[0]), bits_of(0.0f)},
        {"viewport_depth[1]", bits_of(s.viewport_depth[1]), bits_of(1.0f)},
        {"scissor_width", s.scissor_width, 4096},
        {"scissor_height", s.scissor_height, 4096},
        {"depth_func", s.depth_func, 1},
        {"depth_write_enable", s.depth_write_enable, 1},
        {"color_target", s.color_target, 1},
        {"cull_face", s.cull_face, 1},
        {"color_mask", s.color_mask, 0x01010101},
        {"stencil_func", s.stencil_func, 0x207},
        {"stencil_func_mask", s.stencil_func_mask, 0xFF},
        {"stencil_fail", s.stencil_fail, 0x1E00},
        {"stencil_zfail", s.stencil_zfail, 0x1E00},
        {"stencil_pass", s.stencil_pass, 0x1E00},
        {"stencil_write_mask", s.stencil_write_mask, 0xFF},
        {"back_stencil_func", s.back_stencil_func, 0x207},
        {"back_stencil_func_mask", s.back_stencil_func_mask, 0xFF},
        {"back_stencil_write_mask", s.back_stencil_write_mask, 0xFF},
        {"back_stencil_fail", s.back_stencil_fail, 0x1E00},
        {"back_stencil_zfail", s.back_stencil_zfail, 0x1E00},
        {"back_stencil_pass", s.back_stencil_pass, 0x1E00},
        {"alpha_func", s.alpha_func, 0x207},
        {"shader_control", s.shader_control, 0x40},
        {"immediate[0].w", bits_of(s.immediate[0][3]), bits_of(1.0f)},
        {"immediate[15].w", bits_of(s.immediate[15][3]), bits_of(1.0f)},
        {"immediate[15].x", bits_of(s.immediate[15][0]), 0},
        {"color_mask_changed", s.color_mask_changed, 1},
        {"alpha_test_changed", s.alpha_test_changed, 1},
        {"shader_changed", s.shader_changed, 1},
        {"surface_dirty", s.surface_dirty, 1},
        {"viewport_dirty", s.viewport_dirty, 1},
        {"blend_dirty", s.blend_dirty, 1},
        {"depth_dirty", s.depth_dirty, 1},
        {"stencil_dirty", s.stencil_dirty, 1},
        {"textures_dirty", s.textures_dirty, 1},
        {"vertex_arrays_dirty", s.vertex_arrays_dirty, 1},
        {"textures[7].changed", s.textures[7].changed, 0},
        {"stencil_test_enable", s.stencil_test_enable, 0},
        {"program_size", s.program_size, 0},
        {"constants[511].w", bits_of(s.constants[511][3]), 0},
        {"begin_serial", s.begin_serial, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.actual, r.expected) << r.field;
}

TEST_F(RsxDecoderTest, FirstBeginEndFlushesEveryGroupInOrderAndBindsNoUnitThenTheSecondCallsNothing)
{
    install();
    EXPECT_EQ(begin_slots(), k_all_groups);
    for (const rsx_recorded_call& c : rec_.calls) {
        // The context handed to a slot must be the one stored in the table, here the recorder
        // itself.
        EXPECT_EQ(c.context, &rec_) << rsx_backend_slot_name(c.slot);
        ASSERT_TRUE(c.state) << rsx_backend_slot_name(c.slot);
        // The primitive is stored before the flush, so a back end can already read it while it
        // sets up its state.
        EXPECT_EQ(c.state->primitive, PRIM_TRIANGLES);
    }
    // The first flush lowered the flags, so a second BEGIN_END with nothing written in between has
    // nothing to hand over.
    EXPECT_EQ(begin_slots(), std::vector<uint32_t>{});
    EXPECT_EQ(state_->begin_serial, 2u);
    EXPECT_EQ(state_->inside_begin, 1u);
    // Data 0 ends the primitive: it lowers inside_begin but keeps the last primitive and does not
    // count as another begin.
    m(BEGIN_END, 0);
    EXPECT_EQ(state_->inside_begin, 0u);
    EXPECT_EQ(state_->primitive, PRIM_TRIANGLES);
    EXPECT_EQ(state_->begin_serial, 2u);
}

TEST_F(RsxDecoderTest, EachMethodFlushesOnlyItsOwnGroupAtTheNextBeginEnd)
{
    struct row {
        uint32_t method, data;
        std::vector<uint32_t> slots;
    };
    // An empty list means that the write flushes nothing by itself. Uploading a program word is
    // such a case, while PROGRAM_LOAD does flag the shader group. Texture units give slot 17, and
    // the vertex texture write at 0x900 gives nothing.
    const row rows[] = {
        {0x208, 0x121, {6}},  {0x210, 0x1000, {6}}, {0x214, 0x2000, {6}}, {0x220, 0x13, {6}},
        {0x28C, 0x3000, {6}}, {0x20C, 0x1400, {}},  {0x200, 0x05000000, {}}, {0xA00, 0x02800000, {7}},
        {0xA20, 0x3F800000, {}}, {0x8C0, 0x01000000, {}}, {0x310, 1, {8}}, {0x320, 0x80068006, {8}},
        {0xA6C, 0x203, {9}},  {0xA74, 7, {9}},      {0x330, 0x206, {9}},  {0x364, 0x1E01, {9}},
        {0x324, 0x01010000, {10}}, {0x304, 1, {11}}, {0x30C, 0x80, {11}}, {0x8E4, 0x1001, {12}},
        {0x1D60, 0x41, {12}}, {PROGRAM_LOAD, 0, {12}}, {0x1EA0, 3, {12}}, {PROGRAM_WORD, 0x1234, {}},
        {CONSTANT_LOAD, 4, {}}, {0x1740, 0x00001022, {13}}, {0x1680, 0x80000010, {13}}, {0x1830, 0x405, {}},
        {0x183C, 1, {}},      {0x1C00, 0x3F800000, {}}, {0x1A00, 0x100, {17}}, {0x1840, 0x400, {17}},
        {0x900, 0x200, {}},
    };
    install();
    // Flushes the flags raised at start-up, which would otherwise appear in the first row. After
    // that each row's own begin_slots() leaves the flags lowered for the next.
    begin_slots();
    for (const row& r : rows) {
        m(r.method, r.data);
        EXPECT_EQ(begin_slots(), r.slots) << "method 0x" << std::hex << r.method;
    }
}

TEST_F(RsxDecoderTest, TheResultTellsKeptMethodsFromUnknownOnes)
{
    struct row {
        uint32_t method;
        int result;
    };
    // 0 means that the method was kept and -1 that it was not. Lying inside a known range is not
    // enough, as 0x224 shows.
    const row rows[] = {
        {0x304, 0}, {0x1FD8, 0}, {0xE920, 0}, {0xE924, 0}, {0x1C00, 0},
        {0x305, -1},   // not a word address
        {0x224, -1},   // inside the surface range but not kept
        {0x1500, -1},  // immediate data that is not kept
        {0x1F80, -1}, {0x2000, -1}, {0xE928, -1},
    };
    for (const row& r : rows)
        EXPECT_EQ(rsx_process_method(state_.get(), r.method, 1), r.result) << std::hex << r.method;
    // The 0x304 row really stored its data; the result 0 is more than an acknowledgement.
    EXPECT_EQ(state_->alpha_test_enable, 1u);
}

TEST_F(RsxDecoderTest, TextureChangesBindOnlyTheChangedUnitsInUnitOrderWithTheirRecordsAsWritten)
{
    install();
    begin_slots();
    // A unit's eight words start at 0x1A00 + 32 * unit, and control 3 lies apart at 0x1840 + 4 *
    // unit. The units are written in the order 5, 2, 9 so that a bind order of 2, 5, 9 can only
    // come from the unit number.
    m(0x1A00 + 32 * 5 + 0x18, (256u << 16) | 128);  // unit 5 image size
    m(0x1A00 + 32 * 2, 0x80001000);                  // unit 2 offset, bit 31 set
    m(0x1840 + 4 * 9, 0x400);                        // unit 9 control 3
    m(0x900 + 32 * 1 + 0x10, 0x200);                 // vertex unit 1 control 3: never bound
    EXPECT_EQ(begin_slots(), (std::vector<uint32_t>{17, 17, 17}));
    ASSERT_EQ(rec_.calls.size(), 3u);
    EXPECT_EQ(rec_.calls[0].args[0], 2u);
    EXPECT_EQ(rec_.calls[0].texture.offset, 0x1000u);
    EXPECT_EQ(rec_.calls[1].args[0], 5u);
    EXPECT_EQ(rec_.calls[1].texture.image_rect, (256u << 16) | 128);
    EXPECT_EQ(rec_.calls[2].args[0], 9u);
    EXPECT_EQ(rec_.calls[2].texture.control3, 0x400u);
    // Binding lowers the flag of the unit, which is why the last BEGIN_END of this test binds
    // nothing.
    EXPECT_EQ(state_->textures[2].changed, 0u);
    EXPECT_EQ(state_->vertex_textures[1].control3, 0x200u);
    EXPECT_EQ(state_->vertex_textures[1].changed, 1u);  // vertex units keep their flag
    EXPECT_EQ(begin_slots(), std::vector<uint32_t>{});
}

TEST_F(RsxDecoderTest, TextureWordsLandInTheirUnitFieldsAndTheOffsetLosesBit31)
{
    // The last unit, with its words at 0x1BE0 to 0x1BFC, so an error in the unit arithmetic would
    // land in another unit or outside the block.
    const uint32_t base = 0x1A00 + 32 * 15;
    // All eight values differ, so two swapped fields cannot go unnoticed. The first has bit 31 set
    // and must come back as 0x7FFFFFF0.
    const uint32_t words[8] = {0xFFFFFFF0, 0x00018529, 0x00030303, 0x80000000,
                               0x0000AAE4, 0x02022000, 0x01000080, 0xFF000000};
    for (uint32_t i = 0; i < 8; ++i)
        m(base + 4 * i, words[i]);
    const rsx_texture_unit& t = state_->textures[15];
    EXPECT_EQ(t.offset, 0x7FFFFFF0u);
    EXPECT_EQ(t.format, words[1]);
    EXPECT_EQ(t.address, words[2]);
    EXPECT_EQ(t.control0, words[3]);
    EXPECT_EQ(t.control1, words[4]);
    EXPECT_EQ(t.filter, words[5]);
    EXPECT_EQ(t.image_rect, words[6]);
    EXPECT_EQ(t.border_color, words[7]);
    EXPECT_EQ(state_->textures[14].changed, 0u);
    // A vertex unit's +0x10 word is control 3; its control 1 stays 0.
    m(0x900 + 32 * 3 + 0x10, 0x1234);
    EXPECT_EQ(state_->vertex_textures[3].control3, 0x1234u);
    EXPECT_EQ(state_->vertex_textures[3].control1, 0u);
}

TEST_F(RsxDecoderTest, ClearSurfacePassesMaskColourAndTheDepthAndStencilOfTheClearValue)
{
    struct row {
        uint32_t zstencil;
        float depth;
        uint32_t stencil;
    };
    // The upper 24 bits are the depth, scaled by 16777215, and the low 8 bits are the stencil.
    // 0x80000001 gives 0x800000 = 8388608, a depth just above one half, and stencil 1.
    const row rows[] = {
        {0xFFFFFF00, 1.0f, 0},
        {0x80000001, static_cast<float>(8388608 / 16777215.0), 1},
        {0x000000FF, 0.0f, 0xFF},
    };
    install();
    // Written once before the loop: the clear colour is kept state and is passed again with each
    // clear.
    m(COLOR_CLEAR, 0xFF204060);
    for (const row& r : rows) {
        recording_backend_clear(&rec_);
        // The clear value has to be in place before CLEAR_SURFACE, which calls the back end
        // immediately and does not wait for a BEGIN_END.
        m(ZSTENCIL_CLEAR, r.zstencil);
        m(CLEAR_SURFACE, 0xF3);
        ASSERT_EQ(recording_backend_slots(rec_), std::vector<uint32_t>{RSX_SLOT_CLEAR}) << std::hex << r.zstencil;
        const rsx_recorded_call& c = rec_.calls[0];
        EXPECT_EQ(c.args[0], 0xF3u);
        EXPECT_EQ(c.args[1], 0xFF204060u);
        EXPECT_EQ(c.depth, r.depth) << std::hex << r.zstencil;
        EXPECT_EQ(c.args[2], r.stencil) << std::hex << r.zstencil;
    }
}

TEST_F(RsxDecoderTest, DrawsPassTheLastPrimitiveAndTheirFirstAndCount)
{
    struct row {
        uint32_t method, data, slot, first, count;
    };
    // The top byte holds the count minus one and the low 24 bits the first element. (3 << 24) | 16
    // draws 4 from 16, data 0 still draws one, and all bits set gives the largest draw, 256 from
    // 0xFFFFFF.
    const row rows[] = {
        {DRAW_ARRAYS, (3u << 24) | 16, RSX_SLOT_DRAW_ARRAYS, 16, 4},
        {DRAW_ARRAYS, 0xFFFFFFFF, RSX_SLOT_DRAW_ARRAYS, 0xFFFFFF, 256},
        {DRAW_INDEX_ARRAY, (3u << 24) | 16, RSX_SLOT_DRAW_INDEXED, 16, 4},
        {DRAW_INDEX_ARRAY, 0, RSX_SLOT_DRAW_INDEXED, 0, 1},
    };
    install();
    m(BEGIN_END, 4);
    m(BEGIN_END, 0);  // the draw still sees primitive 4
    for (const row& r : rows) {
        recording_backend_clear(&rec_);
        m(r.method, r.data);
        ASSERT_EQ(recording_backend_slots(rec_), std::vector<uint32_t>{r.slot});
        const rsx_recorded_call& c = rec_.calls[0];
        EXPECT_EQ(c.args[0], 4u);
        EXPECT_EQ(c.args[1], r.first);
        EXPECT_EQ(c.args[2], r.count);
    }
}

TEST_F(RsxDecoderTest, ProgramWordsGoToTheLoadSlotAndRaiseTheSizeWhileWordsPastTheStoreAreDropped)
{
    // The load slot counts units of 16 bytes, or four words. Slot 2 starts at byte 32, which is
    // program[8], and four words move the cursor to byte 48.
    m(PROGRAM_LOAD, 2);
    for (uint32_t i = 0; i < 4; ++i)
        m(PROGRAM_WORD + 4 * i, 0xA0 + i);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(state_->program[8 + i], 0xA0 + i);
    EXPECT_EQ(state_->program_size, 48u);
    EXPECT_EQ(state_->program_cursor, 48u);
    m(PROGRAM_LOAD, 0);  // a lower cursor never lowers the size
    m(PROGRAM_WORD, 0x55);
    EXPECT_EQ(state_->program[0], 0x55u);
    EXPECT_EQ(state_->program_size, 48u);
    // Four words still fit here. Of the six written, 0xC0 to 0xC3 are stored and the last two are
    // dropped, with the cursor left standing at the end of the store.
    m(PROGRAM_LOAD, RSX_PROGRAM_BYTES / 16 - 1);  // the last 16 bytes
    // The same method is written each time; the words still go to successive places because the
    // cursor advances.
    for (uint32_t i = 0; i < 6; ++i)
        m(PROGRAM_WORD, 0xC0 + i);
    EXPECT_EQ(state_->program[RSX_PROGRAM_BYTES / 4 - 1], 0xC3u);
    EXPECT_EQ(state_->program_size, RSX_PROGRAM_BYTES);
    EXPECT_EQ(state_->program_cursor, RSX_PROGRAM_BYTES);
    // 0x0FFFFFFF * 16 = 0xFFFFFFF0 still fits in 32 bits but lies far beyond the store, so the
    // word must leave both memory and size alone.
    m(PROGRAM_LOAD, 0x0FFFFFFF);  // a cursor far past the store stores nothing
    m(PROGRAM_WORD, 0xDEAD);
    EXPECT_EQ(state_->program_size, RSX_PROGRAM_BYTES);
}

TEST_F(RsxDecoderTest, ConstantWordsFillSlotsFromTheLoadSlotAndSlotsPast511AreDropped)
{
    // Eight words fill two slots: 1 to 4 go to slot 10 and 5 to 8 to slot 11, so slot 12 must stay
    // at zero.
    m(CONSTANT_LOAD, 10);
    for (uint32_t i = 0; i < 8; ++i)
        m(CONSTANT_WORD + 4 * i, bits_of(static_cast<float>(i + 1)));
    EXPECT_EQ(state_->constants[10][0], 1.0f);
    EXPECT_EQ(state_->constants[10][3], 4.0f);
    EXPECT_EQ(state_->constants[11][3], 8.0f);
    EXPECT_EQ(state_->constants[12][0], 0.0f);

    // Only the first four words, 100 to 103, have a slot; the other four would belong to slot 512
    // and must not reappear in slot 0.
    m(CONSTANT_LOAD, 511);
    for (uint32_t i = 0; i < 8; ++i)
        m(CONSTANT_WORD + 4 * i, bits_of(static_cast<float>(i + 100)));
    EXPECT_EQ(state_->constants[511][0], 100.0f);
    EXPECT_EQ(state_->constants[511][3], 103.0f);
    EXPECT_EQ(state_->constants[0][0], 0.0f);  // nothing wraps round
    // A load slot whose product would overflow 32 bits is still past 511.
    m(CONSTANT_LOAD, 0x40000000);
    rsx_vp_const_word(state_.get(), 0, bits_of(9.0f));
    EXPECT_EQ(state_->constants[0][0], 0.0f);
}

TEST_F(RsxDecoderTest, VertexArrayFormatsSplitIntoTypeSizeStrideAndFrequency)
{
    struct row {
        uint32_t format, type, size, stride, frequency, enabled;
    };
    // From the low end: 4 bits of type, 4 of size, 8 of stride and 16 of frequency. 0x00010F23
    // splits into type 3, size 2, stride 15 and frequency 1. An array is enabled when its size is
    // not zero, so the first row is disabled despite its stride.
    const row rows[] = {
        {0x00011002, 2, 0, 16, 1, 0},
        {0x00010F23, 3, 2, 15, 1, 1},
        {0xFFFFFFFF, 15, 15, 255, 0xFFFF, 1},
    };
    install();
    for (const row& r : rows) {
        m(0x1740 + 4 * 7, r.format);
        const rsx_vertex_array& a = state_->vertex_arrays[7];
        EXPECT_EQ(a.format, r.format);
        EXPECT_EQ(a.type, r.type) << std::hex << r.format;
        EXPECT_EQ(a.size, r.size) << std::hex << r.format;
        EXPECT_EQ(a.stride, r.stride) << std::hex << r.format;
        EXPECT_EQ(a.frequency, r.frequency) << std::hex << r.format;
        EXPECT_EQ(a.enabled, r.enabled) << std::hex << r.format;
    }
    // The offset is a separate register: writing it leaves the format alone, and bit 31 stays,
    // unlike in a texture offset.
    m(0x1680 + 4 * 7, 0x80001230);
    EXPECT_EQ(state_->vertex_arrays[7].offset, 0x80001230u);
    EXPECT_EQ(state_->vertex_arrays[7].format, 0xFFFFFFFFu);
}

TEST_F(RsxDecoderTest, WithoutATableNothingIsCalledAndTheFirstInstalledTableGetsEveryChangeSinceStartUp)
{
    m(0x1A00 + 32 * 3, 0x100);
    // Without a table a BEGIN_END must not lower the flags, or a back end installed later would
    // never hear of these changes.
    m(BEGIN_END, PRIM_TRIANGLES);
    m(DRAW_ARRAYS, 0);
    m(CLEAR_SURFACE, 0xF3);
    EXPECT_TRUE(rec_.calls.empty());
    EXPECT_EQ(state_->surface_dirty, 1u);
    EXPECT_EQ(state_->shader_changed, 1u);
    EXPECT_EQ(state_->textures[3].changed, 1u);
    install();
    // The texture bind follows the state groups, and unit 3 is the only unit that was touched.
    std::vector<uint32_t> expected = k_all_groups;
    expected.push_back(RSX_SLOT_BIND_TEXTURE);
    EXPECT_EQ(begin_slots(), expected);
    EXPECT_EQ(rec_.calls.back().args[0], 3u);
}

TEST_F(RsxDecoderTest, ATableWithOnlyDrawArraysGetsTheDrawAndNothingElse)
{
    // The inverted bit empties the whole table except for DRAW_ARRAYS, so the flush, the clear and
    // the indexed draw all meet empty entries and must skip them.
    install(~rsx_slot_bit(RSX_SLOT_DRAW_ARRAYS));
    m(0x1A00, 0x100);
    m(BEGIN_END, PRIM_TRIANGLES);
    m(CLEAR_SURFACE, 0xF3);
    m(DRAW_INDEX_ARRAY, 0);
    m(DRAW_ARRAYS, 2);
    EXPECT_EQ(recording_backend_slots(rec_), std::vector<uint32_t>{RSX_SLOT_DRAW_ARRAYS});
    EXPECT_EQ(state_->surface_dirty, 0u);  // flushed, though nobody listened
}

TEST_F(RsxDecoderTest, WithoutBindTextureAChangedUnitKeepsItsFlagUntilTheTexturesChangeAgain)
{
    // Just the bind entry is empty. The texture group as a whole is then flushed and its flag
    // lowered, while the unit keeps its own flag because nobody took its record.
    install(rsx_slot_bit(RSX_SLOT_BIND_TEXTURE));
    begin_slots();
    m(0x1A00 + 32 * 1, 0x100);
    EXPECT_EQ(begin_slots(), std::vector<uint32_t>{});
    EXPECT_EQ(state_->textures[1].changed, 1u);
    EXPECT_EQ(state_->textures_dirty, 0u);
    install();
    EXPECT_EQ(begin_slots(), std::vector<uint32_t>{});  // the group itself is no longer dirty
    // A write to another unit raises the group flag again, and the flush then binds every unit
    // still flagged: the waiting unit 1 as well as unit 4.
    m(0x1A00 + 32 * 4, 0x200);
    EXPECT_EQ(begin_slots(), (std::vector<uint32_t>{17, 17}));
    EXPECT_EQ(rec_.calls[0].args[0], 1u);
    EXPECT_EQ(rec_.calls[1].args[0], 4u);
}

// A run through the fast path leaves the same state as the same words decoded
// one at a time.
TEST_F(RsxDecoderTest, TheRunFastPathStoresExactlyWhatWordByWordDecodingStores)
{
    struct row {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> before;  // methods decoded first
        uint32_t method;
        uint32_t count;
    };
    // Rows cross the limits of the stores as well as staying inside them. The program run past the
    // store starts two slots before the end, so 8 of its 12 words fit. The constants at 0x1F10
    // begin one slot after load slot 510, so slot 511 takes the first four words and the other
    // twelve are dropped.
    const row rows[] = {
        {"program run", {{PROGRAM_LOAD, 3}}, PROGRAM_WORD, 32},
        {"program run from the window's end", {{PROGRAM_LOAD, 1}}, 0xBF0, 4},
        {"program run past the store", {{PROGRAM_LOAD, RSX_PROGRAM_BYTES / 16 - 2}}, PROGRAM_WORD, 12},
        {"constants from 0x1EFC", {}, CONSTANT_LOAD, 33},
        {"constants from 0x1EFC past slot 511", {}, CONSTANT_LOAD, 25},
        {"constants mid-window", {{CONSTANT_LOAD, 20}}, 0x1F40, 16},
        {"constants past slot 511", {{CONSTANT_LOAD, 510}}, 0x1F10, 16},
    };
    for (const row& r : rows) {
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < r.count; ++i)
            words.push_back(0x3F800000 + i * 0x1111);
        // The first word of a run from 0x1EFC is the load slot itself. With 508 the 24 words after
        // it make six slots, of which 508 to 511 exist and two are dropped; with 7 all eight slots
        // fit.
        if (r.method == CONSTANT_LOAD)
            words[0] = r.count == 25 ? 508 : 7;
        const std::vector<uint8_t> be = be_words(words);

        auto fast = std::make_unique<rsx_state>();
        auto slow = std::make_unique<rsx_state>();
        rsx_state_init(fast.get());
        rsx_state_init(slow.get());
        // Both states get the same load slot by ordinary decoding, so any difference at the end
        // comes from the run itself.
        for (auto [method, data] : r.before) {
            rsx_process_method(fast.get(), method, data);
            rsx_process_method(slow.get(), method, data);
        }
        // 1 means that the run was taken whole, so the caller must not decode its words again.
        EXPECT_EQ(rsx_process_vp_run(fast.get(), r.method, be.data(), r.count), 1) << r.name;
        for (uint32_t i = 0; i < r.count; ++i)
            rsx_process_method(slow.get(), r.method + 4 * i, words[i]);
        // Comparing the whole state also covers cursors, sizes and change flags, not just the
        // uploaded words.
        EXPECT_EQ(std::memcmp(fast.get(), slow.get(), sizeof(rsx_state)), 0) << r.name;
    }
}

TEST_F(RsxDecoderTest, TheRunFastPathDeclinesRunsOutsideTheUploadWindowsEmptyRunsAndTracing)
{
    const std::vector<uint8_t> be = be_words(std::vector<uint32_t>(40, 0x11223344));
    struct row {
        uint32_t method, count;
    };
    // The bounds concern the whole run: 0x1F7C and 0xBFC are the last words of their windows, so
    // one word would fit and two do not.
    const row rows[] = {
        {0x1F7C, 2},  // runs past the constant window
        {0xBFC, 2},   // runs past the program window
        {0x1EF8, 3},  // starts below 0x1EFC
        {0x1EFE, 1},  // not on a method boundary
        {0x200, 4},
        {PROGRAM_WORD, 0},
    };
    const rsx_state before = *state_;
    for (const row& r : rows)
        EXPECT_EQ(rsx_process_vp_run(state_.get(), r.method, be.data(), r.count), 0) << std::hex << r.method;
    // A declined run must not have stored anything, not even the words that lay inside a window,
    // so that the caller can still decode it word by word from an unchanged state.
    EXPECT_EQ(std::memcmp(&before, state_.get(), sizeof(rsx_state)), 0);

    EnvGuard env{{"RSX_TRACE", "1"}};
    // The reset has to follow the switch, so that the decoder works with the new setting.
    rsx_decoder_reset_for_tests();
    // This run lies inside the program window and would normally be taken. With tracing on it is
    // declined, which leaves its words to the ordinary decoding.
    log_capture_run(LOG_CAPTURE_ERR,
                    [&] { EXPECT_EQ(rsx_process_vp_run(state_.get(), PROGRAM_WORD, be.data(), 4), 0); });
}

TEST_F(RsxDecoderTest, ConstantLogsShowTheSameWordsWhetherARunIsTakenWholeOrWordByWord)
{
    EnvGuard env{{"TCONST_DBG", "1"}, {"LOAD_DBG", "1"}};
    rsx_decoder_reset_for_tests();
    // Thirteen words: the load slot and twelve floats, enough for three slots. Only slot 12 lies
    // in the range shown by default, which gives one line for each of its four components.
    std::vector<uint32_t> words = {10};  // load slot 10, then slots 10 to 12
    for (uint32_t i = 0; i < 12; ++i)
        words.push_back(bits_of(static_cast<float>(i)));
    const std::vector<uint8_t> be = be_words(words);
    const std::string fast = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(rsx_process_vp_run(state_.get(), CONSTANT_LOAD, be.data(), 13), 1);
    }).err;
    const std::string slow = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (uint32_t i = 0; i < 13; ++i)
            m(CONSTANT_LOAD + 4 * i, words[i]);
    }).err;
    EXPECT_EQ(fast, slow);
    // By default only slots 12 to 30 are shown.
    EXPECT_EQ(kit_count_of(fast, "[TCONST] load=10 slot=12 "), 4u);
    // The same total as for slot 12 alone, so slots 10 and 11 were stored without being logged.
    EXPECT_EQ(kit_count_of(fast, "[TCONST]"), 4u);
    EXPECT_EQ(kit_count_of(fast, "[LOAD] transform_constant_load = 10\n"), 1u);
}

TEST_F(RsxDecoderTest, ACommandBufferIsDecodedUpToTheFirstJumpOrCall)
{
    // The words are in host order, unlike those of the run fast path. A header holds the word
    // count from bit 18 up and the method in its low bits; 0x40000000 marks a run that does not
    // increment.
    const uint32_t words[] = {
        (1u << 18) | COLOR_CLEAR, 0xFF00FF00,
        0x40000000u | (2u << 18) | CONSTANT_WORD, bits_of(1.0f), bits_of(2.0f),  // non-incrementing
        0, 0,                                                                      // NOPs
        0x20000000u | 0x100,                                                       // jump: the end
        (1u << 18) | ZSTENCIL_CLEAR, 0x12345678,
    };
    rsx_process_command_buffer(state_.get(), words, sizeof(words));
    EXPECT_EQ(state_->clear_color, 0xFF00FF00u);
    // Both data words go to the same method, so the second overwrites the first; an incrementing
    // run would have put 2.0 into the next component.
    EXPECT_EQ(state_->constants[0][0], 2.0f);
    EXPECT_EQ(state_->constants[0][1], 0.0f);
    // The clear value after the jump was not decoded: the buffer is read in a straight line and
    // the jump is not followed.
    EXPECT_EQ(state_->clear_zstencil, 0u);
}

TEST_F(RsxDecoderTest, TheUnconditionalFirstNLogsStopAtTheirLimits)
{
    install();
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Forty rounds exceed all three limits, and the expected counts differ (32, 8 and 12), so
        // each kind of line needs its own counter.
        for (uint32_t i = 0; i < 40; ++i) {
            m(DRAW_ARRAYS, i);
            m(DRAW_INDEX_ARRAY, i);
            m(CLEAR_SURFACE, 0xF0);
        }
        // A mask not seen before is still logged after the ordinary clear lines have run out, but
        // once: the second write of 0x1 adds no line.
        m(CLEAR_SURFACE, 0x1);  // a new mask after the first twelve
        m(CLEAR_SURFACE, 0x1);
    });
    EXPECT_EQ(kit_count_of(t.err, "[RSX] DRAW_ARRAYS "), 32u);
    EXPECT_EQ(kit_count_of(t.err, "[RSX] DRAW_INDEX_ARRAY "), 8u);
    EXPECT_EQ(kit_count_of(t.err, "[RSX] CLEAR_SURFACE mask="), 12u);
    EXPECT_EQ(kit_count_of(t.err, "[RSX] CLEAR_SURFACE new mask=0x1 "), 1u);
}

// --- synchronisation methods ---

class RsxSyncMethodTest : public RsxDecoderTest {
protected:
    uint32_t label(uint32_t off) const { return peek_be32(ppu_hle_inject_base + off); }
    // Context and offset are kept registers that the release method reads, so both must be written
    // before it; the data word of the release is what triggers the write.
    void release(uint32_t method, uint32_t context, uint32_t offset, uint32_t data)
    {
        m(SEMA_CONTEXT, context);
        m(SEMA_OFFSET, offset);
        m(method, data);
    }
};

TEST_F(RsxSyncMethodTest, SetReferenceIsKeptAndNotifyWritesTheSlotOfTheNotifyContext)
{
    m(0x50, 0x1234);
    EXPECT_EQ(rsx_last_reference(), 0x1234u);
    FakeClock clock(7ull * 1000000000ull);
    // Starts with no main memory mapped, so the notify slot can be reached only through the
    // mapping made next.
    gcm_io_map_start(0, 0);
    ASSERT_EQ(cellGcmMapEaIoAddress(0x40000000, 0x0F100000, 0x100000), 0);
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        // 0x6660420F - 0x66604209 = 6, and 6 * 64 = 0x180. This write just selects the context;
        // method 0x104 then writes the record.
        m(0x180, 0x66604209);   // slot 6, at IO offset 0x0F100180
        m(0x104, 0);
    });
    EXPECT_EQ(peek_be32(0x40000180 + 4), static_cast<uint32_t>(7000ull * 1000000ull));
}

TEST_F(RsxSyncMethodTest, BackEndReleasesSwapBytes0And2AndTextureReleasesWriteTheDataAsIs)
{
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Counted from the low end, bytes 0 (B0) and 2 (B2) change places, which turns 0xB3B2B1B0
        // into 0xB3B0B1B2. By the same rule 0x00000011 becomes 0x00110000 in the third release.
        release(BACK_END_RELEASE, 0x66606660, 0x10, 0xB3B2B1B0);
        release(TEXTURE_RELEASE, 0x66606660, 0x20, 0xB3B2B1B0);
        release(BACK_END_RELEASE, 0x66606660, 0x01000030, 0x00000011);  // offset taken modulo 16 MiB
    });
    EXPECT_EQ(label(0x10), 0xB3B0B1B2u);
    EXPECT_EQ(label(0x20), 0xB3B2B1B0u);
    EXPECT_EQ(label(0x30), 0x00110000u);
}

TEST_F(RsxSyncMethodTest, AMainMemoryReleaseGoesThroughTheIoMapAndIsDroppedOnAnUnmappedPage)
{
    gcm_io_map_start(0, 0);
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30000000, 0x00100000, 0x100000), 0);
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        // This context sends the release through the IO map instead of to the labels: offset
        // 0x00100040 is in IO page 1, mapped to 0x30000000, so the word lands at 0x30000040.
        release(TEXTURE_RELEASE, 0xFEED0001, 0x00100040, 0xCAFEF00D);
        release(TEXTURE_RELEASE, 0xFEED0001, 0x00200040, 0x0BADF00D);  // IO page 2 is unmapped
    });
    EXPECT_EQ(peek_be32(0x30000040), 0xCAFEF00Du);
    // The address the second release would reach if the mapping simply ran on past its 1 MiB. The
    // two checks below make sure that it did not fall back to the labels either.
    EXPECT_EQ(peek_be32(0x30100040), 0u);
    EXPECT_EQ(label(0x40), 0u);
    EXPECT_EQ(label(0x00200040), 0u);
}

TEST_F(RsxSyncMethodTest, ALabelOffsetWhoseWordWouldLeaveTheLabelAreaIsNotWritten)
{
    // A known non-zero value, so that both an overwritten and a cleared get register would be
    // noticed at the end.
    poke_be32(ppu_hle_inject_base + GCM_CONTROL_GET, 0x100);
    struct row {
        uint32_t offset;
        bool written;
    };
    // The four bytes of the word must all fit, so SIZE - 4 is the last offset written and SIZE - 3
    // is already refused. The test comes after the offset is cut to 24 bits, which is why
    // 0x01000000 + SIZE - 4 is accepted.
    const row rows[] = {
        {0x0, true},
        {GCM_LABEL_AREA_SIZE - 4, true},
        {0x01000000 + GCM_LABEL_AREA_SIZE - 4, true},  // masked into the area
        {GCM_LABEL_AREA_SIZE - 3, false},
        {GCM_LABEL_AREA_SIZE, false},
        {GCM_CONTROL_GET, false},
        {GCM_OFFSET_TABLE_IO, false},
        {0xFFFFFC, false},
    };
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (const row& r : rows) {
            const uint32_t off = r.offset & 0xFFFFFF;
            // Read before the release, because a refused offset may lie on a word that already
            // holds something, such as the get register.
            const uint32_t before = label(off);
            release(TEXTURE_RELEASE, 0x66606660, r.offset, 0x5EE5A5A5);
            EXPECT_EQ(label(off) == 0x5EE5A5A5u, r.written) << std::hex << r.offset;
            if (!r.written) {
                EXPECT_EQ(label(off), before) << std::hex << r.offset;
            }
        }
        // Five rows were refused above and these six make eleven, past the limit of eight lines.
        // The limit is shared by both kinds of release.
        for (uint32_t i = 0; i < 6; ++i)
            release(BACK_END_RELEASE, 0x66606660, GCM_CONTROL_PUT, 0xFFFFFFFF);
    });
    EXPECT_EQ(label(GCM_CONTROL_GET), 0x100u);
    EXPECT_EQ(label(GCM_CONTROL_PUT), 0u);
    EXPECT_EQ(kit_count_of(t.err, "outside the label area"), 8u);
}

TEST_F(RsxSyncMethodTest, TheSemaphoreContextIsLoggedWhenItChangesAtMostEightTimes)
{
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Twelve different contexts, each written twice: the repeats are no change and log
        // nothing, and of the twelve changes eight are shown.
        for (uint32_t i = 0; i < 12; ++i) {
            m(SEMA_CONTEXT, 0x66606660 + i);
            m(SEMA_CONTEXT, 0x66606660 + i);
        }
    });
    EXPECT_EQ(kit_count_of(t.err, "[RSX] semaphore context dma = "), 8u);
}

} // namespace
