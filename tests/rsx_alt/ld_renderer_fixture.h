#pragma once
// A started live-draw renderer on the trace executor or on the Vulkan executor
// (lavapipe in CI), offscreen, with a fake guest memory behind `guest_read`,
// and the helpers the texture, binding and blit tests share: the recorded
// calls, a surface filled with one colour, a surface read back.

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/host/gpu/gpu_window.h"
#include "runtime/host/host_state.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_ld_textures.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct ld_fake_guest {
    std::vector<uint8_t> local = std::vector<uint8_t>(4u << 20);
    std::vector<uint8_t> main = std::vector<uint8_t>(5u << 20);
    uint32_t reads = 0;
    static const uint8_t* read(void* ctx, uint32_t location, uint32_t offset, uint32_t size)
    {
        auto* m = static_cast<ld_fake_guest*>(ctx);
        std::vector<uint8_t>& mem = location ? m->main : m->local;
        ++m->reads;
        if (uint64_t(offset) + size > mem.size())
            return nullptr;
        return mem.data() + offset;
    }
};

struct ld_renderer_fixture : ::testing::Test {
    EnvGuard env{{"RSX_LIVE_DRAW", "1"}};
    gpu_executor executor = gpu_executor::trace;
    ld_fake_guest guest;
    std::string start_lines;
    gpu_window* window = nullptr;

    ld_state& g() { return ld_g(); }
    gpu_device* device() { return ld_g().device; }

    void start(gpu_executor e)
    {
        executor = e;
        gpu_set_executor(e);
        gpu_trace_clear_failures();
        runtime_reset_for_tests();
        if (e == gpu_executor::vulkan) {
            gpu_factory* factory = nullptr;
            if (gpu_failed(gpu_create_factory(&factory))) {
                if (std::getenv("CI"))
                    GTEST_FAIL() << "no Vulkan driver in CI";
                GTEST_SKIP() << "no Vulkan driver";
            }
            factory->release();
            // The validation layer, when installed, checks every call; the
            // teardown expects no error from it.
            env.set("RSX_D3D_DEBUG", "1");
            gpu_window_desc wd;
            wd.offscreen = true;
            window = gpu_window_create(wd);
            ASSERT_NE(window, nullptr);
        }
        int r = -1;
        const log_capture_text lines = log_capture_run(LOG_CAPTURE_BOTH, [&] {
            r = rsx_live_draw_init(window, 1280, 720, ld_fake_guest::read, &guest);
        });
        start_lines = lines.out + lines.err;
        ASSERT_EQ(r, 0) << start_lines;
        ASSERT_EQ(rsx_live_draw_started(), 1);
        if (e == gpu_executor::trace)
            gpu_trace_clear_calls(ld_g().device);
    }

    void TearDown() override
    {
        if (ld_g().device && executor == gpu_executor::trace) {
            ld_flush();
            EXPECT_EQ(trace_errors(), "");
        }
        if (ld_g().device && executor == gpu_executor::vulkan) {
            if (ld_g().initialised)
                ld_flush();
            EXPECT_EQ(validation_errors(), "") << "the validation layer reported errors";
        }
        runtime_reset_for_tests();
        gpu_trace_clear_failures();
        gpu_set_executor(gpu_executor::vulkan);
        if (window)
            gpu_window_release(window);
    }

    std::string validation_errors()
    {
        std::string all;
        gpu_info_queue* info = ld_g().info_queue;
        for (uint64_t i = 0; info && i < info->get_num_stored_messages(); i++) {
            size_t n = 0;
            info->get_message(i, nullptr, &n);
            std::vector<unsigned char> buf(n);
            auto* m = reinterpret_cast<gpu_message*>(buf.data());
            if (info->get_message(i, m, &n) == gpu_ok && m->severity <= gpu_message_severity_error)
                all += std::string(m->description) + "\n";
        }
        return all;
    }

    std::string trace_errors()
    {
        std::string all;
        for (uint32_t i = 0; i < gpu_trace_error_count(ld_g().device); ++i)
            all += std::string(gpu_trace_error_at(ld_g().device, i)) + "\n";
        return all;
    }

