// Vertex attribute fetch and conversion: every RSX vertex type against float4
// values worked out by hand, frequency dividers, constant attributes, stride 0,
// the packed layout, the basic vertex, and reads at the ends of mapped RSX
// memory and the top of the guest space.
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/vtx_fetch.h"

#include "tests/d3d12/vtx_test_state.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vtx_test;

constexpr uint32_t ARRAY = 0x00100000;   // local offset of the test arrays

class VtxFetchTest : public GuestMemoryTest {
protected:
    // Tests that loop over cases replace this state with a new one, so that no attribute or
    // divider of an earlier case stays enabled.
    std::unique_ptr<rsx_state> st = make_state();

    // All 16 attributes of vertex v through the default path.
    std::vector<float> vertex16(uint32_t v)
    {
        vtx_vec4 out[16];
        read_vp_vertex_to(st.get(), v, out, nullptr);
        // Flattens the sixteen float4 values into 64 floats, so component k of attribute a sits at
        // index 4 * a + k.
        return std::vector<float>(&out[0][0], &out[0][0] + 64);
    }
    // Converts the whole vertex and cuts out one attribute; attribute 5 is floats 20 to 23. After
    // changing st a test must call next_draw first, because the fetch plan holds for the length of
    // a draw.
    std::vector<float> attr(int a, uint32_t v)
    {
        const std::vector<float> all = vertex16(v);
        return {all.begin() + 4 * a, all.begin() + 4 * a + 4};
    }
};

// Compares bit patterns rather than values: with == a negative zero would pass for a positive one,
// and an expected NaN would never match. Sizes are compared first so that memcmp stays inside both
// vectors.
bool same_bits(const std::vector<float>& got, const std::vector<float>& want)
{
    return got.size() == want.size() && std::memcmp(got.data(), want.data(), 4 * got.size()) == 0;
}

// Prints each float with its bit pattern as a decimal number, so that a mismatch of NaNs or of the
// sign of zero can be seen in the failure text.
std::string show(const std::vector<float>& v)
{
    std::string s;
    for (float f : v) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        s += std::to_string(f) + "(" + std::to_string(u) + ") ";
    }
    return s;
}

