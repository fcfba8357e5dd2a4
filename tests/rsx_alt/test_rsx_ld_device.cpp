// The live-draw renderer's device on the trace executor: start-up's calls and
// lines, its failures, the flush and its bounded wait, retiring, and the
// colour surface table with its eviction.
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_alt/rsx_ld_state.h"
#include "runtime/rsx_alt/rsx_live_draw.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the renderer's life on the trace executor, which records calls instead of drawing:
// start-up with its switches and failures, flushing and retiring, the colour surface table, and
// the turns taken with a host presenter. Most tests set the environment or arm a failure, call
// start() or start_ok(), and then compare the log text, the global ld_state and the calls counted
// by calls_of(). Switches and failures must be in place before the start. The renderer is global,
// so a test that starts it several times resets the runtime in between, unless the second start is
// itself what is being tested.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The search goes on one character after each hit, so overlapping hits would count too; the log
// lines looked for here do not overlap themselves.
size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// SetUp resets but does not start the renderer, because many tests first have to set switches or
// arm a failure that the start-up must meet.
class LiveDrawDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpu_set_executor(gpu_executor::trace);
        gpu_trace_clear_failures();
        runtime_reset_for_tests();
    }
    void TearDown() override
    {
        // Clears leftover failures before the reset, and goes back to the Vulkan executor only
        // once the trace device is gone.
        gpu_trace_clear_failures();
        runtime_reset_for_tests();
        gpu_set_executor(gpu_executor::vulkan);
    }

    // Starts the renderer on the trace executor with the display size 1280 x 720.
    log_capture_text start(int* result, uint32_t w = 1280, uint32_t h = 720)
    {
        return log_capture_run(LOG_CAPTURE_BOTH, [&] { *result = rsx_live_draw_init(nullptr, w, h, nullptr, nullptr); });
    }
    // For tests that need a running renderer and do not care what it prints. It returns nothing
    // because the ASSERT macros demand that.
    void start_ok()
    {
        int r = -1;
        start(&r);
        ASSERT_EQ(r, 0);
        ASSERT_EQ(rsx_live_draw_started(), 1);
    }

    // Counts since the last gpu_trace_clear_calls, so tests clear the record just before the step
    // they measure. Each comparison adds 0 or 1.
    uint32_t calls_of(gpu_trace_op op)
    {
        uint32_t n = 0;
        gpu_device* d = ld_g().device;
        for (uint32_t i = 0; i < gpu_trace_call_count(d); i++)
            n += gpu_trace_call_at(d, i).op == op;
        return n;
    }
    // The calls stay in the order they were made, which lets a test check the order of creation as
    // well as the arguments.
    std::vector<gpu_trace_call> calls(gpu_trace_op op)
    {
        std::vector<gpu_trace_call> out;
        gpu_device* d = ld_g().device;
        for (uint32_t i = 0; i < gpu_trace_call_count(d); i++)
            if (gpu_trace_call_at(d, i).op == op)
                out.push_back(gpu_trace_call_at(d, i));
        return out;
    }
    std::string trace_errors()
    {
        std::string s;
        for (uint32_t i = 0; i < gpu_trace_error_count(ld_g().device); i++)
            s += std::string(gpu_trace_error_at(ld_g().device, i)) + "\n";
        return s;
    }

    // Set before SetUp and restored after TearDown. Guards inside a test override it for their own
    // scope.
    EnvGuard env{{"RSX_LIVE_DRAW", "1"}};
};

