// Textures sampled on the Vulkan executor: a guest texture uploaded through
// the texture cache and sampled with the sampler its unit's registers make,
// drawn across a strip whose coordinates run from -1 to 2, and read back:
// each wrap mode puts the expected texel (or the border colour) at every
// pixel, and a trilinear filter between two guest mip levels blends them.
#include "runtime/d3d12/d3d12_sampler_slot.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_format.h"
#include "runtime/rsx_shaders/rsx_tex_layout.h"
#include "runtime/rsx_shaders/rsx_tex_unit.h"
#include "tests/gpu/gpu_vk_fixture.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A strip of 48 x 2 pixels: u runs from -1 to 2 across it (16 pixels per
// unit, 4 per texel of a 4-texel texture, so no pixel centre lies on a texel
// edge), v is 0.5; SampleLevel at the LOD the constant gives.
const char* k_vs = R"(
struct vs_out { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
vs_out main(uint id : SV_VertexID) {
    float2 p = float2((id & 1) ? 1.0 : -1.0, (id & 2) ? -1.0 : 1.0);
    vs_out o;
    o.pos = float4(p, 0.5, 1.0);
    o.uv = float2(0.5 + 1.5 * p.x, 0.5);
    return o;
}
)";

// The LOD is passed in explicitly, so the level sampled does not depend on screen-space
// derivatives. Registers t0, s0 and b0 have to agree with the two descriptor ranges and the root
// constants that draw() declares.
const char* k_ps = R"(
Texture2D tex : register(t0);
SamplerState smp : register(s0);
cbuffer lod : register(b0) { float4 level; };
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    return tex.SampleLevel(smp, uv, level.x);
}
)";

// 48 pixels over three units of u put pixel x at texel coordinate -4 + (x + 0.5) / 4. The fraction
// is therefore .125, .375, .625 or .875, and rounding cannot tip a pixel into the neighbouring
// texel. A change of W has to keep that property.
constexpr uint32_t W = 48, H = 2;
constexpr uint32_t TEX_EA = 0x10000000;

// The frame count handed to the context through frames(). It stays at 1, so the uploads of one
// test all fall in the same frame.
uint64_t s_frames = 1;
uint64_t frames()
{
    return s_frames;
}
bool wait_ok()
{
    return true;
}

// Owns the two shader-visible heaps and the context the texture cache uploads through. draw()
// writes its view and its sampler into the first descriptor of each heap on every call, so one
// test may draw several times.
struct D3d12TexSamplingVk : gpu_vk_fixture {
    gpu_descriptor_heap* srvs = nullptr;
    gpu_descriptor_heap* smps = nullptr;

    // The runtime is reset before the device is made, so no cache state of an earlier test meets
    // the new device. Without a device it returns before the context is set, which is why each
    // test checks device again before it draws.
    void SetUp() override
    {
        ASSERT_TRUE(kit_guest_memory_ensure());
        runtime_reset_for_tests();
        gpu_vk_fixture::SetUp();
        if (!device)
            return;
        srvs = heap(gpu_descriptor_heap_type_cbv_srv_uav, 4, true);
        smps = heap(gpu_descriptor_heap_type_sampler, 4, true);
        // The context carries the open command list and the SRV heap, so both must exist before
        // rsx_gpu_set_context. From here on vp_upload_tex_slot has a device to upload to.
        rsx_gpu_context g{device, nullptr, &wait_ok, &frames};
        g.cmd_list = list;
        g.srv_heap = srvs;
        rsx_gpu_set_context(g);
    }
    // The order matters: the GPU has to finish before the cache's textures go, the textures go
    // while the context is still set, and the context is emptied before the base fixture tears
    // down the device it points to.
    void TearDown() override
    {
        if (device)
            wait_idle();
        tex_cache_release_all();
        rsx_gpu_set_context(rsx_gpu_context{});
        gpu_vk_fixture::TearDown();
        runtime_reset_for_tests();
    }

