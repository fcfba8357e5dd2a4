/*
 * Checks exit handlers by registering them inside a child process, ending it, and reading its exit
 * code and stderr from the parent. The handlers print one line each, so the captured text shows
 * both their order and that none ran twice.
 */
#include "runtime/host/host_exit.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void say_first()
{
    std::fprintf(stderr, "first registered\n");
}

void say_second()
{
    std::fprintf(stderr, "second registered\n");
}

TEST(HostExit, HandlersRunOnceInReverseOrderOnEitherEnd)
{
    // True ends the child through host_exit_now on a second thread, false through std::exit on the
    // thread that registered the handlers; both must give the same text and code.
    for (const bool now : {true, false}) {
        log_capture_child child = log_capture_run_child([now]() -> int {
            host_on_exit(say_first);
            host_on_exit(say_second);
            if (now) {
                // From another thread while this one is still running.
                std::thread([] { host_exit_now(4); }).join();
            }
            std::exit(4);
        });
        ASSERT_TRUE(child.exited) << now;
        EXPECT_EQ(child.exit_code, 4) << now;
        EXPECT_EQ(child.text.err, "second registered\nfirst registered\n") << now;
    }
}

void say_code(int code)
{
    std::fprintf(stderr, "ends with %d\n", code);
}

TEST(HostExit, TheExitCodeHandlerHasTheLastWordOfAnExitNow)
{
    log_capture_child child = log_capture_run_child([]() -> int {
        host_on_exit_code(say_code);
        host_on_exit(say_first);
        host_exit_now(6);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 6);
    // The code handler is handed the 6 given to host_exit_now and prints after the plain handler.
    EXPECT_EQ(child.text.err, "first registered\nends with 6\n");
}

} // namespace
