// The renderer's start-up on the trace executor: the objects it creates and
// their order, the sizes and switches it reads, the converted-vertex buffer's
// sizing loop, and the installed table and flip-mark hook; shutdown releases
// everything and uninstalls the table.
#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_batch.h"
#include "runtime/d3d12/d3d12_ops.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_startup.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/d3d12_window.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "tests/d3d12/d3d12_fixture.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The trace as a list of "op detail" lines with runs of equal lines folded
// into "op detail x n", so that the order of creation reads as a table.
std::vector<std::string> folded_calls(gpu_device* dev)
{
    std::vector<std::string> out;
    std::string last;
    uint32_t run = 0;
    // Writes out the finished run. The run length is 0 just before the first call is read, so the
    // first flush adds no blank line.
    auto flush = [&] {
        if (run)
            out.push_back(run == 1 ? last : last + " x" + std::to_string(run));
    };
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i) {
        const gpu_trace_call c = gpu_trace_call_at(dev, i);
        std::string line = gpu_trace_op_name(c.op);
        // Stays empty for operations without a case below, so their lines carry the bare name and
        // fold together whatever their arguments were. The longest detail, three 20-digit numbers
        // with their labels, is 78 characters and fits.
        char detail[96] = "";
        switch (c.op) {
        case gpu_trace_op::create_descriptor_heap:
            std::snprintf(detail, sizeof detail, " type=%llu n=%llu visible=%llu", (unsigned long long)c.arg[0],
                          (unsigned long long)c.arg[1], (unsigned long long)c.arg[2]);
            break;
        case gpu_trace_op::create_committed_resource:
            std::snprintf(detail, sizeof detail, " heap=%llu state=0x%llX", (unsigned long long)c.arg[0],
                          (unsigned long long)c.arg[1]);
            break;
        case gpu_trace_op::create_graphics_pipeline_state:
            std::snprintf(detail, sizeof detail, " topology=%llu", (unsigned long long)c.arg[0]);
            break;
        case gpu_trace_op::create_root_signature:
            std::snprintf(detail, sizeof detail, " params=%llu", (unsigned long long)c.arg[0]);
            break;
        default:
            break;
        }
        line += detail;
        // Lines are compared as text. Calls that differ in an argument the detail leaves out
        // therefore count as equal, and an operation between two equal ones splits them into
        // separate runs.
        if (line == last) {
            ++run;
            continue;
        }
        flush();
        last = line;
        run = 1;
    }
    // The last run is still open when the loop ends; without this call the final entry would be
    // missing.
    flush();
    return out;
}

using D3d12Startup = d3d12_trace_test;

