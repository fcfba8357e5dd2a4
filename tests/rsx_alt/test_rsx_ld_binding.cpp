// The live-draw renderer's texture uploads and bindings on the trace
// executor: the upload limit, the views, the descriptor tables running out,
// and the choices of what each unit samples (cached textures with their LRU,
// surfaces whole or through a window, feedback copies, depth snapshots,
// samplers and vertex textures).
#include "runtime/rsx_alt/rsx_ld_binding.h"
#include "runtime/rsx_alt/rsx_ld_textures.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Drives the renderer's binding code on the trace executor, which records GPU calls and lets tests
// read back resource data and states. A test writes texture registers with unit() or
// vertex_unit(), then binds, or decodes what texture_of() reads back, and checks the descriptor
// slots, the counters and the recorded calls. clear_calls() marks where counting starts. GPU work
// is recorded first and takes effect at ld_flush(), so texel data and final resource states are
// checked after a flush. Renderer state is shared through g(), which tests also edit to reach full
// tables or a new frame.
struct LdTrace : ld_renderer_fixture {
    void SetUp() override { start(gpu_executor::trace); }

    // Methods are byte addresses and the register array holds 32-bit words, so 0x1A04 lands at
    // index 0x681.
    void reg(uint32_t method, uint32_t value) { g().dispatch.regs[method >> 2] = value; }

    // Fragment unit u reading a texture; location 1 main memory.
    void unit(uint32_t u, uint32_t location, uint32_t offset, uint32_t format, uint32_t w, uint32_t h,
              uint32_t pitch = 0, uint32_t mips = 1, uint32_t remap = LD_REMAP_IDENTITY, uint32_t cube = 0)
    {
        // A unit's registers take 32 bytes, so unit 1 starts at 0x1A20.
        const uint32_t b = 0x1A00 + 32 * u;
        reg(b, offset);
        // The location is stored as 1 for local and 2 for main memory; the format sits from bit 8
        // and the level count from bit 16.
        reg(b + 4, (location ? 2u : 1u) | cube << 2 | 2u << 4 | format << 8 | mips << 16);
        // Bit 31 switches the unit on; writing 0 to this register switches it off.
        reg(b + 12, 0x80000000u);
        reg(b + 16, remap);
        reg(b + 24, w << 16 | h);
        // The pitch is kept outside the unit's block, in an array with one word per unit.
        reg(0x1840 + 4 * u, pitch);
    }
    void vertex_unit(uint32_t u, uint32_t offset, uint32_t format, uint32_t w, uint32_t h, uint32_t pitch = 0)
    {
        const uint32_t b = 0x0900 + 32 * u;
        reg(b, offset);
        reg(b + 4, 1u | 2u << 4 | format << 8 | 1u << 16);
        reg(b + 12, 0x80000000u);
        // Here the pitch is inside the block, in the place where a fragment unit has its remap.
        reg(b + 16, pitch);
        reg(b + 24, w << 16 | h);
    }
    // Goes through the register decoder, so a test passes on the texture as the registers describe
    // it.
    rsx_dsp_texture texture_of(uint32_t u)
    {
        rsx_dsp_texture t;
        rsx_dsp_get_texture(&g().dispatch, u, &t);
        return t;
    }
    // The draw names its target surface (-1 for none), that target's location and offset, its zeta
    // as index plus one (0 for none), then the depth test and depth write flags. The result starts
    // zeroed, so slots left unwritten read 0.
    ld_bind_result bind(ld_bind_draw draw = {-1, 0, 0, 0, 1, 1})
    {
        ld_bind_result r{};
        ld_bind_fragment_textures(draw, &r);
        return r;
    }
};

