#pragma once
// The texture pack's tests on the trace executor: a frame's command list, a
// view heap and the renderer's deferred release in the shader code's context,
// guest memory, a pack folder to fill and the frame steps a replay runs.

#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_shaders/rsx_tex_cache.h"
#include "runtime/rsx_shaders/rsx_tex_dump_frame.h"
#include "runtime/rsx_shaders/rsx_tex_frame.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/temp_dir.h"
#include "tests/rsx_shaders/rsx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <vector>

// The renderer's deferred release: takes objects while `room` lasts and
// holds them until the test ends.
struct pack_fake_defer {
    static inline std::vector<gpu_object*> held;
    static inline uint32_t room = 1u << 20;
    static bool take(gpu_object* obj, uint64_t, uint64_t)
    {
        if (!room)
            return false;
        --room;
        held.push_back(obj);
        return true;
    }
};

class TexPackGpu : public RsxGpuTest {
protected:
    gpu_command_queue* queue = nullptr;
    gpu_command_allocator* alloc = nullptr;
    gpu_command_list* list = nullptr;
    gpu_descriptor_heap* heap = nullptr;
    EnvGuard env{{"TEX_DUMP", nullptr}, {"TEX_REPLACE", nullptr}, {"TEX_REPLACE_ASYNC", nullptr},
                 {"TEX_REPLACE_RAM_MB", nullptr}, {"TEX_REPLACE_MB", nullptr}, {"TEX_REPLACE_MIPS", nullptr}};

    void SetUp() override
    {
        ASSERT_TRUE(kit_guest_memory_ensure());
        RsxGpuTest::SetUp();
        pack_fake_defer::held.clear();
        pack_fake_defer::room = 1u << 20;
        ASSERT_EQ(dev->create_command_queue(gpu_command_queue_desc{}, &queue), gpu_ok);
        ASSERT_EQ(dev->create_command_allocator(gpu_command_list_type_direct, &alloc), gpu_ok);
        ASSERT_EQ(dev->create_command_list(0, gpu_command_list_type_direct, alloc, nullptr, &list), gpu_ok);
        gpu_descriptor_heap_desc hd;
        hd.num_descriptors = 16;
        hd.flags = gpu_descriptor_heap_flag_shader_visible;
        ASSERT_EQ(dev->create_descriptor_heap(hd, &heap), gpu_ok);
        install_context();
    }
    void install_context()
    {
        rsx_gpu_context g{dev, root, &fake_renderer::wait_for_gpu, &fake_renderer::frame_count};
        g.cmd_list = list;
        g.srv_heap = heap;
        g.defer_release = &pack_fake_defer::take;
        rsx_gpu_set_context(g);
    }
    void TearDown() override
    {
        gpu_trace_clear_failures();
        EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);
        runtime_reset_for_tests();
        for (gpu_object* o : pack_fake_defer::held)
            o->release();
        pack_fake_defer::held.clear();
        for (gpu_object* o : {static_cast<gpu_object*>(list), static_cast<gpu_object*>(alloc),
                              static_cast<gpu_object*>(queue), static_cast<gpu_object*>(heap)})
            if (o)
                o->release();
        RsxGpuTest::TearDown();
    }
    // The switches apply from a fresh state, as in a new process (guest
    // memory reads zero again).
    void with(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        env.apply(vars);
        runtime_reset_for_tests();
        install_context();
    }
    void submit()
    {
        ASSERT_EQ(list->close(), gpu_ok);
        queue->execute_command_lists(1, &list);
        ASSERT_EQ(list->reset(alloc, nullptr), gpu_ok);
    }
    // The next replay: the frame counter moves, the dump and cache steps run.
    void next_frame()
    {
        submit();
        fake_renderer::frames++;
        trp_dump_frame(fake_renderer::frames);
        tex_cache_frame_begin(fake_renderer::frames);
    }
    static const tex_cache_slot& slot(uint32_t i) { return rsx_tex_cache_view().slots[i]; }
    static void fill(uint32_t ea, uint64_t n, uint32_t seed)
    {
        uint32_t x = seed * 2654435761u + 1;
        for (uint64_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            vm_base[ea + i] = static_cast<uint8_t>(x >> 24);
        }
    }
    static std::vector<uint8_t> read_back(gpu_resource* r, uint32_t sub, uint32_t row_bytes)
    {
        uint64_t stride = 0;
        uint32_t rows = 0;
        const uint8_t* p = gpu_trace_subresource_data(r, sub, &stride, &rows);
        std::vector<uint8_t> out;
        if (!p)
            return out;
        for (uint32_t y = 0; y < rows; ++y)
            out.insert(out.end(), p + y * stride, p + y * stride + row_bytes);
        return out;
    }
};
