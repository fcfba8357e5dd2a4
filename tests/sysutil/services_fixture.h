#pragma once
// A fixture for the libraries without a device behind them: imports called as
// the title calls them with their lines kept out of the output, and tables of
// calls with the answer each must give.

#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A firmware error code as r3 holds it (sign-extended).
constexpr uint64_t fw_err(uint32_t code)
{
    return 0xFFFFFFFF00000000ull | code;
}

struct service_step {
    const char* import;
    std::vector<uint64_t> args;   // r3, r4, ...
    uint64_t r3;
};

class ServicesTest : public FirmwareImportsTest {
protected:
    // r3 after the call; standard output goes to `lines` when given.
    static uint64_t run(const char* import, const std::vector<uint64_t>& args, std::string* lines = nullptr)
    {
        PpuContextBuilder b;
        int n = 3;
        for (uint64_t a : args)
            b.r(n++, a);
        ppu_context ctx = b.build();
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { call(import, &ctx); }).out;
        if (lines)
            *lines += out;
        return ctx.gpr[3];
    }
    static void run_steps(const char* what, const std::vector<service_step>& steps)
    {
        for (const service_step& s : steps)
            EXPECT_EQ(run(s.import, s.args), s.r3) << what << ": " << s.import;
    }
};
