// The live-draw renderer's method entry and sinks on the trace executor: the
// packet counters and their drops, clears of colour and depth, flips, the
// vertex-state trace, and the exclusion between the method side and a host
// presenter in both of the entry's modes.
#include "runtime/rsx_alt/rsx_ld_diag.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr uint32_t FEED_MAIN = 0xFEED0001u;

struct LiveDrawSinks : ld_renderer_fixture {
    void SetUp() override
    {
        start(gpu_executor::trace);
    }
    rsx_dispatch_state& d() { return g().dispatch; }
    uint64_t stat(uint32_t i) { return g().ctr.stats[i]; }
    void method(uint32_t m, uint32_t v) { rsx_live_draw_method(m, v); }
    // Colour target A at main-memory `offset`, 64 x 32 pixels, A8R8G8B8; zeta
    // in main memory at `zeta`, 24-bit depth unless depth_format says 1.
    void surface(uint32_t offset, uint32_t zeta, uint32_t depth_format = 2)
    {
        method(0x0194, FEED_MAIN);
        method(0x0198, FEED_MAIN);
        method(0x0208, 8 | depth_format << 5 | 1 << 8);
        method(0x0200, 64u << 16);
        method(0x0204, 32u << 16);
        method(0x0210, offset);
        method(0x020C, 256);
        method(0x0214, zeta);
    }
};

TEST_F(LiveDrawSinks, DrawPacketsAreCountedAndThe257thRangeIsDropped)
{
    method(0x1808, 5);   // begin triangles
    for (uint32_t i = 0; i < 257; ++i)
        method(0x1814, (2u << 24) | (i * 3));
    method(0x1824, 5u << 24 | 7);
    const ld_draw_context& dc = ld_dc();
    EXPECT_EQ(dc.array_range_count, 256u);
    EXPECT_EQ(dc.array_ranges[255].first, 255u * 3);
    EXPECT_EQ(dc.array_ranges[255].count, 3u);
    EXPECT_EQ(dc.index_range_count, 1u);
    EXPECT_EQ(dc.index_ranges[0].first, 7u);
    EXPECT_EQ(dc.index_ranges[0].count, 6u);
    EXPECT_EQ(dc.draw_calls, 258u);
    EXPECT_EQ(stat(LD_STAT_PACKETS), 258u);
    EXPECT_EQ(stat(LD_STAT_QUEUED), 257u);
    EXPECT_EQ(stat(LD_STAT_QFULL), 1u);
    // A new group starts empty.
    method(0x1808, 0);
    method(0x1808, 5);
    EXPECT_EQ(ld_dc().array_range_count, 0u);
    EXPECT_EQ(ld_dc().draw_calls, 0u);
    EXPECT_EQ(ld_dc().ok, 1u);
}

TEST_F(LiveDrawSinks, InlineArraysTakeTheirVertexSize)
{
    // Attribute 0 as four floats: a 16-byte vertex.
    method(0x1740, 2 | 4 << 4);
    ld_draw_context& dc = ld_dc();
    ld_sink::begin(&g(), &d(), 5);
    uint8_t bytes[36] = {};
    ld_sink::inline_array(&g(), &d(), bytes, sizeof bytes);
    ASSERT_EQ(dc.array_range_count, 1u);
    EXPECT_EQ(dc.array_ranges[0].first, 0u);
    EXPECT_EQ(dc.array_ranges[0].count, 2u);
    EXPECT_EQ(dc.inline_stride, 16u);
    EXPECT_EQ(dc.inline_bytes, 36u);
    EXPECT_EQ(dc.inline_data, bytes);
    EXPECT_EQ(stat(LD_STAT_QUEUED), 1u);

    // No attribute enabled: no vertex size, counted under qfull.
    method(0x1740, 0);
    ld_sink::begin(&g(), &d(), 5);
    ld_sink::inline_array(&g(), &d(), bytes, sizeof bytes);
    EXPECT_EQ(dc.array_range_count, 0u);
    EXPECT_EQ(dc.inline_data, nullptr);
    EXPECT_EQ(stat(LD_STAT_QFULL), 1u);
    // Fewer bytes than one vertex: the same.
    method(0x1740, 2 | 4 << 4);
    ld_sink::inline_array(&g(), &d(), bytes, 15);
    EXPECT_EQ(stat(LD_STAT_QFULL), 2u);
    EXPECT_EQ(stat(LD_STAT_PACKETS), 3u);
}

