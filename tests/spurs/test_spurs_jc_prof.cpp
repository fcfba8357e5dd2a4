// JC_PROF: a chain's figures, printed once 2 s of (fake) time have passed,
// on one lane and on two.
#include "tests/spurs/spurs_chain_fixture.h"

#include "tests/kit/env_guard.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace spurs_test {
namespace {

constexpr uint32_t k_jc = 0x150000;
constexpr uint32_t k_list = 0x160000;
constexpr uint32_t k_slow_bin = 0x118000;
constexpr uint32_t k_slow_desc = 0x128000;

FakeClock* s_clock;

// A job that takes 700 ms of fake time.
void slow_job(spu_context*)
{
    s_clock->advance_ms(700);
}

class SpursJcProf : public SpursChainTest {
protected:
    void SetUp() override
    {
        SpursChainTest::SetUp();
        std::vector<uint8_t> bin(64, 0x5A);
        poke_bytes(k_slow_bin, bin.data(), bin.size());
        spu_workload_register_img(spu_workload_fingerprint(bin.data(), bin.size()), slow_job, 0x5E000002, "slow job");
        poke_be64(k_slow_desc, k_slow_bin);
        vm_base[k_slow_desc + 9] = 4;
    }
    std::string run_logged()
    {
        create(k_jc, k_list);
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
                   EXPECT_EQ(cellSpursRunJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
                   EXPECT_EQ(cellSpursJoinJobChain(k_jc, 0, 0, 0, 0, 0, 0, 0), 0u);
               }).err;
    }
    static std::string jcprof_lines(const std::string& err)
    {
        std::string out;
        for (size_t at = err.find("[jcprof]"); at != std::string::npos; at = err.find("[jcprof]", at + 1))
            out += err.substr(at, err.find('\n', at) + 1 - at);
        return out;
    }
};

// One lane: three 700 ms jobs in two runs; the third passes 2 s and prints.
TEST_F(SpursJcProf, OneLanePrintsJobsRunsSyncsAndBinaries)
{
    EnvGuard env{{"JC_PROF", "1"}, {"JC_PARALLEL", "1"}};
    SetUp();   // the runtime reads the switches anew
    FakeClock clock;
    s_clock = &clock;
    list(k_list, {k_slow_desc, k_slow_desc, k_sync, k_slow_desc, k_slow_desc, k_end});
    EXPECT_EQ(jcprof_lines(run_logged()),
              "[jcprof] chain 0x00150000 2.1s: 3 job(s) 2100 ms busy, 2 run(s) (avg 1.5 max 2 jobs/run), 1 sync(s), "
              "parked 0 ms, guard 0 ms\n"
              "[jcprof]   bin 0x00118000: 3 job(s) 2100 ms\n");
}

// Two lanes: the held job a SYNC runs inline is counted under its command
// byte; the lanes' jobs appear in the next window.
TEST_F(SpursJcProf, TwoLanesCountHeldJobsAndLaneJobs)
{
    EnvGuard env{{"JC_PROF", "1"}, {"JC_PARALLEL", "2"}};
    SetUp();
    FakeClock clock;
    s_clock = &clock;
    const uint64_t slow = k_slow_desc;
    list(k_list, {slow, slow, slow, k_sync, slow, slow, slow, slow, k_sync, slow, slow, k_sync, slow, k_end});
    const std::string lines = jcprof_lines(run_logged());
    EXPECT_NE(lines.find("[jcprof]   lanes: "), std::string::npos) << lines;
    EXPECT_EQ(lines.find("barrier cmd"), std::string::npos) << "no batch of one before the prints: " << lines;
    list(k_list, {slow, k_sync, slow, k_sync, slow, k_sync, slow, k_sync, k_end});
    const std::string inline_lines = jcprof_lines(run_logged());
    EXPECT_NE(inline_lines.find("[jcprof]   barrier cmd 0x02 (op 2): 3 held job(s) run inline\n"), std::string::npos)
        << inline_lines;
    EXPECT_EQ(inline_lines.find("lanes:"), std::string::npos) << inline_lines;
}

// Without the switch nothing is printed.
TEST_F(SpursJcProf, UnsetPrintsNothing)
{
    FakeClock clock;
    s_clock = &clock;
    list(k_list, {k_slow_desc, k_slow_desc, k_slow_desc, k_slow_desc, k_end});
    EXPECT_EQ(jcprof_lines(run_logged()), "");
}

} // namespace
} // namespace spurs_test