TEST_F(D3d12Startup, CreatesItsObjectsInOrderAndInstallsTheTable)
{
    ASSERT_EQ(start(1280, 720), 0) << err;
    gpu_device* dev = d3d12_rd().d3d.device;
    ASSERT_TRUE(gpu_trace_is_device(dev));
    // The whole list is compared, so an object added, dropped or moved in start-up needs a change
    // here. The numbers are those of D3D12: descriptor heap types 0 to 3 are shader views,
    // samplers, render targets and depth, and topologies 1 to 3 are point, line and triangle. The
    // 65792 shader views match the size of their heap, one for each slot.
    const std::vector<std::string> want = {
        "create_command_queue",
        "create_committed_resource heap=1 state=0x0 x2",   // the swap chain's back buffers
        "create_swap_chain",
        "create_descriptor_heap type=2 n=2 visible=0",
        "create_render_target_view x2",
        "create_descriptor_heap type=3 n=1 visible=0",
        "create_committed_resource heap=1 state=0x10",   // the depth buffer
        "create_depth_stencil_view",
        "create_command_allocator x2",
        "create_command_list",
        "list_close",
        "create_fence",
        "create_root_signature params=2",
        "create_graphics_pipeline_state topology=3",
        "create_graphics_pipeline_state topology=2",
        "create_graphics_pipeline_state topology=1",
        "create_graphics_pipeline_state topology=3",   // textured
        "create_descriptor_heap type=1 n=2048 visible=1",
        "create_sampler x2",   // the default samplers
        "create_descriptor_heap type=0 n=65792 visible=1",
        "create_shader_resource_view x65792",
        "create_descriptor_heap type=2 n=64 visible=0",
        "create_committed_resource heap=2 state=0xAC3",   // basic vertex buffer
        "create_root_signature params=19",
        "create_committed_resource heap=2 state=0xAC3 x4",   // converted vertices, indices, two constant buffers
    };
    EXPECT_EQ(folded_calls(dev), want);
    // The text of the first error is there for the failure message.
    EXPECT_EQ(gpu_trace_error_count(dev), 0u) << gpu_trace_error_at(dev, 0);

    EXPECT_EQ(d3d12_rd().d3d.ready, 1u);
    EXPECT_EQ(d3d12_rd().d3d.pipeline_ready, 1u);
    EXPECT_EQ(d3d12_rd().d3d.sampler_count, 2u);
    EXPECT_NE(d3d12_rd().d3d.pso_textured, nullptr);
    EXPECT_EQ(d3d12_rd().d3d.width, 1280u);
    EXPECT_EQ(d3d12_rd().d3d.height, 720u);
    EXPECT_EQ(d3d12_rd().d3d.frame_index, 0u);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[2], 0.1f);
    EXPECT_FLOAT_EQ(d3d12_rd().d3d.display_clear[3], 1.0f);
    EXPECT_STREQ(d3d12_rd().title_base, "corvane");
    // 32 MiB is two halves of 16 MiB, one for each frame parity. With the 65536 vertices in the
    // log line below, a half has room for 256 bytes per vertex.
    EXPECT_EQ(d3d12_rd().d3d.vp_vb->get_desc().width, 32ull << 20);
    EXPECT_EQ(d3d12_rd().d3d.ib->get_desc().width, 16777216u);
    // 69206016 bytes are 66 MiB, the figure in the [VPCB] line below.
    EXPECT_EQ(d3d12_rd().d3d.vs_cb->get_desc().width, 69206016u);
    EXPECT_EQ(d3d12_rd().d3d.ps_cb->get_desc().width, 10485760u);
    // 14155776 bytes are the 13824 KB of the log line, and at a stride of 36 bytes they hold
    // 393216 vertices.
    EXPECT_EQ(d3d12_rd().d3d.basic_vb_view.size_in_bytes, 14155776u);
    EXPECT_EQ(d3d12_rd().d3d.basic_vb_view.stride_in_bytes, 36u);
    EXPECT_NE(d3d12_rd().d3d.basic_vb_map, nullptr);
    EXPECT_EQ(gpu_trace_resource_state(d3d12_rd().d3d.depth, 0), gpu_state_depth_write);
    // The installed table is the one inside the renderer's state, and its context points back to
    // that state. Both are compared by address, so a copy of the table would fail.
    EXPECT_EQ(rsx_get_backend(), &d3d12_rd().table);
    EXPECT_EQ(d3d12_rd().table.context, &d3d12_rd());
    EXPECT_NE(g_gcm_flip_passed_hook.load(), nullptr);
    // The shader code sees the device and the translated path's root signature.
    EXPECT_EQ(rsx_gpu().device, d3d12_rd().d3d.device);
    EXPECT_EQ(rsx_gpu().vp_root_sig, d3d12_rd().d3d.vp_root_sig);
    // An ASSERT, because the next line calls through this pointer.
    ASSERT_NE(rsx_gpu().frame_count, nullptr);
    EXPECT_EQ(rsx_gpu().frame_count(), d3d12_rd().d3d.frame_count.load());

    // Each entry is searched for on its own, so the order between entries is not checked here.
    // Lines joined in one entry must follow each other directly, as with the four pipeline
    // classes.
    const char* const lines[] = {
        "[D3D12] Window: windowed client=1280x720 visible=0 noactivate=1 foreground=0\n",
        "[D3D12] device (d3d12 backend, default adapter): \"trace executor (CPU)\" vendor=0x0000 device=0x0000 "
        "software=1 VRAM 0 MB\n",
        "[D3D12] Depth buffer created (2048x2048 D24S8, backbuffer 1280x720)\n",
        "[D3D12] Pipeline state created (triangle class)\n[D3D12] Pipeline state created (line class)\n"
        "[D3D12] Pipeline state created (point class)\n[D3D12] Pipeline state created (textured class)\n",
        "[D3D12] Vertex buffer created (13824 KB)\n",
        "[VPVB] vertex packing on (RSX_VB_PACK)\n[VPVB] per-frame vertex buffer: 32 MB (65536 verts, x2 parity)\n",
        "[VPCB] per-draw constant buffer: 66 MB (4096 draws)\n",
        "[D3D12] Initialization complete (1280x720, 2 buffers, pipeline=ready)\n[D3D12] Backend ready: 1280x720\n",
    };
    for (const char* l : lines)
        EXPECT_NE(err.find(l), std::string::npos) << l << "\n--- got:\n" << err;

    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [] { rsx_d3d12_backend_shutdown(); });
    // The message is 26 characters long, so a position of size minus 26 means that it is the last
    // thing shutdown prints.
    EXPECT_EQ(t.err.find("[D3D12] Backend shut down\n"), t.err.size() - 26) << t.err;
    EXPECT_EQ(d3d12_rd().d3d.ready, 0u);
    EXPECT_EQ(d3d12_rd().d3d.device, nullptr);
    EXPECT_EQ(d3d12_rd().d3d.hwnd, nullptr);
    EXPECT_EQ(rsx_gpu().device, nullptr);
    // The installed pointer stays valid after shutdown while the entry for clear is null, so a
    // caller has to test the entry and not just the table.
    ASSERT_NE(rsx_get_backend(), nullptr);
    EXPECT_EQ(rsx_get_backend()->clear, nullptr) << "an empty table is installed";
    // A second shutdown does nothing.
    t = log_capture_run(LOG_CAPTURE_ERR, [] { rsx_d3d12_backend_shutdown(); });
    EXPECT_EQ(t.err, "");
}