TEST_F(LdTrace, DecodedTexelsReachTheTextureWithTheRemap)
{
    // A swizzled 2x2 A8R8G8B8 texture at local 0x1000: texel i = (A i, R 16i, G 32i, B 48i).
    for (uint32_t i = 0; i < 4; ++i) {
        // Guest texels lie in memory as A, R, G, B; the decoded ones are expected as R, G, B, A.
        const uint8_t argb[4] = {uint8_t(i), uint8_t(16 * i), uint8_t(32 * i), uint8_t(48 * i)};
        std::memcpy(&guest.local[0x1000 + 4 * i], argb, 4);
    }
    unit(0, 0, 0x1000, 0x85, 2, 2, 0, 1, 0xA9E4);   // alpha forced to one
    gpu_resource* t = ld_decode_guest_texture(texture_of(0), 0xA9E4);
    ASSERT_NE(t, nullptr);
    // The upload is only recorded until now; the flush carries it out so that the texels can be
    // read.
    ld_flush();
    uint64_t row = 0;
    uint32_t rows = 0;
    const uint8_t* px = gpu_trace_subresource_data(t, 0, &row, &rows);
    ASSERT_NE(px, nullptr);
    // Swizzled indices 0 1 / 2 3 are the texels (0,0) (1,0) / (0,1) (1,1).
    for (uint32_t i = 0; i < 4; ++i) {
        // The row distance comes from the trace and need not be 8 bytes. Texel 3 is at row + 4 and
        // holds 48, 96, 144 and 255, its own alpha of 3 being replaced by the remap.
        const uint8_t* p = px + (i / 2) * row + (i % 2) * 4;
        EXPECT_EQ(p[0], 16 * i);
        EXPECT_EQ(p[1], 32 * i);
        EXPECT_EQ(p[2], 48 * i);
        EXPECT_EQ(p[3], 255);
    }
    EXPECT_EQ(gpu_trace_resource_state(t, 0), gpu_state_pixel_shader_resource);
    // The decoder hands its reference to the caller. After the flush no recorded copy is waiting,
    // so it can be released directly.
    t->release();
}

TEST_F(LdTrace, AMippedTextureCutShortByTheUploadBufferHasOnlyItsUploadedLevels)
{
    // 256 x 256 A8R8G8B8 with three levels: 256 KiB, 64 KiB and 16 KiB.
    unit(0, 0, 0, 0x85, 256, 256, 0, 3);
    const rsx_dsp_texture t = texture_of(0);
    struct row {
        const char* name;
        // In the second case 320 KiB go to the first two levels and 8 KiB remain, too little for
        // the 16 KiB of the third.
        uint32_t room;      // bytes left in the upload buffer
        uint32_t levels;    // of the texture made; 0 none
    };
    const row rows[] = {
        {"all fit", 1u << 20, 3},
        {"the third level does not fit", 256 * 1024 + 64 * 1024 + 8 * 1024, 2},
        {"only the first fits", 256 * 1024 + 1024, 1},
        {"none fits: no texture", 100 * 1024, 0},
    };
    for (const row& r : rows) {
        // Moves the fill mark so that exactly r.room bytes are left.
        g().upload_used = uint32_t(LD_UPLOAD_BYTES) - r.room;
        clear_calls();
        gpu_resource* res = ld_decode_guest_texture(t, LD_REMAP_IDENTITY);
        if (r.levels == 0) {
            EXPECT_EQ(res, nullptr) << r.name;
            // The room is checked before the resource is made, so a texture with no level that
            // fits leaves nothing to undo.
            EXPECT_EQ(count_op(gpu_trace_op::create_committed_resource), 0u) << r.name;
            continue;
        }
        ASSERT_NE(res, nullptr) << r.name;
        // The default view names every level of the resource: only written ones.
        EXPECT_EQ(res->get_desc().mip_levels, r.levels) << r.name;
        EXPECT_EQ(count_op(gpu_trace_op::copy_texture_region), r.levels) << r.name;
        EXPECT_LE(g().upload_used, uint32_t(LD_UPLOAD_BYTES)) << r.name;
        // The copies just recorded still refer to the texture, so it is handed to the retire list
        // rather than released.
        ld_retire(res);
    }
    // A cube that does not fit whole is not made at all.
    unit(1, 0, 0, 0x85, 64, 64, 0, 1, LD_REMAP_IDENTITY, 1);
    // Six faces of 64 * 64 * 4 bytes need 96 KiB, and there is room for five, 80 KiB.
    g().upload_used = uint32_t(LD_UPLOAD_BYTES) - 5 * 16 * 1024;
    clear_calls();
    EXPECT_EQ(ld_decode_guest_texture(texture_of(1), LD_REMAP_IDENTITY), nullptr);
    EXPECT_EQ(count_op(gpu_trace_op::create_committed_resource), 0u);
    g().upload_used = 0;
}

