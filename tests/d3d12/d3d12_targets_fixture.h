#pragma once
// A renderer on the trace executor with what the targets pass needs (device,
// queue, fence, command list, the shader-visible view heap, the offscreen RTV
// heap, the main depth buffer and its view heap), a batch the test fills by
// hand, and frames replayed the way the replay does it: the list executed and
// the frame counted, then a GPU wait, the deferred releases drained with its
// result and the list reset.

#include "runtime/d3d12/d3d12_defer.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/host/host_event.h"
#include "tests/kit/guest_memory.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

class D3d12TargetsTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t WAIT_STEP_MS = 5;

    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        gpu_set_executor(gpu_executor::trace);
        ASSERT_EQ(gpu_create_device(nullptr, gpu_feature_level_11_0, &d3d12_rd().d3d.device), gpu_ok);
        dev = d3d12_rd().d3d.device;
        ASSERT_EQ(dev->create_command_queue({}, &d3d12_rd().d3d.queue), gpu_ok);
        ASSERT_EQ(dev->create_fence(0, 0, &d3d12_rd().d3d.fence), gpu_ok);
        host_event_init(&d3d12_rd().d3d.fence_event, false, false);
        d3d12_rd().d3d.fence_values[0] = 1;
        ASSERT_EQ(dev->create_command_allocator(gpu_command_list_type_direct, &d3d12_rd().d3d.allocators[0]), gpu_ok);
        ASSERT_EQ(dev->create_command_list(0, gpu_command_list_type_direct, d3d12_rd().d3d.allocators[0], nullptr,
                                           &d3d12_rd().d3d.cmd_list),
                  gpu_ok);
        d3d12_rd().d3d.srv_heap = heap(gpu_descriptor_heap_type_cbv_srv_uav, D3D12_SRV_HEAP_SIZE,
                              gpu_descriptor_heap_flag_shader_visible);
        d3d12_rd().d3d.offscreen_rtv_heap = heap(gpu_descriptor_heap_type_rtv, D3D12_OFFSCREEN_RTVS, 0);
        d3d12_rd().d3d.dsv_heap = heap(gpu_descriptor_heap_type_dsv, 1, 0);
        d3d12_rd().d3d.rtv_inc = dev->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_rtv);
        d3d12_rd().d3d.srv_inc = dev->get_descriptor_handle_increment_size(gpu_descriptor_heap_type_cbv_srv_uav);
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_texture2d;
        d.width = 64;
        d.height = 64;
        d.format = gpu_format_d24_unorm_s8_uint;
        d.flags = gpu_resource_flag_allow_depth_stencil;
        gpu_clear_value cv;
        cv.format = gpu_format_d24_unorm_s8_uint;
        ASSERT_EQ(dev->create_committed_resource({gpu_heap_type_default}, 0, d, gpu_state_depth_write, &cv,
                                                 &d3d12_rd().d3d.depth),
                  gpu_ok);
        d3d12_rd().d3d.depth_w = d3d12_rd().d3d.depth_h = 64;
        d3d12_rd().d3d.width = 1280;
        d3d12_rd().d3d.height = 720;
        d3d12_fence_wait_step_ms(WAIT_STEP_MS);
        gpu_trace_clear_calls(dev);
    }

    void TearDown() override
    {
        if (d3d12_rd().d3d.fence)
            gpu_trace_hold_fence(d3d12_rd().d3d.fence, false);
        d3d12_targets_release_all();
        d3d12_defer_release_all();
        for (gpu_object* o : std::initializer_list<gpu_object*>{
                 d3d12_rd().d3d.depth, d3d12_rd().d3d.dsv_heap, d3d12_rd().d3d.offscreen_rtv_heap,
                 d3d12_rd().d3d.srv_heap, d3d12_rd().d3d.cmd_list, d3d12_rd().d3d.allocators[0], d3d12_rd().d3d.fence,
                 d3d12_rd().d3d.queue, d3d12_rd().d3d.device})
            if (o)
                o->release();
        gpu_set_executor(gpu_executor::vulkan);
        d3d12_fence_wait_step_ms(D3D12_FENCE_WAIT_STEP_MS);
        GuestMemoryTest::TearDown();
    }

    gpu_descriptor_heap* heap(gpu_descriptor_heap_type type, uint32_t n, uint32_t flags)
    {
        gpu_descriptor_heap_desc hd;
        hd.type = type;
        hd.num_descriptors = n;
        hd.flags = flags;
        gpu_descriptor_heap* h = nullptr;
        EXPECT_EQ(dev->create_descriptor_heap(hd, &h), gpu_ok);
        return h;
    }

    // A translated-program draw (or clear) to an offscreen colour surface.
    static draw_record& add(uint32_t rt_offset, uint32_t w = 64, uint32_t h = 64)
    {
        draw_record& r = d3d12_rd().d3d.records[d3d12_rd().d3d.record_count++];
        r = draw_record{};
        r.vp = 1;
        r.dbg_slot = -1;
        r.rt_offset = rt_offset;
        r.rt_width = w;
        r.rt_height = h;
        r.color_mask = 0xF;
        return r;
    }
    // A depth-only pass into a zeta surface.
    static draw_record& add_depth_only(uint32_t zeta, uint32_t w, uint32_t h)
    {
        draw_record& r = add(0, w, h);
        r.zeta_offset = zeta;
        r.has_zeta = 1;
        r.depth_only = 1;
        r.color_mask = 0;
        return r;
    }

    // The end of a replay: the list executed, the batch emptied, the frame counted.
    void end_frame()
    {
        ASSERT_EQ(d3d12_rd().d3d.cmd_list->close(), gpu_ok);
        gpu_command_list* lists[] = {d3d12_rd().d3d.cmd_list};
        d3d12_rd().d3d.queue->execute_command_lists(1, lists);
        d3d12_rd().d3d.record_count = 0;
        d3d12_rd().d3d.frame_count.fetch_add(1);
    }
    // The start of the next one: the GPU wait, the deferred releases after it,
    // the list reset. The wait's result.
    bool begin_frame()
    {
        const bool ok = wait_for_gpu();
        d3d12_defer_drain(ok);
        if (ok) {
            EXPECT_EQ(d3d12_rd().d3d.allocators[0]->reset(), gpu_ok);
            EXPECT_EQ(d3d12_rd().d3d.cmd_list->reset(d3d12_rd().d3d.allocators[0], nullptr), gpu_ok);
        }
        return ok;
    }
    void next_frame()
    {
        end_frame();
        ASSERT_TRUE(begin_frame());
    }

    static bool traced(gpu_device* d, gpu_trace_op op, uint32_t res = 0)
    {
        return traced_count(d, op, res) != 0;
    }
    static uint32_t traced_count(gpu_device* d, gpu_trace_op op, uint32_t res = 0)
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < gpu_trace_call_count(d); ++i) {
            const gpu_trace_call c = gpu_trace_call_at(d, i);
            n += c.op == op && (res == 0 || c.res[0] == res);
        }
        return n;
    }
    std::string errors() const
    {
        std::string s;
        for (uint32_t i = 0; i < gpu_trace_error_count(dev); ++i)
            s += std::string(gpu_trace_error_at(dev, i)) + "\n";
        return s;
    }
    // References held on an object (the test's probe reference not counted).
    static uint32_t refs_of(gpu_object* o)
    {
        o->add_ref();
        return o->release();
    }
    // Texel bytes of a target's texture (after its list was executed).
    static const uint8_t* texels(uint32_t index, uint64_t* row_bytes = nullptr)
    {
        return gpu_trace_subresource_data(d3d12_rd().d3d.off_rt[index].resource, 0, row_bytes, nullptr);
    }

    gpu_device* dev = nullptr;
};