TEST_F(D3d12Startup, DepthBufferCoversTheBackBufferAndAtLeast2048)
{
    struct row {
        uint32_t w, h, depth_w, depth_h;
    };
    // Width and height are raised to 2048 separately: 2560x1440 keeps its width and gets a height
    // of 2048. The last row sits on the edge, where 2048 stays as it is and 2049 is already large
    // enough.
    const row rows[] = {
        {1280, 720, 2048, 2048},
        {2560, 1440, 2560, 2048},
        {3840, 2160, 3840, 2160},
        {2048, 2049, 2048, 2049},
    };
    for (const row& r : rows) {
        ASSERT_EQ(start(r.w, r.h), 0) << err;
        EXPECT_EQ(d3d12_rd().d3d.depth_w, r.depth_w) << r.w << "x" << r.h;
        EXPECT_EQ(d3d12_rd().d3d.depth_h, r.depth_h) << r.w << "x" << r.h;
        const gpu_resource_desc d = d3d12_rd().d3d.depth->get_desc();
        EXPECT_EQ(d.width, r.depth_w);
        EXPECT_EQ(d.height, r.depth_h);
        // A typeless format lets differently typed views be made of the same resource.
        EXPECT_EQ(d.format, gpu_format_r24g8_typeless);
        // Compared for equality, so a further flag on the depth buffer would fail as well.
        EXPECT_EQ(d.flags, gpu_resource_flag_allow_depth_stencil);
        char line[96];
        std::snprintf(line, sizeof line, "[D3D12] Depth buffer created (%ux%u D24S8, backbuffer %ux%u)\n", r.depth_w,
                      r.depth_h, r.w, r.h);
        EXPECT_NE(err.find(line), std::string::npos) << err;
        stop();
    }
}

