// The tests' child-process runner: a child still running at its timeout is
// killed, what it wrote before is kept, and its threads are described, so
// that a hang seen once on a loaded machine says where it stood.
#include "tests/kit/subprocess.h"

#include <gtest/gtest.h>

#include <signal.h>

TEST(KitSubprocess, AChildStillRunningAtItsTimeoutIsDescribedKeptAndKilled)
{
    subprocess_options opt;
    opt.timeout_ms = 1500;
    const subprocess_result r = run_subprocess({"/bin/sh", "-c", "echo before; exec sleep 30"}, opt);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_NE(r.err.find("[subprocess] still running after 1500 ms, killed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 'sleep' S "), std::string::npos) << r.err;
    // Where gdb may attach, the main thread's innermost frames sleep.
    if (r.err.find("\nThread 1 (") != std::string::npos) {
        EXPECT_NE(subprocess_main_stack(r).find("sleep"), std::string::npos) << r.err;
    }
}

TEST(KitSubprocess, AChildEndingInTimeIsNotDescribed)
{
    const subprocess_result r = run_subprocess({"/bin/sh", "-c", "echo done; exit 3"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "");
}
