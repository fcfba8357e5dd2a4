// The sampler heap: keys of a unit's sampling registers, the sampler each key
// describes, slots shared by equal keys, and the full heap.
#include "runtime/d3d12/d3d12_sampler_slot.h"

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_shaders/rsx_tex_unit.h"
#include "tests/d3d12/d3d12_fixture.h"

#include <gtest/gtest.h>

namespace {

// Sets only the four sampling registers a key is built from and leaves every other field zero. The
// unit is enabled because vp_sampler gives a disabled one a default slot without looking at its
// state.
bound_tex_unit unit_of(uint32_t address_modes, uint32_t filter, uint32_t control0, uint32_t border)
{
    bound_tex_unit t{};
    t.enabled = 1;
    t.address_modes = address_modes;
    t.filter = filter;
    t.control0 = control0;
    t.border_colour = border;
    return t;
}

class D3d12SamplerKeys : public ::testing::Test {
protected:
    // Resetting on both sides of a test keeps settings and state from leaking in from an earlier
    // test or out to a later one.
    void SetUp() override { runtime_reset_for_tests(); }
    void TearDown() override { runtime_reset_for_tests(); }
};

TEST_F(D3d12SamplerKeys, KeysKeepTheRegistersThatShapeASampler)
{
    struct row {
        bool guest_mips;
        uint32_t address, filter, control0, border, mip_skip;
        d3d12_sampler_key key;
    };
    // In the first row the address is 0xFFFBFBFB; the low four bits of each of its three low bytes
    // stay, giving 0x0B0B0B. No axis has mode 4, so the border becomes 0. Control 0x12345678 gains
    // bit 31 as the mark of guest mips, and its low four bits give way to the skip: 0x92345673.
    // Without guest mips only bits 4-6 survive and the skip is dropped too, so 0x12345678 becomes
    // 0x70.
    const row rows[] = {
        // Bits outside the wrap modes, filters and bias are dropped.
        {true, 0xFFFFFFFF & ~0x040404u, 0xFFFFFFFF, 0x12345678, 0xAABBCCDD, 3,
         {0xB0B0B, 0x7071FFF, 0x92345673, 0}},
        {true, 0x00000004, 0, 0, 0xAABBCCDD, 0, {4, 0, 0x80000000, 0xAABBCCDD}},   // border on s
        {true, 0x00000400, 0, 0, 0xAABBCCDD, 0, {0x400, 0, 0x80000000, 0xAABBCCDD}},
        {true, 0x00040000, 0, 0, 0xAABBCCDD, 0, {0x40000, 0, 0x80000000, 0xAABBCCDD}},
        {true, 0x00030201, 0, 0, 0xAABBCCDD, 0, {0x30201, 0, 0x80000000, 0}},      // no border mode
        {true, 0x00000014, 0, 0, 0xAABBCCDD, 0, {4, 0, 0x80000000, 0xAABBCCDD}},   // bit 4 is not a mode
        {true, 0, 0, 0xFFFFFFFF, 0, 0x1F, {0, 0, 0xFFFFFFFF, 0}},                  // skip keeps its low 4 bits
        {true, 0, 0, 0x00000070, 0, 2, {0, 0, 0x80000072, 0}},
        {false, 0, 0, 0xFFFFFFFF, 0, 2, {0, 0, 0x70, 0}},                                // anisotropy only
        {false, 0, 0, 0x12345678, 0, 5, {0, 0, 0x70, 0}},
    };
    for (const row& r : rows) {
        const d3d12_sampler_key k =
            d3d12_sampler_key_of(unit_of(r.address, r.filter, r.control0, r.border), r.mip_skip, r.guest_mips);
        EXPECT_EQ(k.address, r.key.address) << std::hex << r.address;
        EXPECT_EQ(k.filter, r.key.filter) << std::hex << r.filter;
        EXPECT_EQ(k.control, r.key.control) << std::hex << r.control0 << " guest mips " << r.guest_mips;
        EXPECT_EQ(k.border, r.key.border) << std::hex << r.address;
    }
}

TEST_F(D3d12SamplerKeys, DescriptorsOfKeys)
{
    // Minification sits in bits 16-18 of the filter register and magnification in bits 24-26. The
    // low 13 bits hold the LOD bias.
    const uint32_t linear_min_linear_mip = 7u << 16, linear_mag = 2u << 24;
    struct row {
        d3d12_sampler_key key;
        uint32_t filter, max_anisotropy;
        float bias, min_lod, max_lod;
    };
    // The largest finite float, which leaves the max LOD without a limit.
    const float big = 3.4028235e38f;
    // Expected filters use the D3D12 bits: 0x01 linear mip, 0x04 linear magnification, 0x10 linear
    // minification, 0x55 anisotropic. Bias is a signed 13-bit number in 1/256 steps: 0x1F00 is
    // 7936 - 8192 = -256, so -1.0. LOD limits use 1/256 steps as well: 512 gives a min of 2.0, and
    // 768 with skip 1 gives a max of 3.0 + 1 = 4.0. The skip is not added to the min.
    const row rows[] = {
        {{0, linear_min_linear_mip | linear_mag, 3u << 4, 0}, 0x55, 6, 0, 0, big},   // anisotropy level 3
        {{0, linear_min_linear_mip | linear_mag, 7u << 4, 0}, 0x55, 16, 0, 0, big},
        {{0, linear_min_linear_mip | linear_mag, 0, 0}, 0x15, 1, 0, 0, big},
        {{0, (2u << 16) | (1u << 24), 3u << 4, 0}, 0x10, 1, 0, 0, big},   // point magnification: no anisotropy
        {{0, (1u << 16) | (1u << 24), 0, 0}, 0x00, 1, 0, 0, big},
        {{0, (4u << 16) | (4u << 24), 0, 0}, 0x14, 1, 0, 0, big},   // convolution counts as linear
        {{0, (5u << 16) | (1u << 24), 0, 0}, 0x01, 1, 0, 0, big},   // nearest-linear: linear mip only
        {{0, (6u << 16) | (1u << 24), 0, 0}, 0x11, 1, 0, 0, big},   // linear-nearest... and mip linear (min >= 5)
        {{0, (3u << 16) | (2u << 24), 0, 0}, 0x04, 1, 0, 0, big},
        {{0, 0x1F00, 0, 0}, 0, 1, -1.0f, 0, big},
        {{0, 0x0080, 0, 0}, 0, 1, 0.5f, 0, big},
        {{0, 0x1000, 0, 0}, 0, 1, -16.0f, 0, big},
        // Guest LOD limits: nearest minification samples the level the mip skip names.
        {{0, 1u << 16, 0x80000002u, 0}, 0, 1, 0, 0, 2.0f},
        {{0, 1u << 16, 0x80000000u | (512u << 19) | (768u << 7), 0}, 0, 1, 0, 0, 0.0f},
        // Mipmapped: min LOD from bits 19-30, max from bits 7-18 above the skip, never below the min.
        {{0, 3u << 16, 0x80000001u | (512u << 19) | (768u << 7), 0}, 0, 1, 0, 2.0f, 4.0f},
        {{0, 3u << 16, 0x80000000u | (1024u << 19) | (256u << 7), 0}, 0, 1, 0, 4.0f, 4.0f},
        {{0, 3u << 16, (1024u << 19) | (256u << 7), 0}, 0, 1, 0, 0, big},   // without bit 31 none apply
    };
    for (const row& r : rows) {
        const gpu_sampler_desc d = rsx_sampler_desc(r.key);
        SCOPED_TRACE(testing::Message() << std::hex << r.key.filter << " " << r.key.control);
        EXPECT_EQ(uint32_t(d.filter), r.filter);
        EXPECT_EQ(d.max_anisotropy, r.max_anisotropy);
        // Exact comparison works here because the biases and limits are multiples of 1/256, which
        // a float holds without rounding.
        EXPECT_EQ(d.mip_lod_bias, r.bias);
        EXPECT_EQ(d.min_lod, r.min_lod);
        EXPECT_EQ(d.max_lod, r.max_lod);
        EXPECT_EQ(d.comparison_func, gpu_comparison_func_never);
    }
    // Wrap modes of s, t and r.
    const uint32_t modes[16] = {1, 1, 2, 3, 4, 3, 5, 5, 5, 1, 1, 1, 1, 1, 1, 1};
    // The same mode goes into all three bytes, so each axis is checked over all 16 values. Modes 0
    // and 9-15 have no entry of their own and fall back to 1, wrap.
    for (uint32_t m = 0; m < 16; ++m) {
        const gpu_sampler_desc d = rsx_sampler_desc({m | (m << 8) | (m << 16), 0, 0, 0});
        EXPECT_EQ(uint32_t(d.address_u), modes[m]) << m;
        EXPECT_EQ(uint32_t(d.address_v), modes[m]) << m;
        EXPECT_EQ(uint32_t(d.address_w), modes[m]) << m;
    }
    // A different mode on each axis shows a mix-up of axes, which the loop above cannot: the low
    // byte 2 is u, 3 is v and 4 is w.
    const gpu_sampler_desc mixed = rsx_sampler_desc({0x040302, 0, 0, 0});
    EXPECT_EQ(mixed.address_u, gpu_texture_address_mode_mirror);
    EXPECT_EQ(mixed.address_v, gpu_texture_address_mode_clamp);
    EXPECT_EQ(mixed.address_w, gpu_texture_address_mode_border);
    // Border colour: ARGB bytes as r, g, b, a.
    const gpu_sampler_desc b = rsx_sampler_desc({4, 0, 0, 0x80FF3300});
    // 0x80FF3300 splits into alpha 0x80, red 0xFF, green 0x33 and blue 0x00, so alpha moves from
    // the top byte to the last element.
    EXPECT_EQ(b.border_color[0], 1.0f);
    EXPECT_EQ(b.border_color[1], 0x33 / 255.0f);
    EXPECT_EQ(b.border_color[2], 0.0f);
    EXPECT_EQ(b.border_color[3], 0x80 / 255.0f);
}

using D3d12SamplerHeap = d3d12_trace_test;

// The create_sampler calls since the last clear, as (heap index, filter).
std::vector<std::pair<uint64_t, uint64_t>> samplers_made(gpu_device* dev)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        if (c.op == gpu_trace_op::create_sampler)
            out.emplace_back(c.arg[1], c.arg[2]);
    }
    return out;
}