float bits_float(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

struct decode_case {
    const char* what;
    uint32_t type, size;
    // The element as it lies in guest memory, most significant byte first.
    std::vector<uint8_t> bytes;
    std::vector<float> want;
};

TEST_F(VtxFetchTest, EveryTypeAndSizeDecodesToTheHandComputedFloat4)
{
    // Components that the size leaves out become 0, 0 and 1 for y, z and w. Signed 16-bit values
    // divide by 32767 without a clamp, so 0x8000 gives slightly less than -1. In the 11:11:10 word
    // x takes the low 11 bits, y the next 11 and z the top 10: 0xFFC00000 has only z set, to -1,
    // hence -1/511. Half 0x3555 widens to exponent 125 and mantissa 0x155 << 13, which is
    // 0x3EAAA000.
    const std::vector<decode_case> cases = {
        {"unorm8 x1 fills y, z and w", 4, 1, {0xFF}, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"unorm8 x4", 4, 4, {0, 255, 51, 102}, {0.0f, 1.0f, 51.0f / 255.0f, 102.0f / 255.0f}},
        {"snorm16 x2 at its extremes", 1, 2, {0x80, 0x00, 0x7F, 0xFF},
         {-32768.0f / 32767.0f, 1.0f, 0.0f, 1.0f}},
        {"snorm16 x4", 1, 4, {0x80, 0x00, 0x7F, 0xFF, 0x00, 0x00, 0xC0, 0x00},
         {-32768.0f / 32767.0f, 1.0f, 0.0f, -16384.0f / 32767.0f}},
        {"float x3", 2, 3, {0x3F, 0xC0, 0, 0, 0xC0, 0, 0, 0, 0x40, 0x40, 0, 0}, {1.5f, -2.0f, 3.0f, 1.0f}},
        {"float x1", 2, 1, {0x42, 0x28, 0, 0}, {42.0f, 0.0f, 0.0f, 1.0f}},
        {"half x4: one, subnormal flushed, -inf, NaN kept", 3, 4, {0x3C, 0x00, 0x00, 0x01, 0xFC, 0x00, 0x7E, 0x00},
         {1.0f, 0.0f, -INFINITY, bits_float(0x7FC00000)}},
        {"half x2: negative zero, -2", 3, 2, {0x80, 0x00, 0xC0, 0x00}, {-0.0f, -2.0f, 0.0f, 1.0f}},
        {"half x3: 65504 and 2^-14", 3, 3, {0x7B, 0xFF, 0x04, 0x00, 0x35, 0x55},
         {65504.0f, 0.00006103515625f, bits_float(0x3EAAA000), 1.0f}},
        {"sint16 x3", 5, 3, {0x80, 0x00, 0x00, 0x01, 0xFF, 0xFF}, {-32768.0f, 1.0f, -1.0f, 1.0f}},
        {"11:11:10 x = 1023", 6, 3, {0x00, 0x00, 0x03, 0xFF}, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"11:11:10 x = -1024", 6, 3, {0x00, 0x00, 0x04, 0x00}, {-1024.0f / 1023.0f, 0.0f, 0.0f, 1.0f}},
        {"11:11:10 z = -1", 6, 3, {0xFF, 0xC0, 0x00, 0x00}, {0.0f, 0.0f, -1.0f / 511.0f, 1.0f}},
        {"11:11:10 y = 1023 of size 4", 6, 4, {0x00, 0x1F, 0xF8, 0x00}, {0.0f, 1.0f, 0.0f, 1.0f}},
        {"11:11:10 of size 1 keeps x only", 6, 1, {0xFF, 0xFF, 0xFB, 0xFF}, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"uint8 x4", 7, 4, {0, 1, 128, 255}, {0.0f, 1.0f, 128.0f, 255.0f}},
        {"uint8 x2", 7, 2, {9, 200}, {9.0f, 200.0f, 0.0f, 1.0f}},
        {"type 0 reads as float", 0, 2, {0x3F, 0x80, 0, 0, 0xBF, 0x80, 0, 0}, {1.0f, -1.0f, 0.0f, 1.0f}},
        {"type 9 reads as float", 9, 1, {0x40, 0x00, 0, 0}, {2.0f, 0.0f, 0.0f, 1.0f}},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.what);
        st = make_state();
        set_attr(st.get(), 5, c.type, c.size, 32, ARRAY);
        // The bytes go to element 1, one stride of 32 past the start, and vertex 1 is read, so a
        // fetch that ignored the stride would miss them.
        poke_bytes(LOCAL + ARRAY + 32, c.bytes.data(), c.bytes.size());
        next_draw();
        const std::vector<float> got = attr(5, 1);
        EXPECT_TRUE(same_bits(got, c.want)) << show(got) << " want " << show(c.want);
    }
}

TEST(VtxFetchDecode, SizeZeroDecodesFourComponentsAndShortSourcesReadZero)
{
    vtx_fetch_entry e = {};
    e.rec.type = 2;
    // Size 0 stands for four components, so all sixteen bytes of src are used.
    e.rec.size = 0;
    const uint8_t src[16] = {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0, 0x40, 0x80, 0, 0};
    float out[4];
    fetch_decode(&e, 0, src, 16, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
    // With six bytes the second float still gets its leading 0x40 and 0x00, and zeros complete it
    // to 0x40000000 = 2. The last component is 0 and not 1: the default w applies to components
    // the format lacks, not to bytes that cannot be read.
    fetch_decode(&e, 0, src, 6, out);   // the bytes past the sixth read as zero
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1.0f, bits_float(0x40000000), 0.0f, 0.0f}));
    // With no bytes available the source may be null, and all four components come out as zero.
    fetch_decode(&e, 0, nullptr, 0, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(rsx_rd_bef(src + 4), 2.0f);
    const uint8_t half[2] = {0xBC, 0x00};
    EXPECT_EQ(rsx_rd_half_be(half), -1.0f);
}

