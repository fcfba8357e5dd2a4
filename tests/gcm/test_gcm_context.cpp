// The start of the graphics library: the default ring and its context, segment
// mode, the start-up IO region, the configuration, start-up twice, the default
// command buffer, termination, the system-call bring-up, the refusal of rings
// and IO areas that would overlap memory the runtime owns, and the FIFO lock
// around every change of the ring's position.
#include "runtime/gcm/gcm_context.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_handlers.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_pump.h"
#include "runtime/gcm/gcm_reports.h"
#include "runtime/gcm/rsx_tiling.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/vm/vm_coherence.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/fake_guest_caller.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t CTX_OUT = 0x10000000;   // the title's current-context pointer
constexpr uint32_t OUT = 0x10000100;       // out-parameters
constexpr uint32_t SENTINEL = 0x5EE5EE5E;
constexpr uint32_t IO_ADDR = 0x30000000;
constexpr uint32_t MIB = 0x100000;

class GcmContextTest : public GuestMemoryTest {
protected:
    // The default set-up as the title port's start-up import makes it.
    static uint32_t setup(uint32_t cmd_size, uint32_t io_size, uint32_t io_addr,
                          gcm_guest_alloc_fn alloc = gcm_guest_alloc)
    {
        return cellGcmSetupContext(CTX_OUT, cmd_size, io_size, io_addr, alloc, gcm_guest_write32);
    }
    static uint32_t control(uint32_t offset) { return peek_be32(gcm_area_ea(offset)); }
};

TEST_F(GcmContextTest, RingIsAtLeast64KiBAndTheContextEndsFourBytesBeforeIt)
{
    const struct {
        uint32_t cmd_size, ring;
    } cases[] = {{0, 0x10000}, {0x10000, 0x10000}, {0x10001, 0x10001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd_size);
        runtime_reset_for_tests();
        const uint32_t ctx = setup(c.cmd_size, MIB, IO_ADDR);
        ASSERT_NE(ctx, 0u);
        EXPECT_EQ(peek_be32(CTX_OUT), ctx);
        EXPECT_EQ(peek_be32(ctx), IO_ADDR);
        EXPECT_EQ(peek_be32(ctx + 4), IO_ADDR + c.ring - 4);
        EXPECT_EQ(peek_be32(ctx + 8), IO_ADDR);
        const uint32_t desc = peek_be32(ctx + 12);
        ASSERT_NE(desc, 0u);
        EXPECT_EQ(peek_be32(desc), ppu_hle_inject_base + GCM_RING_CALLBACK_CODE);
        EXPECT_EQ(peek_be32(desc + 4), 0u);
        const gcm_ring_setup s = gcm_ring_setup_now();
        EXPECT_EQ(s.context_ea, ctx);
        EXPECT_EQ(s.ctx_out_ea, CTX_OUT);
        EXPECT_EQ(s.seg_size, 0u);
        EXPECT_FALSE(s.syscall_mode);
        EXPECT_TRUE(gcm_initialized());
    }
}