TEST_F(LdTrace, ViewsCarryTheRemapOnlyForBlockFormatsAndCubes)
{
    struct row {
        const char* name;
        // The remap's low byte picks a source per channel, two bits each from A upward, with 0 to
        // 3 meaning A, R, G, B; the high byte holds 0 for zero, 1 for one and 2 for the picked
        // source. In 0xA86C the low byte 0x6C gives R source 3 (B), G source 2 (G) and B source 1
        // (R), and the high byte 0xA8 forces A to zero.
        uint32_t format, remap, cube;
        // 0x1688 is the identity mapping: components 0, 1, 2, 3 in three bits each, plus the
        // marker bit 12.
        uint64_t view_format, mapping;   // a default view has the resource's format (here the white texture's)
    };
    const row rows[] = {
        {"decoded 2D: default view", 0x85, 0x55E4, 0, 28, 0x1688},
        {"DXT1 identity: default view", 0x86, 0xAAE4, 0, 28, 0x1688},
        // Each channel forced to one.
        {"DXT1 opaque white", 0x86, 0x55E4, 0, 71, gpu_encode_shader_4_component_mapping(5, 5, 5, 5)},
        // R <- B, G <- G, B <- R, A forced to zero.
        {"DXT5 swizzle", 0x88, 0xA86C, 0, 77, gpu_encode_shader_4_component_mapping(2, 1, 0, 4)},
        {"decoded cube", 0x85, 0x55E4, 1, 28, 0x1688},
    };
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        clear_calls();
        ld_texture_entry e{};
        // One existing texture serves all the rows, because the test looks at the view's
        // description and not at texels.
        e.texture = g().white_texture;
        e.format = r.format;
        e.remap = r.remap;
        e.cube = r.cube;
        // Decoded formats get the remap in their texels, so a remapping view would apply it twice;
        // block formats are uploaded still compressed and leave it to the view.
        ld_write_texture_srv(i, e);
        ASSERT_EQ(count_op(gpu_trace_op::create_shader_resource_view), 1u) << r.name;
        const gpu_trace_call c = gpu_trace_call_at(device(), 0);
        EXPECT_EQ(c.arg[1], LD_SRV_TEXTURE + i) << r.name;
        EXPECT_EQ(c.arg[2], r.view_format) << r.name;
        EXPECT_EQ(c.arg[5], r.mapping) << r.name;
    }
    EXPECT_EQ(ld_remap_component_mapping(LD_REMAP_IDENTITY), 0x1688u);
}

TEST_F(LdTrace, TheTableAfterTheLastOneAnswersZeroUntilTheCountIsReset)
{
    uint32_t slots[LD_TABLE_SIZE] = {};
    // Starts one short of full, so the next call takes the last table.
    g().srv_tables_used = LD_SRV_TABLES - 1;
    clear_calls();
    const gpu_gpu_descriptor_handle last = ld_srv_table(slots);
    EXPECT_NE(last.ptr, 0u);
    // Tables lie one after another in the heap, so the last begins after LD_SRV_TABLES - 1 whole
    // tables.
    EXPECT_EQ(last.ptr - g().srv_heap->get_gpu_descriptor_handle_for_heap_start().ptr,
              uint64_t(LD_SRV_TABLES - 1) * LD_TABLE_SIZE * g().srv_increment);
    EXPECT_EQ(count_op(gpu_trace_op::copy_descriptors), 1u);
    // A full heap answers with a null handle and copies nothing; the used count stays at its limit
    // instead of running past it.
    EXPECT_EQ(ld_srv_table(slots).ptr, 0u);
    EXPECT_EQ(g().srv_tables_used, LD_SRV_TABLES);
    EXPECT_EQ(count_op(gpu_trace_op::copy_descriptors), 1u);
    // Samplers: an identical array shares its table; the 129th distinct one has none.
    for (uint32_t t = 0; t < LD_SAMPLER_TABLES; ++t) {
        slots[0] = t;
        EXPECT_NE(ld_sampler_table(slots).ptr, 0u) << t;
    }
    // An array holding 5 was stored by the loop above, so it is found again and needs no room
    // although the tables are full.
    slots[0] = 5;
    EXPECT_FALSE(ld_sampler_table_needs_flush(slots));
    EXPECT_NE(ld_sampler_table(slots).ptr, 0u);
    // The loop stored the values below LD_SAMPLER_TABLES, so 200 makes a new array.
    slots[0] = 200;
    EXPECT_TRUE(ld_sampler_table_needs_flush(slots));
    EXPECT_EQ(ld_sampler_table(slots).ptr, 0u);
    // Making room flushes and starts both counts again.
    EXPECT_TRUE(ld_binding_make_room(false, slots));
    EXPECT_EQ(g().srv_tables_used, 0u);
    EXPECT_EQ(g().sampler_tables_used, 0u);
    EXPECT_NE(ld_srv_table(slots).ptr, 0u);
}