TEST_F(D3d12Startup, DumpSwitchesAndTheTitle)
{
    struct row {
        const char* dump;   // null: unset
        const char* skip;
        int32_t dumps_left, dump_skip;
    };
    // An unset DRAVELIN_DUMP gives no dumps. A count such as 5 is taken as it is, while 1, 0 and
    // -7 all give 24, so "0" does not switch the dumps off. The skip value is stored with its
    // sign: -2 stays -2.
    const row rows[] = {
        {nullptr, nullptr, 0, 0}, {"1", nullptr, 24, 0}, {"0", "3", 24, 3},
        {"5", "-2", 5, -2},      {"-7", "", 24, 0},     {"", nullptr, 24, 0},
    };
    for (const row& r : rows) {
        EnvGuard env({{"DRAVELIN_DUMP", r.dump}, {"DRAVELIN_DUMP_SKIP", r.skip}});
        ASSERT_EQ(start(640, 360, "Title of a game"), 0) << err;
        EXPECT_EQ(d3d12_rd().d3d.dumps_left, r.dumps_left) << (r.dump ? r.dump : "(unset)");
        EXPECT_EQ(d3d12_rd().d3d.dump_skip, r.dump_skip) << (r.skip ? r.skip : "(unset)");
        EXPECT_STREQ(d3d12_rd().title_base, "Title of a game");
        stop();
    }
}

TEST_F(D3d12Startup, AdapterRoutesFollowRsxD3d12Warp)
{
    // The trace executor's one adapter is a CPU one: the preference step skips
    // it and the default adapter gives the device, unless WARP is asked for.
    struct row {
        const char* warp;
        const char* route;
        bool not_understood;
    };
    // The variable is compared as a whole and not read as a number: "01" and "10" are reported and
    // ignored. "0" gives the same route as unset here, since the default adapter works; it makes a
    // difference when that adapter fails, as the device rows of the failure table show.
    const row rows[] = {
        {nullptr, "default adapter", false},
        {"", "default adapter", false},
        {"1", "WARP, RSX_D3D12_WARP=1", false},
        {"0", "default adapter", false},
        {"10", "default adapter", true},
        {"01", "default adapter", true},
    };
    for (const row& r : rows) {
        EnvGuard env({{"RSX_D3D12_WARP", r.warp}});
        ASSERT_EQ(start(320, 240), 0) << err;
        // The closing bracket and colon are part of the search, so a route text with something
        // added at its end would not match.
        const std::string route = std::string("[D3D12] device (d3d12 backend, ") + r.route + "): ";
        EXPECT_NE(err.find(route), std::string::npos) << (r.warp ? r.warp : "(unset)") << "\n" << err;
        const std::string odd = std::string("[D3D12] RSX_D3D12_WARP=") + (r.warp ? r.warp : "") +
                                " not understood (1 = WARP only, 0 = never): ignored\n";
        // Checks both directions: the complaint must appear for the odd values and must be absent
        // for the others.
        EXPECT_EQ(err.find(odd) != std::string::npos, r.not_understood) << err;
        stop();
    }
}

TEST_F(D3d12Startup, TearingOnlyWithVsyncOffAndTheFactorysAnswer)
{
    {
        EnvGuard env({{"D3D12_VSYNC", "0"}});
        ASSERT_EQ(start(320, 240), 0) << err;
        // Switching vsync off is not enough for tearing. The factory must also support it, and the
        // trace executor's does not, so the flag stays 0 and the log says why.
        EXPECT_NE(err.find("[D3D12] D3D12_VSYNC=0: tearing not supported\n"), std::string::npos) << err;
        EXPECT_EQ(d3d12_rd().d3d.tearing, 0u);
        stop();
    }
    // The guard's block has ended, so this start runs without the override and must not mention
    // the variable.
    ASSERT_EQ(start(320, 240), 0) << err;
    EXPECT_EQ(err.find("D3D12_VSYNC=0"), std::string::npos);
}