TEST_F(VtxFetchTest, DisabledAttributesTakeTheirConstantValues)
{
    for (int a = 0; a < 16; ++a)
        for (int k = 0; k < 4; ++k)
            st->immediate[a][k] = static_cast<float>(a * 10 + k);
    st->immediate[7][3] = 0.5f;   // a w as the state holds it
    // Attribute 2 is the one enabled array. Its single float must win over the constant 20, and
    // its w must be the default 1 rather than the constant 23.
    set_attr(st.get(), 2, 2, 1, 4, ARRAY);
    put_bef(LOCAL + ARRAY, 9.0f);
    next_draw();
    const std::vector<float> v = vertex16(0);
    for (int a = 0; a < 16; ++a) {
        if (a == 2)
            continue;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(v[4 * a + k], st->immediate[a][k]) << "attribute " << a;
    }
    EXPECT_EQ(v[8], 9.0f);
    EXPECT_EQ(v[11], 1.0f);

    // Nothing enabled: the immediate data alone.
    st->vertex_arrays[2] = {};
    // A new draw is needed after disabling the array, as the plan of the running draw would still
    // fetch it.
    next_draw();
    const std::vector<float> imm = vertex16(3);
    EXPECT_EQ(0, std::memcmp(imm.data(), st->immediate, sizeof st->immediate));
}

struct divider_case {
    const char* what;
    uint32_t freq;
    bool modulo;
    const char* nofreq;
    // Each array element holds its own number, so the fetched x tells directly which element was
    // read.
    uint32_t want[6];   // element read by vertices 0-5
};

// The divider either divides the vertex number or takes its remainder. With 4, vertex 5 reads
// element 5 / 4 = 1 or 5 % 4 = 1, while vertex 3 reads 0 or 3. A remainder by 1 is 0 for every
// vertex, and a divider of 0 leaves the number alone, which also avoids a division by zero.
TEST_F(VtxFetchTest, FrequencyDividersInBothModes)
{
    const std::vector<divider_case> cases = {
        {"divide by 4", 4, false, nullptr, {0, 0, 0, 0, 1, 1}},
        {"modulo 4", 4, true, nullptr, {0, 1, 2, 3, 0, 1}},
        {"divider 1 with the modulo bit reads element 0", 1, true, nullptr, {0, 0, 0, 0, 0, 0}},
        {"divider 1 dividing reads element v", 1, false, nullptr, {0, 1, 2, 3, 4, 5}},
        {"divider 0", 0, true, nullptr, {0, 1, 2, 3, 4, 5}},
        {"VP_NOFREQ ignores the divider", 3, true, "1", {0, 1, 2, 3, 4, 5}},
    };
    for (const divider_case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime_reset_for_tests();
        EnvGuard env{{"VP_NOFREQ", c.nofreq}};
        st = make_state();
        set_attr(st.get(), 1, 2, 1, 4, ARRAY, c.freq);
        // Bit 1 belongs to attribute 1, the one under test; a set bit selects the remainder, a
        // clear bit the division.
        st->frequency_divider_op = c.modulo ? 1u << 1 : 0;
        for (uint32_t e = 0; e < 6; ++e)
            put_bef(LOCAL + ARRAY + 4 * e, static_cast<float>(e));
        next_draw();
        for (uint32_t v = 0; v < 6; ++v)
            EXPECT_EQ(attr(1, v)[0], static_cast<float>(c.want[v])) << "vertex " << v;
    }
}

