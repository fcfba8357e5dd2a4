// The title is chosen by build settings, not by sources: configuring a build with
// another translation folder and another ELF size and SHA-256 compiles that
// folder and makes the launcher accept that ELF; malformed settings stop the
// configuration with a message.
#include "tests/kit/log_capture.h"
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The digits mix upper and lower case; the generated header is expected in lower case, so "AA"
// becomes 0xaa.
constexpr const char* kSha = "00112233445566778899AABBCCDDEEFF0123456789abcdef0123456789ABCDEF";

// Configures the project into `build` with the given settings (no tests, no benchmarks).
subprocess_result configure(const std::string& build, const std::vector<std::string>& settings)
{
    // Only the configure step runs, so the tests judge what CMake generates and nothing is
    // compiled. The caller's settings follow the fixed arguments.
    std::vector<std::string> argv = {TOVARIN_CMAKE_COMMAND, "-S", TOVARIN_SOURCE_DIR, "-B", build, "-G", "Ninja",
                                     "-DTOVARIN_TESTS=OFF", "-DTOVARIN_BENCH=OFF"};
    argv.insert(argv.end(), settings.begin(), settings.end());
    subprocess_options opt;
    opt.timeout_ms = 120000;
    return run_subprocess(argv, opt);
}

// Configures with a one-file title folder, then reads two generated files: the header must hold
// the given size and hash, and build.ninja must name the title's source but nothing from the
// sample's folder.
TEST(BuildSettings, AnotherTitleIsBuiltFromItsFolderAndItsElfIdentity)
{
    TempDir tmp;
    const std::string title = tmp.path() + "/translation";
    std::filesystem::create_directories(title);
    std::ofstream(title + "/title_functions.cpp") << "int title_function() { return 0; }\n";
    const std::string build = tmp.path() + "/build";
    const subprocess_result r = configure(build, {"-DTOVARIN_TITLE_DIR=" + title, "-DTOVARIN_TARGET_ELF_SIZE=4352",
                                                  std::string("-DTOVARIN_TARGET_ELF_SHA256=") + kSha});
    // An ASSERT, because the files read below mean nothing after a failed configuration.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    const std::string header = log_capture_read_file(build + "/generated/target_elf.h");
    EXPECT_NE(header.find("kTargetElfSize = 4352;"), std::string::npos) << header;
    EXPECT_NE(header.find("kTargetElfSha256[32] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, "
                          "0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, "
                          "0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef };"),
              std::string::npos)
        << header;
    // The given identity must replace the sample's, not stand beside it.
    EXPECT_EQ(header.find("sample_target.h"), std::string::npos) << header;

    const std::string rules = log_capture_read_file(build + "/build.ninja");
    EXPECT_NE(rules.find(title + "/title_functions.cpp"), std::string::npos) << "the title's folder is compiled";
    EXPECT_EQ(rules.find(std::string(TOVARIN_SOURCE_DIR) + "/generated/"), std::string::npos)
        << "the sample's translation is not";
}

// Each case spoils one setting and leaves the other valid, so the expected message can only come
// from the spoiled one.
TEST(BuildSettings, MalformedElfIdentitiesStopTheConfiguration)
{
    // The spoiled values are an empty size, a hash of 62 digits, a hash of the right length whose
    // first two characters are not hex, and 0x1100, which equals 4352 but is refused because it is
    // not written in decimal.
    const struct {
        const char* size;
        std::string sha;
        const char* message;
    } cases[] = {
        {"", kSha, "TOVARIN_TARGET_ELF_SIZE must be the ELF's size in bytes"},
        {"4352", std::string(kSha).substr(2), "TOVARIN_TARGET_ELF_SHA256 must be 64 hex digits"},
        {"4352", "zz" + std::string(kSha).substr(2), "TOVARIN_TARGET_ELF_SHA256 must be 64 hex digits"},
        {"0x1100", kSha, "TOVARIN_TARGET_ELF_SIZE must be the ELF's size in bytes"},
    };
    // A new folder for each case means no CMake cache carries settings over from the case before.
    for (const auto& c : cases) {
        TempDir tmp;
        const subprocess_result r = configure(tmp.path() + "/build", {std::string("-DTOVARIN_TARGET_ELF_SIZE=") + c.size,
                                                                      "-DTOVARIN_TARGET_ELF_SHA256=" + c.sha});
        // A non-zero exit alone could have another cause, such as a missing generator, so the
        // message must appear in the error output too.
        EXPECT_NE(r.exit_code, 0) << c.size << " " << c.sha;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.size << " " << c.sha << ": " << r.err;
    }
}

} // namespace
