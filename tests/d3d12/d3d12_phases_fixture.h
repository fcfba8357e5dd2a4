#pragma once
// A renderer started on the trace executor with its command list open on back
// buffer 0 (in the render-target state), a default pipeline of the translated
// path standing in for the built one, and a batch the test fills by hand; the
// replay's phases run as render_frame runs them: targets pass, prepass,
// record replay.

#include "runtime/d3d12/d3d12_prepass.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay_phases.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_targets.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "tests/d3d12/d3d12_fixture.h"
#include "tests/kit/log_capture.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

class D3d12PhasesTest : public d3d12_trace_test {
protected:
    void SetUp() override
    {
        d3d12_trace_test::SetUp();
        for (const char* v : {"RSX_SRV_DEDUP", "RSX_SRV_MEMO", "RSX_SHADER_PAR_PF", "RSX_SHADER_PAR", "RSX_PSO_REUSE",
                              "RT_CLEARDBG", "RT_REBIND", "RSX_SPEED_CHECK", "RSX_VP_SCALE", "RSX_DISP_DEPTH_KEEP",
                              "RSX_CUBE_TEX", "VP_SUBMIT", "DRAWARGS", "VP_TESTTRI", "DSCONV_DBG", "RSX_SHADOW_SCALE"})
            env_.unset(v);
        ASSERT_EQ(start(1280, 720), 0) << err;
        dev = d3d12_rd().d3d.device;
        rsx_vp_default_probe().vp_pso_colour = make_pipeline();
        ASSERT_NE(rsx_vp_default_probe().vp_pso_colour, nullptr);
        fallback = rsx_vp_default_probe().vp_pso_colour;
        rsx_vp_default_probe().vp_ready = 1;
        d3d12_rd().d3d.frame_index = 0;
        ASSERT_EQ(d3d12_rd().d3d.allocators[0]->reset(), gpu_ok);
        ASSERT_EQ(d3d12_rd().d3d.cmd_list->reset(d3d12_rd().d3d.allocators[0], nullptr), gpu_ok);
        views.back_rtv = d3d12_rd().d3d.rtv_heap->get_cpu_descriptor_handle_for_heap_start();
        views.main_dsv = d3d12_rd().d3d.dsv_heap->get_cpu_descriptor_handle_for_heap_start();
        gpu_resource_barrier b;
        b.transition = {d3d12_rd().d3d.back_buffers[0], gpu_resource_barrier_all_subresources, gpu_state_present,
                        gpu_state_render_target};
        d3d12_rd().d3d.cmd_list->resource_barrier(1, &b);
        d3d12_rd().d3d.cmd_list->om_set_render_targets(1, &views.back_rtv, false, &views.main_dsv);
        gpu_trace_clear_calls(dev);
        gpu_trace_clear_errors(dev);
    }
    void TearDown() override
    {
        d3d12_prepass_set_seams_for_tests(nullptr, nullptr);
        d3d12_trace_test::TearDown();
    }

    // A pipeline description of the translated path's root signature and the
    // default pipelines' targets, with the vertex shader's code.
    static gpu_graphics_pipeline_state_desc pipeline_desc(const void* code, size_t bytes)
    {
        gpu_graphics_pipeline_state_desc d;
        d.root_signature = d3d12_rd().d3d.vp_root_sig;
        d.vs = {code, bytes};
        d.primitive_topology_type = gpu_primitive_topology_type_triangle;
        d.num_render_targets = 1;
        d.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
        d.dsv_format = gpu_format_d24_unorm_s8_uint;
        return d;
    }
    // A pipeline of that description (trace code bytes).
    gpu_pipeline_state* make_pipeline()
    {
        static const uint8_t code[4] = {1, 2, 3, 4};
        gpu_pipeline_state* p = nullptr;
        EXPECT_EQ(dev->create_graphics_pipeline_state(pipeline_desc(code, sizeof code), &p), gpu_ok);
        return p;
    }

    // A translated-program draw of 3 vertices (or a clear) to rt_offset, 0 = the display.
    static draw_record& add(uint32_t rt_offset, uint32_t w = 64, uint32_t h = 64)
    {
        const uint32_t i = d3d12_rd().d3d.record_count++;
        draw_record& r = d3d12_rd().d3d.records[i];
        r = draw_record{};
        r.vp = 1;
        r.rt_offset = rt_offset;
        r.rt_width = rt_offset ? w : 0;
        r.rt_height = rt_offset ? h : 0;
        r.color_mask = 0xF;
        r.dbg_slot = -1;
        r.cb_slot = i;
        r.vertex_count = 3;
        r.vb_offset = 3 * 256 * i;
        std::fill(std::begin(r.tex_rt), std::end(r.tex_rt), -1);
        std::fill(std::begin(r.tex_ds_slot), std::end(r.tex_ds_slot), -1);
        return r;
    }
    static draw_record& add_clear(uint32_t rt_offset, uint32_t mask)
    {
        draw_record& r = add(rt_offset);
        r.is_clear = 1;
        r.clear_mask = mask;
        r.vertex_count = 0;
        r.clear_color[0] = 0.25f;
        r.clear_color[3] = 1.0f;
        r.clear_depth = 0.5f;
        return r;
    }
    static draw_record& add_legacy()
    {
        draw_record& r = add(0);
        r.vp = 0;
        return r;
    }

    // The targets pass, the prepass and the record replay; their standard error.
    std::string replay()
    {
        targets();
        return phases();
    }
    void targets()
    {
        log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_targets_pass(); });
    }
    std::string phases()
    {
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   d3d12_prepass();
                   d3d12_record_replay(views);
               }).err;
    }
    // The prepass and the record replay with `bound` between them, which
    // writes into the records what the binding would have (masks, sampled
    // targets and slots) for units the test does not spell out.
    std::string phases_bound(const std::function<void()>& bound)
    {
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   d3d12_prepass();
                   bound();
                   d3d12_record_replay(views);
               }).err;
    }

    std::vector<gpu_trace_call> calls(gpu_trace_op op) const
    {
        std::vector<gpu_trace_call> out;
        for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
            const gpu_trace_call c = gpu_trace_call_at(dev, i);
            if (c.op == op)
                out.push_back(c);
        }
        return out;
    }
    size_t count(gpu_trace_op op) const { return calls(op).size(); }
    // The calls of an op between the n-th and the (n+1)-th draw of the list (0: before the first).
    std::vector<gpu_trace_call> calls_before_draw(gpu_trace_op op, uint32_t n) const
    {
        std::vector<gpu_trace_call> out;
        uint32_t draws = 0;
        for (uint32_t i = 0; i < gpu_trace_call_count(dev) && draws <= n; ++i) {
            const gpu_trace_call c = gpu_trace_call_at(dev, i);
            if (c.op == gpu_trace_op::draw_instanced || c.op == gpu_trace_op::draw_indexed_instanced)
                draws++;
            else if (c.op == op && draws == n)
                out.push_back(c);
        }
        return out;
    }
    std::string errors() const
    {
        std::string s;
        for (uint32_t i = 0; i < gpu_trace_error_count(dev); ++i)
            s += std::string(gpu_trace_error_at(dev, i)) + "\n";
        return s;
    }
    int32_t rt_index(uint32_t offset) const
    {
        for (uint32_t i = 0; i < D3D12_OFFSCREEN_RTVS; ++i)
            if (d3d12_rd().d3d.off_rt[i].resource && d3d12_rd().d3d.off_rt[i].offset == offset)
                return int32_t(i);
        return -1;
    }

    gpu_device* dev = nullptr;
    gpu_pipeline_state* fallback = nullptr;
    d3d12_replay_views views{};
};