TEST_F(D3d12SamplerHeap, EqualStatesShareASlotAndNewOnesTakeTheNext)
{
    ASSERT_EQ(start(640, 360), 0) << err;
    gpu_device* dev = d3d12_rd().d3d.device;
    // Slots 0 and 1 are the defaults made at start, so the first new state lands in slot 2.
    EXPECT_EQ(d3d12_rd().d3d.sampler_count, 2u);
    // Drops the calls made during start, so that samplers_made lists only what vp_sampler creates
    // below.
    gpu_trace_clear_calls(dev);

    const bound_tex_unit a = unit_of(0x010101, (2u << 24) | (7u << 16), 0, 0x11223344);
    EXPECT_EQ(vp_sampler(a, 0, 0), 2u);
    EXPECT_EQ(vp_sampler(a, 0, 5), 2u);   // another unit, the same state
    bound_tex_unit other_border = a;
    other_border.border_colour = 0x55667788;   // no wrap mode is border: the same key
    EXPECT_EQ(vp_sampler(other_border, 0, 1), 2u);
    EXPECT_EQ(vp_sampler(a, 1, 0), 3u);         // another mip skip
    bound_tex_unit bordered = a;
    // With s in border mode the colour becomes part of the key, so the two colours tried next take
    // slots 4 and 5.
    bordered.address_modes = 0x010104;
    EXPECT_EQ(vp_sampler(bordered, 0, 0), 4u);
    bordered.border_colour = 0x55667788;
    EXPECT_EQ(vp_sampler(bordered, 0, 0), 5u);
    bound_tex_unit off = a;
    // A disabled unit gets a default slot that depends on the unit number: 0 for unit 0, 1 for
    // unit 15. Neither call adds a state.
    off.enabled = 0;
    EXPECT_EQ(vp_sampler(off, 0, 0), 0u);
    EXPECT_EQ(vp_sampler(off, 0, 15), 1u);
    EXPECT_EQ(vp_sampler(a, 0, 0), 2u);
    EXPECT_EQ(d3d12_rd().d3d.sampler_count, 6u);

    // One creation per new slot; the repeated states and the disabled units add none.
    const std::vector<std::pair<uint64_t, uint64_t>> want = {{2, 0x15}, {3, 0x15}, {4, 0x15}, {5, 0x15}};
    EXPECT_EQ(samplers_made(dev), want);
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
}

