// Ordering through the Vulkan executor: copies into one buffer happen in the
// order they were recorded, and what copies write into mapped buffers is made
// visible to the host before it reads them. The synchronisation checks of the
// validation layer (on with the debug layer) see the hazards; a CPU driver
// shows every write at once, so the host barrier is counted as well.
#include "runtime/host/gpu/gpu_vk_probe.h"
#include "tests/gpu/gpu_vk_fixture.h"

namespace {

using GpuVkSync = gpu_vk_fixture;

// Fills an upload buffer of n bytes with one byte value.
gpu_resource* filled_upload(gpu_vk_fixture& f, uint64_t n, uint8_t value)
{
    gpu_resource* up = f.buffer(gpu_heap_type_upload, n, gpu_state_generic_read);
    void* p = nullptr;
    EXPECT_EQ(up->map(0, nullptr, &p), gpu_ok);
    memset(p, value, n);
    up->unmap(0, nullptr);
    return up;
}

TEST_F(GpuVkSync, BackToBackCopiesIntoOneBufferLandInOrder)
{
    const uint64_t n = 4096;
    gpu_resource* first = filled_upload(*this, n, 0x11);
    gpu_resource* second = filled_upload(*this, n, 0x22);
    gpu_resource* target = buffer(gpu_heap_type_default, n, gpu_state_copy_dest);
    gpu_resource* rb = buffer(gpu_heap_type_readback, n, gpu_state_copy_dest);
    // Two writes of the same bytes, then a read of them: write-after-write and
    // read-after-write without a barrier the list names.
    list->copy_resource(target, first);
    list->copy_resource(target, second);
    barrier(list, target, gpu_state_copy_dest, gpu_state_copy_source);
    list->copy_resource(rb, target);
    list->copy_resource(rb, first);   // and the readback buffer is written twice as well
    list->copy_resource(rb, target);
    run_list();
    uint8_t* p = nullptr;
    ASSERT_EQ(rb->map(0, nullptr, reinterpret_cast<void**>(&p)), gpu_ok);
    EXPECT_EQ(p[0], 0x22);
    EXPECT_EQ(p[n - 1], 0x22);
    rb->unmap(0, nullptr);
    // TearDown checks that the validation layer saw no hazard.
}

TEST_F(GpuVkSync, CopiesIntoOneTextureAndOutOfItAreOrdered)
{
    const uint32_t w = 16, h = 16;
    gpu_resource* tex = texture(w, h, gpu_format_r8g8b8a8_unorm, 1, 1, 0, gpu_state_copy_dest);
    gpu_resource_desc td = tex->get_desc();
    gpu_placed_subresource_footprint fp;
    uint64_t total = 0;
    device->get_copyable_footprints(td, 0, 1, 0, &fp, nullptr, nullptr, &total);
    gpu_resource* a = filled_upload(*this, total, 0x33);
    gpu_resource* b = filled_upload(*this, total, 0x44);
    gpu_texture_copy_location dst{tex, gpu_texture_copy_type_subresource_index, {}, 0};
    gpu_texture_copy_location from_a{a, gpu_texture_copy_type_placed_footprint, fp, 0};
    gpu_texture_copy_location from_b{b, gpu_texture_copy_type_placed_footprint, fp, 0};
    list->copy_texture_region(&dst, 0, 0, 0, &from_a, nullptr);
    list->copy_texture_region(&dst, 0, 0, 0, &from_b, nullptr);
    barrier(list, tex, gpu_state_copy_dest, gpu_state_copy_source);
    std::vector<uint8_t> img = read_rgba8(tex, w, h);
    EXPECT_EQ(img[0], 0x44);
    EXPECT_EQ(img.back(), 0x44);
}

TEST_F(GpuVkSync, HostReadsOfCopiedDataFollowABarrierToTheHost)
{
    const uint64_t n = 256;
    gpu_resource* src = filled_upload(*this, n, 0x5A);
    gpu_resource* target = buffer(gpu_heap_type_default, n, gpu_state_copy_dest);
    gpu_resource* rb = buffer(gpu_heap_type_readback, n, gpu_state_copy_dest);
    uint8_t* p = nullptr;
    ASSERT_EQ(rb->map(0, nullptr, reinterpret_cast<void**>(&p)), gpu_ok);   // mapped once, read after each list

    struct step {
        const char* what;
        bool to_readback;
        uint64_t host_barriers;
    } steps[] = {
        {"a copy between GPU buffers only", false, 0},
        {"a copy into the readback buffer", true, 1},
    };
    for (const step& s : steps) {
        uint64_t before = g_gpu_vk_probe.host_read_barriers.load();
        list->copy_resource(s.to_readback ? rb : target, src);
        run_list();
        EXPECT_EQ(g_gpu_vk_probe.host_read_barriers.load() - before, s.host_barriers) << s.what;
    }
    EXPECT_EQ(p[0], 0x5A);
    EXPECT_EQ(p[n - 1], 0x5A);
    rb->unmap(0, nullptr);
}

}  // namespace