TEST_F(LdTrace, SamplersFollowTheirKeysAndThe129thKeyGetsTheDefault)
{
    struct row {
        const char* name;
        // The filter word has the minifying mode from bit 16 and the magnifying mode from bit 24.
        // The address word has one byte per axis, lowest first: 0x030201 is wrap for u, mirror for
        // v and clamp for w.
        uint32_t filter, address, control0;
        gpu_filter want_filter;
        gpu_texture_address_mode u, v, w;
        // The LOD limits are in 1/256 steps, the minimum from bit 19 of control0 and the maximum
        // from bit 7: 0x300 becomes 3.0. With a minimum of 2.0 and a maximum of 1.0, the maximum
        // is raised to 2.0.
        float min_lod, max_lod;
    };
    const row rows[] = {
        {"point, wrap", 1u << 16 | 1u << 24, 0x010101, 0, gpu_filter_min_mag_mip_point,
         gpu_texture_address_mode_wrap, gpu_texture_address_mode_wrap, gpu_texture_address_mode_wrap, 0, 0},
        {"trilinear, mips", 6u << 16 | 2u << 24, 0x030201, 1u << 19 | 0x300u << 7, gpu_filter_min_mag_mip_linear,
         gpu_texture_address_mode_wrap, gpu_texture_address_mode_mirror, gpu_texture_address_mode_clamp,
         1.0f / 256, 3.0f},
        {"linear min, border, mirror once", 2u << 16 | 1u << 24, 0x080604, 0, gpu_filter_min_linear_mag_mip_point,
         gpu_texture_address_mode_border, gpu_texture_address_mode_mirror_once,
         gpu_texture_address_mode_mirror_once, 0, 0},
        {"unknown wrap clamps; min LOD above max", 5u << 16 | 1u << 24, 0x000F09, 0x200u << 19 | 0x100u << 7,
         gpu_filter_min_mag_point_mip_linear, gpu_texture_address_mode_clamp, gpu_texture_address_mode_clamp,
         gpu_texture_address_mode_clamp, 2.0f, 2.0f},
    };
    for (const row& r : rows) {
        rsx_dsp_texture t{};
        t.filter = r.filter;
        t.address = r.address;
        t.control0 = r.control0;
        // The description is built from the key alone, so the key has to carry each field checked
        // below; one left out would let different samplers share a slot.
        const gpu_sampler_desc d = ld_sampler_desc_of_key(ld_sampler_key(t));
        EXPECT_EQ(d.filter, r.want_filter) << r.name;
        EXPECT_EQ(d.address_u, r.u) << r.name;
        EXPECT_EQ(d.address_v, r.v) << r.name;
        EXPECT_EQ(d.address_w, r.w) << r.name;
        EXPECT_EQ(d.min_lod, r.min_lod) << r.name;
        EXPECT_EQ(d.max_lod, r.max_lod) << r.name;
        EXPECT_EQ(d.max_anisotropy, 1u) << r.name;
    }
    rsx_dsp_texture t{};
    for (uint32_t n = 0; n < LD_SAMPLER_KEYS; ++n) {
        // The minimum LOD is part of the key, so counting it up gives distinct keys. They take
        // slots from 1, as slot 0 is the default sampler.
        t.control0 = n << 19;
        EXPECT_EQ(ld_sampler_slot(t), n + 1);
    }
    clear_calls();
    t.control0 = 5u << 19;
    EXPECT_EQ(ld_sampler_slot(t), 6u) << "a known key";
    t.control0 = 999u << 19;
    EXPECT_EQ(ld_sampler_slot(t), 0u) << "the 129th key";
    // Neither the known key nor the refused one creates a sampler.
    EXPECT_EQ(count_op(gpu_trace_op::create_sampler), 0u);
}