TEST_F(LiveDrawDevice, StartUpMakesTheDeviceHeapsRingsAndRootSignatures)
{
    int r = -1;
    const log_capture_text t = start(&r);
    ASSERT_EQ(r, 0) << t.err;
    const ld_state& g = ld_g();
    ASSERT_TRUE(gpu_trace_is_device(g.device));
    EXPECT_EQ(t.out, "[D3D12] device (live renderer, default adapter): \"trace executor (CPU)\" vendor=0x0000 "
                     "device=0x0000 software=1 VRAM 0 MB\n")
        << "the trace adapter is a software adapter: the walk passes it over and takes the default one";
    EXPECT_TRUE(contains(t.err, "[rsx-fp-constants] mode=buffered (startup-selected) d3dcompile_flags1=0x0 "
                                "d3dcompile_flags2=0x0\n"));
    EXPECT_TRUE(contains(t.err, "[rsx-vertex] mode=C-compact features=0x7 (startup-selected)\n"));
    EXPECT_TRUE(contains(t.err, "[dred] settings unavailable hr=0x80004002\n"));
    EXPECT_FALSE(contains(t.err, "[d3d-debug]"));

    // Heaps of the fixed slot tables, the rings mapped at their sizes.
    std::vector<uint64_t> heaps;
    // Packs the descriptor count into the low half and the heap flags into the high half, so that
    // one comparison covers both.
    for (const gpu_trace_call& c : calls(gpu_trace_op::create_descriptor_heap))
        heaps.push_back(c.arg[1] | (c.arg[2] << 32));
    const uint64_t visible = uint64_t(gpu_descriptor_heap_flag_shader_visible) << 32;
    // The order of the list is the order of creation, so adding, dropping or moving a heap changes
    // it. Two of the six are shader-visible.
    EXPECT_EQ(heaps, (std::vector<uint64_t>{130, 1537, 65536 | visible, 129, 2048 | visible, 65}));
    EXPECT_TRUE(g.upload_map && g.vertex_ring.map && g.index_ring.map && g.vertex_constant_ring.map &&
                g.pixel_constant_ring.map);
    // These are 256 MiB for vertices, 64 MiB for indices and 33 MiB for pixel constants.
    EXPECT_EQ(g.vertex_ring.size, 0x10000000u);
    EXPECT_EQ(g.index_ring.size, 0x4000000u);
    EXPECT_EQ(g.pixel_constant_ring.size, 0x2100000u);
    ASSERT_TRUE(g.depth_buffer);
    EXPECT_EQ(g.depth_buffer->get_desc().format, gpu_format_d32_float_s8x24_uint);
    EXPECT_TRUE(g.root_signature && g.depth_snapshot_root_signature && g.depth_snapshot_pso && g.white_texture);
    EXPECT_TRUE(g.back_buffers[0] && g.back_buffers[1]);
    gpu_trace_descriptor white;
    ASSERT_TRUE(gpu_trace_descriptor_at(g.device, ld_srv_cpu(g, LD_SRV_WHITE), &white));
    EXPECT_EQ(white.res, gpu_trace_id(g.white_texture));
    gpu_trace_descriptor smp;
    ASSERT_TRUE(gpu_trace_descriptor_at(g.device, ld_sampler_cpu(g, 0), &smp));
    EXPECT_EQ(smp.filter, gpu_filter_min_mag_mip_linear);
    EXPECT_EQ(g.fp_constant_mode, 'B');
    // Slot 0 is a real surface, so "none" has to be -1, here and in the draw targets. A zeroed
    // field would name the first surface.
    EXPECT_EQ(g.ctr.last_present_target, -1);
    EXPECT_EQ(g.draw_target_slots[0], -1);
    EXPECT_EQ(gpu_trace_error_count(g.device), 0u) << trace_errors();

    // A second call changes nothing.
    const uint32_t before = gpu_trace_call_count(g.device);
    gpu_device* device = g.device;
    start(&r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ld_g().device, device);
    // The same device with not one more recorded call: a repeated start returns success before it
    // touches the device.
    EXPECT_EQ(gpu_trace_call_count(device), before);
}

TEST_F(LiveDrawDevice, WithTheSwitchOffStartUpDoesNothing)
{
    // The cast gives the braced list a single element type; a bare nullptr next to string literals
    // would not compile. The value "0yes" shows that a leading 0 is enough to keep the renderer
    // off.
    for (const char* v : {static_cast<const char*>(nullptr), "0", "0yes"}) {
        EnvGuard off({{"RSX_LIVE_DRAW", v}});
        // Resets under the new value, so that nothing kept from the round before can decide the
        // result.
        runtime_reset_for_tests();
        int r = -1;
        const log_capture_text t = start(&r);
        // Being switched off is not an error: the call reports success, and
        // rsx_live_draw_started() is what tells the two apart.
        EXPECT_EQ(r, 0);
        EXPECT_EQ(rsx_live_draw_started(), 0);
        EXPECT_EQ(ld_g().device, nullptr);
        EXPECT_EQ(t.err + t.out, "") << (v ? v : "unset");
    }
}

