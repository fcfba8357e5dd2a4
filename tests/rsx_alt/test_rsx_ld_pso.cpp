// The live-draw renderer's pipelines on the trace executor: what shares a
// pipeline in each constant mode, failed builds kept, the blob caches, the
// shader-control and forcing switches, unnormalised depth units sized by their
// zeta surface, the bail-out lines, and the pixel constant block.
#include "runtime/rsx_alt/rsx_dispatch.h"
#include "runtime/rsx_alt/rsx_ld_draw.h"
#include "runtime/rsx_alt/rsx_ld_present.h"
#include "runtime/rsx_alt/rsx_ld_shader_cache.h"
#include "runtime/rsx_alt/rsx_ld_vertex_fetch.h"
#include "tests/kit/fp_asm.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/vp_asm.h"
#include "tests/rsx_alt/ld_renderer_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The low bits are clear so that `FP_OFFSET | 1` can carry the location beside the offset: 0x20001
// reads back as loc=0 off=0x00020000 in the bail-out line tested below.
constexpr uint32_t FP_OFFSET = 0x20000;

// A fragment program multiplying its colour input by one inline constant.
std::vector<uint8_t> fp_with(float k)
{
    // Only `k` varies, so the programs for 0.25 and 0.75 have the same length and instructions and
    // differ in the inline constant alone. The constant-mode test rests on that.
    return fp_program()
        .add(fp_ins(RSX_FP_MUL).dst(0).src(0, fp_input()).src(1, fp_const()).input(1).constant(k, 0.5f, 0.25f, 1.0f))
        .bytes();
}

// A fragment program returning texture unit 0 at its first coordinate set.
std::vector<uint8_t> fp_sampling()
{
    return fp_program().add(fp_ins(RSX_FP_TEX).dst(0).src(0, fp_input()).input(4).tex(0)).bytes();
}

// Tests write registers and guest memory, then ask for the pipeline directly without issuing a
// draw. What happened is read from the cache view, the current-pipeline record and the trace's
// calls.
struct LiveDrawPso : ld_renderer_fixture {
    void SetUp() override
    {
        // Set before the start. A blob found on disk would stand in for a compile, and the exact
        // compile counts below would then depend on earlier runs.
        env.set("RSX_NO_SHADER_DISK_CACHE", "1");
        start(gpu_executor::trace);
    }

    void reg(uint32_t offset, uint32_t value) { rsx_dispatch_method(&g().dispatch, offset, value); }

    // A vertex program at transform slot `start` passing position and colour
    // through, and `fp` at FP_OFFSET of local memory.
    static vp_program pass_through()
    {
        // Output 0 comes from input 0 and output 1 from input 3, one instruction each, hence the
        // two instructions the record reports.
        vp_program vp;
        vp.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0))
            .add(vp_ins().vec(VP_MOV, "xyzw").out(1).src(0, vp_in()).input(3));
        return vp;
    }
    void programs(const std::vector<uint8_t>& fp, uint32_t start = 0, const vp_program& vp = pass_through())
    {
        const std::vector<uint32_t> w = vp.words();
        // An instruction is four words, so slot 8 begins at word 32. The copy is unchecked and
        // clears nothing: the caller must keep `start` plus the program inside the store, and
        // words written at other slots by an earlier call stay there.
        std::memcpy(g().dispatch.program + start * 4, w.data(), w.size() * 4);
        reg(0x1EA0, start);
        std::memcpy(guest.local.data() + FP_OFFSET, fp.data(), fp.size());
        reg(0x08E4, FP_OFFSET | 1);
    }

    // The pipeline of the draw the registers describe, with the layout of the
    // program's inputs as the fetch leaves it.
    gpu_pipeline_state* pso()
    {
        ld_draw_context& dc = ld_dc();
        // No fetch runs in these tests, so the layout is worked out here. It has to follow the
        // register and program writes, since the mask comes from the program now in place.
        dc.layout = ld_vertex_layout(g(), ld_vertex_input_mask(g()));
        return ld_get_pso(g(), dc);
    }
    uint64_t key()
    {
        // The returned pointer is dropped on purpose: the call is made to refresh the record,
        // whose key otherwise belongs to the previous lookup.
        pso();
        return ld_current_pso_record().key;
    }
    // A renderer holding one built pipeline, stopped by a flush that failed.
    void stop_holding_a_pipeline()
    {
        programs(fp_with(0.25f));
        // A fatal assertion leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. Without a pipeline built here, the tests that check its release
        // would have nothing to release.
        ASSERT_NE(pso(), nullptr);
        // Armed after the build, so that the close of the command list inside the flush is the
        // call that fails.
        gpu_trace_fail_call(gpu_trace_op::list_close, 1, gpu_e_fail);
        log_capture_run(LOG_CAPTURE_BOTH, [&] { ld_flush(); });
        // This is the stopped state the callers need: the flag is down while the cache and the
        // device objects are still held.
        ASSERT_EQ(g().initialised, 0u);
    }
};