TEST_F(D3d12Startup, DebugLayerAndRenderDocOnRequest)
{
    {
        EnvGuard env({{"D3D12_IQ", ""}, {"RENDERDOC_DLL", "/nonexistent/librenderdoc.so"}});
        ASSERT_EQ(start(320, 240), 0) << err;
        // The trace executor always offers its checks as the debug layer.
        EXPECT_NE(err.find("[D3D12] Debug layer enabled\n"), std::string::npos) << err;
        EXPECT_NE(err.find("[rdoc] cannot load RenderDoc from /nonexistent/librenderdoc.so\n"), std::string::npos);
        // Start-up has returned 0 all the same: a RenderDoc library that cannot be loaded costs
        // the capture interface and nothing else.
        EXPECT_EQ(d3d12_rd().rdoc.api, nullptr);
        stop();
    }
    {
        // A library without RENDERDOC_GetAPI is the same failure.
        EnvGuard env({{"RENDERDOC_DLL", "libm.so.6"}});
        ASSERT_EQ(start(320, 240), 0) << err;
        EXPECT_NE(err.find("[rdoc] cannot load RenderDoc from libm.so.6\n"), std::string::npos) << err;
        // D3D12_IQ is no longer set by this test, so the debug layer must not be announced.
        EXPECT_EQ(err.find("Debug layer"), std::string::npos);
        stop();
    }
}

// The sizing loop, run again on a started device with a cap on allocations:
// the half sizes tried, in MiB, and whether it gave up.
TEST_F(D3d12Startup, VertexBufferSizingHalvesDownToItsFloor)
{
    // The sizes in a row are halves, while the limit is held against both halves together. A half
    // of 16 needs 32 MiB, which fits under 40 but not under 31.
    struct row {
        const char* grow;
        const char* pack;     // RSX_VB_PACK
        const char* cap_mb;
        uint64_t limit_mib;   // 0: no limit
        std::vector<uint64_t> tried;
        bool failed;
        uint64_t cap_after_mib;
    };
    // With RT_VB_GROW=0 the size starts at 384 and halves until it fits; packed, 24 is followed by
    // the floor of 16, not by 12. With packing off the tries end at 96. With growth on there is a
    // single try, 16 packed or 64 unpacked, and a failure there is final. The last three rows show
    // the growth cap held between 16 and 384: 8 becomes 16, 1024 becomes 384 and 100 stays.
    const std::vector<row> rows = {
        {"0", nullptr, nullptr, 0, {384}, false, 384},
        {"0", nullptr, nullptr, 40, {384, 192, 96, 48, 24, 16}, false, 384},
        {"0", nullptr, nullptr, 31, {384, 192, 96, 48, 24, 16}, true, 384},
        {"0", "0", nullptr, 200, {384, 192, 96}, false, 384},
        {"0", "0", nullptr, 100, {384, 192, 96}, true, 384},
        {nullptr, nullptr, nullptr, 0, {16}, false, 192},
        {nullptr, nullptr, nullptr, 31, {16}, true, 192},
        {nullptr, "0", nullptr, 0, {64}, false, 384},
        {nullptr, "0", nullptr, 100, {64}, true, 384},
        {nullptr, nullptr, "8", 0, {16}, false, 16},
        {nullptr, nullptr, "1024", 0, {16}, false, 384},
        {nullptr, nullptr, "100", 0, {16}, false, 100},
    };
    for (const row& r : rows) {
        EnvGuard env({{"RT_VB_GROW", r.grow}, {"RSX_VB_PACK", r.pack}, {"RSX_VB_PACK_CAP_MB", r.cap_mb}});
        ASSERT_EQ(start(320, 240), 0) << err;
        // Start-up has already made a vertex buffer. It is released before sizing runs again, and
        // the map pointer is cleared with it because it pointed into that buffer.
        d3d12_rd().d3d.vp_vb->release();
        d3d12_rd().d3d.vp_vb = nullptr;
        d3d12_rd().d3d.vp_vb_map = nullptr;
        // Puts known values into the batch code's record first, so that a cap of 192, 100 or 16
        // and growth switched on, as checked below, must come from the run under test.
        d3d12_batch_vertex_buffer_made(384ull << 20, 384ull << 20, false);
        // Set after start-up, so the limit does not touch the buffers created there.
        gpu_trace_set_allocation_limit(d3d12_rd().d3d.device, r.limit_mib << 20);
        log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_size_vertex_buffer(); });
        std::vector<uint64_t> tried;
        // Each try prints its full size, so the numbers in the log give the sequence. The prefix
        // is 25 characters long, stoull stops at the first non-digit, and half of "32 MB" is the
        // 16 listed in the row.
        for (size_t at = t.err.find("per-frame vertex buffer: "); at != std::string::npos;
             at = t.err.find("per-frame vertex buffer: ", at + 1))
            tried.push_back(std::stoull(t.err.substr(at + 25)) / 2);
        const std::string label = std::string("grow=") + (r.grow ? r.grow : "-") + " pack=" + (r.pack ? r.pack : "-") +
                                  " cap=" +
                                  (r.cap_mb ? r.cap_mb : "-") + " limit=" + std::to_string(r.limit_mib);
        EXPECT_EQ(tried, r.tried) << label << "\n" << t.err;
        EXPECT_EQ(t.err.find("[VPVB] ALLOCATION FAILED -- no VP geometry will render\n") != std::string::npos,
                  r.failed)
            << label;
        EXPECT_EQ(d3d12_rd().d3d.vp_vb == nullptr, r.failed) << label;
        EXPECT_EQ(d3d12_batch_view().vp_cap >> 20, r.cap_after_mib) << label;
        EXPECT_EQ(d3d12_batch_view().vp_grow_on, r.grow ? 0 : 1) << label;
        if (!r.failed) {
            // The buffer must have the size of the last try, doubled for the two halves: 16 in the
            // row means 32 MiB here.
            EXPECT_EQ(d3d12_rd().d3d.vp_vb->get_desc().width, 2 * (r.tried.back() << 20)) << label;
        }
        stop();
    }
}

} // namespace