TEST_F(LiveDrawSinks, MovieModeDropsPacketsAndClearsUnlessTheCompositorRuns)
{
    // The entry reads its switches at the first method after start-up.
    struct row {
        const char* track;
        const char* composite;
        uint64_t packets, movie, queued, clears;
    };
    const row rows[] = {
        {nullptr, nullptr, 1, 1, 0, 0},   // the entry drops the methods themselves
        {"1", nullptr, 2, 2, 0, 0},       // tracked: they reach the sinks, which drop the packet
        {"1", "1", 2, 0, 2, 1},           // the compositor draws the interface: nothing dropped
        {nullptr, "1", 2, 0, 2, 1},
    };
    for (const row& r : rows) {
        env.set("RSX_MOVIE_TRACK", r.track);
        env.set("RSX_MOVIE_COMPOSITE_UI", r.composite);
        start(gpu_executor::trace);
        surface(0x100000, 0x200000);
        ld_set_movie_mode(true);
        method(0x1808, 5);
        method(0x1814, 2u << 24);
        // A sink reached another way.
        ld_sink::draw_arrays(&g(), &d(), 0, 3);
        method(0x1D94, 0xF0);
        const std::string at = std::string(r.track ? "track " : "") + (r.composite ? "composite" : "");
        EXPECT_EQ(stat(LD_STAT_PACKETS), r.packets) << at;
        EXPECT_EQ(stat(LD_STAT_MOVIE), r.movie) << at;
        EXPECT_EQ(stat(LD_STAT_QUEUED), r.queued) << at;
        EXPECT_EQ(stat(LD_STAT_CLEARS), r.clears) << at;
        ld_set_movie_mode(false);
    }
}

TEST_F(LiveDrawSinks, MovieModeSetBeforeTheFirstMethodIsHeldToo)
{
    // The entry reads its switches at its first method; movie mode that was
    // switched on before then must not be lost when they are read.
    struct row {
        const char* track;
        uint32_t stored;
    };
    for (const row& r : {row{nullptr, 0u}, row{"1", 0x1234u}}) {
        env.set("RSX_MOVIE_TRACK", r.track);
        start(gpu_executor::trace);
        ld_set_movie_mode(true);
        method(0x0A00, 0x1234);
        EXPECT_EQ(d().regs[0x0A00 / 4], r.stored) << (r.track ? "tracked" : "untracked");
        ld_set_movie_mode(false);
        method(0x0A04, 0x5678);
        EXPECT_EQ(d().regs[0x0A04 / 4], 0x5678u);
    }
}

TEST_F(LiveDrawSinks, DepthClearValuesFollowTheDepthFormat)
{
    struct row {
        uint32_t value, format;
        float depth;
        uint8_t stencil;
    };
    const row rows[] = {
        {0x00000000, 2, 1.0f, 0},   {0x00000000, 1, 1.0f, 0},       {0xFFFFFF00, 2, 1.0f, 0},
        {0x800000FF, 2, 8388608.0f / 16777215.0f, 255},            {0x0000FFFF, 1, 1.0f, 0},
        {0x12348000, 1, float(0x8000) / 65535.0f, 0},
    };
    for (const row& r : rows) {
        const ld_depth_clear_value v = ld_depth_clear_value_of(r.value, r.format);
        EXPECT_FLOAT_EQ(v.depth, r.depth) << std::hex << r.value;
        EXPECT_EQ(v.stencil, r.stencil) << std::hex << r.value;
    }
}