TEST_F(VtxFetchTest, StrideZeroRepeatsTheFirstElementOrTakesTheConstant)
{
    set_attr(st.get(), 4, 2, 2, 0, ARRAY);
    put_bef(LOCAL + ARRAY, 7.0f);
    put_bef(LOCAL + ARRAY + 4, 8.0f);
    st->immediate[4][0] = -3.0f;
    next_draw();
    EXPECT_EQ(attr(4, 0), (std::vector<float>{7.0f, 8.0f, 0.0f, 1.0f}));
    // With stride 0 the vertex number drops out of the address, so vertex 99 reads the same
    // element as vertex 0.
    EXPECT_EQ(attr(4, 99), (std::vector<float>{7.0f, 8.0f, 0.0f, 1.0f}));

    // The switch changes how stride 0 is read, so it is set after a reset and followed by a new
    // draw. The whole constant then replaces the element, and the reference path below has to
    // follow the same switch.
    runtime_reset_for_tests();
    EnvGuard env{{"RSX_STRIDE0_CONST", ""}};
    next_draw();
    EXPECT_EQ(attr(4, 5), (std::vector<float>{-3.0f, 0.0f, 0.0f, 1.0f}));
    float ref[4];
    rsx_fetch_attrib(st.get(), 4, 5, ref);
    EXPECT_EQ(ref[0], -3.0f);
}

TEST_F(VtxFetchTest, MainMemoryAttributesGoThroughTheIoMap)
{
    gcm_io_map_start(0x30000000, 0x00100000);   // IO page 0 is guest page 0x300
    // The top bit of the offset word selects main memory. Vertex 2 at stride 4 reads IO offset
    // 0x1230 + 8, which the map turns into guest address 0x30001238.
    set_attr(st.get(), 0, 2, 1, 4, 0x80000000u | 0x1230);
    put_bef(0x30001230 + 8, 5.0f);
    // An unmapped IO page reads as zero: no fall-back to local memory.
    set_attr(st.get(), 1, 2, 1, 4, 0x80000000u | 0x00500000);
    put_bef(LOCAL + 0x00500000 + 8, 6.0f);
    // Local memory holds 6 at the same offset and the constant is 9, so a result of 0 rules out
    // both as the source.
    st->immediate[1][0] = 9.0f;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        next_draw();
        const std::vector<float> v = vertex16(2);
        EXPECT_EQ(v[0], 5.0f);
        EXPECT_EQ(v[4], 0.0f);
    }).err;
    EXPECT_NE(err.find("[VTXBOUND] a1 element at main offset 0x00500008: 4 of its 4 bytes lie outside mapped RSX "
                       "memory: read as zero"),
              std::string::npos)
        << err;
}

TEST_F(VtxFetchTest, ThePlanIsRebuiltForEachDrawAndState)
{
    set_attr(st.get(), 0, 2, 1, 4, ARRAY);
    put_bef(LOCAL + ARRAY, 1.0f);
    put_bef(LOCAL + ARRAY + 0x100, 2.0f);
    next_draw();
    EXPECT_EQ(attr(0, 0)[0], 1.0f);
    // Within a draw the plan holds; the next draw sees the new offset.
    st->vertex_arrays[0].offset = ARRAY + 0x100;
    EXPECT_EQ(attr(0, 0)[0], 1.0f);
    next_draw();
    EXPECT_EQ(attr(0, 0)[0], 2.0f);
    // No next_draw comes before this read: a different state object is enough to have the plan
    // rebuilt, even within the same draw.
    auto other = make_state();
    set_attr(other.get(), 0, 2, 1, 4, ARRAY);
    vtx_vec4 out[16];
    read_vp_vertex_to(other.get(), 0, out, nullptr);
    EXPECT_EQ(out[0][0], 1.0f);
    EXPECT_EQ(d3d12_vtx_view().fplan_st, other.get());
}

// A state with attributes of several types, for comparing the paths.
void fill_mixed(rsx_state* st)
{
    // Attributes 0, 3 and 8 share one 24-byte record, at bytes 0, 12 and 16. Attribute 9 has an
    // array of its own.
    set_attr(st, 0, 2, 3, 24, ARRAY);            // float3 position
    set_attr(st, 3, 4, 4, 24, ARRAY + 12);       // unorm8 colour
    set_attr(st, 8, 1, 2, 24, ARRAY + 16);       // snorm16 texture coordinates
    set_attr(st, 9, 3, 2, 8, ARRAY + 0x1000, 2); // half float per pair
    // A clear word makes the divider of attribute 9 divide, so vertices 0 and 1 share element 0,
    // vertices 2 and 3 element 1, and so on.
    st->frequency_divider_op = 0;
    st->immediate[1][0] = 0.25f;
    // Covers 64 of the 24-byte records and the start of the second array. Such bytes can form
    // NaNs, so the paths are compared with memcmp.
    for (uint32_t i = 0; i < 64 * 24 + 0x1000 + 64; ++i)
        vm_base[LOCAL + ARRAY + i] = static_cast<uint8_t>(i * 37 + 11);
}

