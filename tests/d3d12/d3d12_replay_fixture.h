#pragma once
// A renderer started on the trace executor with guest memory, a batch the test
// fills by hand, replays whose standard error is kept, and the recorded calls
// of the replay by name.

#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "tests/d3d12/d3d12_fixture.h"
#include "tests/kit/guest_memory.h"

#include <string>
#include <vector>

// How often `what` occurs in `text`.
inline size_t d3d12_occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class D3d12ReplayTest : public d3d12_trace_test {
protected:
    void SetUp() override
    {
        d3d12_trace_test::SetUp();
        ASSERT_TRUE(kit_guest_memory_ensure());
    }
    // Starts the renderer and forgets the calls of start-up.
    void started(uint32_t w = 320, uint32_t h = 180, const char* title = nullptr)
    {
        ASSERT_EQ(start(w, h, title), 0) << err;
        dev = d3d12_rd().d3d.device;
        gpu_trace_clear_calls(dev);
    }
    static draw_record& add()
    {
        draw_record& r = d3d12_rd().d3d.records[d3d12_rd().d3d.record_count++];
        r = draw_record{};
        r.dbg_slot = -1;
        r.color_mask = 0xF;
        return r;
    }
    // A legacy draw of `count` basic vertices from vertex `first`.
    static draw_record& add_legacy(uint32_t topology = 4, uint32_t count = 3, uint32_t first = 0)
    {
        draw_record& r = add();
        r.topology = topology;
        r.vertex_count = count;
        r.vb_offset = first * D3D12_BASIC_VERTEX_BYTES;
        return r;
    }
    static draw_record& add_vp(uint32_t rt_offset = 0)
    {
        draw_record& r = add();
        r.vp = 1;
        r.topology = 4;
        r.vertex_count = 3;
        r.rt_offset = rt_offset;
        r.rt_width = r.rt_height = 64;
        return r;
    }
    static draw_record& add_clear(uint32_t mask = 0xF3)
    {
        draw_record& r = add();
        r.vp = 1;
        r.is_clear = 1;
        r.clear_mask = mask;
        return r;
    }
    // Replays the batch; its standard error.
    std::string replay()
    {
        return log_capture_run(LOG_CAPTURE_ERR, [] { render_frame(); }).err;
    }
    std::vector<gpu_trace_call> calls(gpu_trace_op op) const
    {
        std::vector<gpu_trace_call> out;
        for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i)
            if (gpu_trace_call_at(dev, i).op == op)
                out.push_back(gpu_trace_call_at(dev, i));
        return out;
    }
    size_t count(gpu_trace_op op) const { return calls(op).size(); }
    static size_t lines(const std::string& text, const std::string& what) { return d3d12_occurrences(text, what); }

    gpu_device* dev = nullptr;
};
