// The log facility: prefixes, streams and the shared first-N limiter.
#include "runtime/host/host_log.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr host_log_channel k_out{"Test", host_log_stream::out};
constexpr host_log_channel k_err{"Test:err", host_log_stream::err};
// A null prefix prints no bracketed tag at all: the expected text below is just "three".
constexpr host_log_channel k_bare{nullptr, host_log_stream::out};

TEST(HostLog, EachChannelPrintsItsPrefixToItsStream)
{
    log_capture cap{};
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_BOTH));
    host_log(k_out, "one %d\n", 1);
    host_log(k_err, "two %s\n", "b");
    host_log(k_bare, "three\n");
    host_log_raw(host_log_stream::err, "raw %x\n", 0x2a);
    // Capturing stops before the checks, so that a failure message reaches the real streams.
    const log_capture_text text = log_capture_stop(&cap);
    // Each stream keeps the order of its own lines; how the two streams interleave is not
    // compared.
    EXPECT_EQ(text.out, "[Test] one 1\nthree\n");
    EXPECT_EQ(text.err, "[Test:err] two b\nraw 2a\n");
}

TEST(HostLog, ALineLongerThanTheLineBufferIsPrintedWhole)
{
    const std::string long_text(3000, 'x');
    log_capture cap{};
    ASSERT_TRUE(log_capture_start(&cap, LOG_CAPTURE_ERR));
    host_log(k_err, "%s\n", long_text.c_str());
    const log_capture_text text = log_capture_stop(&cap);
    // The whole line is 3012 characters: 11 of prefix, 3000 of text and the newline.
    EXPECT_EQ(text.err, "[Test:err] " + long_text + "\n");
}

TEST(HostLog, TheLimiterLetsTheFirstNThroughAndNeverAgain)
{
    host_log_first first{3};
    int through = 0;
    for (int i = 0; i < 10; ++i)
        through += first.take() ? 1 : 0;
    EXPECT_EQ(through, 3);
    // taken() counts the calls let through, 3, and not the 10 attempts; reset() opens the limiter
    // again.
    EXPECT_EQ(first.taken(), 3u);
    first.reset();
    EXPECT_TRUE(first.take());
    host_log_first none{0};
    EXPECT_FALSE(none.take());
}

} // namespace
