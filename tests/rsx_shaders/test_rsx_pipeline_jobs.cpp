// Pipeline worker threads: how many start, who runs a job the frame-clock
// thread takes, the order in which it helps while it waits, the limit of
// pending pipeline jobs, one compile for texts that several threads reach at
// once, and whole pipeline builds on the trace executor.
#include "runtime/rsx_shaders/rsx_pipeline_jobs.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_thread.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/rsx_shaders/rsx_gpu_fixture.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char k_vs_text[] = "float4 main(float4 p : ATTR0) : SV_Position { return p; }\n";
const char k_ps_text[] = "float4 main(float4 p : SV_Position) : SV_Target0 { return float4(1, 0, 0, 1); }\n";

class PipelineJobs : public RsxGpuTest {
protected:
    EnvGuard env{{"RSX_SHADER_CACHE", "0"}};
    std::mutex m;
    std::vector<std::pair<std::string, uint64_t>> order;   // text, compiling thread

    void SetUp() override
    {
        RsxGpuTest::SetUp();
        counting_compiler::install(compile_container(k_vs_text, "vs_5_0"));
    }
    void note(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m);
        order.emplace_back(text, host_thread_current_id());
    }
    static void wait_until(const std::function<bool()>& f)
    {
        for (int i = 0; i < 20000 && !f(); i++)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_TRUE(f());
    }
};

std::string start_message(const char* par)
{
    EnvGuard g{{"RSX_SHADER_PAR", par}};
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_ERR);
    pso_par_on();
    return log_capture_stop(&cap).err;
}

TEST_F(PipelineJobs, WorkerCountFollowsTheSwitch)
{
    struct row {
        const char* par;
        int on;
        uint32_t workers;
    };
    for (const row& r : {row{"0", 0, 0}, row{"-3", 0, 0}, row{nullptr, 1, 4}, row{"2", 1, 2}, row{"40", 1, 16}}) {
        runtime_reset_for_tests();
        const std::string err = start_message(r.par);
        EXPECT_EQ(pso_par_on(), r.on) << (r.par ? r.par : "unset");
        EXPECT_EQ(pso_par_workers(), r.workers) << (r.par ? r.par : "unset");
        if (r.on)
            EXPECT_EQ(err, "[shader] missing pipelines are built on " + std::to_string(r.workers) +
                               " worker thread(s) (RSX_SHADER_PAR=0: one at a time)\n");
        else
            EXPECT_EQ(err, "");
    }
}

// With no workers every job waits for the frame-clock thread's take.
TEST_F(PipelineJobs, NoWorkersMeansTheFrameThreadRunsTheJob)
{
    EnvGuard g{{"RSX_SHADER_PAR", "0"}};
    ASSERT_EQ(pso_par_on(), 0);
    vs_job* j = vs_job_queue("A", 1, 0x1234);
    ASSERT_NE(j, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(j->state.load(), RSX_JOB_QUEUED);
    const rsx_job_wait w = vs_job_complete(j);
    EXPECT_TRUE(w.frame_thread);
    EXPECT_STREQ(rsx_job_builder(w), "the frame thread");
    EXPECT_EQ(j->state.load(), RSX_JOB_DONE);
    EXPECT_EQ(j->result, gpu_ok);
    EXPECT_NE(j->blob, nullptr);
    EXPECT_EQ(j->text, nullptr) << "the run frees the text";
    vs_job_free(j);
}

// One worker is held inside job A: a take of B (never started) runs B here;
// a take of A runs the queued C and D here, in order, then waits for A.
TEST_F(PipelineJobs, TheFrameThreadRunsWhatNobodyStartedAndHelpsInQueueOrder)
{
    EnvGuard g{{"RSX_SHADER_PAR", "1"}};
    ASSERT_EQ(pso_par_on(), 1);
    std::atomic<bool> in_a{false};
    std::atomic<int> done_here{0};
    counting_compiler::hook = [&](const std::string& text) {
        note(text);
        if (text == "A") {
            in_a = true;
            // Held until the frame-clock thread has run B, C and D.
            while (done_here.load() < 3)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            done_here++;
        }
    };
    vs_job* a = vs_job_queue("A", 1, 1);
    wait_until([&] { return in_a.load(); });
    vs_job* b = vs_job_queue("B", 1, 2);
    const rsx_job_wait wb = vs_job_complete(b);
    EXPECT_TRUE(wb.frame_thread);
    vs_job* c = vs_job_queue("C", 1, 3);
    vs_job* d = vs_job_queue("D", 1, 4);
    const rsx_job_wait wa = vs_job_complete(a);
    EXPECT_FALSE(wa.frame_thread);
    EXPECT_STREQ(rsx_job_builder(wa), "a worker");
    for (vs_job* j : {a, b, c, d}) {
        EXPECT_EQ(j->state.load(), RSX_JOB_DONE);
        EXPECT_NE(j->blob, nullptr);
    }
    // C and D ran during the wait for A: completing them waits for nothing.
    EXPECT_FALSE(vs_job_complete(c).frame_thread);
    const uint64_t me = host_thread_current_id();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0].first, "A");
    EXPECT_NE(order[0].second, me);
    for (size_t i = 1; i < 4; i++) {
        EXPECT_EQ(order[i].first, std::string(1, char('A' + i)));
        EXPECT_EQ(order[i].second, me) << order[i].first;
    }
    for (vs_job* j : {a, b, c, d})
        vs_job_free(j);
}

