/*
 * Tests derive from this fixture, record into the one list that SetUp leaves open, and call
 * run_list to submit it and block until the GPU is done. Completion is tracked by one fence whose
 * target value rises with each wait, so results may be mapped once run_list or wait_idle has
 * succeeded. Objects made through the creating helpers join a shared list of references and live
 * until TearDown, which waits for the queue, checks the validation messages and only then releases
 * things.
 */
#pragma once
// A Vulkan-executor device for the graphics tests: factory, device, queue,
// allocator, list and fence, with the validation layer on when it is installed,
// helpers to create buffers, run the list to completion and read texels back,
// and a check that the validation layer reported no error.

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/host/host_event.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// GoogleTest builds a new object for each test, so no device state or fence count carries over.
// The pointers stay null until SetUp fills them.
struct gpu_vk_fixture : ::testing::Test {
    gpu_factory* factory = nullptr;
    gpu_device* device = nullptr;
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* allocator = nullptr;
    gpu_command_list* list = nullptr;
    gpu_fence* fence = nullptr;
    gpu_info_queue* info = nullptr;
    uint64_t fence_value = 0;
    std::vector<gpu_object*> owned;   // released at the end of the test, newest first

    void SetUp() override
    {
        gpu_set_executor(gpu_executor::vulkan);
        gpu_enable_debug_layer();   // validation when installed; tests then check its messages
        gpu_result r = gpu_create_factory(&factory);
        if (gpu_failed(r)) {
            // In CI a missing driver is a failure, so a run there cannot pass by skipping its
            // graphics tests. Both macros return from SetUp.
            if (std::getenv("CI"))
                GTEST_FAIL() << "no Vulkan driver in CI";
            GTEST_SKIP() << "no Vulkan driver (see the message above)";
        }
        gpu_adapter* adapter = nullptr;
        ASSERT_EQ(factory->enum_adapters(0, &adapter), gpu_ok);
        ASSERT_EQ(gpu_create_device(adapter, gpu_feature_level_11_0, &device), gpu_ok);
        adapter->release();
        // The result is not checked: info may stay null, and its users test for that.
        device->query_info_queue(&info);
        gpu_command_queue_desc qd;
        ASSERT_EQ(device->create_command_queue(qd, &queue), gpu_ok);
        ASSERT_EQ(device->create_command_allocator(gpu_command_list_type_direct, &allocator), gpu_ok);
        ASSERT_EQ(device->create_command_list(0, gpu_command_list_type_direct, allocator, nullptr, &list), gpu_ok);
        // The fence starts at 0 like fence_value, so the first wait signals and waits for 1.
        ASSERT_EQ(device->create_fence(0, 0, &fence), gpu_ok);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after SetUp failed or skipped, hence the null checks here
        // and below.
        if (device)
            wait_idle();
        if (info) {
            // Messages are gathered after the GPU is idle but before the releases below, so
            // anything those releases report is not checked.
            EXPECT_EQ(validation_errors(), "") << "the validation layer reported errors";
            info->release();
        }
        for (auto it = owned.rbegin(); it != owned.rend(); ++it)
            (*it)->release();
        // Children go before what they were made from: the list before its allocator, the device
        // after its objects, the factory last.
        for (gpu_object* o :
             {static_cast<gpu_object*>(list), static_cast<gpu_object*>(allocator), static_cast<gpu_object*>(fence),
              static_cast<gpu_object*>(queue), static_cast<gpu_object*>(device), static_cast<gpu_object*>(factory)})
            if (o)
                o->release();
    }

    template <class T>
    T* own(T* o)
    {
        // Takes over the caller's reference without adding one, so the caller must not release o.
        // It must not be null, since TearDown calls release on each entry.
        owned.push_back(o);
        return o;
    }

    // Every stored message of error severity, one per line.
    std::string validation_errors()
    {
        std::string all;
        for (uint64_t i = 0; info && i < info->get_num_stored_messages(); i++) {
            // Messages vary in length: the first call, with no buffer, yields the size in n and
            // the second fills a buffer of that size.
            size_t n = 0;
            info->get_message(i, nullptr, &n);
            std::vector<unsigned char> buf(n);
            auto* m = reinterpret_cast<gpu_message*>(buf.data());
            if (info->get_message(i, m, &n) == gpu_ok && m->severity <= gpu_message_severity_error)
                all += std::string(m->description) + "\n";
        }
        return all;
    }

    void wait_idle()
    {
        // Raising the value before signalling gives each wait a number no earlier signal used, so
        // older work completing cannot satisfy it.
        ASSERT_EQ(queue->signal(fence, ++fence_value), gpu_ok);
        host_event ev;
        host_event_init(&ev, false, false);
        ASSERT_EQ(fence->set_event_on_completion(fence_value, &ev), gpu_ok);
        ASSERT_TRUE(host_event_wait(&ev, 10 * 1000 * 1000)) << "the GPU did not finish within 10 s";
        EXPECT_GE(fence->get_completed_value(), fence_value);
    }

    // Closes, executes and waits; then reopens the list.
    void run_list()
    {
        ASSERT_EQ(list->close(), gpu_ok);
        queue->execute_command_lists(1, &list);
        wait_idle();
        // The allocator holds the memory of the recorded commands, so it is reset only after the
        // wait, and before the list starts recording into it again.
        ASSERT_EQ(allocator->reset(), gpu_ok);
        ASSERT_EQ(list->reset(allocator, nullptr), gpu_ok);
    }