TEST_F(LdTrace, TheFullCacheReplacesTheLeastRecentlyBoundAndRetiresItsTextureUntilTheFlush)
{
    // 1024 distinct 1x1 textures (B8) at local 0x10000 + 16 i, then one more.
    for (uint32_t i = 0; i < LD_TEXTURES; ++i) {
        // The last of the 1024 offsets is 0x13FF0, so 0x80000 below is a new texture.
        unit(0, 0, 0x10000 + 16 * i, 0x81, 1, 1);
        ASSERT_EQ(ld_texture_srv_slot(texture_of(0)), LD_SRV_TEXTURE + i);
        if (i % 256 == 255)
            ld_flush();   // room in the upload buffer and the retire list
    }
    // Bind entry 0 again: entry 1 is now the least recently bound.
    unit(0, 0, 0x10000, 0x81, 1, 1);
    EXPECT_EQ(ld_texture_srv_slot(texture_of(0)), LD_SRV_TEXTURE + 0);
    // Kept to show that this very texture is retired, not released at once: commands recorded
    // earlier may still use it until the flush.
    gpu_resource* old = g().textures[1].texture;
    const uint32_t retired = g().retired_count;
    unit(0, 0, 0x80000, 0x81, 1, 1);
    EXPECT_EQ(ld_texture_srv_slot(texture_of(0)), LD_SRV_TEXTURE + 1);
    EXPECT_EQ(ld_binding_counters().texture_cache_evictions, 1u);
    ASSERT_EQ(g().retired_count, retired + 1);
    EXPECT_EQ(g().retired[retired], old);
    EXPECT_EQ(g().textures[1].offset, 0x80000u);
    ld_flush();
    EXPECT_EQ(g().retired_count, 0u);
}

TEST_F(LdTrace, AnUnreadableTextureIsRememberedAndNotReadAgain)
{
    unit(0, 0, 0x3FFFF0, 0x85, 64, 64);   // past the fake local memory
    EXPECT_EQ(ld_texture_srv_slot(texture_of(0)), 0u);
    // Counting guest reads shows that the second lookup is answered from the cached failure.
    const uint32_t reads = guest.reads;
    EXPECT_EQ(ld_texture_srv_slot(texture_of(0)), 0u);
    EXPECT_EQ(guest.reads, reads);
    // The failed texture holds a cache entry of its own, which is what remembers it.
    EXPECT_EQ(g().texture_count, 1u);
    EXPECT_EQ(ld_binding_counters().texture_decode_fail, 1u);
    const ld_bind_result r = bind();
    // Slot 0 is the white texture, so the draw still has something to sample.
    EXPECT_EQ(r.texture_slots[0], 0u);
    EXPECT_EQ(ld_binding_counters().bind_white, 1u);
}

TEST_F(LdTrace, AChangedTextureIsDecodedAgainOnceAFrame)
{
    unit(0, 0, 0x2000, 0x85, 4, 4);
    ASSERT_EQ(ld_texture_srv_slot(texture_of(0)), LD_SRV_TEXTURE);
    gpu_resource* first = g().textures[0].texture;
    // The guest bytes change within the frame in which the entry was made, so the next lookup does
    // not notice.
    guest.local[0x2000] = 0x77;
    EXPECT_EQ(ld_texture_srv_slot(texture_of(0)), LD_SRV_TEXTURE);
    EXPECT_EQ(g().textures[0].texture, first) << "checked once a frame";
    ++g().ctr.frames;
    EXPECT_EQ(ld_texture_srv_slot(texture_of(0)), LD_SRV_TEXTURE);
    // The refreshed texture keeps its slot. Comparing pointers is sound because the old texture is
    // still alive on the retire list and its address cannot be reused.
    EXPECT_NE(g().textures[0].texture, first);
    EXPECT_EQ(g().retired[g().retired_count - 1], first);
}