TEST_F(LiveDrawDevice, ModeSwitchesChooseTheConstantAndVertexModes)
{
    // One round of switches and what the start-up must make of them; a null switch is left unset.
    // The constant mode takes the whole word or its first letter in either case, so "l" works but
    // "lit" is unknown. The vertex mode takes a single letter, and anything else ends up as C. The
    // vertex path counts only when the vertex mode is unset: with the mode set to an empty string,
    // "legacy" is passed over.
    struct row {
        const char* fp;
        const char* vmode;
        const char* vpath;
        char want_fp;
        char want_vmode;
        // The modes nest: L has no bits, H has 1, M has 1 and 2, and C has 1, 2 and 4, which makes
        // 0, 1, 3 and 7.
        uint32_t want_features;
        const char* line;   // a line the start-up prints besides the mode lines, or null
    } rows[] = {
        {nullptr, nullptr, nullptr, 'B', 'C', 7, nullptr},
        {"Literal", "h", nullptr, 'L', 'H', 1, nullptr},
        {"l", "M", nullptr, 'L', 'M', 3, nullptr},
        {"BUFFERED", "l", nullptr, 'B', 'L', 0, nullptr},
        {"lit", nullptr, nullptr, 'B', 'C', 7, "[rsx-fp-constants] unknown RSX_FP_CONSTANT_MODE='lit'; using buffered\n"},
        {"", "X", nullptr, 'B', 'C', 7, "[rsx-vertex] unknown RSX_VERTEX_MODE='X'; using C\n"},
        {nullptr, "HM", nullptr, 'B', 'C', 7, nullptr},
        {nullptr, "", "legacy", 'B', 'C', 7, nullptr},
        {nullptr, nullptr, "legacy", 'B', 'L', 0, nullptr},
        {nullptr, nullptr, "compact", 'B', 'C', 7, nullptr},
    };
    for (const row& w : rows) {
        // Lives for one round, so no row sees the switches of the row before.
        EnvGuard e({{"RSX_FP_CONSTANT_MODE", w.fp}, {"RSX_VERTEX_MODE", w.vmode}, {"RSX_VERTEX_PATH", w.vpath}});
        runtime_reset_for_tests();
        int r = -1;
        const log_capture_text t = start(&r);
        const std::string what = std::string(w.fp ? w.fp : "-") + "/" + (w.vmode ? w.vmode : "-") + "/" +
                                 (w.vpath ? w.vpath : "-");
        ASSERT_EQ(r, 0) << what;
        EXPECT_EQ(ld_g().fp_constant_mode, w.want_fp) << what;
        EXPECT_EQ(ld_g().vertex_mode, w.want_vmode) << what;
        EXPECT_EQ(ld_g().vertex_features, w.want_features) << what;
        // Exactly one complaint when a row expects one and none otherwise. The two-letter "HM" is
        // such a quiet case: it falls back to C without a line.
        EXPECT_EQ(count_of(t.err, "unknown RSX_"), w.line ? 1u : 0u) << what << "\n" << t.err;
        if (w.line) {
            EXPECT_TRUE(contains(t.err, w.line)) << what << "\n" << t.err;
        }
        const char* names[] = {"C-compact", "H-hoist", "M-mask", "L-legacy"};
        // H, M and L pick entries 1, 2 and 3; C takes entry 0.
        const char* name = names[w.want_vmode == 'H' ? 1 : w.want_vmode == 'M' ? 2 : w.want_vmode == 'L' ? 3 : 0];
        char line[96];
        std::snprintf(line, sizeof line, "[rsx-vertex] mode=%s features=0x%X (startup-selected)\n", name,
                      w.want_features);
        EXPECT_TRUE(contains(t.err, line)) << what << "\n" << t.err;
    }
}

TEST_F(LiveDrawDevice, TheAdapterWalkFollowsTheWarpSwitch)
{
    // What the switch asks for, whether the default adapter fails, and the outcome. 1 goes
    // straight to WARP, unset tries the default adapter and then WARP, 0 forbids WARP, and another
    // value is reported and treated as unset.
    struct row {
        const char* warp;
        bool default_fails;
        int result;
        // Compared as a whole, so an extra or missing line fails the row.
        const char* out;   // standard output, in full
    } rows[] = {
        {"1", false, 0,
         "[D3D12] device (live renderer, WARP, RSX_D3D12_WARP=1): \"trace executor (CPU)\" vendor=0x0000 "
         "device=0x0000 software=1 VRAM 0 MB\n"},
        {nullptr, true, 0,
         "[D3D12] D3D12CreateDevice on the default adapter failed (0x80004005) (live renderer)\n"
         "[D3D12] device (live renderer, WARP, no hardware device): \"trace executor (CPU)\" vendor=0x0000 "
         "device=0x0000 software=1 VRAM 0 MB\n"},
        {"0", true, -1,
         "[D3D12] D3D12CreateDevice on the default adapter failed (0x80004005) (live renderer)\n"
         "[D3D12] ERROR: no D3D12 device on any adapter (live renderer); RSX_D3D12_WARP=0 rules out WARP\n"},
        {"2", false, 0,
         "[D3D12] RSX_D3D12_WARP=2 not understood (1 = WARP only, 0 = never): ignored\n"
         "[D3D12] device (live renderer, default adapter): \"trace executor (CPU)\" vendor=0x0000 "
         "device=0x0000 software=1 VRAM 0 MB\n"},
    };
    for (const row& w : rows) {
        EnvGuard e({{"RSX_D3D12_WARP", w.warp}});
        runtime_reset_for_tests();
        // Only the first device creation fails, and a second attempt would succeed. That is how
        // the unset row reaches WARP, and why the -1 of the "0" row proves that no second attempt
        // was made.
        if (w.default_fails)
            gpu_trace_fail_call(gpu_trace_op::create_device, 1, gpu_e_fail);
        // Neither of the two expected results, so a value that was never stored fails every row.
        int r = 1;
        const log_capture_text t = start(&r);
        gpu_trace_clear_failures();
        EXPECT_EQ(r, w.result) << (w.warp ? w.warp : "unset");
        EXPECT_EQ(t.out, w.out) << (w.warp ? w.warp : "unset");
        EXPECT_EQ(rsx_live_draw_started(), w.result == 0 ? 1 : 0);
    }
}