TEST_F(LiveDrawPso, APipelineIsBuiltOnceForItsKey)
{
    programs(fp_with(0.25f));
    gpu_pipeline_state* a = pso();
    ASSERT_NE(a, nullptr) << trace_errors();
    EXPECT_EQ(count_op(gpu_trace_op::create_graphics_pipeline_state), 1u);
    // The second lookup must hand back the same pointer, and the creation count staying at 1 shows
    // that it was found and not rebuilt.
    EXPECT_EQ(pso(), a);
    EXPECT_EQ(count_op(gpu_trace_op::create_graphics_pipeline_state), 1u);
    const ld_pso_cache_view c = ld_pso_cache();
    EXPECT_EQ(c.pipelines, 1u);
    EXPECT_EQ(c.failed_pipelines, 0u);
    EXPECT_EQ(c.vs_compiles, 1u);
    EXPECT_EQ(c.ps_compiles, 1u);
    const ld_current_pso& cur = ld_current_pso_record();
    EXPECT_EQ(cur.valid, 1u);
    EXPECT_EQ(cur.vp_instructions, 2u);
    EXPECT_EQ(cur.fp_offset, FP_OFFSET);
    EXPECT_EQ(cur.fp_size, fp_with(0.25f).size());
}

struct LiveDrawPsoModes : LiveDrawPso, ::testing::WithParamInterface<char> {
    void SetUp() override
    {
        // The mode must be in the environment before the base SetUp, which starts the renderer.
        env.set("RSX_FP_CONSTANT_MODE", GetParam() == 'L' ? "L" : "B");
        LiveDrawPso::SetUp();
    }
};