TEST_F(GcmContextTest, FifoSegmentSwitchesSegmentModeOnOnlyForFittingSizes)
{
    const struct {
        const char* value;
        uint32_t seg;
    } cases[] = {{"0x8000", 0x8000}, {"32768", 0x8000}, {"0100000", 0x8000}, {"0x10000", 0x10000},
                 {"0x800", 0},       {"0x1800", 0},     {"0x18000", 0},     {"", 0},
                 {nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        runtime_reset_for_tests();
        EnvGuard env({{"GCM_FIFO_SEGMENT", c.value}});
        uint32_t ctx = 0;
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { ctx = setup(0x20000, MIB, IO_ADDR); }).out;
        ASSERT_NE(ctx, 0u);
        const gcm_ring_setup s = gcm_ring_setup_now();
        EXPECT_EQ(s.seg_size, c.seg);
        if (c.seg != 0) {
            EXPECT_EQ(peek_be32(ctx + 4), IO_ADDR + c.seg - 4);
            EXPECT_EQ(s.ring_begin, IO_ADDR);
            EXPECT_EQ(s.ring_end, IO_ADDR + 0x20000);
            EXPECT_NE(out.find("[cellGcmSys] command ring 0x30000000-0x30020000 in " + std::to_string(c.seg >> 10) +
                               " KB segments\n"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(peek_be32(ctx + 4), IO_ADDR + 0x20000 - 4);
            EXPECT_EQ(s.ring_begin, 0u);
            EXPECT_EQ(out.find("command ring"), std::string::npos) << out;
        }
    }
}

TEST_F(GcmContextTest, SegmentRingEndDropsThePartialLastSegment)
{
    EnvGuard env({{"GCM_FIFO_SEGMENT", "0x8000"}});
    ASSERT_NE(setup(0x1C000, MIB, IO_ADDR), 0u);
    EXPECT_EQ(gcm_ring_setup_now().ring_end, IO_ADDR + 0x18000);
}

TEST_F(GcmContextTest, WithoutAnIoAddressTheRingIsAllocatedButNotMapped)
{
    const uint32_t ctx = setup(0, 0, 0);
    ASSERT_NE(ctx, 0u);
    EXPECT_EQ(peek_be32(ctx), VM_RUNTIME_ALLOC_BASE) << "1 MiB aligned, from the runtime area";
    EXPECT_GE(ctx, VM_RUNTIME_ALLOC_BASE + MIB) << "the context follows the 1 MiB IO area";
    for (uint32_t page = 0; page < 4; ++page)
        EXPECT_EQ(gcm_ea_page_of(page), GCM_IO_UNMAPPED) << page;
    ASSERT_EQ(cellGcmGetConfiguration(OUT), 0);
    EXPECT_EQ(peek_be32(OUT + 4), VM_RUNTIME_ALLOC_BASE);
    EXPECT_EQ(peek_be32(OUT + 12), 0u) << "the IO size passed on stays 0";
}

TEST_F(GcmContextTest, StartUpRegionMapsItsPagesFromIoPageZero)
{
    ASSERT_EQ(cellGcmInit(0x10000, 0x180000, IO_ADDR), 0);
    EXPECT_EQ(gcm_ea_page_of(0), 0x300);
    EXPECT_EQ(gcm_ea_page_of(1), 0x301);
    EXPECT_EQ(gcm_ea_page_of(2), GCM_IO_UNMAPPED);
    EXPECT_EQ(gcm_io_page_of(0x300), 0);
    EXPECT_EQ(gcm_io_page_of(0x301), 1);
}

TEST_F(GcmContextTest, ConfigurationHoldsLocalMemoryTheIoRegionAndTheClocks)
{
    ASSERT_EQ(cellGcmInit(0x10000, 0x180000, IO_ADDR), 0);
    ASSERT_EQ(cellGcmGetConfiguration(OUT), 0);
    const uint32_t expected[] = {0xC0000000, IO_ADDR, 0x0F900000, 0x180000, 650000000, 500000000};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(peek_be32(OUT + 4 * i), expected[i]) << i;
    EXPECT_EQ(cellGcmGetControlRegister(), ppu_hle_inject_base + 0x2000);
    EXPECT_EQ(cellGcm_control_guest_addr(), ppu_hle_inject_base + 0x2000);
    EXPECT_EQ(cellGcmGetDefaultCommandWordSize(), 1024u);
    EXPECT_EQ(cellGcmGetDefaultSegmentWordSize(), 256u);
    ASSERT_EQ(cellGcmMapLocalMemory(OUT, OUT + 4), 0);
    EXPECT_EQ(peek_be32(OUT), 0xC0000000u);
    EXPECT_EQ(peek_be32(OUT + 4), 0x0F900000u);
}

TEST_F(GcmContextTest, NullOutParametersAreRefusedWithNothingWritten)
{
    ASSERT_EQ(cellGcmInit(0x10000, MIB, IO_ADDR), 0);
    poke_be32(OUT, SENTINEL);
    poke_be32(OUT + 4, SENTINEL);
    EXPECT_EQ(cellGcmGetConfiguration(0), CELL_GCM_ERROR_INVALID_VALUE);
    EXPECT_EQ(cellGcmMapLocalMemory(0, OUT + 4), CELL_GCM_ERROR_INVALID_VALUE);
    EXPECT_EQ(cellGcmMapLocalMemory(OUT, 0), CELL_GCM_ERROR_INVALID_VALUE);
    EXPECT_EQ(peek_be32(OUT), SENTINEL);
    EXPECT_EQ(peek_be32(OUT + 4), SENTINEL);
    EXPECT_EQ(peek_be32(0), 0u);
}

TEST_F(GcmContextTest, StartUpResetsTheServicesTheControlRegisterAndInstallsTheSpuPutHook)
{
    for (uint32_t offset : {GCM_CONTROL_PUT, GCM_CONTROL_GET, GCM_CONTROL_REF})
        poke_be32(gcm_area_ea(offset), SENTINEL);
    gcm_set_report_dma(0xFEED0001);
    // A tiled region, a report, a display buffer flipped to, and a user command waiting for its handler.
    ASSERT_EQ(cellGcmSetTile(3, 1, 0x100000, 0x10000, 0x200, 0, 0, 0), 0);
    ASSERT_EQ(cellGcmSetZcull(2, 0x10000, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(cellGcmBindZcull(2), 0);
    gcm_report_record_set(5, 1, 9);
    ASSERT_EQ(cellGcmSetDisplayBuffer(2, 0x200000, 5120, 1280, 720), 0);
    ASSERT_EQ(cellGcmSetFlipCommand(2), 0);
    cellGcmTickVBlank();
    FakeGuestCaller guest;
    uint32_t user_calls = 0;
    guest.on(0x10000100, [&](const fake_guest_call&) {
        ++user_calls;
        return 0;
    });
    cellGcmSetUserHandler(0x10000100);
    cellGcmQueueUserCommand(7);
    ASSERT_EQ(cellGcmInit(0x10000, MIB, IO_ADDR), 0);
    for (uint32_t offset : {GCM_CONTROL_PUT, GCM_CONTROL_GET, GCM_CONTROL_REF})
        EXPECT_EQ(control(offset), 0u) << offset;
    EXPECT_EQ(gcm_report_dma(), 0xFEED0000u);
    EXPECT_EQ(g_spu_put_hook, gcm_note_spu_put);
    EXPECT_EQ(rsx_tiling_active(), 0u);
    EXPECT_EQ(peek_be32(cellGcmGetTileInfo(3) + 8), 0u) << "the tile record's pitch";
    EXPECT_EQ(peek_be32(cellGcmGetZcullInfo(2) + 44), 0u) << "the zcull record's bound word";
    EXPECT_EQ(cellGcmGetReportDataLocation(5, 0), 0u);
    EXPECT_EQ(cellGcm_display_buffer_count(), 0u);
    EXPECT_EQ(cellGcmGetCurrentDisplayBufferId(), 0u);
    EXPECT_EQ(cellGcmGetFlipStatus(), 0u);
    EXPECT_EQ(gcm_vblank_count(), 0u);
    ppu_gcm_pump();
    EXPECT_EQ(user_calls, 0u) << "the waiting user command was dropped";
}

TEST_F(GcmContextTest, SecondStartUpIsRefusedAndLeavesTheMap)
{
    ASSERT_EQ(cellGcmInit(0x10000, 0x180000, IO_ADDR), 0);
    poke_be32(gcm_area_ea(GCM_CONTROL_PUT), 0x40);
    int32_t rc = 0;
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { rc = cellGcmInit(0x10000, MIB, 0x40000000); }).out;
    EXPECT_EQ(rc, CELL_GCM_ERROR_FAILURE);
    EXPECT_EQ(out, "[cellGcmSys] Init(cmdSize=0x10000, ioSize=0x100000, ioAddr=0x40000000)\n"
                   "[cellGcmSys] WARNING: already initialized\n");
    EXPECT_EQ(gcm_ea_page_of(0), 0x300);
    EXPECT_EQ(gcm_ea_page_of(1), 0x301);
    EXPECT_EQ(gcm_io_page_of(0x400), GCM_IO_UNMAPPED);
    EXPECT_EQ(control(GCM_CONTROL_PUT), 0x40u);
    ASSERT_EQ(cellGcmGetConfiguration(OUT), 0);
    EXPECT_EQ(peek_be32(OUT + 4), IO_ADDR);
}

TEST_F(GcmContextTest, SecondSetUpStillMakesANewContext)
{
    const uint32_t first = setup(0, MIB, IO_ADDR);
    const uint32_t second = setup(0, MIB, 0x31000000);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(gcm_ring_setup_now().context_ea, second);
    EXPECT_EQ(peek_be32(second), 0x31000000u);
    EXPECT_EQ(gcm_ea_page_of(0), 0x300) << "the map stays as the first start-up made it";
}

uint32_t s_fake_calls = 0;
uint32_t s_fake_fail_at = 0;   // the call (1, 2, ...) that fails; 0 never
uint32_t fake_alloc(uint32_t size, uint32_t alignment)
{
    ++s_fake_calls;
    if (s_fake_calls == s_fake_fail_at)
        return 0;
    return gcm_guest_alloc(size, alignment);
}

TEST_F(GcmContextTest, AllocationFailuresGiveNoContextOrNoCallback)
{
    // Calls with a title IO address: 1 the context, 2 the descriptor.
    s_fake_calls = 0;
    s_fake_fail_at = 1;
    poke_be32(CTX_OUT, SENTINEL);
    EXPECT_EQ(setup(0, MIB, IO_ADDR, fake_alloc), 0u);
    EXPECT_EQ(peek_be32(CTX_OUT), SENTINEL);
    EXPECT_EQ(gcm_ring_setup_now().context_ea, 0u);
    EXPECT_TRUE(gcm_initialized()) << "start-up ran";

    s_fake_calls = 0;
    s_fake_fail_at = 2;
    const uint32_t ctx = setup(0, MIB, IO_ADDR, fake_alloc);
    ASSERT_NE(ctx, 0u);
    EXPECT_EQ(peek_be32(ctx + 12), 0u) << "no descriptor";
    EXPECT_EQ(gcm_ring_setup_now().context_ea, ctx);
}

TEST_F(GcmContextTest, WithoutAllocatorOrStoreNoContextIsKept)
{
    poke_be32(CTX_OUT, SENTINEL);
    EXPECT_EQ(cellGcmSetupContext(CTX_OUT, 0, MIB, IO_ADDR, nullptr, gcm_guest_write32), 0u);
    EXPECT_TRUE(gcm_initialized());
    const uint32_t ctx = cellGcmSetupContext(CTX_OUT, 0, MIB, IO_ADDR, gcm_guest_alloc, nullptr);
    EXPECT_NE(ctx, 0u);
    EXPECT_EQ(peek_be32(ctx), 0u) << "nothing written";
    EXPECT_EQ(peek_be32(CTX_OUT), SENTINEL);
    EXPECT_EQ(gcm_ring_setup_now().context_ea, 0u);
    EXPECT_EQ(gcm_ring_setup_now().ctx_out_ea, 0u);
}

TEST_F(GcmContextTest, DefaultCommandBufferRepointsAndRewindsAsTheSwitchSays)
{
    const struct {
        const char* value;
        bool repointed, rewound;
    } cases[] = {{nullptr, true, false}, {"", true, false}, {"0", false, false}, {"1", true, true},
                 {"10", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        runtime_reset_for_tests();
        const uint32_t ctx = setup(0, MIB, IO_ADDR);
        ASSERT_NE(ctx, 0u);
        poke_be32(ctx + 8, IO_ADDR + 0x100);
        poke_be32(CTX_OUT, 0x12345678);
        EnvGuard env({{"GCM_DEFAULT_CTX_REPOINT", c.value}});
        int32_t rc = -1;
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { rc = cellGcmSetDefaultCommandBuffer(); }).out;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(peek_be32(CTX_OUT), c.repointed ? ctx : 0x12345678u);
        EXPECT_EQ(peek_be32(ctx + 8), c.rewound ? IO_ADDR : IO_ADDR + 0x100);
        char line[160];
        std::snprintf(line, sizeof line,
                      "[cellGcmSys] SetDefaultCommandBuffer: repointed gCellGcmCurrentContext@0x%08X 0x12345678 -> "
                      "0x%08X%s\n",
                      CTX_OUT, ctx, c.rewound ? " (rewound)" : "");
        EXPECT_EQ(out, std::string("[cellGcmSys] SetDefaultCommandBuffer\n") + (c.repointed ? line : ""));
    }
}

TEST_F(GcmContextTest, DefaultCommandBufferLogsOnlyChangesAndAtMostFourTimes)
{
    const uint32_t ctx = setup(0, MIB, IO_ADDR);
    ASSERT_NE(ctx, 0u);
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { cellGcmSetDefaultCommandBuffer(); }).out;
    EXPECT_EQ(out, "[cellGcmSys] SetDefaultCommandBuffer\n") << "the pointer already names the default context";
    EXPECT_EQ(peek_be32(CTX_OUT), ctx);
    out = log_capture_run(LOG_CAPTURE_OUT, [&] {
              for (uint32_t i = 0; i < 6; ++i) {
                  poke_be32(CTX_OUT, 0x1000 + i);
                  cellGcmSetDefaultCommandBuffer();
              }
          }).out;
    EXPECT_EQ(kit_count_of(out, "repointed"), 4u) << out;
    EXPECT_EQ(peek_be32(CTX_OUT), ctx);
}

TEST_F(GcmContextTest, DefaultCommandBufferWithoutContextDoesNothing)
{
    ASSERT_EQ(cellGcmInit(0x10000, MIB, IO_ADDR), 0);
    poke_be32(CTX_OUT, SENTINEL);
    EXPECT_EQ(cellGcmSetDefaultCommandBuffer(), 0);
    EXPECT_EQ(peek_be32(CTX_OUT), SENTINEL);
}

TEST_F(GcmContextTest, TerminateClearsTheMapAndConfigurationButKeepsTheContext)
{
    EnvGuard env({{"GCM_FIFO_SEGMENT", "0x8000"}});
    const uint32_t ctx = setup(0x20000, 0x180000, IO_ADDR);
    ASSERT_NE(ctx, 0u);
    gcm_set_report_dma(0xFEED0001);
    ASSERT_EQ(cellGcmSetTile(0, 1, 0x100000, 0x10000, 0x200, 0, 0, 0), 0);
    ASSERT_EQ(cellGcmSetDisplayBuffer(1, 0x100000, 5120, 1280, 720), 0);
    ASSERT_EQ(cellGcmSetFlipCommand(1), 0);
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(cellGcmTerminate(), 0); }).out;
    EXPECT_EQ(out, "[cellGcmSys] Terminate\n");
    EXPECT_FALSE(gcm_initialized());
    EXPECT_EQ(gcm_ea_page_of(0), GCM_IO_UNMAPPED);
    EXPECT_EQ(gcm_io_page_of(0x300), GCM_IO_UNMAPPED);
    EXPECT_EQ(gcm_report_dma(), 0xFEED0000u);
    EXPECT_EQ(rsx_tiling_active(), 0u);
    EXPECT_EQ(cellGcm_display_buffer_count(), 0u);
    EXPECT_EQ(cellGcmGetFlipStatus(), 0u);
    EXPECT_EQ(cellGcmGetLastFlipTime(), 0u);
    ASSERT_EQ(cellGcmGetConfiguration(OUT), 0);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(peek_be32(OUT + 4 * i), 0u) << i;
    const gcm_ring_setup s = gcm_ring_setup_now();
    EXPECT_EQ(s.context_ea, ctx);
    EXPECT_EQ(s.seg_size, 0x8000u) << "segment mode stays on";
    EXPECT_EQ(g_spu_put_hook, gcm_note_spu_put);
    EXPECT_EQ(cellGcmInit(0x10000, MIB, 0x40000000), 0) << "a later start-up begins afresh";
    EXPECT_EQ(gcm_ea_page_of(0), 0x400);
}