TEST_F(VtxFetchTest, PackedDirectFullAndReferencePathsAgree)
{
    fill_mixed(st.get());
    // The masks cover a full vertex of 16 * 16 = 256 bytes, which sets the size of the buffers
    // below, then three attributes, the position alone, and a set without the position that
    // includes a constant and the divided attribute.
    const uint32_t masks[] = {0xFFFF, 0x0109, 0x0001, 0x0302};
    for (uint32_t mask : masks) {
        SCOPED_TRACE(mask);
        set_pack_mask(mask);
        for (uint32_t v = 0; v < 20; ++v) {
            next_draw();
            uint8_t direct[256], full[256];
            vtx_vec4 scratch[16], all[16];
            read_vp_vertex_to(st.get(), v, scratch, direct);
            read_vp_vertex_to(st.get(), v, all, nullptr);
            vtx_pack16(all, full);
            // Only the first pk.stride bytes are written under the current mask; the rest of both
            // buffers is uninitialised and must stay out of the comparison.
            ASSERT_EQ(0, std::memcmp(direct, full, d3d12_vtx_view().pk.stride)) << "vertex " << v;
            vtx_vec4 ref[16];
            for (int a = 0; a < 16; ++a)
                rsx_fetch_attrib(st.get(), a, v, ref[a]);
            ASSERT_EQ(0, std::memcmp(ref, all, sizeof ref)) << "vertex " << v;
        }
    }
    // The reference path of RSX_VTX_FAST=0 gives the same packed bytes.
    set_pack_mask(0x0109);
    uint8_t fast[48];
    vtx_vec4 scratch[16];
    next_draw();
    read_vp_vertex_to(st.get(), 7, scratch, fast);
    runtime_reset_for_tests();
    // After the reset the data and the mask are set up again exactly as before, since both packed
    // vertices must come from the same input for the 48 bytes to be comparable.
    fill_mixed(st.get());
    set_pack_mask(0x0109);
    EnvGuard env{{"RSX_VTX_FAST", "0"}};
    uint8_t ref[48];
    read_vp_vertex_to(st.get(), 7, scratch, ref);
    EXPECT_EQ(0, std::memcmp(fast, ref, 48));
    EXPECT_EQ(d3d12_vtx_view().fplan_st, nullptr);   // no plan was built
}

TEST_F(VtxFetchTest, PackedAttributeAddress)
{
    uint8_t data[4 * 48] = {};
    // Mask 0x0109 stores attributes 0, 3 and 8 in ascending order, 16 bytes each, so a vertex
    // takes 48 bytes. Attribute 8 is third and lies at 32 within its vertex: 2 * 48 + 32 = 128.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(pk_rec_attr(data, 0x0109, 2, 8)), data + 2 * 48 + 32);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(pk_rec_attr(data, 0x0109, 1, 3)), data + 48 + 16);
    // Attribute 1 is not in the mask. The caller still gets a pointer it can read four floats
    // from, but one that lies outside the packed data.
    const float* none = pk_rec_attr(data, 0x0109, 2, 1);
    EXPECT_TRUE(none < reinterpret_cast<const float*>(data) || none >= reinterpret_cast<const float*>(data + 192));
    EXPECT_EQ(none[0] + none[1] + none[2] + none[3], 0.0f);
    // A mask without attributes stores attribute 0 alone.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(pk_rec_attr(data, 0x10000, 3, 0)), data + 48);
}