    gpu_resource* buffer(gpu_heap_type heap, uint64_t size, gpu_resource_states state)
    {
        gpu_heap_properties hp{heap};
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_buffer;
        d.width = size;
        d.layout = gpu_texture_layout_row_major;
        gpu_resource* r = nullptr;
        // ASSERT macros need a void function, so helpers that return a value use EXPECT and hand
        // back null on failure.
        EXPECT_EQ(device->create_committed_resource(hp, gpu_heap_flag_none, d, state, nullptr, &r), gpu_ok);
        return r ? own(r) : nullptr;
    }

    gpu_resource* texture(uint32_t w, uint32_t h, gpu_format f, uint16_t mips, uint16_t layers,
                          gpu_resource_flags flags, gpu_resource_states state)
    {
        gpu_heap_properties hp{gpu_heap_type_default};
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_texture2d;
        d.width = w;
        d.height = h;
        d.depth_or_array_size = layers;
        d.mip_levels = mips;
        d.format = f;
        d.flags = flags;
        gpu_resource* r = nullptr;
        EXPECT_EQ(device->create_committed_resource(hp, gpu_heap_flag_none, d, state, nullptr, &r), gpu_ok);
        return r ? own(r) : nullptr;
    }

    gpu_descriptor_heap* heap(gpu_descriptor_heap_type type, uint32_t n, bool visible)
    {
        gpu_descriptor_heap_desc d{type, n, visible ? gpu_descriptor_heap_flag_shader_visible : 0u, 0};
        gpu_descriptor_heap* h = nullptr;
        EXPECT_EQ(device->create_descriptor_heap(d, &h), gpu_ok);
        return h ? own(h) : nullptr;
    }

    static void barrier(gpu_command_list* l, gpu_resource* r, gpu_resource_states before, gpu_resource_states after,
                        uint32_t sub = gpu_resource_barrier_all_subresources)
    {
        gpu_resource_barrier b;
        b.transition = {r, sub, before, after};
        l->resource_barrier(1, &b);
    }

    // Records into l the copy of subresource 0 of a render target into a readback
    // buffer laid out as `fp`, the target left as it was found.
    static void record_copy_out(gpu_command_list* l, gpu_resource* target, gpu_resource* rb,
                                const gpu_placed_subresource_footprint& fp)
    {
        // rb gets no barrier, so it must already be in copy-destination state. The commands are
        // only recorded; the caller still has to submit l.
        barrier(l, target, gpu_state_render_target, gpu_state_copy_source);
        gpu_texture_copy_location dst{rb, gpu_texture_copy_type_placed_footprint, fp, 0};
        gpu_texture_copy_location src{target, gpu_texture_copy_type_subresource_index, {}, 0};
        l->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        barrier(l, target, gpu_state_copy_source, gpu_state_render_target);
    }

    // The 32-bit word at `at` of a readback buffer the GPU has finished writing.
    static uint32_t word_at(gpu_resource* rb, uint64_t at = 0)
    {
        uint32_t v = 0;
        void* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, &p), gpu_ok);
        // Copying bytes lets `at` be unaligned; if the map failed, the result stays 0.
        if (p)
            memcpy(&v, static_cast<const uint8_t*>(p) + at, 4);
        rb->unmap(0, nullptr);
        return v;
    }

    // Reads subresource 0 of an R8G8B8A8 texture in copy-source state back as
    // tightly packed rows.
    std::vector<uint8_t> read_rgba8(gpu_resource* tex, uint32_t w, uint32_t h)
    {
        gpu_resource_desc td = tex->get_desc();
        gpu_placed_subresource_footprint fp;
        uint64_t total = 0;
        // The device chooses the row pitch, which may exceed w * 4, and total sizes the buffer to
        // match.
        device->get_copyable_footprints(td, 0, 1, 0, &fp, nullptr, nullptr, &total);
        gpu_resource* rb = buffer(gpu_heap_type_readback, total, gpu_state_copy_dest);
        gpu_texture_copy_location dst{rb, gpu_texture_copy_type_placed_footprint, fp, 0};
        gpu_texture_copy_location src{tex, gpu_texture_copy_type_subresource_index, {}, 0};
        list->copy_texture_region(&dst, 0, 0, 0, &src, nullptr);
        // This submits everything recorded in the list so far, not just the copy.
        run_list();
        void* p = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, &p), gpu_ok);
        std::vector<uint8_t> out(size_t(w) * h * 4);
        // Padding is dropped row by row: with w = 3 and a row pitch of 256, row 2 is read from
        // byte 512 and stored at byte 24.
        for (uint32_t y = 0; y < h && p; y++)
            memcpy(&out[size_t(y) * w * 4], static_cast<uint8_t*>(p) + size_t(y) * fp.footprint.row_pitch, w * 4);
        rb->unmap(0, nullptr);
        return out;
    }

    // Compiles HLSL or fails the test with the compiler's text.
    gpu_blob* compile(const char* hlsl, const char* target)
    {
        gpu_blob* code = nullptr;
        gpu_blob* errors = nullptr;
        gpu_result r = gpu_compile(hlsl, strlen(hlsl), "test", nullptr, nullptr, "main", target, 0, 0, &code, &errors);
        // The text is copied out because its pointer belongs to the blob released next. That blob
        // may exist even when compilation succeeds.
        std::string text = errors ? static_cast<const char*>(errors->get_buffer_pointer()) : "";
        if (errors)
            errors->release();
        EXPECT_EQ(r, gpu_ok) << text;
        return code ? own(code) : nullptr;
    }
};