TEST_F(LiveDrawDevice, TheDebugSwitchTurnsOnTheDebugLayerAndItsMessageQueue)
{
    // The counterpart of the plain start-up test, which checks that no debug line appears without
    // this switch.
    EnvGuard e({{"RSX_D3D_DEBUG", "1"}});
    runtime_reset_for_tests();
    int r = -1;
    const log_capture_text t = start(&r);
    ASSERT_EQ(r, 0);
    EXPECT_TRUE(contains(t.err, "[d3d-debug] validation layer enabled\n")) << t.err;
    EXPECT_TRUE(contains(t.err, "[d3d-debug] info queue attached (warning/error/corruption)\n")) << t.err;
    EXPECT_EQ(ld_g().debug_layer_enabled, 1u);
    EXPECT_NE(ld_g().info_queue, nullptr);
}

// Every upload ring but the pixel-constant one is used without a test, so
// start-up refuses to go on without it, and what it made is gone: a second
// start-up starts clean.
TEST_F(LiveDrawDevice, AStartUpWithoutAnUploadRingFailsAndTheNextOneStartsClean)
{
    // One start-up in which a single buffer cannot be made. A row without a line is one that the
    // renderer survives.
    struct row {
        uint32_t nth;   // committed resource that fails: 1 upload buffer .. 5 pixel-constant ring
        int result;
        const char* line;
    } rows[] = {
        {1, -1, "[live-draw] upload buffer upload_buffer (67108864 bytes) unavailable hr=0x8007000E\n"},
        {2, -1, "[live-draw] upload buffer vertex_ring (268435456 bytes) unavailable hr=0x8007000E\n"},
        {3, -1, "[live-draw] upload buffer index_ring (67108864 bytes) unavailable hr=0x8007000E\n"},
        {4, -1, "[live-draw] upload buffer vertex_constant_ring (34603008 bytes) unavailable hr=0x8007000E\n"},
        {5, 0, nullptr},
    };
    for (const row& w : rows) {
        runtime_reset_for_tests();
        // The count runs from this call, so nth picks the buffer by its place in the order of
        // creation. Making the buffers in another order would shift the rows.
        gpu_trace_fail_call(gpu_trace_op::create_committed_resource, w.nth, gpu_e_outofmemory);
        int r = 1;
        const log_capture_text t = start(&r);
        gpu_trace_clear_failures();
        EXPECT_EQ(r, w.result) << w.nth;
        if (w.line) {
            EXPECT_TRUE(contains(t.err, w.line)) << w.nth << "\n" << t.err;
            EXPECT_EQ(rsx_live_draw_started(), 0);
            const ld_state& g = ld_g();
            EXPECT_TRUE(!g.device && !g.queue && !g.list && !g.upload_buffer && !g.vertex_ring.buffer &&
                        !g.swap_chain && !g.rtv_heap)
                << "what the failed start-up made is released";
            // No runtime reset comes before this second start, so it depends on the failed one
            // having cleaned up after itself.
            start(&r);
            EXPECT_EQ(r, 0) << "the second start-up, " << w.nth;
            // Nothing from the failed start may sit in the retired list, where the next flush
            // would release it.
            EXPECT_EQ(ld_g().retired_count, 0u);
        } else {
            // The one optional ring: the renderer runs without it, so code that uses the
            // pixel-constant ring has to allow for a null buffer.
            EXPECT_EQ(ld_g().pixel_constant_ring.buffer, nullptr);
            EXPECT_NE(ld_g().vertex_constant_ring.buffer, nullptr);
        }
        EXPECT_EQ(rsx_live_draw_started(), 1) << w.nth;
    }
}

TEST_F(LiveDrawDevice, AFlushSubmitsWaitsReleasesTheRetiredAndReopensTheList)
{
    start_ok();
    ld_state& g = ld_g();
    gpu_resource* r = nullptr;
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = 256;
    d.layout = gpu_texture_layout_row_major;
    ASSERT_EQ(g.device->create_committed_resource({gpu_heap_type_default}, 0, d, gpu_state_common, nullptr, &r), gpu_ok);
    // The test keeps a reference of its own, while ld_retire takes over the one from the creation.
    // That makes two before the flush and one after it, so the release() below must return 0.
    r->add_ref();
    ld_retire(r);
    // Pretends that upload space was used, to see the flush rewind it for the next list.
    g.upload_used = 4096;
    gpu_trace_clear_calls(g.device);
    ld_flush();
    // One of each step: close the list, execute it, signal the fence, then reset the allocator and
    // the list. The resets have to wait for the fence, because an allocator must not be reset
    // while the GPU may still read its commands.
    EXPECT_EQ(calls_of(gpu_trace_op::list_close), 1u);
    EXPECT_EQ(calls_of(gpu_trace_op::execute_command_lists), 1u);
    EXPECT_EQ(calls_of(gpu_trace_op::queue_signal), 1u);
    EXPECT_EQ(calls_of(gpu_trace_op::allocator_reset), 1u);
    EXPECT_EQ(calls_of(gpu_trace_op::list_reset), 1u);
    EXPECT_EQ(g.retired_count, 0u);
    EXPECT_EQ(r->release(), 0u) << "the flush let go of the retired reference";
    EXPECT_EQ(g.upload_used, 0u);
    // The last value signalled has been reached, so the flush did not return ahead of the GPU.
    EXPECT_EQ(g.fence->get_completed_value(), g.fence_value);
    EXPECT_EQ(gpu_trace_error_count(g.device), 0u) << trace_errors();
}