TEST_F(LdTrace, SurfacesAtATextureAddressExactSizeFirstElseMostRecentlyDrawn)
{
    const int a = filled_surface(0, 0x100000, 64, 64, 0);
    const int b = filled_surface(0, 0x100000, 128, 32, 0);
    const int c = filled_surface(0, 0x100000, 32, 128, 0);
    ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
    // The draw generations are set by hand, so b counts as drawn after c.
    g().surfaces[b].draw_generation = 9;
    g().surfaces[c].draw_generation = 5;
    unit(0, 0, 0x100000, 0x85, 64, 64);
    EXPECT_EQ(bind().texture_slots[0], LD_SRV_SURFACE + uint32_t(a));
    unit(0, 0, 0x100000, 0x85, 16, 16);   // swizzled: no window
    const ld_bind_result r = bind();
    EXPECT_EQ(r.texture_slots[0], LD_SRV_SURFACE + uint32_t(b));
    // The surface sampled whole is also listed in the result, once for the one unit that reads it.
    EXPECT_EQ(r.surface_count, 1u);
    EXPECT_EQ(r.surfaces[0], uint32_t(b));
    // The draw's own target is never the surface sampled whole: it gets a copy.
    const ld_bind_result own = bind({b, 0, 0x100000, 0, 1, 1});
    // With b ruled out as the draw's own target, c is taken.
    EXPECT_EQ(own.texture_slots[0], LD_SRV_SURFACE + uint32_t(c)) << "another surface at the address";
}

TEST_F(LdTrace, ATextureOfTheDrawsOwnTargetBindsItsFeedbackCopyRefreshedEachDraw)
{
    const int t = filled_surface(0, 0x200000, 32, 32, 0xFF0000FF);
    ASSERT_GE(t, 0);
    unit(0, 0, 0x200000, 0x85, 32, 32);
    clear_calls();
    const ld_bind_draw draw{t, 0, 0x200000, 0, 1, 1};
    EXPECT_EQ(bind(draw).texture_slots[0], LD_SRV_FEEDBACK + uint32_t(t));
    EXPECT_EQ(count_op(gpu_trace_op::copy_resource), 1u);
    EXPECT_EQ(count_op(gpu_trace_op::create_committed_resource), 1u);
    // The second draw reuses the copy's texture but fills it again, since the target may have been
    // drawn to in between.
    EXPECT_EQ(bind(draw).texture_slots[0], LD_SRV_FEEDBACK + uint32_t(t));
    EXPECT_EQ(count_op(gpu_trace_op::copy_resource), 2u);
    EXPECT_EQ(count_op(gpu_trace_op::create_committed_resource), 1u);
    ld_flush();
    // The copy moves both resources through other states; afterwards the surface must be ready to
    // be drawn to again and the copy ready to be sampled.
    EXPECT_EQ(gpu_trace_resource_state(g().surfaces[t].texture, 0), gpu_state_render_target);
    EXPECT_EQ(gpu_trace_resource_state(g().surfaces[t].feedback_copy, 0), gpu_state_pixel_shader_resource);
}

TEST_F(LdTrace, ASmallerLinearTextureOfTheSurfacesPitchReadsAWindowCopiedOnlyAfterChanges)
{
    const int s = filled_surface(0, 0x300000, 64, 64, 0);
    ASSERT_GE(s, 0);
    // 64 texels of 4 bytes. A window needs the texture's pitch to equal this one, so that its rows
    // fall on the surface's rows.
    g().surfaces[s].pitch = 256;
    // Format bit 0x20 marks the linear layout; without it the texture is swizzled.
    unit(0, 0, 0x300000, 0x85 | 0x20, 32, 16, 256);
    clear_calls();
    // Neither window exists: window 1 is made.
    const uint32_t want = LD_SRV_WINDOW + 2 * uint32_t(s) + 1;
    EXPECT_EQ(bind().texture_slots[0], want);
    EXPECT_EQ(count_op(gpu_trace_op::copy_texture_region), 1u);
    EXPECT_EQ(bind().texture_slots[0], want);
    EXPECT_EQ(count_op(gpu_trace_op::copy_texture_region), 1u) << "the surface did not change";
    // Plays the part of a draw to the surface. The window remembers the change count it was copied
    // at, so a new count makes it stale.
    ++g().surfaces[s].changes;
    EXPECT_EQ(bind().texture_slots[0], want);
    EXPECT_EQ(count_op(gpu_trace_op::copy_texture_region), 2u);
    EXPECT_EQ(ld_binding_counters().swin_copies, 2u);
    struct row {
        const char* name;
        uint32_t format, w, h, pitch;
    };
    // Each case breaks one condition for a window, and the surface is then bound whole.
    const row whole[] = {
        {"same size", 0x85 | 0x20, 64, 64, 256},
        {"another pitch", 0x85 | 0x20, 32, 16, 512},
        {"swizzled", 0x85, 32, 16, 256},
        {"two bytes a texel", 0x83 | 0x20, 32, 16, 256},
    };
    for (const row& r : whole) {
        unit(0, 0, 0x300000, r.format, r.w, r.h, r.pitch);
        EXPECT_EQ(bind().texture_slots[0], LD_SRV_SURFACE + uint32_t(s)) << r.name;
    }
}

