// cellSsl's start-up: the flag the certificate calls test, set once by Init and
// cleared once by End.
#include "runtime/net/cell_ssl_init.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives the library's start and stop through the import table in one fixed sequence, checking
// after every call both the r3 answer and the flag the runtime reports. The steps share that one
// state, so their order matters: each expected answer depends on the calls before it.
class CellSslInit : public FirmwareImportsTest {};

TEST_F(CellSslInit, InitAndEndEachTakeEffectOnce)
{
    const struct {
        const char* import;
        uint64_t r3;
        bool initialized;
    } steps[] = {
        {"cellSslEnd", 0xFFFFFFFF80740001ull, false},
        {"cellSslInit", 0, true},
        {"cellSslInit", 0xFFFFFFFF80740002ull, true},
        {"cellSslEnd", 0, false},
        {"cellSslEnd", 0xFFFFFFFF80740001ull, false},
        {"cellSslInit", 0, true},
    };
    std::string lines;
    for (const auto& s : steps) {
        uint64_t r3 = 1;
        lines += log_capture_run(LOG_CAPTURE_OUT, [&] { r3 = call_r3(s.import, {0x00A00000, 0x12345678}); }).out;
        EXPECT_EQ(r3, s.r3) << s.import;
        EXPECT_EQ(cell_ssl_initialized(), s.initialized) << s.import;
    }
    // Refused calls log as well, hence six lines for six calls; 305419896 is 0x12345678, the
    // second argument, in decimal.
    EXPECT_EQ(lines, "[cellSsl] End()\n[cellSsl] Init(poolSize=305419896)\n[cellSsl] Init(poolSize=305419896)\n"
                     "[cellSsl] End()\n[cellSsl] End()\n[cellSsl] Init(poolSize=305419896)\n");
}

} // namespace
