// The CI script's ctest runs: only the wall-clock suites get a second run, and
// nothing under ThreadSanitizer does, so that a fault or race seen once fails CI;
// the reservation suites run under ThreadSanitizer.
#include "tests/kit/log_capture.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The ctest command lines of test.sh, with their continuation lines joined.
std::vector<std::string> ci_ctest_commands()
{
    const std::string script = log_capture_read_file(std::string(TOVARIN_SOURCE_DIR) + "/test.sh");
    std::vector<std::string> out;
    std::string joined;
    for (const std::string& line : kit_lines_of(script)) {
        if (!line.empty() && line.back() == '\\') {
            joined += line.substr(0, line.size() - 1);
            continue;
        }
        joined += line;
        const size_t start = joined.find_first_not_of(' ');
        if (start != std::string::npos && joined[start] != '#' && joined.find("ctest ") != std::string::npos)
            out.push_back(joined);
        joined.clear();
    }
    return out;
}

TEST(CiScript, OnlyTheWallClockSuitesAreRetried)
{
    const std::vector<std::string> runs = ci_ctest_commands();
    ASSERT_GE(runs.size(), 5u);
    size_t retried = 0;
    for (const std::string& run : runs) {
        if (run.find("--repeat") == std::string::npos)
            continue;
        ++retried;
        EXPECT_NE(run.find("-R \"$timing\""), std::string::npos) << "a retried run beyond the timing suites: " << run;
        EXPECT_EQ(run.find("tsan"), std::string::npos) << "a retried ThreadSanitizer run: " << run;
    }
    EXPECT_GT(retried, 0u) << "the wall-clock suites lost their second run";
}

TEST(CiScript, ThreadSanitizerRunsTheReservationSuites)
{
    bool reservations = false;
    for (const std::string& run : ci_ctest_commands())
        reservations |= run.find("build/tsan") != std::string::npos && run.find("Resv") != std::string::npos;
    EXPECT_TRUE(reservations);
}

} // namespace