TEST_F(LdTrace, ADepthTextureOnAZetaNeverDrawnToDecodesGuestMemoryAndCountsAReject)
{
    const uint32_t z1 = ld_zdepth_get(0, 0x380000, 64, 64);
    ASSERT_GT(z1, 0u);
    // The lookup returns the index plus one, keeping 0 for failure; the table and the snapshot
    // slots use the plain index.
    const uint32_t z = z1 - 1;
    unit(0, 0, 0x380000, 0x90, 8, 8);
    // The first entry of the texture cache, so the texels were decoded from guest memory.
    EXPECT_EQ(bind().texture_slots[0], LD_SRV_TEXTURE);
    EXPECT_EQ(ld_binding_counters().zdepth_srv_reject_no_write, 1u);
    EXPECT_EQ(ld_binding_counters().bind_real, 1u);
    // Depth written since: the snapshot is drawn, a covering triangle into the
    // snapshot as a render target, and bound.
    g().zetas[z].depth_written = 1;
    clear_calls();
    EXPECT_EQ(bind().texture_slots[0], LD_SRV_SNAPSHOT + z);
    EXPECT_EQ(count_op(gpu_trace_op::draw_instanced), 1u);
    EXPECT_EQ(g().zetas[z].snapshot_valid, 1u);
    // Taking the snapshot clears the flag, which therefore means written since the last snapshot.
    EXPECT_EQ(g().zetas[z].depth_written, 0u);
    EXPECT_EQ(g().zetas[z].snapshot_state, gpu_state_pixel_shader_resource);
    EXPECT_EQ(ld_binding_counters().zdepth_srv_binds, 1u);
    // The zeta this draw tests and writes is never snapshotted for it: the
    // texture comes from guest memory.
    g().zetas[z].depth_written = 1;
    clear_calls();
    EXPECT_EQ(bind({-1, 0, 0, z1, 1, 1}).texture_slots[0], LD_SRV_TEXTURE);
    // No pass has run, so depth_written is still 1 and the next bind has a snapshot to take.
    EXPECT_EQ(count_op(gpu_trace_op::draw_instanced), 0u);
    // With depth writes off it is.
    EXPECT_EQ(bind({-1, 0, 0, z1, 1, 0}).texture_slots[0], LD_SRV_SNAPSHOT + z);
    EXPECT_EQ(count_op(gpu_trace_op::draw_instanced), 1u);
    // Without a new write the valid snapshot serves without a pass.
    clear_calls();
    EXPECT_EQ(bind().texture_slots[0], LD_SRV_SNAPSHOT + z);
    EXPECT_EQ(count_op(gpu_trace_op::draw_instanced), 0u);
    ld_flush();
    // The snapshot pass reads the depth buffer, which must be back in its writable state for later
    // draws.
    EXPECT_EQ(gpu_trace_resource_state(g().zetas[z].depth, 0), gpu_state_depth_write);
}