gpu_graphics_pipeline_state_desc pipeline_desc(gpu_root_signature* root, gpu_blob* vs)
{
    gpu_graphics_pipeline_state_desc d;
    d.root_signature = root;
    if (vs)
        d.vs = {vs->get_buffer_pointer(), vs->get_buffer_size()};
    d.primitive_topology_type = gpu_primitive_topology_type_triangle;
    d.num_render_targets = 1;
    d.rtv_formats[0] = gpu_format_r8g8b8a8_unorm;
    d.dsv_format = gpu_format_d24_unorm_s8_uint;
    return d;
}

pso_key key_of(uint32_t fp)
{
    pso_key k{};
    k.vs_slot = -1;
    k.fp = fp;
    k.ucode_hash = fp * 7;
    return k;
}

TEST_F(PipelineJobs, The257thPendingPipelineJobIsRefused)
{
    EnvGuard g{{"RSX_SHADER_PAR", "0"}};
    gpu_input_element_desc el[RSX_INPUT_ELEMENTS];
    rsx_input_layout(el, true);
    const gpu_graphics_pipeline_state_desc d = pipeline_desc(root, nullptr);
    for (uint32_t i = 0; i < RSX_PJ_PENDING; i++)
        ASSERT_TRUE(pso_job_queue(key_of(i), "x", 1, d, el, nullptr)) << i;
    EXPECT_FALSE(pso_job_queue(key_of(999), "x", 1, d, el, nullptr));
    EXPECT_EQ(pso_job_pending_count(), RSX_PJ_PENDING);
    EXPECT_EQ(pso_job_stats().queued, RSX_PJ_PENDING);
    // Taking one makes room again.
    gpu_result r = gpu_ok;
    uint32_t fp = 0;
    EXPECT_EQ(pso_job_take(0, &r, &fp), nullptr) << "no vertex shader: the creation fails";
    EXPECT_EQ(fp, 0u);
    EXPECT_LT(r, 0);
    EXPECT_EQ(pso_job_pending_count(), RSX_PJ_PENDING - 1);
    EXPECT_TRUE(pso_job_queue(key_of(1000), "x", 1, d, el, nullptr));
}