TEST_F(GcmContextTest, SyscallBringUpStartsWithoutRingAndEntersSyscallMode)
{
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
                          EXPECT_EQ(cellGcm_syscall_bringup(0x08000000), 0xC0000000u);
                      }).out;
    EXPECT_EQ(out, "[cellGcmSys] Init(cmdSize=0x10000, ioSize=0x0, ioAddr=0x00000000)\n");
    EXPECT_TRUE(gcm_initialized());
    gcm_ring_setup s = gcm_ring_setup_now();
    EXPECT_TRUE(s.syscall_mode);
    EXPECT_EQ(s.context_ea, 0u);
    EXPECT_EQ(gcm_ea_page_of(0), GCM_IO_UNMAPPED) << "no IO region";
    ASSERT_EQ(cellGcmGetConfiguration(OUT), 0);
    EXPECT_EQ(peek_be32(OUT + 8), 0x08000000u);

    out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(cellGcm_syscall_bringup(0), 0xC0000000u); }).out;
    EXPECT_EQ(out, "") << "already up: no second start-up";
    ASSERT_EQ(cellGcmGetConfiguration(OUT), 0);
    EXPECT_EQ(peek_be32(OUT + 8), 0x08000000u) << "size 0 keeps the local memory size";
}

// Local memory ends where the RSX memory allocation says, a second allocation
// with another size included.
TEST_F(GcmContextTest, AddressToOffsetTakesTheLocalMemorySizeTheAllocationSet)
{
    struct a2o_case {
        uint32_t size;   // of the allocation
        uint32_t at;     // ea - the local memory address
        int32_t rc;
        uint32_t offset;
    };
    const a2o_case cases[] = {
        {0x08000000, 0x07FFFFFC, 0, 0x07FFFFFC},
        {0x08000000, 0x08000000, CELL_GCM_ERROR_FAILURE, 0},
        {0x08000000, 0x0F800000, CELL_GCM_ERROR_FAILURE, 0},
        {0x0FF00000, 0x0FA00000, 0, 0x0FA00000},
        {0x0FF00000, 0x0FF00000, CELL_GCM_ERROR_FAILURE, 0},
    };
    for (const a2o_case& c : cases) {
        log_capture_run(LOG_CAPTURE_BOTH, [&] {
            cellGcm_syscall_bringup(c.size);
            poke_be32(OUT, 0xDEADBEEF);
            EXPECT_EQ(cellGcmAddressToOffset(0xC0000000u + c.at, OUT), c.rc) << std::hex << c.size << " " << c.at;
        });
        EXPECT_EQ(peek_be32(OUT), c.offset) << std::hex << c.size << " " << c.at;
    }
}