TEST_F(LiveDrawDevice, AFenceThatNeverCompletesStopsTheRendererAfterTheBoundedWait)
{
    start_ok();
    ld_state& g = ld_g();
    // Stands in for the real clock, so the six seconds of waiting pass without the test taking
    // that long.
    FakeClock clock;
    gpu_resource* r = nullptr;
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = 256;
    d.layout = gpu_texture_layout_row_major;
    ASSERT_EQ(g.device->create_committed_resource({gpu_heap_type_default}, 0, d, gpu_state_common, nullptr, &r), gpu_ok);
    // No extra reference this time: the resource is meant to stay in the retired list.
    ld_retire(r);
    g.upload_used = 4096;
    // The fence now keeps its completed value of 0 however often it is signalled, which to the
    // renderer looks like a GPU that hangs.
    gpu_trace_hold_fence(g.fence, true);
    gpu_trace_clear_calls(g.device);
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [] { rsx_live_draw_flush(); });
    // The wait reports every two seconds and gives up after the third report. The draw history and
    // the device-removed report follow once, and their surface, zeta, texture and pipeline counts
    // are 0 because nothing was drawn.
    EXPECT_EQ(t.err, "[d3d-fail] fence wait STUCK 2s: want 1 got 0 removed=0x00000000 frame=0\n"
                     "[d3d-fail] fence wait STUCK 4s: want 1 got 0 removed=0x00000000 frame=0\n"
                     "[d3d-fail] fence wait STUCK 6s: want 1 got 0 removed=0x00000000 frame=0\n"
                     "[draw-history] total=0 retained=1..0\n"
                     "[dred] trigger=fence wait hr=0x887A0006 removed=0x00000000 frame=0 surfaces=0 zetas=0 "
                     "textures=0 psos=0\n"
                     "[dred] breadcrumbs unavailable\n"
                     "[dred] page-fault unavailable\n");
    // Three waits of two seconds, in nanoseconds.
    EXPECT_GE(clock.slept_ns(), 6000000000ull);
    EXPECT_EQ(rsx_live_draw_started(), 0);
    EXPECT_EQ(calls_of(gpu_trace_op::allocator_reset), 0u) << "the GPU may still run the list";
    // Retired resources and upload space stay as they were, since a GPU that has not finished may
    // still read them.
    EXPECT_EQ(g.retired_count, 1u);
    EXPECT_EQ(g.upload_used, 4096u);
    gpu_trace_clear_calls(g.device);
    // Asks for a second flush on the stopped renderer; with the record just cleared, any list
    // closed now would be counted.
    rsx_live_draw_flush();
    EXPECT_EQ(calls_of(gpu_trace_op::list_close), 0u) << "a stopped renderer does not submit";
    // Lifts the hold before TearDown, so that the reset does not meet a fence that can never
    // complete.
    gpu_trace_hold_fence(g.fence, false);
}

TEST_F(LiveDrawDevice, FailedSubmissionStepsStopTheRenderer)
{
    // Each failure line is followed by the device-removed report of its step.
    struct row {
        gpu_trace_op op;
        const char* line;
    } rows[] = {
        {gpu_trace_op::list_close, "[d3d-fail] command-list Close hr=0x887A0005 frame=0\n"
                                   "[draw-history] total=0 retained=1..0\n"
                                   "[dred] trigger=Close hr=0x887A0005 removed=0x00000000 frame=0 surfaces=0 zetas=0 "
                                   "textures=0 psos=0\n"
                                   "[dred] breadcrumbs unavailable\n"
                                   "[dred] page-fault unavailable\n"},
        {gpu_trace_op::queue_signal, "[d3d-fail] queue Signal hr=0x887A0005 frame=0\n"
                                     "[draw-history] total=0 retained=1..0\n"
                                     "[dred] trigger=Signal hr=0x887A0005 removed=0x00000000 frame=0 surfaces=0 "
                                     "zetas=0 textures=0 psos=0\n"
                                     "[dred] breadcrumbs unavailable\n"
                                     "[dred] page-fault unavailable\n"},
    };
    for (const row& w : rows) {
        runtime_reset_for_tests();
        start_ok();
        // Fails the first such call after a good start, so the very next flush meets it. The Close
        // row stops before the list is submitted, the Signal row after it.
        gpu_trace_fail_call(w.op, 1, gpu_dxgi_error_device_removed);
        const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [] { ld_flush(); });
        gpu_trace_clear_failures();
        EXPECT_EQ(t.err, w.line);
        // Either failure is final: the renderer counts as stopped until it is started again.
        EXPECT_EQ(rsx_live_draw_started(), 0);
    }
}