TEST_F(LiveDrawSinks, ClearsWriteTheTargetAndMarkTheZetaSlot)
{
    surface(0x100000, 0x200000);
    method(0x1D90, 0x80FF4000);   // A8R8G8B8
    method(0x1D8C, 0x800000FF);
    ASSERT_NE(g().depth_buffer, nullptr);
    clear_calls();
    method(0x1D94, 0xF3);
    EXPECT_EQ(stat(LD_STAT_CLEARS), 1u);
    const std::vector<gpu_trace_call> rt = calls_of(gpu_trace_op::clear_render_target_view);
    ASSERT_EQ(rt.size(), 1u);
    EXPECT_FLOAT_EQ(rt[0].value[0], 1.0f);
    EXPECT_FLOAT_EQ(rt[0].value[1], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(rt[0].value[2], 0.0f);
    EXPECT_FLOAT_EQ(rt[0].value[3], 128.0f / 255.0f);
    const std::vector<gpu_trace_call> ds = calls_of(gpu_trace_op::clear_depth_stencil_view);
    // A new zeta slot starts cleared; the title's clear comes last.
    ASSERT_GE(ds.size(), 1u);
    EXPECT_EQ(ds.back().arg[0], 3u);
    EXPECT_EQ(ds.back().arg[1], 255u);
    EXPECT_FLOAT_EQ(ds.back().value[0], 8388608.0f / 16777215.0f);

    const int slot = ld_current_surface();
    ASSERT_GE(slot, 0);
    const ld_surface& sf = g().surfaces[slot];
    EXPECT_EQ(sf.content, LD_CONTENT_CLEAR);
    EXPECT_EQ(sf.clear_generation, sf.generation);
    EXPECT_EQ(sf.pitch, 256u);

    const uint32_t z = ld_zdepth_get(1, 0x200000, 64, 32);
    ASSERT_GT(z, 0u);
    ld_zeta& zt = g().zetas[z - 1];
    EXPECT_EQ(zt.cleared, 1u);

    // Stencil alone keeps what a draw left in depth; depth alone clears it.
    struct row {
        uint32_t mask;
        uint32_t written_after;
        uint64_t flags;
    };
    for (const row r : {row{0x02, 1, 2}, row{0x01, 0, 1}}) {
        zt.cleared = 0;
        zt.depth_written = 1;
        zt.snapshot_valid = 1;
        clear_calls();
        method(0x1D94, r.mask);
        EXPECT_EQ(zt.cleared, 1u) << r.mask;
        EXPECT_EQ(zt.depth_written, r.written_after) << r.mask;
        EXPECT_EQ(zt.snapshot_valid, r.written_after) << r.mask;
        ASSERT_EQ(calls_of(gpu_trace_op::clear_depth_stencil_view).size(), 1u);
        EXPECT_EQ(calls_of(gpu_trace_op::clear_depth_stencil_view)[0].arg[0], r.flags);
        // The whole colour target is cleared only when a colour bit asks.
        EXPECT_EQ(calls_of(gpu_trace_op::clear_render_target_view).size(), 0u);
    }
}

TEST_F(LiveDrawSinks, AClearWithoutASurfaceIsCountedAndSkipped)
{
    surface(0x100000, 0x200000);
    method(0x0200, 9000u << 16);   // wider than any surface may be
    clear_calls();
    log_capture_run(LOG_CAPTURE_BOTH, [&] { method(0x1D94, 0xF3); });
    EXPECT_EQ(stat(LD_STAT_CLEARS), 1u);
    EXPECT_EQ(stat(LD_STAT_CLEARS_BADSURF), 1u);
    EXPECT_EQ(calls_of(gpu_trace_op::clear_depth_stencil_view).size(), 0u);
    EXPECT_EQ(calls_of(gpu_trace_op::clear_render_target_view).size(), 0u);
}

TEST_F(LiveDrawSinks, FlipsPresentOutsideMovieMode)
{
    env.set("RSX_MOVIE_TRACK", "1");
    method(0xE920, 0x0B);
    EXPECT_EQ(g().ctr.present_total, 1u);
    EXPECT_EQ(g().ctr.flip_requested, 1u);
    EXPECT_EQ(g().ctr.flip_consumed, 1u);
    EXPECT_EQ(g().ctr.last_requested_buffer, 3);
    EXPECT_EQ(g().ctr.last_consumed_buffer, 3);
    ld_set_movie_mode(true);
    method(0xE944, 1);
    EXPECT_EQ(g().ctr.present_total, 1u);
    EXPECT_EQ(g().ctr.flip_consumed, 2u);
    EXPECT_EQ(g().ctr.last_consumed_buffer, 1);
    ld_set_movie_mode(false);
}

TEST_F(LiveDrawSinks, TheVertexStateTraceNamesSubchannelAndOffset)
{
    env.set("RSX_VERTEX_STATE_TRACE", "1");
    const std::string first = log_capture_run(LOG_CAPTURE_BOTH, [&] { method(0x1FC0 | 1 << 13, 0x12); }).err;
    EXPECT_EQ(first, "[rsx-vstate] frame=0 raw=0x3FC0 sub=1 canonical=0x1FC0 arg=0x00000012\n");
    const std::string rest = log_capture_run(LOG_CAPTURE_BOTH, [&] {
        method(0x0A00, 1);   // not a vertex-state method
        for (int i = 0; i < 511; ++i)
            method(0x1740, 0);
    }).err;
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 511);
    EXPECT_EQ(log_capture_run(LOG_CAPTURE_BOTH, [&] { method(0x1740, 0); }).err, "");
}