TEST_F(LdTrace, VertexUnitsBindFloatTexturesOnlyAndUploadThemOnce)
{
    const float texels[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    for (int i = 0; i < 4; ++i) {
        uint32_t w;
        std::memcpy(&w, &texels[i], 4);
        // Guest memory is big-endian, so the host's float bits are swapped before they are stored.
        w = __builtin_bswap32(w);
        std::memcpy(&guest.local[0x5000 + 4 * i], &w, 4);
    }
    vertex_unit(0, 0x5000, 0x9C, 2, 2);
    vertex_unit(1, 0x6000, 0x85, 2, 2);   // not a float format
    vertex_unit(3, 0x5000, 0x9C, 2, 2);
    ld_bind_result r{};
    ld_bind_vertex_textures(&r);
    // Bits 0 and 3, for units 0 and 3; unit 1 is refused for its format.
    EXPECT_EQ(r.vertex_mask, 0x9u);
    EXPECT_EQ(r.vertex_slots[0], LD_SRV_VERTEX_TEXTURE);
    EXPECT_EQ(r.vertex_slots[1], 0u);
    EXPECT_EQ(r.vertex_slots[3], LD_SRV_VERTEX_TEXTURE);
    // Units 0 and 3 describe the same texture, so they share one slot and one upload but count as
    // two binds.
    EXPECT_EQ(ld_binding_counters().vtex_uploads, 1u);
    EXPECT_EQ(ld_binding_counters().vtex_unsupported, 1u);
    EXPECT_EQ(ld_binding_counters().vtex_binds, 2u);
    ld_flush();
    gpu_resource* t = g().vertex_textures[0].texture;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->get_desc().format, gpu_format_r32_float);
    // The vertex stage reads this texture, hence a state other than the one for fragment textures.
    EXPECT_EQ(gpu_trace_resource_state(t, 0), gpu_state_non_pixel_shader_resource);
    uint64_t row = 0;
    uint32_t rows = 0;
    const uint8_t* px = gpu_trace_subresource_data(t, 0, &row, &rows);
    ASSERT_NE(px, nullptr);
    float got[4];
    std::memcpy(&got[0], px, 8);
    // A row holds two floats, 8 bytes, and the second starts at the trace's row distance.
    std::memcpy(&got[2], px + row, 8);
    EXPECT_EQ(std::vector<float>(got, got + 4), std::vector<float>(texels, texels + 4));
}

TEST_F(LdTrace, FrameBufferChecksAndWindowRefusalsArePrintedWhenAsked)
{
    // The variables are set for the life of this guard and switch on the two kinds of diagnostic
    // line.
    EnvGuard diag{{"LD_FBDBG", "1"}, {"LD_ALIAS_DBG", "1"}};
    unit(0, 1, 0x400000, 0x85 | 0x20, 8, 8, 32);
    const log_capture_text checks = log_capture_run(LOG_CAPTURE_BOTH, [&] {
        ld_texture_srv_slot(texture_of(0));   // decoded: no check yet
        ++g().ctr.frames;
        ld_texture_srv_slot(texture_of(0));
        // One flipped bit is enough: the check in frame 2 reports a change and the texture is
        // decoded again. The span of 256 is 8 rows of 32 bytes.
        guest.main[0x400000] ^= 1;
        ++g().ctr.frames;
        ld_texture_srv_slot(texture_of(0));
    });
    EXPECT_EQ(checks.err, "[fbdbg] ps1fb checks=1 unreadable=0 changed=0 span=256 8x8 pitch=32\n"
                          "[fbdbg] ps1fb checks=2 unreadable=0 changed=1 span=256 8x8 pitch=32\n"
                          "[tex-refresh] n=1 frame=2 unit-src=1:0x00400000 fmt=0xA5 8x8\n");
    // Otherwise the binds below would handle unit 0 as well.
    reg(0x1A0C, 0);   // unit 0 off
    const int s = filled_surface(0, 0x300000, 64, 64, 0);
    ASSERT_EQ(s, 0);
    g().surfaces[s].pitch = 256;
    const log_capture_text windows = log_capture_run(LOG_CAPTURE_BOTH, [&] {
        unit(1, 0, 0x300000, 0x85 | 0x20, 32, 16, 512);
        bind();
        unit(1, 0, 0x300000, 0x85 | 0x20, 32, 16, 256);
        bind();
    });
    // Searched for rather than compared whole, so other diagnostic lines may stand around it. The
    // pitch of 512 against the surface's 256 is why the window is refused.
    EXPECT_NE(windows.err.find("[alias-subrect] keep whole surface: tex 0:0x00300000 fmt=0xA5 32x16 pitch=512 "
                               "(4 B/texel) vs surface[0] 64x64 pitch=256 (4 B/texel)\n"),
              std::string::npos)
        << windows.err;
    EXPECT_NE(windows.err.find("[alias-subrect] tex 0:0x00300000 fmt=0xA5 32x16 pitch=256 -> surface[0] 64x64 "
                               "texels [0,32)x[0,16) (window 1)\n"),
              std::string::npos)
        << windows.err;
}

} // namespace