TEST_F(LiveDrawDevice, The4097thRetiredResourceFlushesFirst)
{
    start_ok();
    ld_state& g = ld_g();
    gpu_resource_desc d;
    d.dimension = gpu_resource_dimension_buffer;
    d.width = 16;
    d.layout = gpu_texture_layout_row_major;
    gpu_trace_clear_calls(g.device);
    // Runs LD_RETIRED + 1 times, so the last round finds the table exactly full.
    for (uint32_t i = 0; i <= LD_RETIRED; i++) {
        gpu_resource* r = nullptr;
        ASSERT_EQ(g.device->create_committed_resource({gpu_heap_type_default}, 0, d, gpu_state_common, nullptr, &r),
                  gpu_ok);
        // Looks just before the last resource is retired: the table is full and nothing has been
        // flushed, so filling the last entry does not itself cause a flush.
        if (i == LD_RETIRED) {
            EXPECT_EQ(g.retired_count, LD_RETIRED);
            EXPECT_EQ(calls_of(gpu_trace_op::list_close), 0u) << "4096 wait without a flush";
        }
        ld_retire(r);
    }
    EXPECT_EQ(calls_of(gpu_trace_op::list_close), 1u);
    // The flush emptied all 4096 entries first, and the new resource then took entry 0.
    EXPECT_EQ(g.retired_count, 1u);
    // Retiring null adds no entry, so callers need not test for it.
    ld_retire(nullptr);
    EXPECT_EQ(g.retired_count, 1u);
}

// ---- The colour surface table ------------------------------------------------------------

TEST_F(LiveDrawDevice, SurfacesAreFoundOrMadeAndImplausibleOnesRefused)
{
    start_ok();
    ld_state& g = ld_g();
    const log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // A surface is found by location, offset, size and format, and the answer is its slot
        // counted from 0, with -1 for none. Zeta answers differ: they count from 1.
        EXPECT_EQ(ld_surface_get(0, 0x100000, 0, 0, gpu_format_r8g8b8a8_unorm), 0);
        EXPECT_EQ(ld_surface_get(0, 0x100000, 1280, 720, gpu_format_r8g8b8a8_unorm), 0) << "0 x 0 is the display size";
        EXPECT_EQ(ld_surface_get(0, 0x100000, 1280, 720, gpu_format_r16g16b16a16_float), 1) << "another format";
        EXPECT_EQ(ld_surface_get(1, 0x100000, 1280, 720, gpu_format_r8g8b8a8_unorm), 2) << "another location";
        // Refused before a slot is taken: the line names no slot, and the next new surface still
        // gets slot 3.
        EXPECT_EQ(ld_surface_get(0, 0x200000, 8193, 16, gpu_format_r8g8b8a8_unorm), -1);
        // The line for the new surface is printed before its texture is made, so this request logs
        // both the slot and the failure. The slot is not kept, and the count stays at 3.
        gpu_trace_fail_call(gpu_trace_op::create_committed_resource, 1, gpu_e_outofmemory);
        EXPECT_EQ(ld_surface_get(0, 0x300000, 64, 64, gpu_format_r8g8b8a8_unorm), -1);
    });
    EXPECT_EQ(t.err, "[surfsz] new live surface 0:0x100000 1280x720 (slot 0)\n"
                     "[surfsz] new live surface 0:0x100000 1280x720 (slot 1)\n"
                     "[surfsz] new live surface 1:0x100000 1280x720 (slot 2)\n"
                     "[surface-guard] rejected implausible surface 0x200000 8193x16; preserving slot=none\n"
                     "[surfsz] new live surface 0:0x300000 64x64 (slot 3)\n"
                     "[surface-fail] color 0:0x300000 64x64 hr=0x8007000E removed=0x00000000 slot=3 count=3\n");
    EXPECT_EQ(g.surface_count, 3u);
    const ld_surface& s = g.surfaces[1];
    EXPECT_EQ(s.format, uint32_t(gpu_format_r16g16b16a16_float));
    EXPECT_EQ(s.content, LD_CONTENT_MADE);
    EXPECT_EQ(s.changes, 1u);
    // Generations are numbered across the whole table, not per slot: slot 1 holds the second
    // surface made, so it has generation 2 although it has changed only once.
    EXPECT_EQ(s.generation, 2u);
    EXPECT_EQ(s.created_generation, 2u);
    EXPECT_EQ(s.resource_serial, 2u);
    EXPECT_EQ(gpu_trace_resource_state(s.texture, 0), gpu_state_render_target);
    gpu_trace_descriptor v;
    ASSERT_TRUE(gpu_trace_descriptor_at(g.device, ld_rtv(g, LD_RTV_SURFACE + 1), &v));
    EXPECT_EQ(v.res, gpu_trace_id(s.texture));
    ASSERT_TRUE(gpu_trace_descriptor_at(g.device, ld_srv_cpu(g, LD_SRV_SURFACE + 1), &v));
    EXPECT_EQ(v.res, gpu_trace_id(s.texture));
}