// A reset of the shader floor first builds what is still pending, the job a
// worker holds and the one nobody started, and joins the worker; only then
// are the queues, the compiler and the context forgotten.
TEST_F(PipelineJobs, AFloorResetFinishesPendingJobsBeforeItForgetsThem)
{
    EnvGuard g{{"RSX_SHADER_PAR", "1"}};
    ASSERT_EQ(pso_par_on(), 1);
    std::atomic<bool> in_first{false};
    counting_compiler::hook = [&](const std::string& text) {
        if (text == "first") {
            in_first = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    gpu_input_element_desc el[RSX_INPUT_ELEMENTS];
    rsx_input_layout(el, true);
    const gpu_graphics_pipeline_state_desc d = pipeline_desc(root, nullptr);
    ASSERT_TRUE(pso_job_queue(key_of(1), "first", 5, d, el, nullptr));
    wait_until([&] { return in_first.load(); });
    ASSERT_TRUE(pso_job_queue(key_of(2), "second", 6, d, el, nullptr));
    log_capture_run(LOG_CAPTURE_ERR, [] { host_state_reset_floor(host_floor::shaders); });
    EXPECT_EQ(counting_compiler::calls.load(), 2u) << "both jobs ran with the compiler the test installed";
    EXPECT_EQ(pso_job_pending_count(), 0u);
    EXPECT_EQ(pso_par_workers(), 0u);
    EXPECT_EQ(rsx_gpu().device, nullptr);
    counting_compiler::hook = nullptr;
}

// Several workers get jobs of one text at once: the compiler runs once.
TEST_F(PipelineJobs, ConcurrentRequestsForTheSameKeyCompileOnce)
{
    EnvGuard g{{"RSX_SHADER_PAR", "8"}};
    ASSERT_EQ(pso_par_on(), 1);
    counting_compiler::hook = [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    std::vector<vs_job*> jobs;
    for (uint32_t i = 0; i < 8; i++)
        jobs.push_back(vs_job_queue(k_vs_text, sizeof k_vs_text - 1, i));
    for (vs_job* j : jobs) {
        vs_job_complete(j);
        EXPECT_EQ(j->result, gpu_ok);
        EXPECT_NE(j->blob, nullptr);
    }
    EXPECT_EQ(counting_compiler::calls.load(), 1u);

    // Pipelines of one fragment text: one fragment compile, a pipeline each.
    gpu_blob* vs = jobs[0]->blob;
    gpu_input_element_desc el[RSX_INPUT_ELEMENTS];
    rsx_input_layout(el, true);
    for (uint32_t i = 0; i < 6; i++)
        ASSERT_TRUE(pso_job_queue(key_of(0x100 + i), k_ps_text, sizeof k_ps_text - 1, pipeline_desc(root, vs), el, vs));
    for (vs_job* j : jobs)
        vs_job_free(j);   // the pipeline jobs hold their own references
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_ERR);
    std::vector<uint32_t> fps;
    while (pso_job_pending_count()) {
        gpu_result r = gpu_e_fail;
        uint32_t fp = 0;
        gpu_pipeline_state* p = pso_job_take(pso_job_pending_count() - 1, &r, &fp);
        EXPECT_EQ(r, gpu_ok);
        ASSERT_NE(p, nullptr);
        p->release();
        fps.push_back(fp);
    }
    const std::string err = log_capture_stop(&cap).err;
    EXPECT_EQ(counting_compiler::calls.load(), 2u);
    EXPECT_EQ(fps.size(), 6u);
    EXPECT_EQ(pso_job_stats().used, 6u);
    EXPECT_EQ(pso_job_stats().prof_npso, 6u);
    EXPECT_NE(err.find("[shader] pipeline fp=0x00000105: HLSL "), std::string::npos) << err;
    EXPECT_NE(err.find("[shader] parallel pipelines: 6 queued, 1 used ("), std::string::npos) << err;
}

// The sweep keeps finished pipelines of the current generation from earlier
// batches, drops the others, and leaves this batch's jobs pending.
TEST_F(PipelineJobs, TheSweepKeepsCurrentGenerationsAndDropsTheRest)
{
    EnvGuard g{{"RSX_SHADER_PAR", "0"}};
    gpu_blob* vs = nullptr;
    ASSERT_EQ(rsx_compile_cached_ex(k_vs_text, sizeof k_vs_text - 1, "vs", "vs_5_0", &vs, 1), gpu_ok);
    gpu_input_element_desc el[RSX_INPUT_ELEMENTS];
    rsx_input_layout(el, false);
    pso_key old_gen = key_of(1), cur_gen = key_of(2), this_batch = key_of(3);
    old_gen.gen = 4;
    cur_gen.gen = this_batch.gen = 5;
    pso_job_next_batch();   // batch 1
    ASSERT_TRUE(pso_job_queue(old_gen, k_ps_text, sizeof k_ps_text - 1, pipeline_desc(root, vs), el, vs));
    ASSERT_TRUE(pso_job_queue(cur_gen, k_ps_text, sizeof k_ps_text - 1, pipeline_desc(root, vs), el, vs));
    pso_job_next_batch();   // batch 2
    ASSERT_TRUE(pso_job_queue(this_batch, k_ps_text, sizeof k_ps_text - 1, pipeline_desc(root, vs), el, vs));
    for (uint32_t i = 0; i < pso_job_pending_count(); i++)
        pso_job_run(pso_job_pending(i));   // as a worker would
    static std::vector<uint32_t> kept;
    kept.clear();
    pso_job_gc(5, [](const pso_key& k, gpu_pipeline_state* p) {
        kept.push_back(k.fp);
        p->release();
    });
    EXPECT_EQ(kept, std::vector<uint32_t>{2});
    EXPECT_EQ(pso_job_stats().dropped, 1u);
    ASSERT_EQ(pso_job_pending_count(), 1u);
    EXPECT_EQ(pso_job_pending(0)->key.fp, 3u);
    vs->release();
}

} // namespace
