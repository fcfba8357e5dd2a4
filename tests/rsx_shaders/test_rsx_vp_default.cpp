// The default pipelines: built on the trace executor from the state's whole
// program through the real compiler, a program that does not translate (and
// the next new vertex shader trying again), and replaced pipelines held until
// their batch has been replayed and a GPU wait has succeeded.
#include "runtime/rsx_shaders/rsx_vp_default.h"

#include "runtime/gcm/rsx_state.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "runtime/rsx_shaders/rsx_shader_defer.h"
#include "runtime/rsx_shaders/rsx_vs_cache.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/vp_asm.h"
#include "tests/rsx_shaders/rsx_gpu_fixture.h"

#include <cstring>
#include <memory>

namespace {

vp_program simple_program()
{
    vp_program p;
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_in()).input(0));
    p.add(vp_ins().vec(VP_MUL, "xyzw").out(1).src(0, vp_in()).input(3).src(1, vp_const()).constant(2));
    return p;
}

// More text than the default pipeline's 64 KiB buffer takes.
vp_program oversized_program()
{
    vp_program p;
    for (uint32_t i = 0; i < 1000; i++)
        p.add(vp_ins()
                  .vec(VP_MAD, "xyzw")
                  .out(1 + i % 14)
                  .src(0, vp_in("wzyx").neg())
                  .input(i % 16)
                  .src(1, vp_const("yxwz").abs())
                  .constant(i % 500)
                  .src(2, vp_temp(i % 31, "zwxy"))
                  .sat());
    return p;
}

class VpDefault : public RsxGpuTest {
protected:
    EnvGuard env{{"RSX_SHADER_CACHE", "0"}, {"RSX_SHADER_PAR", "0"}};
    std::unique_ptr<rsx_state> st = std::make_unique<rsx_state>();

    void load(const vp_program& p)
    {
        memset(st.get(), 0, sizeof(rsx_state));
        const std::vector<uint32_t> w = p.words();
        memcpy(st->program, w.data(), w.size() * 4);
        st->program_size = uint32_t(w.size() * 4);
    }
    std::string run_compile_vp()
    {
        log_capture cap;
        log_capture_start(&cap, LOG_CAPTURE_OUT);
        compile_vp(st.get());
        return log_capture_stop(&cap).out;
    }
};

TEST_F(VpDefault, BuildsBothPipelinesAndStartsAGeneration)
{
    load(simple_program());
    const std::string out = run_compile_vp();
    EXPECT_EQ(out, "[VP] colour pipeline ready\n[VP] pipeline ready (2 instrs)\n");
    EXPECT_EQ(rsx_vp_default_view().vp_ready, 1u);
    EXPECT_NE(rsx_vp_default_view().vp_pso, nullptr);
    EXPECT_NE(rsx_vp_default_view().vp_pso_colour, nullptr);
    EXPECT_NE(rsx_vp_default_view().vp_pso, rsx_vp_default_view().vp_pso_colour);
    ASSERT_NE(rsx_vp_default_view().vp_vs, nullptr);
    gpu_blob* vs = rsx_vp_default_view().vp_vs;
    EXPECT_EQ(dxbc_attr_mask(vs->get_buffer_pointer(), vs->get_buffer_size()), 0x9);
    EXPECT_EQ(rsx_vp_default_view().vp_gen, 1u);
    EXPECT_EQ(rsx_vp_default_view().vp_ucode_len, 32u);
    EXPECT_EQ(rsx_vp_default_view().vp_reads_c0_3, 1u) << "c[2]";
    EXPECT_EQ(gpu_trace_error_count(dev), 0u);
    EXPECT_EQ(rsx_defer_count(), 0u);
}

TEST_F(VpDefault, NothingWithoutAProgramOrARootSignature)
{
    load(simple_program());
    st->program_size = 15;
    EXPECT_EQ(run_compile_vp(), "");
    compile_vp(nullptr);
    load(simple_program());
    rsx_gpu_context no_root = rsx_gpu();
    no_root.vp_root_sig = nullptr;
    rsx_gpu_set_context(no_root);
    EXPECT_EQ(run_compile_vp(), "");
    EXPECT_EQ(rsx_vp_default_view().vp_gen, 0u);
    EXPECT_EQ(rsx_vp_default_view().vp_ucode_len, 0u);
}

// A default program that does not translate leaves the pipelines unbuilt,
// so the next new vertex shader tries again.
TEST_F(VpDefault, AFailedTranslationLeavesItNotReadyAndTheNextShaderTriesAgain)
{
    load(oversized_program());
    const std::string out = run_compile_vp();
    EXPECT_EQ(out, "[VP] decompile failed (-1)\n");
    EXPECT_EQ(rsx_vp_default_view().vp_ready, 0u);
    EXPECT_EQ(rsx_vp_default_view().vp_gen, 0u);
    EXPECT_EQ(rsx_vp_default_view().vp_pso, nullptr);
    EXPECT_EQ(rsx_vp_default_view().vp_ucode_len, 16000u);

    load(simple_program());
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_OUT);
    const int id = vp_get_vs(st.get());
    const std::string out2 = log_capture_stop(&cap).out;
    EXPECT_GE(id, 0);
    EXPECT_EQ(rsx_vp_default_view().vp_ready, 1u) << out2;
    EXPECT_EQ(rsx_vp_default_view().vp_gen, 1u);
}

// Rebuilding replaces the pipelines; the old ones may be in a recorded draw
// or on the GPU, so they are released only after their batch was replayed
// and a GPU wait succeeded.
TEST_F(VpDefault, ReplacedPipelinesWaitForTheReplayAndASuccessfulGpuWait)
{
    load(simple_program());
    run_compile_vp();
    gpu_pipeline_state* old_pso = rsx_vp_default_view().vp_pso;
    old_pso->add_ref();   // to watch it
    run_compile_vp();
    EXPECT_NE(rsx_vp_default_view().vp_pso, old_pso);
    EXPECT_EQ(rsx_vp_default_view().vp_gen, 2u);
    EXPECT_EQ(rsx_defer_count(), 2u);

    rsx_defer_collect();
    EXPECT_EQ(fake_renderer::waits.load(), 0u) << "same batch: nothing to wait for";
    EXPECT_EQ(rsx_defer_count(), 2u);

    fake_renderer::frames = 1;   // the batch was replayed; the GPU may still run it
    fake_renderer::wait_ok = false;
    rsx_defer_collect();
    EXPECT_EQ(fake_renderer::waits.load(), 1u);
    EXPECT_EQ(rsx_defer_count(), 2u) << "the wait gave up";

    fake_renderer::wait_ok = true;
    rsx_defer_collect();
    EXPECT_EQ(rsx_defer_count(), 0u);
    EXPECT_EQ(old_pso->release(), 0u) << "the held reference was the last but ours";
}

TEST_F(VpDefault, TheRenderersOwnWaitReleasesEarlierBatchesOnly)
{
    load(simple_program());
    run_compile_vp();
    fake_renderer::frames = 3;
    run_compile_vp();   // two dropped at frame 3
    rsx_defer_gpu_idle();
    EXPECT_EQ(rsx_defer_count(), 2u);
    fake_renderer::frames = 4;
    rsx_defer_gpu_idle();
    EXPECT_EQ(rsx_defer_count(), 0u);
}

} // namespace
