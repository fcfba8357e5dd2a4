// Texture formats: DXGI formats, accepted codes, component mappings, the
// texture switches shared with the renderer and the default samplers.
#include "runtime/rsx_shaders/rsx_tex_format.h"

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_shaders/rsx_samplers.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/rsx_shaders/rsx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Checks the functions that turn a texture's format byte and remap word into what the renderer's
// device takes: a DXGI number, a yes or no for the code, a packed component mapping and the two
// default samplers. Most checks run a table of inputs against literal results. Where an
// environment variable steers the answer, an EnvGuard sets it for one row, so one test meets
// several settings in the same process. The sampler test instead needs a device, and reads back
// from its trace what was created.
class RsxTexFormat : public RuntimeTest {};

TEST_F(RsxTexFormat, DxgiFormatOfEveryFormatByte)
{
    // By format code 0x80 to 0x9F; codes without bit 7 are unknown to the layout.
    const int by_code[32] = {
        61, 61, 28, 28, 28, 28, 71, 74, 77, 61, 61, 49, 49, 49, 61, 61,   // 0x80-0x8F
        41, 61, 56, 61, 56, 35, 61, 28, 61, 61, 10, 2,  41, 28, 28, 34,   // 0x90-0x9F
    };
    for (uint32_t b = 0; b < 256; ++b) {
        // The mask clears 0x20 (linear) and 0x40 (unnormalized), so 0x86, 0xA6, 0xC6 and 0xE6
        // share one entry. Without bit 7 the table has no entry, and 61 is expected.
        const uint32_t code = b & 0x9F;
        EXPECT_EQ(vp_tex_dxgi(b), code & 0x80 ? by_code[code - 0x80] : 61) << std::hex << b;
    }
    EXPECT_EQ(vp_tex_dxgi(0x86), 71);
    EXPECT_EQ(vp_tex_dxgi(0xA6), 71);   // the linear flag changes nothing
    EXPECT_EQ(vp_tex_dxgi(0xC5), 28);   // nor does the unnormalized one
}

TEST_F(RsxTexFormat, AcceptedCodesFollowTheirSwitches)
{
    // The sets hold bare codes. The loop below runs over all 256 values, so a code with a flag
    // still on it is expected to be refused: 0x85 is accepted, 0xA5 is not.
    const std::set<uint32_t> base = {0x81, 0x85, 0x86, 0x87, 0x88, 0x8B, 0x94, 0x95, 0x9A, 0x9C, 0x9F};
    const std::set<uint32_t> more = {0x82, 0x83, 0x84, 0x8C, 0x8D, 0x97, 0x9B, 0x9D, 0x9E};
    const std::set<uint32_t> depth = {0x90, 0x91, 0x92, 0x93};
    const struct {
        const char* morefmt;
        bool depth_on;
        bool more_on;
    } settings[] = {
        {nullptr, true, true}, {nullptr, false, true}, {"0", true, false},
        {"0", false, false},   {"1", false, true},     {"", true, true},
    };
    // Of the values tried, just "0" turns the extra formats off; unset and empty leave them on.
    // The depth codes depend on the argument alone.
    for (const auto& s : settings) {
        EnvGuard env{{"RSX_TEX_MOREFMT", s.morefmt}};
        for (uint32_t code = 0; code < 256; ++code) {
            const bool want = base.count(code) || (s.more_on && more.count(code)) || (s.depth_on && depth.count(code));
            EXPECT_EQ(tex_fmt_accepted(code, s.depth_on), want)
                << std::hex << code << " MOREFMT=" << (s.morefmt ? s.morefmt : "unset") << " depth " << s.depth_on;
            // The answer does not involve the depth switch, so 0x90 gives 0 here even where
            // tex_fmt_accepted takes it.
            EXPECT_EQ(tex_fmt_more(code), s.more_on && more.count(code) ? 1 : 0) << std::hex << code;
        }
    }
}

TEST_F(RsxTexFormat, RemapWordsBecomeComponentMappings)
{
    // A mapping packs three bits per output from red upwards, with bit 12 set: 0x1688 is red 0,
    // green 1, blue 2, alpha 3. The values 4 and 5 are the constants 0 and 1, so 0x1A00 reads
    // component 0 three times and sets alpha to 1.
    const struct {
        int remap;
        uint32_t format;
        const char* remap_id;
        int mapping;
    } rows[] = {
        {0, 0x85, nullptr, 0x1688},        // alpha, red, green, blue: the identity
        {0xAAE4, 0x85, nullptr, 0x1688},
        {0, 0x81, nullptr, 0x1A00},        // B8: colour 0, alpha 1
        {0, 0x8B, nullptr, 0x1208},        // G8B8
        {0xA8E4, 0x85, nullptr, 0x1888},   // alpha forced to 0
        {0xAA1B, 0x85, nullptr, 0x14C1},   // components reversed
        {0x1234, 0x85, "1", 0x1688},
        {0x1234, 0x81, "2", 0x10D1},
        {0, 0x9C, "3", 0x160A},
        {0, 0x81, "4", 0x1A00},            // other numbers map as usual
    };
    for (const auto& r : rows) {
        EnvGuard env{{"TEX_REMAP_ID", r.remap_id}};
        EXPECT_EQ(rsx_remap_to_d3d(r.remap, r.format), r.mapping)
            << std::hex << r.remap << " " << r.format << " id " << (r.remap_id ? r.remap_id : "unset");
    }
}