TEST_F(VtxFetchTest, BasicVertexFoldsLargePositionsAndReadsColour)
{
    basic_vertex bv;
    // A null state is allowed and gives a vertex with an alpha of 1.
    read_rsx_vertex(nullptr, 0, &bv);
    EXPECT_EQ(bv.colour[3], 1.0f);
    set_attr(st.get(), 0, 2, 4, 16, ARRAY);
    // The colour has three components, so the last byte of the word written at 0x104, which is 0,
    // is not used and alpha becomes 1.
    set_attr(st.get(), 3, 4, 3, 4, ARRAY + 0x100);
    put_bef(LOCAL + ARRAY + 16, 0.5f);
    put_bef(LOCAL + ARRAY + 20, -0.25f);
    put_bef(LOCAL + ARRAY + 24, 0.75f);
    put_bef(LOCAL + ARRAY + 28, 9.0f);
    put_be32(LOCAL + ARRAY + 0x104, 0xFF336600);
    read_rsx_vertex(st.get(), 1, &bv);
    EXPECT_EQ(bv.pos[0], 0.5f);
    EXPECT_EQ(bv.pos[1], -0.25f);
    EXPECT_EQ(bv.pos[2], 0.75f);
    EXPECT_EQ(bv.uv[0], 0.0f);
    EXPECT_EQ(bv.colour[0], 1.0f);
    EXPECT_EQ(bv.colour[1], 0x33 / 255.0f);
    EXPECT_EQ(bv.colour[2], 0x66 / 255.0f);
    EXPECT_EQ(bv.colour[3], 1.0f);
    // |x| > 2: folded into the unit square, texture coordinates from z and w.
    put_bef(LOCAL + ARRAY + 16, 3.25f);
    put_bef(LOCAL + ARRAY + 20, 0.5f);
    read_rsx_vertex(st.get(), 1, &bv);
    // Folding keeps the fraction of x and maps it from 0..1 to -1..1: 3.25 becomes 0.25 and then
    // -0.5. The y axis is turned over, so 0.5 gives 1 - 2 * 0.5 = 0. Depth becomes 0 because z and
    // w now serve as texture coordinates.
    EXPECT_EQ(bv.pos[0], 2.0f * 0.25f - 1.0f);
    EXPECT_EQ(bv.pos[1], 1.0f - 2.0f * 0.5f);
    EXPECT_EQ(bv.pos[2], 0.0f);
    EXPECT_EQ(bv.uv[0], 0.75f);
    EXPECT_EQ(bv.uv[1], 9.0f);
}

TEST_F(VtxFetchTest, UnhandledTypesAreReportedOncePerType)
{
    EnvGuard env{{"VTX_TYPEDBG", "1"}};
    set_attr(st.get(), 2, 0, 1, 4, ARRAY);
    set_attr(st.get(), 6, 12, 1, 4, ARRAY);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        next_draw();
        // Three vertices are converted in one draw, yet each type gives a single line, naming the
        // attribute that uses it.
        for (uint32_t v = 0; v < 3; ++v)
            vertex16(v);
    }).err;
    EXPECT_EQ(err, "[VTXTYPE] UNHANDLED type=0 attr=2 size=1 stride=4\n"
                   "[VTXTYPE] UNHANDLED type=12 attr=6 size=1 stride=4\n");
}

// The top of the guest space: the slack of the reservation past the 4 GiB holds
// a pattern that must never reach a vertex.
class VtxFetchTopTest : public VtxFetchTest {
protected:
    void SetUp() override
    {
        // The base class must run first, as it provides the guest memory that the next line writes
        // to.
        VtxFetchTest::SetUp();
        // Four bytes of 0x3F make a float of about 0.747, so a read past the top of the guest
        // space would show up as a non-zero component.
        std::memset(vm_base + VM_GUEST_SPACE, 0x3F, VM_RESERVATION_SIZE - VM_GUEST_SPACE);
    }
};

struct mapped_case {
    const char* what;
    uint32_t type, size, offset_word;
    std::vector<float> want;
    const char* line;   // the report, or null when every byte is mapped
    bool io2 = false;   // IO page 2 maps guest page 0x300 (instead of IO page 3)
};

