// The Vulkan executor's clears, copies and footprints: what a render target
// holds after clears, the planes of a depth-stencil texture, and every
// subresource of mipmapped, cube and block-compressed textures going through
// a buffer and back.
#include "tests/gpu/gpu_vk_fixture.h"
#include "tests/kit/log_capture.h"

namespace {

using GpuVk = gpu_vk_fixture;

// Packs one texel with red in the lowest byte, so expected values read as 0xAABBGGRR whatever the
// host's byte order. Rows must be tightly packed, w texels each, and x and y must lie inside the
// image, since nothing checks them.
uint32_t pixel(const std::vector<uint8_t>& img, uint32_t w, uint32_t x, uint32_t y)
{
    const uint8_t* p = &img[(size_t(y) * w + x) * 4];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST_F(GpuVk, ClearsOfARenderTargetReadBackThroughAReadbackBuffer)
{
    const uint32_t w = 64, h = 48;
    gpu_resource* rt =
        texture(w, h, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target, gpu_state_render_target);
    gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, 2, false);
    ASSERT_TRUE(rt && rtvs);
    gpu_cpu_descriptor_handle rtv = rtvs->get_cpu_descriptor_handle_for_heap_start();
    device->create_render_target_view(rt, nullptr, rtv);

    // As bytes this is 255, 127.5 rounded to 0x80, 63.75 rounded to 0x40, and 255, which gives
    // 0xFF4080FF. Blue below has alpha 0 and so reads 0x00FF0000, which also shows that a clear
    // writes alpha.
    const float orange[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    const float blue[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    list->clear_render_target_view(rtv, orange, 0, nullptr);
    // Right and bottom are exclusive: the first rectangle covers x 8 to 23 and y 8 to 15. Of the
    // second, only x 60 to 63 and y 40 to 47 exist on a 64x48 target.
    gpu_rect rects[2] = {{8, 8, 24, 16}, {60, 40, 80, 90}};   // the second runs past the edge
    list->clear_render_target_view(rtv, blue, 2, rects);
    barrier(list, rt, gpu_state_render_target, gpu_state_copy_source);
    std::vector<uint8_t> img = read_rgba8(rt, w, h);

    // The probes sit on both sides of the rectangle edges, so an error of one texel in either
    // direction shows up.
    struct probe {
        uint32_t x, y, rgba;
    } probes[] = {
        {0, 0, 0xFF4080FFu},   {0, 47, 0xFF4080FFu},    // orange, rounded to the nearest byte
        {8, 8, 0x00FF0000u},   {23, 15, 0x00FF0000u},   // inside the first rect
        {24, 15, 0xFF4080FFu}, {23, 16, 0xFF4080FFu},   // right and bottom edges are exclusive
        {60, 40, 0x00FF0000u}, {63, 47, 0x00FF0000u},   // the second rect, clipped to the target
        {59, 47, 0xFF4080FFu},
    };
    for (const probe& p : probes)
        EXPECT_EQ(pixel(img, w, p.x, p.y), p.rgba) << "at " << p.x << "," << p.y;
}

TEST_F(GpuVk, DepthAndStencilPlanesCopyOutSeparately)
{
    const uint32_t w = 16, h = 8;
    gpu_resource* ds =
        texture(w, h, gpu_format_r24g8_typeless, 1, 1, gpu_resource_flag_allow_depth_stencil, gpu_state_depth_write);
    gpu_descriptor_heap* dsvs = heap(gpu_descriptor_heap_type_dsv, 1, false);
    ASSERT_TRUE(ds && dsvs);
    gpu_depth_stencil_view_desc dd;
    // The texture itself is typeless, so the view has to name the depth-stencil format.
    dd.format = gpu_format_d24_unorm_s8_uint;
    gpu_cpu_descriptor_handle dsv = dsvs->get_cpu_descriptor_handle_for_heap_start();
    device->create_depth_stencil_view(ds, &dd, dsv);
    list->clear_depth_stencil_view(dsv, gpu_clear_flag_depth | gpu_clear_flag_stencil, 0.25f, 7, 0, nullptr);
    gpu_rect r{0, 0, 4, 4};
    // The depth argument 1.0 must be ignored because the depth flag is absent; the later check at
    // texel (0,0) would see it if it were written.
    list->clear_depth_stencil_view(dsv, gpu_clear_flag_stencil, 1.0f, 200, 1, &r);   // stencil only
    barrier(list, ds, gpu_state_depth_write, gpu_state_copy_source);

    gpu_resource_desc td = ds->get_desc();
    gpu_placed_subresource_footprint fp[2];
    uint32_t rows[2];
    uint64_t row_size[2], total = 0;
    // With one mip and one layer, the two subresources are the two planes: 0 is depth and 1 is
    // stencil. Both are laid out in a single buffer of total bytes.
    device->get_copyable_footprints(td, 0, 2, 0, fp, rows, row_size, &total);
    EXPECT_EQ(row_size[0], 4u * w);   // depth as 32-bit words
    EXPECT_EQ(row_size[1], 1u * w);   // stencil as bytes
    EXPECT_EQ(fp[1].offset % 512, 0u);
    gpu_resource* rb = buffer(gpu_heap_type_readback, total, gpu_state_copy_dest);
    for (uint32_t plane = 0; plane < 2; plane++) {
        // The plane number picks both the footprint in the buffer and the subresource of the
        // texture, so the two must stay paired.
        gpu_texture_copy_location dst{rb, gpu_texture_copy_type_placed_footprint, fp[plane], 0};
        gpu_texture_copy_location src{ds, gpu_texture_copy_type_subresource_index, {}, plane};
        list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
    }
    // The copies are only recorded so far; they have to run before the mapped bytes mean anything.
    run_list();
    uint8_t* p = nullptr;
    ASSERT_EQ(rb->map(0, nullptr, reinterpret_cast<void**>(&p)), gpu_ok);
    uint32_t d;
    // Texel (9,5) lies outside the 4x4 rectangle. Depth takes the low 24 bits of each word, so the
    // top byte is masked off before scaling; one depth step is about 6e-8, well within the
    // tolerance.
    memcpy(&d, p + fp[0].offset + fp[0].footprint.row_pitch * 5 + 4 * 9, 4);
    EXPECT_NEAR(double(d & 0xFFFFFF) / 0xFFFFFF, 0.25, 1e-6);
    memcpy(&d, p + fp[0].offset, 4);
    EXPECT_NEAR(double(d & 0xFFFFFF) / 0xFFFFFF, 0.25, 1e-6) << "a stencil-only clear keeps the depth";
    // Texel (9,5) keeps the first stencil value, while (3,3), the last texel inside the rectangle,
    // has the second.
    EXPECT_EQ(p[fp[1].offset + fp[1].footprint.row_pitch * 5 + 9], 7);
    EXPECT_EQ(p[fp[1].offset + fp[1].footprint.row_pitch * 3 + 3], 200);
    rb->unmap(0, nullptr);
}

// Every subresource of a texture filled from an upload buffer laid out by the
// copyable footprints, copied back into a readback buffer with the same
// layout: the bytes that matter (each row's row size) must come back unchanged.
struct round_trip_case {
    // Also becomes the suffix of the generated test name, so it must be unique and use only
    // letters, digits and underscores.
    const char* name;
    gpu_format format;
    uint32_t width, height;
    uint16_t mips, layers;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// round_trip_case. Without it, failures would show the parameter as raw bytes.
void PrintTo(const round_trip_case& c, std::ostream* os)
{
    *os << c.name;
}

class GpuVkRoundTrip : public gpu_vk_fixture, public ::testing::WithParamInterface<round_trip_case> {};

TEST_P(GpuVkRoundTrip, EverySubresourceComesBackUnchanged)
{
    const round_trip_case& c = GetParam();
    gpu_resource* tex = texture(c.width, c.height, c.format, c.mips, c.layers, 0, gpu_state_copy_dest);
    ASSERT_TRUE(tex);
    gpu_resource_desc td = tex->get_desc();
    // One subresource per mip of each layer: the cube case has 3 * 6 = 18.
    uint32_t n = uint32_t(c.mips) * c.layers;
    std::vector<gpu_placed_subresource_footprint> fp(n);
    std::vector<uint32_t> rows(n);
    std::vector<uint64_t> row_size(n);
    uint64_t total = 0;
    // Both buffers use this one layout, so a row sits at the same offset in each and can be
    // compared directly. For block-compressed formats a row is a row of blocks: the 16x16 BC1 mip
    // has 4 rows of 32 bytes.
    device->get_copyable_footprints(td, 0, n, 0, fp.data(), rows.data(), row_size.data(), &total);
    gpu_resource* up = buffer(gpu_heap_type_upload, total, gpu_state_generic_read);
    gpu_resource* rb = buffer(gpu_heap_type_readback, total, gpu_state_copy_dest);
    uint8_t* src = nullptr;
    // This pointer is read again as the reference in the final comparison, so the upload buffer
    // must stay mapped until then.
    ASSERT_EQ(up->map(0, nullptr, reinterpret_cast<void**>(&src)), gpu_ok);
    // The value depends on subresource, row and column, so data landing in the wrong place is
    // likely to differ. For s=1, y=2, x=3 it is 37 + 22 + 9 + 1 = 69; larger sums wrap to a byte.
    for (uint32_t s = 0; s < n; s++)
        for (uint32_t y = 0; y < rows[s]; y++)
            for (uint64_t x = 0; x < row_size[s]; x++)
                src[fp[s].offset + uint64_t(y) * fp[s].footprint.row_pitch + x] = uint8_t(s * 37 + y * 11 + x * 3 + 1);
    for (uint32_t s = 0; s < n; s++) {
        gpu_texture_copy_location dst{tex, gpu_texture_copy_type_subresource_index, {}, s};
        gpu_texture_copy_location from{up, gpu_texture_copy_type_placed_footprint, fp[s], 0};
        list->copy_texture_region(&dst, 0, 0, 0, &from, nullptr);
    }
    // Half the subresources change state one by one, then all of them together.
    for (uint32_t s = 0; s < n; s += 2)
        barrier(list, tex, gpu_state_copy_dest, gpu_state_pixel_shader_resource, s);
    // The even subresources must return to the copy-destination state first, because the barrier
    // after this loop names one prior state for the whole texture.
    for (uint32_t s = 0; s < n; s += 2)
        barrier(list, tex, gpu_state_pixel_shader_resource, gpu_state_copy_dest, s);
    barrier(list, tex, gpu_state_copy_dest, gpu_state_copy_source);
    for (uint32_t s = 0; s < n; s++) {
        gpu_texture_copy_location dst{rb, gpu_texture_copy_type_placed_footprint, fp[s], 0};
        gpu_texture_copy_location from{tex, gpu_texture_copy_type_subresource_index, {}, s};
        list->copy_texture_region(&dst, 0, 0, 0, &from, nullptr);
    }
    run_list();
    uint8_t* back = nullptr;
    ASSERT_EQ(rb->map(0, nullptr, reinterpret_cast<void**>(&back)), gpu_ok);
    uint32_t bad = 0;
    for (uint32_t s = 0; s < n; s++)
        for (uint32_t y = 0; y < rows[s]; y++) {
            uint64_t at = fp[s].offset + uint64_t(y) * fp[s].footprint.row_pitch;
            // Only row_size bytes are compared, leaving out the padding up to the row pitch. The
            // counter rises for each differing row, but only the first four are reported, which
            // keeps a broken copy from flooding the log.
            if (memcmp(back + at, src + at, row_size[s]) != 0 && bad++ < 4)
                ADD_FAILURE() << "subresource " << s << " row " << y << " differs";
        }
    EXPECT_EQ(bad, 0u);
}

// The sizes reach the rounding cases: 20x12 BC3 has a second mip of 10x6, which needs 3x2 blocks,
// and 5x3 shrinks to 2x1. The 200-texel RG8 row is 400 bytes, more than one 256-byte pitch unit.
INSTANTIATE_TEST_SUITE_P(Formats, GpuVkRoundTrip,
                         ::testing::Values(round_trip_case{"rgba8_cube_3_mips", gpu_format_r8g8b8a8_unorm, 8, 8, 3, 6},
                                           round_trip_case{"bc1_3_mips", gpu_format_bc1_unorm, 16, 16, 3, 1},
                                           round_trip_case{"bc3_odd_size", gpu_format_bc3_unorm, 20, 12, 2, 1},
                                           round_trip_case{"r32f_odd", gpu_format_r32_float, 5, 3, 2, 1},
                                           round_trip_case{"rg8_wide_rows", gpu_format_r8g8_unorm, 200, 2, 1, 1}),
                         [](const ::testing::TestParamInfo<round_trip_case>& i) { return std::string(i.param.name); });

TEST_F(GpuVk, CopyResourceAndRegionsBetweenTexturesKeepTheirPlace)
{
    const uint32_t w = 32, h = 32;
    gpu_resource* a =
        texture(w, h, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target, gpu_state_render_target);
    gpu_resource* b =
        texture(w, h, gpu_format_r8g8b8a8_unorm, 1, 1, gpu_resource_flag_allow_render_target, gpu_state_render_target);
    gpu_descriptor_heap* rtvs = heap(gpu_descriptor_heap_type_rtv, 2, false);
    gpu_cpu_descriptor_handle ra = rtvs->get_cpu_descriptor_handle_for_heap_start();
    // The second view lies one device-reported increment after the first.
    gpu_cpu_descriptor_handle rbh{ra.ptr + device->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv)};
    device->create_render_target_view(a, nullptr, ra);
    device->create_render_target_view(b, nullptr, rbh);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    list->clear_render_target_view(ra, red, 0, nullptr);
    list->clear_render_target_view(rbh, green, 0, nullptr);
    barrier(list, a, gpu_state_render_target, gpu_state_copy_source);
    barrier(list, b, gpu_state_render_target, gpu_state_copy_dest);
    // b becomes a copy of red a; then a, cleared green, lends its top-left 4x4
    // corner to b at (28, 28).
    list->copy_resource(b, a);
    // Submits the first copy before a changes colour. The states carry over into the next
    // commands: a is still a copy source and b a copy destination, as the following barriers
    // assume.
    run_list();
    barrier(list, a, gpu_state_copy_source, gpu_state_render_target);
    list->clear_render_target_view(ra, green, 0, nullptr);
    barrier(list, a, gpu_state_render_target, gpu_state_copy_source);
    gpu_texture_copy_location dst{b, gpu_texture_copy_type_subresource_index, {}, 0};
    gpu_texture_copy_location src{a, gpu_texture_copy_type_subresource_index, {}, 0};
    // The order is left, top, front, right, bottom, back with exclusive ends, so a flat 4x4 region
    // needs a back of 1.
    gpu_box box{0, 0, 0, 4, 4, 1};
    // Starting at 28, four texels end exactly at the 32-texel edge.
    list->copy_texture_region(&dst, 28, 28, 0, &src, &box);
    barrier(list, b, gpu_state_copy_dest, gpu_state_copy_source);
    std::vector<uint8_t> img = read_rgba8(b, w, h);
    // Red at (0,0) and (27,27) shows that the full copy replaced b's own green and that the region
    // copy stayed within its corner.
    EXPECT_EQ(pixel(img, w, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(pixel(img, w, 27, 27), 0xFF0000FFu);
    EXPECT_EQ(pixel(img, w, 28, 28), 0xFF00FF00u);
    EXPECT_EQ(pixel(img, w, 31, 31), 0xFF00FF00u);
}

TEST_F(GpuVk, FenceEventWaitsForTheSignalAndTimesOutBeforeIt)
{
    host_event ev;
    // The event has to start unsignalled, or the first wait would return at once.
    host_event_init(&ev, false, false);
    // A value ahead of the completed one keeps the request pending until the explicit signal
    // below.
    uint64_t v = fence->get_completed_value() + 5;
    ASSERT_EQ(fence->set_event_on_completion(v, &ev), gpu_ok);
    // This wait is expected to run out, so its limit is short. The later one is a hundred times
    // longer, but ends as soon as the signal arrives.
    EXPECT_FALSE(host_event_wait(&ev, 50 * 1000)) << "nothing signalled the value yet";
    ASSERT_EQ(queue->signal(fence, v), gpu_ok);
    EXPECT_TRUE(host_event_wait(&ev, 5 * 1000 * 1000));
    EXPECT_EQ(fence->get_completed_value(), v);
    // The test moved the fence itself, so the fixture's counter has to follow; fence values should
    // only go up.
    fence_value = v;
}

}  // namespace

namespace {

// A machine without a Vulkan driver: a clear message and a failed factory, no crash.
TEST(GpuVkNoDriver, TheFactoryFailsWithAClearMessage)
{
    // Runs in a child process because the environment variables and the executor choice are
    // process-wide and would otherwise affect other tests. The lambda's result is the child's exit
    // code.
    log_capture_child c = log_capture_run_child([] {
        // Vulkan loaders differ in which of these two variables they honour, so both are set, and
        // before the first factory call can load a driver.
        setenv("VK_ICD_FILENAMES", "/nonexistent/no_driver.json", 1);
        setenv("VK_DRIVER_FILES", "/nonexistent/no_driver.json", 1);
        gpu_set_executor(gpu_executor::vulkan);
        gpu_factory* f = nullptr;
        gpu_result a = gpu_create_factory(&f);
        gpu_result b = gpu_create_factory(&f);   // the reason is printed once
        gpu_device* d = nullptr;
        gpu_result e = gpu_create_device(nullptr, gpu_feature_level_11_0, &d);
        // All three calls must give the same error and leave both output pointers null.
        return a == gpu_dxgi_error_unsupported && b == a && e == a && !f && !d ? 0 : 1;
    });
    ASSERT_TRUE(c.exited) << c.text.err;
    EXPECT_EQ(c.exit_code, 0) << c.text.err;
    size_t first = c.text.err.find("[gpu] no usable Vulkan driver");
    EXPECT_NE(first, std::string::npos) << c.text.err;
    // If the message was not found at all, first + 1 wraps to 0 and this search also finds
    // nothing, so only the check above fails.
    EXPECT_EQ(c.text.err.find("[gpu] no usable Vulkan driver", first + 1), std::string::npos) << c.text.err;
}

}  // namespace

namespace {

// QueryVideoMemoryInfo: the driver's budget where it has the memory-budget
// extension, the unsupported failure (and nothing filled in) where it has not.
TEST_F(GpuVk, VideoMemoryInfoIsTheDriversBudgetOrUnsupported)
{
    gpu_adapter* a = nullptr;
    ASSERT_EQ(factory->enum_adapters(0, &a), gpu_ok);
    own(a);
    gpu_query_video_memory_info local, non_local;
    gpu_result r = a->query_video_memory_info(0, gpu_memory_segment_group_local, &local);
    gpu_result rn = a->query_video_memory_info(0, gpu_memory_segment_group_non_local, &non_local);
    // Equal results let the branch on r stand for both groups.
    EXPECT_EQ(r, rn) << "both groups come from the same query";
    if (r == gpu_dxgi_error_unsupported) {
        EXPECT_EQ(local.budget, 0u);
        EXPECT_EQ(local.current_usage, 0u);
    } else {
        ASSERT_EQ(r, gpu_ok);
        gpu_adapter_desc d;
        ASSERT_EQ(a->get_desc(&d), gpu_ok);
        // The sum is tested because one group alone may have no budget.
        EXPECT_GT(local.budget + non_local.budget, 0u);
        EXPECT_LE(local.budget, d.dedicated_video_memory + d.shared_system_memory);
        // Nothing in this test reserves memory, so the reservation must be zero.
        EXPECT_EQ(local.current_reservation, 0u);
    }
    // These argument checks sit outside the branch: a bad node index or a null output must give
    // the invalid-argument error even where the query is unsupported.
    EXPECT_EQ(a->query_video_memory_info(1, gpu_memory_segment_group_local, &local), gpu_e_invalidarg);
    EXPECT_EQ(a->query_video_memory_info(0, gpu_memory_segment_group_local, nullptr), gpu_e_invalidarg);
}

}  // namespace
