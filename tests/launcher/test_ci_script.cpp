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

// The single-quoted argument after `option` in a command line, empty when the
// option is not there.
std::string quoted_arg(const std::string& run, const std::string& option)
{
    const size_t at = run.find(" " + option + " '");
    if (at == std::string::npos)
        return {};
    const size_t from = at + option.size() + 3;
    const size_t to = run.find('\'', from);
    return to == std::string::npos ? std::string{} : run.substr(from, to - from);
}

// Every test of the reservation suites, as CTest names it ("PpuResv.Name").
std::vector<std::string> reservation_tests()
{
    const std::string source =
        log_capture_read_file(std::string(TOVARIN_SOURCE_DIR) + "/tests/ppu/test_ppu_resv.cpp");
    std::vector<std::string> out;
    for (const std::string& line : kit_lines_of(source)) {
        for (const char* head : {"TEST_F(", "TEST("}) {
            const std::string h = head;
            if (line.compare(0, h.size() + 7, h + "PpuResv") != 0)
                continue;
            const size_t comma = line.find(", ", h.size());
            const size_t close = line.find(')', comma);
            if (comma != std::string::npos && close != std::string::npos)
                out.push_back(line.substr(h.size(), comma - h.size()) + "." +
                              line.substr(comma + 2, close - comma - 2));
        }
    }
    return out;
}

// CTest's -R/-E test: does `pattern` find a match in `name`? The CI script's
// patterns are alternatives of names with '^', '$' and '.'; a richer pattern
// fails the check rather than being misread.
bool ctest_pattern_matches(const std::string& pattern, const std::string& name)
{
    EXPECT_EQ(pattern.find_first_of("*+?()[]{}\\"), std::string::npos)
        << "a pattern this check cannot read: " << pattern;
    size_t from = 0;
    for (;;) {
        const size_t bar = pattern.find('|', from);
        std::string alt = pattern.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        const bool at_start = !alt.empty() && alt.front() == '^';
        if (at_start)
            alt.erase(0, 1);
        const bool at_end = !alt.empty() && alt.back() == '$';
        if (at_end)
            alt.pop_back();
        for (size_t at = 0; at + alt.size() <= name.size(); ++at) {
            if ((at_start && at != 0) || (at_end && at + alt.size() != name.size()))
                continue;
            bool same = true;
            for (size_t i = 0; i < alt.size() && same; ++i)
                same = alt[i] == '.' || alt[i] == name[at + i];
            if (same)
                return true;
        }
        if (bar == std::string::npos)
            return false;
        from = bar + 1;
    }
}

// Each reservation test is picked by a ThreadSanitizer run of the PPU suite:
// its -R selects it and no -E leaves it out, and the ThreadSanitizer build
// makes the suite.
TEST(CiScript, ThreadSanitizerRunsTheReservationSuites)
{
    const std::string script = log_capture_read_file(std::string(TOVARIN_SOURCE_DIR) + "/test.sh");
    bool built = false;
    for (const std::string& line : kit_lines_of(script))
        built |= line.find("tovarin_build build/tsan") != std::string::npos && line.find(" test_ppu") != std::string::npos;
    EXPECT_TRUE(built) << "the ThreadSanitizer build does not make test_ppu";

    const std::vector<std::string> tests = reservation_tests();
    ASSERT_GE(tests.size(), 10u) << "the reservation suite's tests were not found";
    std::vector<std::string> runs;
    for (const std::string& run : ci_ctest_commands())
        if (run.find("build/tsan") != std::string::npos && quoted_arg(run, "-L") == "^test_ppu$")
            runs.push_back(run);
    ASSERT_FALSE(runs.empty()) << "no ThreadSanitizer run of the PPU suite";
    for (const std::string& name : tests) {
        bool picked = false;
        for (const std::string& run : runs) {
            const std::string include = quoted_arg(run, "-R");
            const std::string exclude = quoted_arg(run, "-E");
            picked |= (include.empty() || ctest_pattern_matches(include, name)) &&
                      (exclude.empty() || !ctest_pattern_matches(exclude, name));
        }
        EXPECT_TRUE(picked) << name << " does not run under ThreadSanitizer";
    }
}

} // namespace
