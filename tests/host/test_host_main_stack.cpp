// The main thread's stack: a program started with a small stack limit raises it
// and restarts once, so its main thread can recurse hundreds of MiB deep.
#include "runtime/host/host_main_stack.h"
#include "tests/kit/subprocess.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

namespace {

constexpr unsigned long long kMiB = 1ull << 20;

struct stack_case {
    const char* what;
    unsigned long long soft, hard;   // child's limits; hard 0: inherited
    const char* depth_mib;           // how deep the probe recurses afterwards
    bool marker_set;                 // the restart marker already in the environment
    unsigned long long want_limit;
    bool want_ensured, want_warning;
};

TEST(HostMainStack, RaisesTheLimitAndRestartsOnceBeforeDeepRecursion)
{
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 512 * kMiB)
        GTEST_SKIP() << "the hard stack limit here is below 512 MiB";

    const stack_case cases[] = {
        {"8 MiB soft limit, 200 MiB deep", 8 * kMiB, 0, "200", false, 256 * kMiB, true, false},
        {"hard limit 16 MiB: raised to it, warned", 8 * kMiB, 16 * kMiB, "12", false, 16 * kMiB, false, true},
        {"marker present: no restart", 8 * kMiB, 0, "0", true, 8 * kMiB, false, false},
        {"already large enough: untouched", 512 * kMiB, 0, "0", false, 512 * kMiB, true, false},
    };
    for (const stack_case& c : cases) {
        SCOPED_TRACE(c.what);
        subprocess_options opt;
        opt.stack_limit_bytes = c.soft;
        opt.stack_hard_limit_bytes = c.hard;
        opt.timeout_ms = 120000;
        if (c.marker_set)
            opt.set_env.emplace_back(HOST_MAIN_STACK_MARKER, "1");
        else
            opt.unset_env.emplace_back(HOST_MAIN_STACK_MARKER);
        subprocess_result r = run_subprocess({TOVARIN_MAIN_STACK_PROBE, c.depth_mib}, opt);

        EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << "\n" << r.err;
        EXPECT_NE(r.out.find("limit=" + std::to_string(c.want_limit) + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.want_ensured ? "ensured=1\n" : "ensured=0\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("marker=unset\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("ok\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("warning: the stack limit's hard limit") != std::string::npos, c.want_warning)
            << r.err;
    }
}

} // namespace
