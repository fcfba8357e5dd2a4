#pragma once
// A renderer that is ready to replay, with a batch the test fills by hand, and
// the replays the present gate, the flip-mark hook and the clear start, as the
// replay saw them (reason, present flag, the display-keep flag).

#include "runtime/d3d12/d3d12_present_probe.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/gcm/gcm_display.h"
#include "tests/kit/runtime_reset.h"

#include <cctype>
#include <string>

class D3d12FrameTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        d3d12_rd().d3d.ready = 1;
    }

    static draw_record& add(uint32_t rt_offset)
    {
        draw_record& r = d3d12_rd().d3d.records[d3d12_rd().d3d.record_count++];
        r = draw_record{};
        r.rt_offset = rt_offset;
        r.color_mask = 0xF;
        r.dbg_slot = -1;
        return r;
    }
    // A legacy draw to the display and a translated-program draw offscreen.
    static void add_display_draw() { add(0).vp = 0; }
    static void add_offscreen_draw(uint32_t offset = 0x00100000) { add(offset).vp = 1; }
    static void add_display_draws(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            add_display_draw();
    }
    // What the walker does at a flip marker before it calls the hook.
    static void flip_requested(uint32_t n = 1)
    {
        for (uint32_t i = 0; i < n; ++i)
            gcm_flip_marker_reached(0);
    }

    static uint32_t replays() { return d3d12_replay_probe_view().count; }
    // The i-th replay since the reset (0-based), at most 8 back.
    static const d3d12_replay_seen& replay(uint32_t i)
    {
        return d3d12_replay_probe_view().last[i % D3D12_REPLAY_PROBE_LAST];
    }
    static std::string why(uint32_t i) { return replay(i).why ? replay(i).why : "(null)"; }
};

// A case's description as a test name: letters and digits, '_' for the rest.
inline std::string d3d12_case_name(const char* text)
{
    std::string n;
    for (const char* p = text; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}