TEST_F(GcmContextTest, FifoSizeAndModeCallsOnlyLog)
{
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] {
                                EXPECT_EQ(cellGcmSetDefaultFifoSize(0x40000), 0);
                                EXPECT_EQ(cellGcmInitDefaultFifoMode(-1), 0);
                            }).out;
    EXPECT_EQ(out, "[cellGcmSys] SetDefaultFifoSize(0x40000)\n[cellGcmSys] InitDefaultFifoMode(mode=-1)\n");
    EXPECT_FALSE(gcm_initialized());
}

// ---------------------------------------------------------------------------
// Rings and IO areas that would overlap memory the runtime owns

uint32_t stack_alloc(uint32_t, uint32_t)
{
    return VM_MAIN_STACK_BASE;
}

TEST_F(GcmContextTest, RingOrIoAreaOverlappingRuntimeMemoryIsRefused)
{
    const uint32_t area = ppu_hle_inject_base;
    const struct {
        const char* what;
        uint32_t cmd_size, io_size, io_addr;
        gcm_guest_alloc_fn alloc;
    } cases[] = {
        {"IO area in the primary stack", 0, MIB, VM_MAIN_STACK_BASE, gcm_guest_alloc},
        {"ring past a small IO area into the guest area", 0x20000, 0x10000, area - 0x10000, gcm_guest_alloc},
        {"ring past a missing IO area into the guest area", 0x20000, 0, area - 0x10000, gcm_guest_alloc},
        {"IO area into the guest area", 0, 2 * MIB, area - MIB, gcm_guest_alloc},
        {"IO area whose first mapped page holds the guest area", 0, MIB, area + GCM_GUEST_AREA_SIZE,
         gcm_guest_alloc},
        {"ring ending past 4 GiB", 0x20000, 0, 0xFFFF0000, gcm_guest_alloc},
        {"ring ending at 4 GiB, whose end has no 32-bit address", 0x10000, 0, 0xFFFF0000, gcm_guest_alloc},
        {"IO area ending past 4 GiB", 0, 0x200000, 0xFFF00000, gcm_guest_alloc},
        {"title IO area in the runtime allocation area", 0, MIB, VM_RUNTIME_ALLOC_BASE + MIB, gcm_guest_alloc},
        {"allocated ring larger than the runtime area", 0x700000, 0, 0, gcm_guest_alloc},
        {"allocator handing out the primary stack", 0, MIB, 0, stack_alloc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runtime_reset_for_tests();
        poke_be32(CTX_OUT, SENTINEL);
        poke_be32(gcm_area_ea(GCM_CONTROL_PUT), SENTINEL);
        uint32_t ctx = 1;
        const std::string out =
            log_capture_run(LOG_CAPTURE_OUT, [&] { ctx = setup(c.cmd_size, c.io_size, c.io_addr, c.alloc); }).out;
        EXPECT_EQ(ctx, 0u);
        EXPECT_EQ(kit_count_of(out, "[cellGcmSys] SetupContext REFUSED"), 1u) << out;
        EXPECT_EQ(out.find("Init("), std::string::npos) << out;
        EXPECT_EQ(peek_be32(CTX_OUT), SENTINEL);
        EXPECT_EQ(control(GCM_CONTROL_PUT), SENTINEL);
        EXPECT_FALSE(gcm_initialized());
        EXPECT_EQ(gcm_ring_setup_now().context_ea, 0u);
        EXPECT_EQ(gcm_io_page_of(VM_MAIN_STACK_BASE >> 20), 0) << "nothing mapped";
    }
}

TEST_F(GcmContextTest, RingsThatJustFitAreAccepted)
{
    const uint32_t area = ppu_hle_inject_base;
    const struct {
        const char* what;
        uint32_t cmd_size, io_size, io_addr;
    } cases[] = {
        {"ring and IO area ending at the guest area", MIB, MIB, area - MIB},
        {"ring right after the guest area", 0, 0, area + GCM_GUEST_AREA_SIZE},
        {"IO area right after the primary stack", 0, MIB, VM_MAIN_STACK_TOP},
        {"ring ending 64 KiB before 4 GiB", 0x10000, 0, 0xFFFE0000},
        {"ring of all but the last 1 MiB of the runtime area", 0x500000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runtime_reset_for_tests();
        const uint32_t ctx = setup(c.cmd_size, c.io_size, c.io_addr);
        ASSERT_NE(ctx, 0u);
        EXPECT_EQ(peek_be32(ctx), c.io_addr != 0 ? c.io_addr : VM_RUNTIME_ALLOC_BASE);
    }
}

TEST_F(GcmContextTest, AllocatedIoAreaHoldsTheRingAndTheMappedPages)
{
    const struct {
        const char* what;
        uint32_t cmd_size, io_size, area_end;
    } cases[] = {
        {"ring larger than the IO size", 0x200000, MIB, VM_RUNTIME_ALLOC_BASE + 0x200000},
        {"ring larger than the default 1 MiB", 0x180000, 0, VM_RUNTIME_ALLOC_BASE + 0x200000},
        {"IO size of part of a page", 0x10000, 0x180000, VM_RUNTIME_ALLOC_BASE + 0x200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runtime_reset_for_tests();
        const uint32_t ctx = setup(c.cmd_size, c.io_size, 0);
        ASSERT_NE(ctx, 0u);
        EXPECT_EQ(peek_be32(ctx), VM_RUNTIME_ALLOC_BASE);
        EXPECT_GE(ctx, c.area_end) << "the next allocation lies past the ring and the mapped pages";
    }
}

// ---------------------------------------------------------------------------
// The FIFO lock

// Runs `op` on another thread while this thread holds the FIFO lock as a drain
// would: `reached` becomes true once `op` got as far as it may without the
// lock, `done` only after it took the lock.
void expect_held_lock_delays(const std::function<void()>& op, const std::function<bool()>& reached,
                             const std::function<bool()>& done)
{
    gcm_fifo_lock();
    std::atomic<bool> finished{false};
    std::thread t([&] {
        op();
        finished.store(true);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!reached() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(reached());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done()) << "changed while a drain held the FIFO lock";
    EXPECT_FALSE(finished.load());
    gcm_fifo_unlock();
    t.join();
    EXPECT_TRUE(done());
}

TEST_F(GcmContextTest, HeldFifoLockDelaysTheControlRegisterReset)
{
    poke_be32(gcm_area_ea(GCM_CONTROL_PUT), 0x100);
    poke_be32(gcm_area_ea(GCM_CONTROL_GET), 0x80);
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        expect_held_lock_delays([] { cellGcmInit(0x10000, MIB, IO_ADDR); },
                                [] { return gcm_ea_page_of(0) == 0x300; },
                                [] { return gcm_control_put() == 0 && gcm_control_get() == 0; });
    });
    EXPECT_TRUE(gcm_initialized());
}

TEST_F(GcmContextTest, HeldFifoLockDelaysANewRing)
{
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        ASSERT_EQ(cellGcmInit(0x10000, MIB, IO_ADDR), 0);   // the set-up's own start-up then takes no lock
        expect_held_lock_delays([] { setup(0, MIB, IO_ADDR); }, [] { return true; },
                                [] { return gcm_ring_setup_now().context_ea != 0; });
    });
}

TEST_F(GcmContextTest, HeldFifoLockDelaysTheRewind)
{
    const uint32_t ctx = setup(0, MIB, IO_ADDR);
    ASSERT_NE(ctx, 0u);
    poke_be32(ctx + 8, IO_ADDR + 0x40);
    EnvGuard env({{"GCM_DEFAULT_CTX_REPOINT", "1"}});
    log_capture_run(LOG_CAPTURE_OUT, [&] {
        expect_held_lock_delays([] { cellGcmSetDefaultCommandBuffer(); }, [] { return true; },
                                [&] { return vm_checked_load32(ctx + 8) == IO_ADDR; });
    });
}

} // namespace