namespace {

// Each creation that fails in turn: fatal ones end start-up with -1 through the
// common failure exit, the others leave their object null and start-up goes on.
TEST_F(D3d12Startup, EachFailingCreationHasItsExit)
{
    // The nth field counts calls of one operation within a start-up. For committed resources the
    // swap chain's back buffers are not counted although the trace lists them: number 1 is the
    // depth buffer, 2 the basic vertex buffer, 3 the converted vertices, 4 the indices, and 5 and
    // 6 the constant buffers.
    struct row {
        gpu_trace_op op;
        uint32_t nth;
        const char* warp;
        const char* message;   // null: none of its own
        bool fatal;
        bool (*left_null)();   // the object left null by a non-fatal failure
    };
    // The three device rows differ in the WARP setting. Unset, a failing default adapter is
    // followed by WARP and start-up succeeds; with "0" that way out is closed; with "1" WARP is
    // the one adapter tried, so its failure is fatal. In the vertex buffer row one failure is
    // enough to leave the buffer null, since growth is on by default and makes a single try.
    const row rows[] = {
        {gpu_trace_op::create_device, 1, nullptr,
         "[D3D12] D3D12CreateDevice on the default adapter failed (0x80004005) (d3d12 backend)\n", false, nullptr},
        {gpu_trace_op::create_device, 1, "0",
         "[D3D12] ERROR: no D3D12 device on any adapter (d3d12 backend); RSX_D3D12_WARP=0 rules out WARP\n", true,
         nullptr},
        {gpu_trace_op::create_device, 1, "1",
         "[D3D12] D3D12CreateDevice on WARP failed (0x80004005) (d3d12 backend)\n[D3D12] ERROR: no D3D12 device on "
         "any adapter (d3d12 backend)\n",
         true, nullptr},
        {gpu_trace_op::create_command_queue, 1, nullptr, "[D3D12] ERROR: CreateCommandQueue failed\n", true, nullptr},
        {gpu_trace_op::create_swap_chain, 1, nullptr, "[D3D12] ERROR: CreateSwapChainForHwnd failed (0x80004005)\n",
         true, nullptr},
        {gpu_trace_op::create_descriptor_heap, 1, nullptr, nullptr, true, nullptr},
        {gpu_trace_op::create_descriptor_heap, 2, nullptr, "[D3D12] DSV heap creation failed\n", true, nullptr},
        {gpu_trace_op::create_committed_resource, 1, nullptr, "[D3D12] Depth buffer creation failed (0x80004005)\n",
         true, nullptr},
        {gpu_trace_op::create_command_allocator, 1, nullptr, nullptr, true, nullptr},
        {gpu_trace_op::create_command_allocator, 2, nullptr, nullptr, true, nullptr},
        {gpu_trace_op::create_command_list, 1, nullptr, nullptr, true, nullptr},
        {gpu_trace_op::list_close, 1, nullptr, nullptr, true, nullptr},
        {gpu_trace_op::create_fence, 1, nullptr, nullptr, true, nullptr},
        {gpu_trace_op::create_root_signature, 1, nullptr, "[D3D12] Root signature creation failed\n", true, nullptr},
        {gpu_trace_op::create_graphics_pipeline_state, 1, nullptr,
         "[D3D12] PSO TRIANGLE creation failed (0x80004005)\n", false,
         [] { return d3d12_rd().d3d.pso_triangle == nullptr; }},
        {gpu_trace_op::create_graphics_pipeline_state, 2, nullptr, "[D3D12] PSO LINE creation failed (0x80004005)\n",
         false, [] { return d3d12_rd().d3d.pso_line == nullptr; }},
        {gpu_trace_op::create_graphics_pipeline_state, 3, nullptr, "[D3D12] PSO POINT creation failed (0x80004005)\n",
         false, [] { return d3d12_rd().d3d.pso_point == nullptr; }},
        {gpu_trace_op::create_graphics_pipeline_state, 4, nullptr, "[D3D12] PSO TEX creation failed (0x80004005)\n",
         false, [] { return d3d12_rd().d3d.pso_textured == nullptr; }},
        {gpu_trace_op::create_descriptor_heap, 3, nullptr, "[D3D12] sampler heap creation failed\n", false,
         [] { return d3d12_rd().d3d.sampler_heap == nullptr; }},
        {gpu_trace_op::create_descriptor_heap, 4, nullptr, "[D3D12] SRV heap creation failed (0x80004005)\n", false,
         [] { return d3d12_rd().d3d.srv_heap == nullptr; }},
        {gpu_trace_op::create_descriptor_heap, 5, nullptr, "[D3D12] offscreen RTV heap creation failed (0x80004005)\n",
         false, [] { return d3d12_rd().d3d.offscreen_rtv_heap == nullptr; }},
        {gpu_trace_op::create_committed_resource, 2, nullptr, nullptr, false,
         [] { return d3d12_rd().d3d.basic_vb == nullptr && d3d12_rd().d3d.basic_vb_map == nullptr; }},
        {gpu_trace_op::create_root_signature, 2, nullptr, nullptr, false,
         [] { return d3d12_rd().d3d.vp_root_sig == nullptr; }},
        {gpu_trace_op::create_committed_resource, 3, nullptr,
         "[VPVB] ALLOCATION FAILED -- no VP geometry will render\n", false,
         [] { return d3d12_rd().d3d.vp_vb == nullptr && d3d12_rd().d3d.vp_vb_map == nullptr; }},
        {gpu_trace_op::create_committed_resource, 4, nullptr,
         "[VPIB] allocation failed -- indexed draws are expanded to lists\n", false,
         [] { return d3d12_rd().d3d.ib == nullptr; }},
        {gpu_trace_op::create_committed_resource, 5, nullptr, nullptr, false,
         [] { return d3d12_rd().d3d.vs_cb == nullptr; }},
        {gpu_trace_op::create_committed_resource, 6, nullptr, nullptr, false,
         [] { return d3d12_rd().d3d.ps_cb == nullptr; }},
    };
    const char* const common = "[D3D12] ERROR: D3D12 initialization failed\n";
    for (const row& r : rows) {
        EnvGuard env({{"RSX_D3D12_WARP", r.warp}});
        // Armed before start(), since the device itself is created in there and may be the call
        // that has to fail.
        gpu_trace_fail_call(r.op, r.nth, gpu_e_fail);
        const int result = start(640, 480);
        // Cleared at once, so that a failure that is still armed cannot hit the next row.
        gpu_trace_clear_failures();
        const std::string label = std::string(gpu_trace_op_name(r.op)) + " #" + std::to_string(r.nth);
        // EXPECT and not ASSERT, so that one wrong row does not hide the results of those after
        // it.
        EXPECT_EQ(result, r.fatal ? -1 : 0) << label << "\n" << err;
        if (r.message) {
            EXPECT_NE(err.find(r.message), std::string::npos) << label << "\n" << err;
        }
        // The common line belongs to the fatal exit alone; a non-fatal failure must not print it.
        EXPECT_EQ(err.find(common) != std::string::npos, r.fatal) << label;
        EXPECT_EQ(d3d12_rd().d3d.ready, r.fatal ? 0u : 1u) << label;
        // The flip-mark hook is stored before anything can fail.
        EXPECT_NE(g_gcm_flip_passed_hook.load(), nullptr) << label;
        if (r.fatal) {
            EXPECT_EQ(err.find("[D3D12] Backend ready"), std::string::npos) << label;
        } else if (r.left_null) {
            // Rows without such a check, like the first device row, fall through: there the
            // failure is made good by another adapter and leaves nothing null.
            EXPECT_TRUE(r.left_null()) << label;
        }
        // Runs after the fatal rows too, so that the next row does not start on top of a partly
        // built renderer.
        stop();
    }
}

TEST_F(D3d12Startup, WarpStepsInWhenTheDefaultAdapterFails)
{
    // Just the first device creation fails. The second one, on WARP, goes through, and the route
    // in the log names the reason for the fallback.
    gpu_trace_fail_call(gpu_trace_op::create_device, 1, gpu_e_fail);
    ASSERT_EQ(start(320, 240), 0) << err;
    gpu_trace_clear_failures();
    EXPECT_NE(err.find("[D3D12] device (d3d12 backend, WARP, no hardware device): "), std::string::npos) << err;
    EXPECT_EQ(d3d12_rd().d3d.pipeline_ready, 1u);
}

TEST_F(D3d12Startup, WithoutATrianglePipelineTheBuiltInPathIsNotReady)
{
    gpu_trace_fail_call(gpu_trace_op::create_graphics_pipeline_state, 1, gpu_e_outofmemory);
    ASSERT_EQ(start(320, 240), 0) << err;
    gpu_trace_clear_failures();
    // The ready flag hangs on the triangle pipeline. The line pipeline is still created after the
    // failure and start-up returns 0, so callers must look at this flag and not at the result of
    // the start.
    EXPECT_EQ(d3d12_rd().d3d.pipeline_ready, 0u);
    EXPECT_NE(d3d12_rd().d3d.pso_line, nullptr);
    // 0x8007000E is the code for out of memory. The other failure tests use 0x80004005, so this
    // also shows that the log prints the actual code.
    EXPECT_NE(err.find("[D3D12] PSO TRIANGLE creation failed (0x8007000E)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[D3D12] Initialization complete (320x240, 2 buffers, pipeline=NOT ready)\n"),
              std::string::npos);
}

} // namespace