    // Draws the strip with the texture of the unit (uploaded through the
    // cache) and the unit's sampler at `lod`; the pixels, RGBA rows.
    std::vector<uint8_t> draw(const bound_tex_unit& t, float lod)
    {
        std::vector<uint8_t> none;
        // A failed upload ends in an empty vector, as do the other failures below that return
        // early. The callers compare the size with W x H x 4 before they index into the pixels.
        const uint32_t slot = vp_upload_tex_slot(t.address, t.width, t.height, t.format, 0, t.levels, t.pitch);
        EXPECT_NE(slot, RSX_TEX_NO_SLOT);
        if (slot == RSX_TEX_NO_SLOT)
            return none;
        const tex_cache_slot& s = rsx_tex_cache_view().slots[slot];
        gpu_blob* vs = compile(k_vs, "vs_5_0");
        gpu_blob* ps = compile(k_ps, "ps_5_0");
        if (!vs || !ps)
            return none;
        // The view and the sampler need a range and a table each, because D3D12 does not let
        // samplers share a descriptor table with shader resource views.
        gpu_descriptor_range srv_range{gpu_descriptor_range_type_srv, 1, 0, 0, gpu_descriptor_range_offset_append};
        gpu_descriptor_range smp_range{gpu_descriptor_range_type_sampler, 1, 0, 0, 0};
        gpu_root_parameter params[3];
        params[0].parameter_type = gpu_root_parameter_type_32bit_constants;
        // Register b0, space 0, four 32-bit values: the whole float4 of the shader's cbuffer, of
        // which only x is used.
        params[0].constants = {0, 0, 4};
        params[0].shader_visibility = gpu_shader_visibility_pixel;
        params[1].parameter_type = gpu_root_parameter_type_descriptor_table;
        params[1].descriptor_table = {1, &srv_range};
        params[1].shader_visibility = gpu_shader_visibility_pixel;
        params[2].parameter_type = gpu_root_parameter_type_descriptor_table;
        params[2].descriptor_table = {1, &smp_range};
        params[2].shader_visibility = gpu_shader_visibility_pixel;
        // No input-layout flag is needed, since the vertex shader builds its corners from
        // SV_VertexID and reads no vertex buffer.
        gpu_root_signature_desc rsd{3, params, 0, nullptr, 0};
        gpu_blob* rs_blob = nullptr;
        gpu_blob* rs_error = nullptr;
        EXPECT_EQ(gpu_serialize_root_signature(rsd, gpu_root_signature_version_1, &rs_blob, &rs_error), gpu_ok);
        if (!rs_blob)
            return none;
        own(rs_blob);
        gpu_root_signature* rs = nullptr;
        EXPECT_EQ(device->create_root_signature(0, rs_blob->get_buffer_pointer(), rs_blob->get_buffer_size(), &rs),
                  gpu_ok);
        if (!rs)
            return none;
        own(rs);
        gpu_graphics_pipeline_state_desc pd;
        pd.root_signature = rs;
        pd.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
        pd.ps = {ps->get_buffer_pointer(), ps->get_buffer_size()};
        // With culling off, the winding of the four-corner strip does not matter.
        pd.rasterizer_state.cull_mode = gpu_cull_mode_none;
        pd.primitive_topology_type = gpu_primitive_topology_type_triangle;
        pd.num_render_targets = 1;
        pd.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
        pd.depth_stencil_state.depth_enable = false;
        gpu_pipeline_state* pso = nullptr;
        EXPECT_EQ(device->create_graphics_pipeline_state(pd, &pso), gpu_ok);
        if (!pso)
            return none;
        own(pso);

        gpu_shader_resource_view_desc sd;
        // The format is derived from the guest format, but the mip count comes from the cache
        // slot, so the view spans the levels that were really uploaded and not the number the unit
        // asked for.
        sd.format = gpu_format(vp_tex_dxgi(t.format));
        sd.texture2d.mip_levels = s.mip_count;
        device->create_shader_resource_view(s.resource, &sd, srvs->get_cpu_descriptor_handle_for_heap_start());
        // This is the step under test: the unit's address modes, filter and border colour become a
        // sampler key, and the key becomes the descriptor.
        device->create_sampler(rsx_sampler_desc(d3d12_sampler_key_of(t, 0, false)),
                               smps->get_cpu_descriptor_handle_for_heap_start());

        gpu_resource* rt =
            texture(W, H, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target, gpu_state_render_target);
        gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, 1, false);
        gpu_cpu_descriptor_handle rtv = rtvs->get_cpu_descriptor_handle_for_heap_start();
        device->create_render_target_view(rt, nullptr, rtv);
        // Cleared with alpha 0. The colours the tests expect all have alpha 255, so a pixel the
        // strip fails to cover shows up as a mismatch.
        const float clear[4] = {0, 0, 0, 0};
        list->om_set_render_targets(1, &rtv, false, nullptr);
        list->clear_render_target_view(rtv, clear, 0, nullptr);
        gpu_viewport vp{0, 0, float(W), float(H), 0, 1};
        gpu_rect sc{0, 0, int32_t(W), int32_t(H)};
        list->rs_set_viewports(1, &vp);
        list->rs_set_scissor_rects(1, &sc);
        list->set_graphics_root_signature(rs);
        list->set_pipeline_state(pso);
        // Both heaps go in one call because a later set_descriptor_heaps would replace the first,
        // and they have to be bound before the tables that point into them.
        gpu_descriptor_heap* both[2] = {srvs, smps};
        list->set_descriptor_heaps(2, both);
        const float level[4] = {lod, 0, 0, 0};
        list->set_graphics_root_32bit_constants(0, 4, level, 0);
        list->set_graphics_root_descriptor_table(1, srvs->get_gpu_descriptor_handle_for_heap_start());
        list->set_graphics_root_descriptor_table(2, smps->get_gpu_descriptor_handle_for_heap_start());
        list->ia_set_primitive_topology(gpu_primitive_topology_trianglestrip);
        list->draw_instanced(4, 1, 0, 0);
        // The target must leave the render-target state before read_rgba8 can copy it out.
        barrier(list, rt, gpu_state_render_target, gpu_state_copy_source);
        return read_rgba8(rt, W, H);
    }
};