TEST_F(D3d12SamplerHeap, WithoutGuestMipsLodLimitsShareASlot)
{
    // Must be set before start, so that the renderer comes up with guest mips off.
    env_.set("RSX_GUEST_MIPS", "0");
    ASSERT_EQ(start(640, 360), 0) << err;
    // The two units differ only in LOD limits. Without guest mips both controls reduce to 0x20,
    // the anisotropy bits, and the differing skips 1 and 3 are dropped as well, so the keys are
    // equal.
    const bound_tex_unit a = unit_of(0x010101, 3u << 16, (100u << 19) | (200u << 7) | (2u << 4), 0);
    const bound_tex_unit b = unit_of(0x010101, 3u << 16, (7u << 19) | (9u << 7) | (2u << 4), 0);
    EXPECT_EQ(vp_sampler(a, 1, 0), 2u);
    EXPECT_EQ(vp_sampler(b, 3, 0), 2u);
    // The key stored for slot 2 has bit 31 clear, so its descriptor ignores LOD limits and spans 0
    // to the largest float.
    const gpu_sampler_desc d = rsx_sampler_desc(d3d12_rd().d3d.sampler_keys[2]);
    EXPECT_EQ(d.min_lod, 0.0f);
    EXPECT_EQ(d.max_lod, 3.4028235e38f);
}

