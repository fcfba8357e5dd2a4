// The pipeline of a draw is asked for as the draw is recorded, so that the
// workers build it before the replay: once while the key repeats, in the
// record prefetch's mode, only for translated-program draws with a program,
// and only when the replay's prefetch runs too.
#include "runtime/d3d12/d3d12_draw_shared.h"
#include "runtime/d3d12/d3d12_prepass.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/rsx_shaders/rsx_fp_pipeline.h"
#include "tests/d3d12/d3d12_phases_fixture.h"
#include "tests/d3d12/vtx_test_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The lookups the seam saw: program word and prefetch mode.
struct asked {
    uint32_t fp, mode;
    bool operator==(const asked&) const = default;
};
std::vector<asked> s_asked;

gpu_pipeline_state* record_lookup(int32_t, uint32_t fp, uint32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t, uint32_t, const rsx_pso_dims*, uint64_t, uint64_t)
{
    s_asked.push_back({fp, rsx_fp_pipelines_view().s_fp_prefetch});
    return nullptr;
}

class D3d12RecordPrefetch : public D3d12PhasesTest {
protected:
    void SetUp() override
    {
        D3d12PhasesTest::SetUp();
        env_.set("RSX_SHADER_PAR", "1");
        s_asked.clear();
        d3d12_prepass_set_seams_for_tests(record_lookup, nullptr);
    }
    static draw_record with_program(uint32_t fp)
    {
        draw_record r{};
        r.vp = 1;
        r.fp_addr = fp;
        r.vertex_count = 3;
        return r;
    }
};

TEST_F(D3d12RecordPrefetch, EachNewKeyIsAskedForOnceInTheRecordPrefetchsMode)
{
    for (const uint32_t fp : {0x1001u, 0x1001u, 0x2001u, 0x2001u, 0x1001u})
        d3d12_prefetch_recorded(with_program(fp));
    EXPECT_EQ(s_asked, (std::vector<asked>{{0x1001, 2}, {0x2001, 2}, {0x1001, 2}}));
    EXPECT_EQ(rsx_fp_pipelines_view().s_fp_prefetch, 0u);
    // The replay's prefetch forgets the last key: the next batch asks again.
    log_capture_run(LOG_CAPTURE_ERR, [] { d3d12_prepass(); });
    s_asked.clear();
    d3d12_prefetch_recorded(with_program(0x1001));
    EXPECT_EQ(s_asked, (std::vector<asked>{{0x1001, 2}}));
}

TEST_F(D3d12RecordPrefetch, ClearsLegacyDrawsAndDrawsWithoutAProgramAskForNothing)
{
    draw_record clear = with_program(0x1001);
    clear.is_clear = 1;
    draw_record legacy = with_program(0x1001);
    legacy.vp = 0;
    for (const draw_record& r : {clear, legacy, with_program(0)})
        d3d12_prefetch_recorded(r);
    EXPECT_EQ(s_asked, std::vector<asked>{});
}

TEST_F(D3d12RecordPrefetch, WithoutWorkersOrWithoutTheReplaysPrefetchNothingIsAsked)
{
    for (const auto& [name, value] : {std::pair{"RSX_SHADER_PAR", "0"}, std::pair{"RSX_SHADER_PAR_PF", "0"}}) {
        SCOPED_TRACE(name);
        EnvGuard off{{name, value}};
        runtime_reset_for_tests();
        d3d12_prepass_set_seams_for_tests(record_lookup, nullptr);
        d3d12_prefetch_recorded(with_program(0x1001));
        EXPECT_EQ(s_asked, std::vector<asked>{});
    }
}

TEST_F(D3d12RecordPrefetch, ADrawIsAskedForWhenItIsRecorded)
{
    std::unique_ptr<rsx_state> st = vtx_test::make_state();
    st->shader_program = 0x3001;
    d3d12_rd().d3d.state = st.get();
    ASSERT_NE(d3d12_draw_write_vp_record(0, 3, false), nullptr);
    d3d12_rd().d3d.state = nullptr;
    EXPECT_EQ(s_asked, (std::vector<asked>{{0x3001, 2}}));
}

} // namespace