// Elements at the ends of mapped RSX memory, through the full fetch, the
// direct packed fetch and the reference path: the bytes in mapped memory are
// read, the rest reads as zero and is reported. IO page 1 is the top page of
// the guest space, IO page 3 guest page 0x300; IO pages 2 and 4 are not mapped.
TEST_F(VtxFetchTopTest, ElementsPastTheEndOfMappedMemoryReadZeroOutsideAndAreReported)
{
    const uint32_t main_bit = 0x80000000u;
    // The two floats before the end of local memory are the last that may be read. The 7 just past
    // it must never appear in a result.
    put_bef(LOCAL + GCM_LOCAL_SIZE - 8, 1.5f);
    put_bef(LOCAL + GCM_LOCAL_SIZE - 4, -2.5f);
    put_bef(LOCAL + GCM_LOCAL_SIZE, 7.0f);   // guest memory past local memory
    // These are the last eight bytes of the guest space. IO offset 0x001FFFF8 reaches them through
    // the map; local offset 0x3FFFFFF8 would reach the same address by plain addition and must
    // read zero instead.
    put_bef(0xFFFFFFF8, 1.5f);
    put_bef(0xFFFFFFFC, -2.5f);
    put_bef(0x300FFFF8, 1.5f);
    put_bef(0x300FFFFC, -2.5f);
    put_bef(0x30100000, 5.0f);               // what a read on into the next guest page would see
    put_bef(0x30000000, 3.0f);
    put_bef(0x30000004, 4.0f);
    put_bef(LOCAL + 0x00500000, 6.0f);       // what the local fall-back would read
    // Bytes outside mapped memory read as zero, component by component. An unmapped float4 ends
    // with w = 0, while an unmapped float2 keeps w = 1 because its format has no w. In the half
    // case the bytes of -2.5 are read as two halves, 0xC020 and 0x0000, giving -2.0625 and 0. The
    // last case crosses two IO pages whose guest pages lie apart, so each page has to be
    // translated separately.
    const std::vector<mapped_case> cases = {
        {"float4 straddling the end of local memory", 2, 4, GCM_LOCAL_SIZE - 8, {1.5f, -2.5f, 0.0f, 0.0f},
         "[VTXBOUND] a0 element at local offset 0x0F8FFFF8: 8 of its 16 bytes lie outside mapped RSX memory: read "
         "as zero\n"},
        {"float4 wholly past the end of local memory", 2, 4, GCM_LOCAL_SIZE, {0.0f, 0.0f, 0.0f, 0.0f},
         "[VTXBOUND] a0 element at local offset 0x0F900000: 16 of its 16 bytes lie outside mapped RSX memory"},
        {"half x4 straddling the end of local memory (0xC020 0x0000, then none)", 3, 4, GCM_LOCAL_SIZE - 4,
         {-2.0625f, 0.0f, 0.0f, 0.0f}, "local offset 0x0F8FFFFC: 4 of its 8 bytes"},
        {"a local offset whose address would be the top of the guest space", 2, 4, 0x3FFFFFF8,
         {0.0f, 0.0f, 0.0f, 0.0f}, "local offset 0x3FFFFFF8: 16 of its 16 bytes"},
        {"float4 at the top of the guest space, then an unmapped IO page", 2, 4, main_bit | 0x001FFFF8,
         {1.5f, -2.5f, 0.0f, 0.0f}, "main offset 0x001FFFF8: 8 of its 16 bytes"},
        {"float4 from a mapped IO page into an unmapped one", 2, 4, main_bit | 0x003FFFF8,
         {1.5f, -2.5f, 0.0f, 0.0f}, "main offset 0x003FFFF8: 8 of its 16 bytes"},
        {"float2 in an unmapped IO page", 2, 2, main_bit | 0x00500000, {0.0f, 0.0f, 0.0f, 1.0f},
         "main offset 0x00500000: 8 of its 8 bytes"},
        {"unorm8 x4 in an unmapped IO page", 4, 4, main_bit | 0x00400000, {0.0f, 0.0f, 0.0f, 0.0f},
         "main offset 0x00400000: 4 of its 4 bytes"},
        {"float4 from an unmapped IO page into a mapped one", 2, 4, main_bit | 0x002FFFF8,
         {0.0f, 0.0f, 3.0f, 4.0f}, "main offset 0x002FFFF8: 8 of its 16 bytes"},
        {"float4 across IO pages 1 and 2, mapped to guest pages apart", 2, 4, main_bit | 0x001FFFF8,
         {1.5f, -2.5f, 3.0f, 4.0f}, nullptr, true},
    };
    for (const mapped_case& c : cases) {
        SCOPED_TRACE(c.what);
        gcm_io_map_reset_for_tests();
        // Without this the limit on report lines would be used up by earlier cases and later ones
        // would find no line to check.
        vtx_fetch_reset_for_tests();   // the report lines count per case
        cellGcm_syscall_iomap(0xFFF00000, 0x00100000, 0x00100000);
        // Moving this mapping from IO page 3 to IO page 2 is all that io2 changes; the element
        // across pages 1 and 2 is then mapped in full.
        cellGcm_syscall_iomap(0x30000000, c.io2 ? 0x00200000 : 0x00300000, 0x00100000);
        const std::vector<float>& want = c.want;
        set_attr(st.get(), 0, c.type, c.size, 16, c.offset_word);
        set_pack_mask(0x0001);
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
            next_draw();
            EXPECT_EQ(attr(0, 0), want);
            uint8_t packed[16];
            vtx_vec4 scratch[16];
            read_vp_vertex_to(st.get(), 0, scratch, packed);
            float p[4];
            std::memcpy(p, packed, 16);
            EXPECT_EQ(std::vector<float>(p, p + 4), want);
            float ref[4];
            // The reference path works without the plan, so it has to split the element at the end
            // of mapped memory by itself and reach the same values.
            rsx_fetch_attrib(st.get(), 0, 0, ref);
            EXPECT_EQ(std::vector<float>(ref, ref + 4), want);
        }).err;
        if (c.line)
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("[VTXBOUND]"), std::string::npos) << err;
    }
}