// A unit of a linear A8R8G8B8 texture at TEX_EA.
bound_tex_unit unit(uint32_t width, uint32_t height, uint32_t levels, uint32_t wrap, uint32_t filter)
{
    bound_tex_unit t{};
    t.address = TEX_EA;
    t.offset = 0x100000;
    t.width = width;
    t.height = height;
    // 0xA5 is 0x85 with bit 0x20 added. One level gives a linear texture whose pitch is width x 4
    // bytes; several levels give a swizzled chain, which takes pitch 0.
    t.format = levels > 1 ? 0x85 : 0xA5;
    t.levels = levels;
    t.pitch = levels > 1 ? 0 : width * 4;
    t.enabled = 1;
    // The same mode goes into three byte-wide fields, one for each coordinate: mode 3 becomes
    // 0x00030303.
    t.address_modes = wrap | wrap << 8 | wrap << 16;
    t.filter = filter;
    t.border_colour = 0xFF00FF00;   // opaque green (ARGB)
    return t;
}

// A guest A8R8G8B8 texel (bytes A, R, G, B) as it samples: R, G, B, A.
struct rgba {
    uint8_t r, g, b, a;
};

// Reorders to the guest's A, R, G, B bytes: blue {0, 0, 255, 255} is stored as FF 00 00 FF. A
// native RGBA copy would sample with its channels rotated.
void put_texel(uint32_t ea, rgba c)
{
    const uint8_t bytes[4] = {c.a, c.r, c.g, c.b};
    std::memcpy(vm_base + ea, bytes, 4);
}