TEST_F(D3d12SamplerHeap, AFullHeapGivesNewStatesTheDefaultsAndSaysSoOnce)
{
    ASSERT_EQ(start(640, 360), 0) << err;
    gpu_device* dev = d3d12_rd().d3d.device;
    // 2,046 distinct states fill the heap: border colours under a border wrap mode.
    for (uint32_t i = 0; i < 2046; ++i)
        ASSERT_EQ(vp_sampler(unit_of(4, 0, 0, i), 0, 3), 2 + i);
    EXPECT_EQ(d3d12_rd().d3d.sampler_count, 2048u);
    gpu_trace_clear_calls(dev);
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Colours 5000 and 5001 lie outside the 0-2045 made above, so both are new states. A
        // refused state is not remembered: 5000 gets 0 for unit 0 but 1 for unit 7.
        EXPECT_EQ(vp_sampler(unit_of(4, 0, 0, 5000), 0, 0), 0u);
        EXPECT_EQ(vp_sampler(unit_of(4, 0, 0, 5001), 0, 7), 1u);
        EXPECT_EQ(vp_sampler(unit_of(4, 0, 0, 5000), 0, 7), 1u);
    });
    // Three refusals, one line.
    EXPECT_EQ(t.err, "[d3d12] sampler heap full (2048 states), new states use the defaults\n");
    // The states made keep their slots.
    EXPECT_EQ(vp_sampler(unit_of(4, 0, 0, 0), 0, 0), 2u);
    // Colour i sits in slot 2 + i, so 2045 is in 2047, the last slot.
    EXPECT_EQ(vp_sampler(unit_of(4, 0, 0, 2045), 0, 0), 2047u);
    EXPECT_EQ(d3d12_rd().d3d.sampler_count, 2048u);
    // Neither the refused states nor the ones found again may write a descriptor; a write here
    // would overwrite a slot in use.
    EXPECT_TRUE(samplers_made(dev).empty());
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
}

} // namespace