TEST_F(VtxFetchTopTest, ReportsAreLimitedAndWrappedOffsetsStayInside)
{
    // A 16-byte element that starts 12 bytes before the end has 4 bytes outside. With stride 0
    // each of the 20 vertices meets the same case, and the report stops after eight lines.
    set_attr(st.get(), 0, 2, 4, 0, GCM_LOCAL_SIZE - 12);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        next_draw();
        for (uint32_t v = 0; v < 20; ++v)
            vertex16(v);
    }).err;
    EXPECT_EQ(kit_count_of(err, "[VTXBOUND]"), 8u) << err;

    // offset + element x stride wraps in 32 bits: vertex 2^25 at stride 128
    // reads the element of vertex 0 (and nothing past the top).
    set_attr(st.get(), 2, 2, 4, 128, ARRAY + 0x10);
    put_bef(LOCAL + ARRAY + 0x10, 4.0f);
    next_draw();
    // 0x02000000 is 2^25, and 2^25 * 128 = 2^32, which is 0 in 32 bits, so both vertices have the
    // same element address.
    EXPECT_EQ(attr(2, 0x02000000), attr(2, 0));
    EXPECT_EQ(attr(2, 0)[0], 4.0f);
    // A local offset past 1 GiB, whose address would wrap to the bottom of
    // the space, lies outside local memory.
    set_attr(st.get(), 3, 2, 1, 4, 0x40000010);
    // 0xC0000000 + 0x40000010 wraps to 0x10, where this 3 lies. Reading 0 shows that the offset is
    // checked against the size of local memory before any address is formed from it.
    put_bef(0x00000010, 3.0f);
    // The captured text is dropped; the capture only keeps reports of these reads out of the test
    // output.
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        next_draw();
        EXPECT_EQ(attr(3, 0)[0], 0.0f);
    });
}

} // namespace