// Four texels of different colours, none of them the green of the border, so a wrong pick cannot
// pass for the right one. Each mode is drawn anew and compared exactly, pixel by pixel.
TEST_F(D3d12TexSamplingVk, EachWrapModePutsTheExpectedTexelAtEveryPixel)
{
    if (!device)
        return;
    const rgba texels[4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}};
    for (uint32_t i = 0; i < 4; ++i)
        put_texel(TEX_EA + 4 * i, texels[i]);
    const rgba border{0, 255, 0, 255};
    // Which texel (or -1: the border) a texel index of u x 4 samples.
    struct mode {
        // One row for each wrap mode: a label for the failure trace, the register value, and a
        // model of the mode written independently of the sampler code.
        const char* name;
        uint32_t wrap;
        int (*pick)(int t);
    };
    // t runs from -4 to 7. In C++ the remainder keeps the sign of t, hence the second addition:
    // wrap takes -1 to 3. Mirror takes -1 to 7 and then to 0, and 5 to 2. Mirror once reflects -1
    // to 0 and holds 5 at texel 3.
    const mode modes[] = {
        {"wrap", 1, [](int t) { return ((t % 4) + 4) % 4; }},
        {"mirror", 2, [](int t) { const int m = ((t % 8) + 8) % 8; return m < 4 ? m : 7 - m; }},
        {"clamp to edge", 3, [](int t) { return t < 0 ? 0 : t > 3 ? 3 : t; }},
        {"border", 4, [](int t) { return t < 0 || t > 3 ? -1 : t; }},
        {"mirror once", 6, [](int t) { const int m = t < 0 ? -t - 1 : t; return m > 3 ? 3 : m; }},
    };
    for (const mode& m : modes) {
        SCOPED_TRACE(m.name);
        const std::vector<uint8_t> px = draw(unit(4, 1, 1, m.wrap, 0x01010000), 0.0f);
        ASSERT_EQ(px.size(), size_t(W) * H * 4);
        for (uint32_t x = 0; x < W; ++x) {
            const double u = -1.0 + 3.0 * (x + 0.5) / W;
            // floor and not a plain cast: pixel 15 has u = -0.03125, so u x 4 = -0.125 must give
            // texel -1, where truncation would give 0. Pixel 0 gives -3.875 and so -4.
            const int k = m.pick(int(std::floor(u * 4)));
            const rgba want = k < 0 ? border : texels[k];
            // Only the first of the two rows is compared; v is the same for both.
            const uint8_t* p = &px[4 * x];
            EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{want.r, want.g, want.b, want.a}))
                << "pixel " << x << " u=" << u;
        }
    }
}

// LOD 1.5 lies between levels 1 and 2. As every level is a single colour, the result depends on
// the blend between levels and not on the filtering inside one.
TEST_F(D3d12TexSamplingVk, ATrilinearFilterBlendsTwoGuestMipLevels)
{
    if (!device)
        return;
    // An 8x8 swizzled A8R8G8B8 chain of four levels, each one colour.
    rsx_tex_mip chain[RSX_TEX_MAX_LEVELS];
    ASSERT_EQ(rsx_texture_mip_chain(0x85, 8, 8, 4, 0, chain), 4u);
    // Red and black have no blue while levels 1 and 2 have it in full, so the exact 255 in the
    // blue channel below also shows that levels 0 and 3 take no part.
    const rgba colours[4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}};
    // Texels are written in plain sequence although the chain is swizzled. That is enough here,
    // because each level is filled completely with one colour and the order inside it cannot be
    // seen.
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < chain[k].width * chain[k].height; ++i)
            put_texel(TEX_EA + uint32_t(chain[k].offset) + 4 * i, colours[k]);
    // Minification linear with linear mips, magnification linear.
    const std::vector<uint8_t> px = draw(unit(8, 8, 4, 1, 0x02060000), 1.5f);
    ASSERT_EQ(px.size(), size_t(W) * H * 4);
    for (uint32_t x = 0; x < W; ++x) {
        const uint8_t* p = &px[4 * x];
        // Halfway between level 1 (blue) and level 2 (white).
        EXPECT_NEAR(p[0], 128, 3) << x;
        EXPECT_NEAR(p[1], 128, 3) << x;
        EXPECT_EQ(p[2], 255) << x;
        EXPECT_EQ(p[3], 255) << x;
    }
}

} // namespace
