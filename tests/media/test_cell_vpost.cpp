// The video post-processor: handles, Exec's checks, and a configuration read
// at the end of the guest space.
#include "runtime/media/cell_vpost.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The eight configuration words take 32 bytes and end before the handle word at +0x40.
constexpr uint32_t kCfg = 0x00900000, kHandleW = 0x00900040, kOut = 0x00910000;

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

// Captures the handler's output and returns its result; arguments left out are 0.
uint64_t call(handler fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0, uint64_t e = 0)
{
    uint64_t rc = 0;
    log_capture_run(LOG_CAPTURE_OUT, [&] { rc = fn(a, b, c, d, e, 0, 0, 0); });
    return rc;
}

using CellVpost = GuestMemoryTest;

TEST_F(CellVpost, HandlesComeLowestFirstAndExecTouchesNothing)
{
    ASSERT_EQ(call(cellVpostQuery, 0, kOut), 0u);
    EXPECT_EQ(peek_be32(kOut), 0x100000u);
    EXPECT_EQ(call(cellVpostQuery, kCfg, 0), CELL_VPOST_ERROR_ARG);
    for (uint32_t k = 0; k < CELL_VPOST_HANDLES; ++k) {
        ASSERT_EQ(call(cellVpostInit, kCfg, 0, kHandleW), 0u);
        EXPECT_EQ(peek_be32(kHandleW), k);
    }
    EXPECT_EQ(call(cellVpostInit, kCfg, 0, kHandleW), CELL_VPOST_ERROR_BUSY);
    // The handles are used up here, yet the answer is ARG: the null configuration is noticed
    // before the search for a free handle.
    EXPECT_EQ(call(cellVpostInit, 0, 0, kHandleW), CELL_VPOST_ERROR_ARG);
    // Handles 1 and up stay open, so getting 0 back shows that the lowest free number is given
    // out.
    ASSERT_EQ(call(cellVpostEnd, 0), 0u);
    ASSERT_EQ(call(cellVpostInit, kCfg, 0, kHandleW), 0u);
    EXPECT_EQ(peek_be32(kHandleW), 0u);

    std::memset(vm_base + kOut, 0x5A, 64);
    // Both picture addresses lie inside the 64 filled bytes, so a write through either would show.
    // Exec answers 0 and leaves them alone.
    EXPECT_EQ(call(cellVpostExec, 1, kOut + 32, kCfg, kOut, kCfg), 0u);
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(vm_base[kOut + i], 0x5A) << i;
    EXPECT_EQ(call(cellVpostExec, 1, 0, kCfg, 0, 0), CELL_VPOST_ERROR_ARG);
    EXPECT_EQ(call(cellVpostExec, 1, 0, 0, 0, kCfg), CELL_VPOST_ERROR_ARG);
    ASSERT_EQ(call(cellVpostEnd, 1), 0u);
    EXPECT_EQ(call(cellVpostExec, 1, 0, 0, 0, 0), CELL_VPOST_ERROR_HANDLE) << "the handle is tested first";
    EXPECT_EQ(call(cellVpostEnd, 1), CELL_VPOST_ERROR_HANDLE);
    EXPECT_EQ(call(cellVpostEnd, 4), CELL_VPOST_ERROR_HANDLE);
}

// The eight configuration words are read through checked loads: a record
// that runs past the guest space reads zeros there instead of host memory.
TEST_F(CellVpost, AConfigurationAtTheEndOfTheSpaceIsReadChecked)
{
    // Two of the eight words still fit before the end of the space; the other six lie past it, and
    // Init succeeds all the same.
    EXPECT_EQ(call(cellVpostInit, 0xFFFFFFF8u, 0, kHandleW), 0u);
    // The handle word needs 4 bytes and just 2 are left, so an output address is refused where a
    // configuration address was not.
    EXPECT_EQ(call(cellVpostInit, kCfg, 0, 0xFFFFFFFEu), CELL_VPOST_ERROR_ARG);
}

} // namespace