TEST_F(RsxTexFormat, RemapDebugPrintsEachNewKeyOnceUpTo32)
{
    EnvGuard env{{"REMAPDBG", "1"}};
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [] {
        rsx_remap_to_d3d(0xAAE4, 0x85);
        rsx_remap_to_d3d(0x1AAE4, 0x85);   // the same low 16 bits: the same key
        // The first key took one of the 32 lines, so i = 0 to 30 print and 0xAA1F (i = 31) is the
        // first one dropped. The count holds only if no key was remembered from before.
        for (int i = 0; i < 40; ++i)
            rsx_remap_to_d3d(0xAA00 + i, 0x81);
    });
    EXPECT_EQ(t.err.find("[REMAP] basef=0x85 c1=0xAAE4 -> destR=0 destG=1 destB=2 destA=3\n"), 0u) << t.err;
    size_t lines = 0;
    for (char c : t.err)
        lines += c == '\n';
    EXPECT_EQ(lines, 32u);
    EXPECT_EQ(t.err.find("c1=0xAA1F"), std::string::npos);
}

TEST_F(RsxTexFormat, SharedTextureSwitches)
{
    // The two switches read the same text differently: "yes" and the empty string leave CUBEDBG
    // off but guest mips on, which "0" alone turns off here.
    const struct {
        const char* value;
        bool cubedbg, guest_mips;
    } rows[] = {
        {nullptr, false, true}, {"0", false, false}, {"1", true, true},
        {"2", true, true},      {"", false, true},   {"yes", false, true},
    };
    for (const auto& r : rows) {
        EnvGuard env{{"CUBEDBG", r.value}, {"RSX_GUEST_MIPS", r.value}};
        EXPECT_EQ(rsx_tex_cubedbg_on(), r.cubedbg) << (r.value ? r.value : "unset");
        EXPECT_EQ(rsx_guest_mips_on(), r.guest_mips) << (r.value ? r.value : "unset");
    }
}

class RsxTexDefaultSamplers : public RsxGpuTest {};

TEST_F(RsxTexDefaultSamplers, TwoDefaultSamplersAtTheHeapStart)
{
    gpu_descriptor_heap_desc hd;
    hd.type = gpu_descriptor_heap_type_sampler;
    hd.num_descriptors = 16;
    hd.flags = gpu_descriptor_heap_flag_shader_visible;
    gpu_descriptor_heap* heap = nullptr;
    ASSERT_EQ(dev->create_descriptor_heap(hd, &heap), gpu_ok);
    const uint32_t inc = dev->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_sampler);
    // Calls recorded up to here are dropped, so the count and the indices below cover the sampler
    // creation only.
    gpu_trace_clear_calls(dev);
    EXPECT_EQ(vp_sampler_defaults(dev, heap, inc), 2u);
    ASSERT_EQ(gpu_trace_call_count(dev), 2u);
    const uint64_t want[2][5] = {{0, 0x00, 3, 3, 3}, {1, 0x15, 1, 1, 1}};   // index, filter, address u v w
    for (uint32_t i = 0; i < 2; ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        EXPECT_EQ(c.op, gpu_trace_op::create_sampler);
        EXPECT_EQ(c.arg[0], gpu_trace_id(heap));
        for (uint32_t k = 0; k < 5; ++k)
            EXPECT_EQ(c.arg[1 + k], want[i][k]) << "sampler " << i << " arg " << 1 + k;
        // The traced arguments cover heap, index, filter and addressing; the remaining fields are
        // checked on the shared description.
        const gpu_sampler_desc& d = rsx_sampler_default_desc(i);
        EXPECT_EQ(d.mip_lod_bias, 0.0f);
        EXPECT_EQ(d.max_anisotropy, 1u);
        EXPECT_EQ(uint32_t(d.comparison_func), 0u);
        EXPECT_EQ(d.border_color[0] + d.border_color[1] + d.border_color[2] + d.border_color[3], 0.0f);
        EXPECT_EQ(d.min_lod, 0.0f);
        // The largest finite float, so the sampler puts no practical limit on the mip level.
        EXPECT_EQ(d.max_lod, 3.4028235e38f);
    }
    EXPECT_EQ(gpu_trace_error_count(dev), 0u);
    // A missing device or heap gives 0 samplers. The error count was read before these two calls.
    EXPECT_EQ(vp_sampler_defaults(nullptr, heap, inc), 0u);
    EXPECT_EQ(vp_sampler_defaults(dev, nullptr, inc), 0u);
    heap->release();
}

} // namespace