// In mode B the values 0.25 and 0.75 travel in the constant block, so both programs share one
// pipeline. In mode L the value is part of the shader itself, so each value needs a pipeline of
// its own.
TEST_P(LiveDrawPsoModes, ConstantValuesShareABufferedPipelineOnly)
{
    ASSERT_EQ(g().fp_constant_mode, GetParam());
    programs(fp_with(0.25f));
    gpu_pipeline_state* a = pso();
    programs(fp_with(0.75f));
    gpu_pipeline_state* b = pso();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    if (GetParam() == 'B') {
        EXPECT_EQ(a, b);
        EXPECT_EQ(ld_pso_cache().pipelines, 1u);
    } else {
        EXPECT_NE(a, b);
        EXPECT_EQ(ld_pso_cache().pipelines, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, LiveDrawPsoModes, ::testing::Values('B', 'L'));

TEST_F(LiveDrawPso, AFailedBuildIsKeptAndNeverTriedAgain)
{
    programs(fp_with(0.25f));
    // Armed before the first lookup, so the failure strikes the creation and not the shader
    // compiles ahead of it.
    gpu_trace_fail_call(gpu_trace_op::create_graphics_pipeline_state, 1, gpu_e_fail);
    gpu_pipeline_state* first = nullptr;
    const log_capture_text lines = log_capture_run(LOG_CAPTURE_ERR, [&] { first = pso(); });
    EXPECT_EQ(first, nullptr);
    EXPECT_NE(lines.err.find("[pso-fail] create hr=0x80004005"), std::string::npos) << lines.err;
    const ld_pso_cache_view after_fail = ld_pso_cache();
    // A failed build occupies a cache entry like any other, so one failure counts in both
    // `pipelines` and `failed_pipelines`. Tests that need working pipelines must check the second
    // count or the pointer.
    EXPECT_EQ(after_fail.pipelines, 1u);
    EXPECT_EQ(after_fail.failed_pipelines, 1u);

    // The same key again: dropped without a compile or a creation.
    clear_calls();
    // The calls were cleared just before, so a creation count of zero covers this lookup alone.
    // Null here is the remembered failure.
    EXPECT_EQ(pso(), nullptr);
    EXPECT_EQ(count_op(gpu_trace_op::create_graphics_pipeline_state), 0u);
    const ld_pso_cache_view again = ld_pso_cache();
    EXPECT_EQ(again.vs_compiles, after_fail.vs_compiles);
    EXPECT_EQ(again.ps_compiles, after_fail.ps_compiles);
    EXPECT_EQ(again.pipelines, 1u);
}

TEST_F(LiveDrawPso, ARendererStoppedByAFailedFlushLeavesNoPipelineToTheNextDevice)
{
    ASSERT_NO_FATAL_FAILURE(stop_holding_a_pipeline());
    // The release has to work although the failed flush has already lowered `initialised`.
    ld_release_all();
    EXPECT_EQ(ld_pso_cache().pipelines, 0u);

    // A renderer started again builds its pipelines on its own device.
    int r = -1;
    log_capture_run(LOG_CAPTURE_BOTH,
                    [&] { r = rsx_live_draw_init(nullptr, 1280, 720, ld_fake_guest::read, &guest); });
    ASSERT_EQ(r, 0);
    ASSERT_EQ(rsx_live_draw_started(), 1);
    // Clears the calls made during start-up, so the single creation counted below is the new
    // device's own. A pipeline kept from the old device would be found under the same key, with no
    // creation at all.
    gpu_trace_clear_calls(device());
    programs(fp_with(0.25f));
    EXPECT_NE(pso(), nullptr);
    EXPECT_EQ(count_op(gpu_trace_op::create_graphics_pipeline_state), 1u);
}

// Shutdown must not take a lowered `initialised` flag to mean that there is nothing to free:
// device, vertex ring and pipelines are all still held when it is called.
TEST_F(LiveDrawPso, ShutdownOfARendererStoppedByAFailedFlushLetsGoOfWhatItHolds)
{
    ASSERT_NO_FATAL_FAILURE(stop_holding_a_pipeline());
    log_capture_run(LOG_CAPTURE_BOTH, [] { rsx_live_draw_shutdown(); });
    EXPECT_EQ(g().device, nullptr);
    EXPECT_EQ(g().vertex_ring.buffer, nullptr);
    EXPECT_EQ(ld_pso_cache().pipelines, 0u);
}

TEST_F(LiveDrawPso, ACreationOnARemovedDeviceGivesTheDeviceRemovedReport)
{
    programs(fp_with(0.25f));
    // The reason for the removal (hung) and the code the failing call returns (removed) differ on
    // purpose, so the log line shows whether each is reported in its own field.
    gpu_trace_remove_device(device(), gpu_dxgi_error_device_hung);
    gpu_trace_fail_call(gpu_trace_op::create_graphics_pipeline_state, 1, gpu_dxgi_error_device_removed);
    gpu_pipeline_state* p = nullptr;
    const log_capture_text lines = log_capture_run(LOG_CAPTURE_ERR, [&] { p = pso(); });
    EXPECT_EQ(p, nullptr);
    char removed[64];
    std::snprintf(removed, sizeof removed, "removed=0x%08X", uint32_t(gpu_dxgi_error_device_hung));
    EXPECT_NE(lines.err.find(std::string("[pso-fail] create hr=0x") + "887A0005 " + removed), std::string::npos)
        << lines.err;
    // The removal must also set off the longer device report, with the failing call named as its
    // trigger.
    EXPECT_NE(lines.err.find("[dred] trigger=CreateGraphicsPipelineState hr=0x887A0005 "), std::string::npos)
        << lines.err;
}

TEST_F(LiveDrawPso, ASecondPipelineOfTheSameTextsCompilesNoBlob)
{
    programs(fp_with(0.25f));
    ASSERT_NE(pso(), nullptr);
    // Blending changes the pipeline, not the shaders.
    reg(0x0310, 1);
    ASSERT_NE(pso(), nullptr);
    const ld_pso_cache_view c = ld_pso_cache();
    // Blobs are shared by shader text, apart from the pipeline key: two pipelines stand on one
    // vertex blob and one pixel blob, each compiled once.
    EXPECT_EQ(c.pipelines, 2u);
    EXPECT_EQ(c.vs_blobs, 1u);
    EXPECT_EQ(c.ps_blobs, 1u);
    EXPECT_EQ(c.vs_compiles, 1u);
    EXPECT_EQ(c.ps_compiles, 1u);
    // Another fragment program: a pixel blob of its own, the vertex blob shared.
    programs(fp_sampling());
    ASSERT_NE(pso(), nullptr);
    EXPECT_EQ(ld_pso_cache().vs_compiles, 1u);
    EXPECT_EQ(ld_pso_cache().ps_compiles, 2u);
}

TEST_F(LiveDrawPso, ReleasedBlobsComeBackFromTheDiskCache)
{
    TempDir dir;
    // Undoes the switch set by SetUp. The renderer is started again afterwards because the cache
    // settles its folder once and would not see the change.
    env.apply({{"RSX_NO_SHADER_DISK_CACHE", nullptr}, {"RSX_SHADER_CACHE_DIR", dir.path().c_str()}});
    start(gpu_executor::trace);
    programs(fp_with(0.25f));
    ASSERT_NE(pso(), nullptr);
    // Drops the blobs held in memory with the pipelines, but not the compile counts. The next
    // lookup has to read both blobs from disk: compiles stay at 1 while the hits of each kind,
    // index 0 vertex and 1 pixel, go from 0 to 1.
    ld_pso_cache_release();
    EXPECT_EQ(ld_pso_cache().pipelines, 0u);
    ASSERT_NE(pso(), nullptr);
    EXPECT_EQ(ld_pso_cache().vs_compiles, 1u);
    EXPECT_EQ(ld_pso_cache().ps_compiles, 1u);
    EXPECT_EQ(ld_shader_disk_cache_counters().hits[0], 1u);
    EXPECT_EQ(ld_shader_disk_cache_counters().hits[1], 1u);
}

TEST_F(LiveDrawPso, AProgramWithBranchTargetsHasAPipelinePerStartSlot)
{
    vp_program branching;
    // The words are identical at slot 0 and at slot 8, branch target included, so only the start
    // slot can part the two pipelines.
    branching.add(vp_ins().sca(VP_BRA, "").target(2))
        .add(vp_ins().vec(VP_MOV, "xyzw").out(1).src(0, vp_in()).input(3))
        .add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    struct row {
        const char* what;
        vp_program vp;
        uint32_t pipelines;
    } rows[] = {{"no branch", pass_through(), 1}, {"a branch", branching, 2}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Empties the cache so that each row counts from zero.
        ld_pso_cache_release();
        programs(fp_with(1.0f), 0, r.vp);
        // The result is not checked: the row is about the number of keys, and a failed build would
        // be counted as an entry too.
        pso();
        programs(fp_with(1.0f), 8, r.vp);
        pso();
        EXPECT_EQ(ld_pso_cache().pipelines, r.pipelines);
    }
}

TEST_F(LiveDrawPso, ControlAutoKeysAsIfEveryTranslatorBitWereSet)
{
    programs(fp_with(0.25f));
    reg(0x1D60, 0x4E);
    const uint64_t all_bits = key();
    reg(0x1D60, 0);
    const uint64_t none = key();
    EXPECT_NE(all_bits, none);
    // Set after two lookups and expected to act on the third, so the switch must be read at each
    // lookup and not kept from the first.
    env.set("RSX_FP_CTRL_AUTO", "1");
    // The register still holds 0, yet the key equals the one for 0x4E while the record shows all
    // 32 bits set. The key therefore takes only some bits of the control word, not the whole of
    // it.
    EXPECT_EQ(key(), all_bits);
    EXPECT_EQ(ld_current_pso_record().shader_control, 0xFFFFFFFFu);
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    // A file that could not be opened yields an empty string. Callers must check for that before
    // they search the text.
    s << f.rdbuf();
    return s.str();
}

TEST_F(LiveDrawPso, ForcingSwitchesTakeEveryPipelineOrTheOneOfTheirKey)
{
    programs(fp_with(0.25f));
    ASSERT_NE(ld_live_legacy_pso_key(), 0u);
    char own[32];
    // The switch takes the key as plain hex, while the dump's file name below pads the same key to
    // 16 digits.
    std::snprintf(own, sizeof own, "%llx", static_cast<unsigned long long>(ld_live_legacy_pso_key()));
    char path[64];
    std::snprintf(path, sizeof path, "/hlsl_%016llx", static_cast<unsigned long long>(ld_live_legacy_pso_key()));
    // For LD_FORCE_GREEN both 1 and 0 take every pipeline, so only unsetting it turns it off. A
    // longer hex value takes the pipeline of that key and leaves others alone.
    struct row {
        const char* green;    // LD_FORCE_GREEN
        const char* col0;     // LD_FORCE_COL0
        bool is_green, is_white;
    } rows[] = {
        {"1", nullptr, true, false},
        {"0", nullptr, true, false},
        {own, nullptr, true, false},
        {"123456789abcdef", nullptr, false, false},
        {nullptr, "1", false, true},
        {nullptr, own, false, true},
        {nullptr, "ffff", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.green ? r.green : "-") + " " + (r.col0 ? r.col0 : "-"));
        TempDir dir;
        env.apply({{"LD_FORCE_GREEN", r.green}, {"LD_FORCE_COL0", r.col0}, {"LD_HLSL_DUMP", dir.path().c_str()}});
        // The registers are the same for each row, so a kept pipeline would be returned without
        // translating anything and the row's new dump folder would stay empty.
        ld_pso_cache_release();
        ASSERT_NE(pso(), nullptr) << "the forced texts still compile";
        const std::string ps = read_file(dir.path() + path + ".ps.txt");
        const std::string vs = read_file(dir.path() + path + ".vs.txt");
        ASSERT_FALSE(ps.empty());
        ASSERT_FALSE(vs.empty());
        // Compared as a bool so that both directions are tested: the forced text must be there
        // when expected and absent otherwise.
        EXPECT_EQ(ps.find("return float4(0,1,0,1);") != std::string::npos, r.is_green) << ps;
        EXPECT_EQ(vs.find("Out.col0=1+0*_p;") != std::string::npos, r.is_white) << vs;
    }
}

TEST_F(LiveDrawPso, AnUnnormalisedDepthUnitTakesTheSizeOfAWrittenLargerZeta)
{
    constexpr uint32_t ZETA = 0x300000;
    // The unit's own size is 64x32. The zeta's size replaces it only if depth was written and the
    // snapshot is not smaller: at 48x128 the height would do, but 48 < 64 keeps 64x32.
    struct row {
        const char* what;
        uint32_t written, width, height;
        const char* dims;
    } rows[] = {
        {"written and larger", 1, 256, 128, "dim0=256x128 patched=1"},
        {"never written", 0, 256, 128, "dim0=64x32 patched=1"},
        {"written but narrower", 1, 48, 128, "dim0=64x32 patched=1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        start(gpu_executor::trace);   // afresh: the unnorm line counts its builds
        programs(fp_sampling());
        // Unit 0: a 64x32 depth texture at the zeta surface, unnormalised coordinates.
        reg(0x1A00, ZETA);
        reg(0x1A04, (0x90u | 0x40u) << 8 | 2u << 4 | 1u);
        reg(0x1A0C, 0x80000000u);
        // Width sits in the high half and height in the low half, which gives the 64x32 of the
        // unpatched rows.
        reg(0x1A18, 64u << 16 | 32u);
        // The result is one above the slot's index, so 0 means no slot, and slot `z - 1` is the
        // one to change.
        const uint32_t z = ld_zdepth_get(0, ZETA, 256, 128);
        ASSERT_GT(z, 0u);
        ld_zeta& zr = g().zetas[z - 1];
        ASSERT_NE(zr.snapshot, nullptr);
        // No draw has written depth here, so the fields a draw would leave are set by hand for the
        // row.
        zr.depth_written = r.written;
        zr.snapshot_width = r.width;
        zr.snapshot_height = r.height;
        gpu_pipeline_state* p = nullptr;
        const log_capture_text lines = log_capture_run(LOG_CAPTURE_ERR, [&] { p = pso(); });
        EXPECT_NE(p, nullptr);
        EXPECT_NE(lines.err.find(std::string("[unnorm] mask=0x1 cube=0x0 ") + r.dims), std::string::npos)
            << lines.err;
    }
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after the start of the last match, so overlapping matches
    // count as well: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(LiveDrawPso, EachBailOutSaysWhyOnce)
{
    env.set("LD_PSO_DBG", "1");
    struct row {
        const char* what;
        std::function<void(LiveDrawPso&)> setup;
        const char* line;
    } rows[] = {
        {"start past the store", [](LiveDrawPso& t) { t.reg(0x1EA0, 544); },
         "[pso-bail] no vertex program uploaded (vp start out of range)\n"},
        {"no end bit", [](LiveDrawPso& t) { std::memset(t.g().dispatch.program, 0, sizeof t.g().dispatch.program); },
         "[pso-bail] vertex program has zero instructions\n"},
        {"fragment program past memory", [](LiveDrawPso& t) { t.reg(0x08E4, 0x7FFFF0u | 1); },
         "[pso-bail] fragment program address does not resolve to guest memory\n"},
        {"fragment program of zeros",
         [](LiveDrawPso& t) {
             // 0x10000 bytes is the 64 KB that the diagnosis scans, so the scan finds nothing and
             // says the region is entirely zero.
             std::memset(t.guest.local.data() + FP_OFFSET, 0, 0x10000);
         },
         "[pso-bail] fragment program size reads as zero: reg=0x00020001 -> loc=0 off=0x00020000, first words "
         "00000000 00000000 00000000 00000000\n[pso-bail]   64 KB from here is entirely zero -- nothing ever wrote "
         "this buffer\n"},
        {"fragment program of zeros behind its offset",
         [](LiveDrawPso& t) {
             std::memset(t.guest.local.data() + FP_OFFSET, 0, 0x10000);
             // One byte inside the scanned 64 KB is enough to change the verdict, and its distance
             // from the program's address, 0x123, must appear in the line.
             t.guest.local[FP_OFFSET + 0x123] = 7;
         },
         "[pso-bail]   first non-zero byte at +0x123 -- the region is populated, the offset is wrong\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh start keeps one row's damage, and the lines it has already logged, from reaching
        // the next row.
        start(gpu_executor::trace);
        // Sound programs go in first, so the row's setup is the only cause of the bail-out.
        programs(fp_with(1.0f));
        r.setup(*this);
        const log_capture_text lines = log_capture_run(LOG_CAPTURE_ERR, [&] {
            // Two lookups, one line: the second must fail as well but stay silent.
            EXPECT_EQ(pso(), nullptr);
            EXPECT_EQ(pso(), nullptr);
        });
        EXPECT_EQ(occurrences(lines.err, r.line), 1u) << lines.err;
        // Unlike a failed creation, a bail-out leaves no entry in the cache.
        EXPECT_EQ(ld_pso_cache().pipelines, 0u);
    }
}

TEST_F(LiveDrawPso, AVertexTextureFetchWithoutAVertexTextureIsCountedAndTraced)
{
    env.set("RSX_VTEX_TRACE", "1");
    programs(fp_with(1.0f));
    // A TXL from vertex texture unit 2 (third word bits 8-9) ahead of the moves.
    vp_ins txl = vp_ins().vec(VP_TXL, "xyzw").temp(1).src(0, vp_in()).input(0);
    // Clears bits 8-9 and then puts in 2 << 8 = 0x200, which selects unit 2.
    txl.d[2] = (txl.d[2] & ~0x300u) | 2u << 8;
    // Moves the two four-word instructions up one slot. Source and destination overlap, so memcpy
    // would be undefined here.
    std::memmove(g().dispatch.program + 4, g().dispatch.program, 8 * 4);
    std::memcpy(g().dispatch.program, txl.d, 16);
    // Registers of one unit span 32 bytes, so 64 reaches unit 2. Only its offset is written, which
    // leaves it unbound, but the value must show up in the raw dump.
    reg(0x0900 + 64, 0x1234);
    const log_capture_text lines = log_capture_run(LOG_CAPTURE_ERR, [&] { pso(); });
    // Bit 2 stands for unit 2: the shader reads it (0x4) and nothing is bound (0), which is the
    // mismatch the counter records.
    EXPECT_EQ(ld_current_pso_record().txl_mask, 0x4u);
    EXPECT_EQ(ld_current_pso_record().vertex_texture_mask, 0u);
    EXPECT_EQ(ld_pso_cache().vtex_missing_for_txl, 1u);
    EXPECT_NE(lines.err.find("[vtex] TXL shader has no supported binding txl=0x4 bound=0x0 start=0 instrs=3\n"
                             "[vtex] raw u2 off=00001234 "),
              std::string::npos)
        << lines.err;
}

TEST_F(LiveDrawPso, TheBufferedBlockCarriesTheWindowOriginAndPixelCentre)
{
    ASSERT_EQ(g().fp_constant_mode, 'B');
    programs(fp_with(0.25f));
    ASSERT_NE(pso(), nullptr);
    // The low bits give the origin only along with 0x1000: 0x1000 | 720 gives y = 720, but 0x10000
    // | 720 gives y = 0. Bit 0x10000 alone decides z, -0.5 when set.
    struct row {
        uint32_t window;
        float y, z;
    } rows[] = {{0, 0.0f, 0.0f}, {0x1000 | 720, 720.0f, 0.0f}, {0x10000 | 720, 0.0f, -0.5f},
                {0x11000 | 480, 480.0f, -0.5f}};
    reg(0x030C, 0x80);
    for (const row& r : rows) {
        SCOPED_TRACE(r.window);
        reg(0x1D88, r.window);
        uint32_t offset = ~0u;
        // The window register changes from row to row without a new pipeline lookup, so these
        // values must reach the shader through the block.
        ASSERT_TRUE(ld_upload_pixel_constants(g(), &offset));
        float block[8];
        std::memcpy(block, g().pixel_constant_ring.map + offset, sizeof block);
        EXPECT_FLOAT_EQ(block[0], 0.25f);                // the constant
        EXPECT_FLOAT_EQ(block[4], 128.0f / 255.0f);      // the alpha reference
        EXPECT_FLOAT_EQ(block[5], r.y);
        EXPECT_FLOAT_EQ(block[6], r.z);
        EXPECT_FLOAT_EQ(block[7], 0.0f);
    }
}

TEST_F(LiveDrawPso, APixelConstantBlockWithoutRoomFlushesAndStartsAtZero)
{
    programs(fp_with(0.25f));
    ASSERT_NE(pso(), nullptr);
    ld_ring& ring = g().pixel_constant_ring;
    uint32_t offset = ~0u;
    ASSERT_TRUE(ld_upload_pixel_constants(g(), &offset));
    EXPECT_EQ(offset, 0u);
    ASSERT_TRUE(ld_upload_pixel_constants(g(), &offset));
    // The block holds little data but takes 256 bytes of the ring, so the second one starts at 256
    // and leaves 512 used.
    EXPECT_EQ(offset, 256u);
    EXPECT_EQ(ring.used, 512u);

    // Leaves 128 bytes, less than one 256-byte block, so the next upload cannot fit. It must flush
    // first, since earlier draws may still read the start of the ring, and then place its block at
    // 0.
    ring.used = LD_CONSTANT_RING_BYTES - 128;
    const uint64_t fence_before = g().fence_value;
    ASSERT_TRUE(ld_upload_pixel_constants(g(), &offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(ring.used, 256u);
    EXPECT_GT(g().fence_value, fence_before) << "no flush before the ring restarted";

    // Literal constants need no block.
    g().fp_constant_mode = 'L';
    // Preset to a value no upload gives, so that reading 0 proves the call wrote it.
    offset = ~0u;
    EXPECT_TRUE(ld_upload_pixel_constants(g(), &offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(ring.used, 256u);
}

}   // namespace

namespace {

// The pipeline descriptions as a driver takes them: each state below builds,
// and the validation layer (when installed) reports nothing at teardown.
struct LiveDrawPsoVk : LiveDrawPso {
    void SetUp() override
    {
        // This SetUp replaces the base one, which would start the trace executor, so the disk
        // cache has to be switched off again here.
        env.set("RSX_NO_SHADER_DISK_CACHE", "1");
        env.set("DISPLAY", nullptr);
        start(gpu_executor::vulkan);
    }
};

TEST_F(LiveDrawPsoVk, EveryKindOfRenderStateBuildsAPipeline)
{
    programs(fp_with(0.5f));
    struct row {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> regs;
    } rows[] = {
        {"defaults", {}},
        {"constant-colour blending, min and reverse subtract",
         {{0x0310, 1},
          {0x0314, 0x0302u << 16 | 0x8001},
          {0x0318, 0x8004u << 16 | 0x0303},
          {0x0320, 0x800Bu << 16 | 0x8007}}},
        {"depth and two-sided stencil",
         {{0x0A74, 1}, {0x0A70, 1}, {0x0A6C, 0x0201}, {0x0328, 1}, {0x0348, 1}, {0x0330, 0x0202}, {0x0338, 0xF0},
          {0x032C, 0x0F}, {0x033C, 0x1E01}, {0x0340, 0x8507}, {0x0344, 0x150A}, {0x0350, 0x0206}, {0x035C, 0},
          {0x0360, 0x1E03}, {0x0364, 0x8508}}},
        {"front faces culled, counter-clockwise", {{0x183C, 1}, {0x1830, 0x0404}, {0x1834, 0x0901}}},
        {"two half-float targets, alpha and blue written", {{0x0208, 11}, {0x0220, 0x13}, {0x0324, 0x01000001}}},
        {"alpha test", {{0x0304, 1}, {0x0308, 0x0204}, {0x030C, 0x40}}},
    };
    uint32_t built = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const auto& [offset, value] : r.regs)
            reg(offset, value);
        EXPECT_NE(pso(), nullptr);
        // Each row must add exactly one entry, so a row whose state gave the key of an earlier one
        // would fail here.
        EXPECT_EQ(ld_pso_cache().pipelines, ++built);
        // Registers go back to 0, not to their start-up values. A new row must therefore set each
        // register it depends on that an earlier row has touched.
        for (const auto& [offset, value] : r.regs)
            reg(offset, 0);
    }
    // Failed builds are included in the count above, so they are ruled out separately.
    EXPECT_EQ(ld_pso_cache().failed_pipelines, 0u);
}

}   // namespace