    // The recorded calls since the last clear, one line each.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        gpu_device* d = ld_g().device;
        for (uint32_t i = 0; i < gpu_trace_call_count(d); ++i) {
            char buf[256];
            gpu_trace_describe(d, gpu_trace_call_at(d, i), buf, sizeof buf);
            out.emplace_back(buf);
        }
        return out;
    }
    uint32_t count_op(gpu_trace_op op)
    {
        uint32_t n = 0;
        gpu_device* d = ld_g().device;
        for (uint32_t i = 0; i < gpu_trace_call_count(d); ++i)
            n += gpu_trace_call_at(d, i).op == op;
        return n;
    }
    // The recorded calls of one operation since the last clear.
    std::vector<gpu_trace_call> calls_of(gpu_trace_op op)
    {
        std::vector<gpu_trace_call> out;
        gpu_device* d = ld_g().device;
        for (uint32_t i = 0; i < gpu_trace_call_count(d); ++i)
            if (gpu_trace_call_at(d, i).op == op)
                out.push_back(gpu_trace_call_at(d, i));
        return out;
    }
    void clear_calls() { gpu_trace_clear_calls(ld_g().device); }

    // A colour surface whose every pixel is `rgba`, through the record's own lookup.
    int32_t filled_surface(uint32_t location, uint32_t offset, uint32_t w, uint32_t h, uint32_t rgba,
                           gpu_format format = gpu_format_r8g8b8a8_unorm)
    {
        ld_state& g = ld_g();
        const int s = ld_surface_get(location, offset, w, h, format);
        if (s < 0)
            return s;
        const float c[4] = {float(rgba & 0xFF) / 255.0f, float(rgba >> 8 & 0xFF) / 255.0f,
                            float(rgba >> 16 & 0xFF) / 255.0f, float(rgba >> 24) / 255.0f};
        g.list->clear_render_target_view(ld_rtv(g, LD_RTV_SURFACE + uint32_t(s)), c, 0, nullptr);
        return s;
    }

    // The pixels of an R8G8B8A8 surface, read back through a flush.
    std::vector<uint32_t> read_surface(uint32_t slot)
    {
        ld_state& g = ld_g();
        const ld_surface& sf = g.surfaces[slot];
        const uint32_t pitch = (sf.width * 4 + 255) & ~255u;
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_buffer;
        d.width = uint64_t(pitch) * sf.height;
        d.layout = gpu_texture_layout_row_major;
        gpu_resource* rb = nullptr;
        EXPECT_EQ(g.device->create_committed_resource(gpu_heap_properties{gpu_heap_type_readback}, gpu_heap_flag_none,
                                                      d, gpu_state_copy_dest, nullptr, &rb),
                  gpu_ok);
        gpu_resource_barrier b;
        b.transition = {sf.texture, gpu_resource_barrier_all_subresources, gpu_state_render_target,
                        gpu_state_copy_source};
        g.list->resource_barrier(1, &b);
        gpu_texture_copy_location to, from;
        to.resource = rb;
        to.type = gpu_texture_copy_type_placed_footprint;
        to.placed_footprint.footprint = {gpu_format(sf.format), sf.width, sf.height, 1, pitch};
        from.resource = sf.texture;
        g.list->copy_texture_region(&to, 0, 0, 0, &from, nullptr);
        b.transition = {sf.texture, gpu_resource_barrier_all_subresources, gpu_state_copy_source,
                        gpu_state_render_target};
        g.list->resource_barrier(1, &b);
        ld_flush();
        std::vector<uint32_t> px(size_t(sf.width) * sf.height);
        void* m = nullptr;
        EXPECT_EQ(rb->map(0, nullptr, &m), gpu_ok);
        for (uint32_t y = 0; m && y < sf.height; ++y)
            std::memcpy(&px[size_t(y) * sf.width], static_cast<uint8_t*>(m) + size_t(y) * pitch, sf.width * 4);
        rb->unmap(0, nullptr);
        rb->release();
        return px;
    }
};