TEST_F(LiveDrawSinks, MethodsBeforeStartUpAreDropped)
{
    runtime_reset_for_tests();
    rsx_live_draw_method(0x0A00, 0x1234);
    rsx_live_draw_seed_registers(nullptr, 0);
    EXPECT_EQ(g().dispatch.regs[0x0A00 / 4], 0u);
    start(gpu_executor::trace);
    rsx_live_draw_method(0x0A00, 0x1234);
    EXPECT_EQ(g().dispatch.regs[0x0A00 / 4], 0x1234u);
    const uint32_t words[2] = {7, 9};
    rsx_live_draw_seed_registers(words, 2);
    EXPECT_EQ(g().dispatch.regs[1], 9u);
}

// A host presenter switching movie mode and recording on its own thread while
// methods flow: the presenter's work and the sinks never overlap, whether the
// entry runs plain or guarded. The check word is plain on purpose: the race
// detector sees any overlap too.
struct overlap_probe {
    std::atomic<int> host_inside{0};
    std::atomic<int> overlaps{0};
    uint64_t shared = 0;   // written by both sides inside their turns
};
overlap_probe* s_probe = nullptr;

void probe_clear(void*, rsx_dispatch_state*, uint32_t)
{
    if (s_probe->host_inside.load())
        s_probe->overlaps.fetch_add(1);
    s_probe->shared++;
}

struct LiveDrawMethodExclusion : LiveDrawSinks, ::testing::WithParamInterface<bool> {};

TEST_P(LiveDrawMethodExclusion, AHostPresenterNeverRunsBesideAMethod)
{
    if (GetParam()) {
        env.set("RSX_MOVIE_COMPOSITE_UI", "1");
        env.set("RSX_MOVIE_TRACK", "1");
    } else {
        env.set("RSX_MOVIE_TRACK", "1");
    }
    overlap_probe probe;
    s_probe = &probe;
    d().sinks.clear = probe_clear;
    std::atomic<bool> stop{false};
    std::thread host([&] {
        for (int i = 0; i < 400; ++i) {
            ld_host_enter();
            probe.host_inside.store(1);
            ld_set_movie_mode(i % 2 == 0);
            probe.shared++;
            std::this_thread::yield();
            probe.host_inside.store(0);
            ld_host_leave();
        }
        stop.store(true);
    });
    uint64_t sent = 0;
    while (!stop.load() || sent < 2000) {
        rsx_live_draw_method(0x1D94, 0xF0);
        sent++;
    }
    host.join();
    ld_set_movie_mode(false);
    EXPECT_EQ(probe.overlaps.load(), 0);
    EXPECT_EQ(probe.shared, sent + 400);
    s_probe = nullptr;
}

// A presenter that holds the renderer before the entry has read its switches:
// reading them must keep the plain road closed, so the method waits for it.
TEST_P(LiveDrawMethodExclusion, APresenterInsideBeforeTheFirstMethodKeepsItWaiting)
{
    env.set("RSX_MOVIE_TRACK", "1");
    if (GetParam())
        env.set("RSX_MOVIE_COMPOSITE_UI", "1");
    overlap_probe probe;
    s_probe = &probe;
    d().sinks.clear = probe_clear;
    std::atomic<bool> inside{false}, ran{false};
    std::thread host([&] {
        ld_host_enter();
        probe.host_inside.store(1);
        inside.store(true);
        // Long enough for a method on the plain road to run into it (one that
        // waits as it should returns only after this turn ends).
        for (int i = 0; i < 2000 && !ran.load(); ++i)
            std::this_thread::yield();
        probe.host_inside.store(0);
        ld_host_leave();
    });
    while (!inside.load())
        std::this_thread::yield();
    method(0x1D94, 0xF0);
    ran.store(true);
    host.join();
    EXPECT_EQ(probe.overlaps.load(), 0);
    EXPECT_EQ(probe.shared, 1u);
    s_probe = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveDrawMethodExclusion, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Guarded" : "Plain"; });

}   // namespace