// Sixty-four surfaces fill the table. A new one takes over the slot used
// longest ago that was not used in this frame or the one before, is not the
// surface last presented and is not a target of the draw.
TEST_F(LiveDrawDevice, AFullTableEvictsTheLeastRecentlyUsedSlotNotInUse)
{
    start_ok();
    ld_state& g = ld_g();
    // Slot i holds offset 0x10000 * (i + 1), so slot 3 is 0x40000, the address in the eviction
    // line below.
    auto offset_of = [](uint32_t i) { return 0x10000u * (i + 1); };
    for (uint32_t i = 0; i < LD_SURFACES; i++)
        ASSERT_EQ(ld_surface_get(0, offset_of(i), 64, 64, gpu_format_r8g8b8a8_unorm), int(i));
    // Every slot was used in this frame: nothing may go.
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Ten refusals against eight printed lines, so both the limit and what happens after it
        // are seen.
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(ld_surface_get(0, 0x900000, 64, 64, gpu_format_r8g8b8a8_unorm), -1);
    });
    EXPECT_EQ(count_of(t.err, "[surfsz] surface table full (64); dropping 0:0x900000 64x64\n"), 8u)
        << "the line stops after eight, the refusals go on";
    // The slots were last used in frame 0, which is now the frame before and still protected.
    g.ctr.frames = 1;
    EXPECT_EQ(ld_surface_get(0, 0x900000, 64, 64, gpu_format_r8g8b8a8_unorm), -1) << "used in the frame before";

    // Frame 0 is now five frames back, so age no longer protects the slots. The lines below shield
    // some of them by other means.
    g.ctr.frames = 5;
    g.ctr.last_present_target = 0;
    g.draw_target_slots[0] = 1;
    // Finding a surface counts as using it: the lookup moves slot 2's last use to frame 5.
    ASSERT_EQ(ld_surface_get(0, offset_of(2), 64, 64, gpu_format_r8g8b8a8_unorm), 2);   // used at frame 5
    g.surfaces[4].last_use_frame = 4;                                                     // the frame before
    // Slots 7 and 9 are newer than the slots still at frame 0, so they come up for eviction only
    // when those are used up or refreshed.
    g.surfaces[7].last_use_frame = 1;
    g.surfaces[9].last_use_frame = 1;
    // This field counts from 1, with 0 for none, so 8 means slot 7, the one evicted last below.
    g.display_buffers[0].source_surface = 8;
    gpu_resource* old_texture = g.surfaces[7].texture;
    const uint32_t old_generation = g.surfaces[7].generation;
    const uint32_t old_changes = g.surfaces[7].changes;
    // A made-up value that a newly made surface must not inherit.
    g.surfaces[7].draw_generation = 99;
    const uint32_t retired_before = g.retired_count;
    t = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(ld_surface_get(0, 0x900000, 128, 32, gpu_format_r8g8b8a8_unorm), 3)
            << "slots 0 (presented), 1 (a draw target) and 2 (used now) stay; 3 is the oldest of age 5";
        EXPECT_EQ(ld_surface_get(0, 0xA00000, 64, 64, gpu_format_r8g8b8a8_unorm), 5) << "4 was used in the frame before";
        // Takes the slots still at frame 0 out of the running. Slots 3 and 5 were just refilled in
        // frame 5, which leaves 7 and 9, both last used in frame 1.
        g.surfaces[6].last_use_frame = 5;
        g.surfaces[8].last_use_frame = 5;
        for (uint32_t s = 10; s < LD_SURFACES; s++)
            g.surfaces[s].last_use_frame = 5;
        EXPECT_EQ(ld_surface_get(0, 0xB00000, 64, 64, gpu_format_r8g8b8a8_unorm), 7) << "7 and 9 tie: the lower";
    });
    EXPECT_TRUE(contains(t.err, "[surfsz] evicting live surface 0:0x40000 64x64 (slot 3, last used frame 0) for "
                                "0:0x900000 128x32\n"))
        << t.err;
    EXPECT_EQ(g.surface_count, LD_SURFACES);
    const ld_surface& s = g.surfaces[7];
    EXPECT_EQ(s.offset, 0xB00000u);
    // The retired list still holds the old texture, so the new one cannot have been given the same
    // address.
    EXPECT_NE(s.texture, old_texture);
    EXPECT_GT(s.generation, old_generation);
    // The counts of changes and evictions belong to the slot and carry on through an eviction,
    // while the draw generation belongs to the surface and starts again.
    EXPECT_EQ(s.changes, old_changes + 1);
    EXPECT_EQ(s.evictions, 1u);
    EXPECT_EQ(s.draw_generation, 0u) << "the new surface has no draws yet";
    EXPECT_EQ(g.display_buffers[0].source_surface, 0u) << "a display buffer forgets the evicted surface";
    // Three evictions retired three textures, and slot 7's was the last. They are kept because
    // draws already recorded may still use them.
    ASSERT_EQ(g.retired_count, retired_before + 3);
    EXPECT_EQ(g.retired[g.retired_count - 1], old_texture) << "the old texture waits for the next flush";
    gpu_trace_descriptor v;
    ASSERT_TRUE(gpu_trace_descriptor_at(g.device, ld_rtv(g, LD_RTV_SURFACE + 7), &v));
    EXPECT_EQ(v.res, gpu_trace_id(s.texture));
    // The target and shader views were written anew for the new texture. The feedback view has no
    // new resource yet and has to be emptied, or it would go on naming the retired one.
    ASSERT_TRUE(gpu_trace_descriptor_at(g.device, ld_srv_cpu(g, LD_SRV_FEEDBACK + 7), &v));
    EXPECT_EQ(v.res, 0u) << "the old feedback view reads null";
    // The evicted memory is a new surface again, found at its new slot.
    EXPECT_EQ(ld_surface_get(0, 0x900000, 128, 32, gpu_format_r8g8b8a8_unorm), 3);
    EXPECT_EQ(gpu_trace_error_count(g.device), 0u) << trace_errors();
}

