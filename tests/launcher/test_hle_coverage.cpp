// The coverage tool: one row per firmware library and the summary line, whose
// totals are the registration tables' and the system-call table's.
#include "tests/kit/subprocess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(HleCoverage, PrintsLibrariesAndTheSummaryLine)
{
    subprocess_result r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/hle_coverage"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\nsysPrxForUser "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ncellGcmSys "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ncellFiber                13        0\n"), std::string::npos) << "every cellFiber row is real";
    const size_t last = r.out.rfind("\nfirmware: ");
    ASSERT_NE(last, std::string::npos) << r.out;
    unsigned fw_real = 0, fw_total = 0, sc_real = 0, sc_total = 0;
    int end = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + last + 1, "firmware: %u of %u handlers real, syscalls: %u of %u real\n%n",
                          &fw_real, &fw_total, &sc_real, &sc_total, &end),
              4)
        << r.out;
    EXPECT_EQ(r.out.size(), last + 1 + static_cast<size_t>(end)) << "the summary is the last line";
    // 1304 + 1 generated rows, 31 + 12 peripheral rows; the kernel serves 167 numbers.
    EXPECT_EQ(fw_total, 1348u);
    EXPECT_EQ(sc_total, 167u);
    // The title port's 47 sysPrxForUser-level context rows, cellFs's 30 and the
    // kernel's two image imports.
    unsigned ctx_rows = 0;
    const size_t ctx = r.out.find("\ncontext handlers registered at start-up: ");
    ASSERT_NE(ctx, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + ctx + 1, "context handlers registered at start-up: %u", &ctx_rows), 1);
    EXPECT_EQ(ctx_rows, 79u);
    EXPECT_GE(fw_real, 1u) << "sys_process_exit is real";
    unsigned sync_real = 0, sync_pending = 0;
    const size_t sync = r.out.find("\ncellSync ");
    ASSERT_NE(sync, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + sync + 1, "cellSync %u %u", &sync_real, &sync_pending), 2) << r.out;
    EXPECT_EQ(sync_real, 31u) << "every cellSync row has its handler";
    EXPECT_EQ(sync_pending, 0u);
    EXPECT_GE(sc_real, 2u) << "system calls 3 and 22 are real";
}

} // namespace