TEST_F(LiveDrawDevice, GuestReadsAreLimitedTo256MiB)
{
    // No renderer was started in this test, so this limit holds before any device exists.
    EXPECT_EQ(rsx_live_draw_guest_read(nullptr, 0, 0, RSX_LIVE_DRAW_GUEST_READ_LIMIT + 1), nullptr);
    // 0xFFFFFF00 + 0x200 is 0x100000100, which in 32 bits would wrap round to 0x100 and look like
    // a small, valid end.
    EXPECT_EQ(rsx_live_draw_guest_read(nullptr, 1, 0xFFFFFF00u, 0x200), nullptr) << "past the 32-bit offsets";
}

// The method side and a host presenter take turns: never both at once, and
// while a movie plays the method side takes the lock.
TEST(LiveDrawExclusion, TheMethodSideAndAHostPresenterNeverHoldTheRendererAtOnce)
{
    runtime_reset_for_tests();
    // The first counts the threads inside at the moment, the second keeps the highest count seen.
    // A working exclusion never lets it pass 1.
    std::atomic<int> inside{0}, worst{0};
    std::atomic<bool> stop{false};
    // Stays inside for a few looks, so that an overlap has room to show.
    auto hold = [&] {
        inside.fetch_add(1);
        for (int k = 0; k < 8; k++) {
            const int n = inside.load();
            int w = worst.load();
            // Raises the maximum without a lock. When the exchange fails, w is reloaded with the
            // stored value, so the loop ends once another thread has stored n or more.
            while (n > w && !worst.compare_exchange_weak(w, n)) {
            }
            // Gives the other thread a chance to run while this one is inside, which is when an
            // overlap would show.
            std::this_thread::yield();
        }
        inside.fetch_sub(1);
    };
    // The host side takes a fixed number of turns and then ends the test; the method side takes as
    // many as fit in meanwhile.
    std::thread host([&] {
        for (int i = 0; i < 1000; i++) {
            ld_host_enter();
            hold();
            ld_host_leave();
        }
        stop.store(true);
    });
    uint32_t turns = 0;
    while (!stop.load()) {
        // Holds the turn until the end of the loop body and gives it back there, before stop is
        // looked at again.
        ld_guest_scope turn;
        hold();
        turns++;
    }
    host.join();
    EXPECT_EQ(worst.load(), 1);
    // At least one turn must have been taken by the method side, or the maximum of 1 would prove
    // nothing.
    EXPECT_GT(turns, 0u);
    // The returned turn remembers whether a lock was taken and has to go back to ld_guest_leave,
    // which must undo exactly that.
    ld_guest_turn t = ld_guest_enter();
    EXPECT_FALSE(t.locked) << "no host, no movie: no lock";
    ld_guest_leave(t);
    // Movie mode alone makes the method side lock, even with no host inside.
    ld_set_movie_mode(true);
    t = ld_guest_enter();
    EXPECT_TRUE(t.locked);
    ld_guest_leave(t);
    // Switched off again so that later tests start without movie mode.
    ld_set_movie_mode(false);
    runtime_reset_for_tests();
}

}  // namespace
