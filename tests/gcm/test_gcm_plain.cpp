// The graphics library's rows of the firmware table: served by real handlers
// that read the low 32 bits of each register, sign-extend error codes and
// zero-extend addresses.
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/ppu/ppu_hle_table.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/firmware_imports.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>

namespace {

// The tests call rows by name through call_r3, which takes the register values in order and gives
// back r3, so what is checked is the widening in the row as well as the handler behind it. They
// count on fresh state for each test: the first cellGcmInit must succeed, the vblank count must
// start at 0 and the runtime allocator must have handed out nothing yet.
class GcmPlain : public FirmwareImportsTest {};

// The low 32 bits are zero, so OR-ing this into an argument leaves its real value intact. A
// handler that used the whole register would see 0xABCD000000000001 instead of 1 and fail the
// test.
constexpr uint64_t HIGH = 0xABCD'0000'0000'0000ull;   // what the upper halves may hold

TEST_F(GcmPlain, BuiltCallsAreRealRowsOfTheTable)
{
    // The comparison below is for equality, so this list must change together with the table: a
    // row that becomes real without being named here fails the test, and so does a name whose row
    // stops being real.
    const std::set<std::string> built = {
        "cellGcmInit", "cellGcmSetupContext", "cellGcmGetConfiguration", "cellGcmGetControlRegister",
        "cellGcm_control_guest_addr", "cellGcmMapLocalMemory", "cellGcmTerminate", "cellGcmSetDefaultCommandBuffer",
        "cellGcmGetDefaultCommandWordSize", "cellGcmGetDefaultSegmentWordSize", "cellGcmSetDefaultFifoSize",
        "cellGcmInitDefaultFifoMode", "cellGcm_syscall_bringup", "cellGcmAddressToOffset", "cellGcmMapMainMemory",
        "cellGcmMapEaIoAddress", "cellGcmMapEaIoAddressWithFlags", "cellGcmUnmapEaIoAddress",
        "cellGcmUnmapIoAddress", "cellGcmIoOffsetToAddress", "cellGcmGetOffsetTable", "cellGcmGetMaxIoMapSize",
        "cellGcmReserveIoMapSize", "cellGcmUnreserveIoMapSize", "cellGcmSortRemapEaIoAddress",
        "cellGcmResolveOffset", "cellGcmResolveIO", "cellGcmResolveLocated", "cellGcm_syscall_iomap",
        "cellGcm_syscall_iounmap", "cellGcm_rsx_process_fifo", "cellGcm_take_flip_pending_synced",
        "cellGcm_replay_display_buffers_to_engine", "cellGcm_current_scanout", "cellGcm_flip_debug",
        "cellGcm_fifo_kick_event", "cellGcm_prof_take", "cellGcm_flip_request_count", "cellGcm_take_flip_pending",
        "cellGcmGetCurrentField", "cellGcmSetFlipMode", "cellGcmSetWaitFlip", "cellGcmSetWaitFlipUnsafe",
        "cellGcmResetFlipStatus", "cellGcmGetFlipStatus", "cellGcm_request_tick", "cellGcmTickVBlank",
        "cellGcmTickFlip", "cellGcm_fifo_kick_wait", "cellGcm_ref_on_poll", "cellGcm_fifo_recycle",
        "cellGcmSetDisplayBuffer", "cellGcmOffsetIsDisplay", "cellGcm_display_buffer_count", "cellGcmSetFlipCommand",
        "cellGcmSetFlip", "cellGcmSetFlipCommandWithWaitLabel", "cellGcmSetPrepareFlip",
        "cellGcmGetCurrentDisplayBufferId", "cellGcmSetFlipHandler", "cellGcmSetVBlankHandler",
        "cellGcmSetSecondVHandler", "cellGcmSetUserHandler", "cellGcmGetLastFlipTime", "_cellGcmSetFlipCommand",
        "_cellGcmSetFlipCommandWithWaitLabel", "cellGcmGetVBlankCount", "cellGcmSetFlipImmediate",
        "cellGcmSetFlipStatus", "cellGcmSetGraphicsHandler", "cellGcmSetQueueHandler", "cellGcmSetUserCommand",
        "cellGcmQueueUserCommand", "cellGcm_syscall_set_fifo", "cellGcmGetLabelAddress", "cellGcmGetReport", "cellGcmGetReportDataLocation",
        "cellGcmGetTimeStamp", "cellGcmGetTimeStampLocation", "cellGcmGetReportDataAddress",
        "cellGcmGetReportDataAddressLocation", "cellGcmGetNotifyDataAddress", "cellGcmSetTile", "cellGcmSetTileInfo",
        "cellGcmBindTile", "cellGcmUnbindTile", "cellGcmSetInvalidateTile", "cellGcmSetZcull", "cellGcmBindZcull",
        "cellGcmUnbindZcull", "cellGcmGetTiledPitchSize", "cellGcmGetTileInfo", "cellGcmGetZcullInfo",
        "cellGcmGetDisplayInfo", "cellGcmGetDisplayBufferByFlipIndex", "cellGcmCallback", "cellGcmDumpGraphicsError",
        "cellGcmSetDebugOutputLevel", "cellGcmSetSecondVFrequency", "cellGcmSetVBlankFrequency"};
    // The walk hands its callback one untyped pointer and the lambda captures nothing, so what it
    // collects has to travel in a struct.
    struct seen {
        const std::set<std::string>* built;
        std::set<std::string> real;
    } s{&built, {}};
    ppu_hle_for_each_row(
        [](const ppu_hle_row_info& row, void* user) {
            auto* s = static_cast<seen*>(user);
            // Rows of other libraries and rows of this library that are not real are passed over.
            if (std::string(row.library) == "cellGcmSys" && row.real)
                s->real.insert(row.name);
        },
        &s);
    EXPECT_EQ(s.real, built);
}

TEST_F(GcmPlain, ArgumentsAreLow32BitsAndErrorsAreSignExtended)
{
    EXPECT_EQ(call_r3("cellGcmInit", {HIGH | 0x10000, HIGH | 0x100000, HIGH | 0x30000000}), 0u);
    // IO page 0 now leads to 0x30000000. Pages are 1 MB, so the entry is 0x30000000 >> 20 = 0x300.
    EXPECT_EQ(gcm_ea_page_of(0), 0x300);
    // The second call is refused because the first one succeeded. 0x802100FF has bit 31 set, so as
    // a signed 32-bit result it widens with ones in the upper half.
    EXPECT_EQ(call_r3("cellGcmInit", {0x10000, 0x100000, 0x30000000}), 0xFFFF'FFFF'8021'00FFull);
    // The low half of HIGH is 0, so the handler must see null although the register is not zero.
    EXPECT_EQ(call_r3("cellGcmGetConfiguration", {HIGH}), 0xFFFF'FFFF'8021'0003ull) << "a null pointer";
    EXPECT_EQ(call_r3("cellGcmGetControlRegister", {}), ppu_hle_inject_base + 0x2000ull);
    // The address lies 0x12340 beyond the mapped start 0x30000000. That offset is written to the
    // second argument's address, and r3 carries just the status.
    EXPECT_EQ(call_r3("cellGcmAddressToOffset", {HIGH | 0x30012340, HIGH | 0x10000000}), 0u);
    EXPECT_EQ(peek_be32(0x10000000), 0x12340u);
    // An address with bit 31 set tells the two widenings apart: sign-extended it would read
    // 0xFFFFFFFFC0000100.
    EXPECT_EQ(call_r3("cellGcmResolveLocated", {HIGH | 1, HIGH | 0x100}), 0xC0000100ull) << "zero-extended";
    EXPECT_EQ(call_r3("cellGcmInitDefaultFifoMode", {HIGH | 0xFFFFFFFF}), 0u);
}

// The generic form: 32-bit arguments from the low halves, signed results
// sign-extended, 64-bit results whole, no result as 0.
TEST_F(GcmPlain, FlipHandlersTakeLowHalvesAndWidenTheirResults)
{
    // Buffer 8 is one past the last valid id, 7.
    EXPECT_EQ(call_r3("cellGcmSetDisplayBuffer", {HIGH | 8, 0, 5120, 1280, 720}), 0xFFFF'FFFF'8021'0003ull);
    EXPECT_EQ(call_r3("cellGcmSetDisplayBuffer", {HIGH | 1, HIGH | 0x100000, 5120, 1280, 720}), 0u);
    EXPECT_EQ(call_r3("cellGcmOffsetIsDisplay", {HIGH | 0x100000}), 1u);
    // Buffer 1 must be registered before this. The flip status and the current buffer id read
    // below both follow from this call.
    EXPECT_EQ(call_r3("cellGcmSetFlipCommand", {HIGH | 1}), 0u);
    EXPECT_EQ(call_r3("cellGcmGetFlipStatus", {}), 1u);
    EXPECT_EQ(call_r3("cellGcmGetCurrentDisplayBufferId", {}), 1u);
    // The direct call gives the full 64-bit value to compare with, so the row may not cut it to 32
    // bits.
    EXPECT_EQ(call_r3("cellGcmGetLastFlipTime", {}), cellGcmGetLastFlipTime()) << "all 64 bits";
    EXPECT_EQ(call_r3("cellGcmTickVBlank", {HIGH}), 0u);
    EXPECT_EQ(call_r3("cellGcmGetVBlankCount", {}), 1u);
}

// The host-facing calls' guest forms write their outputs to guest addresses.
TEST_F(GcmPlain, HostFacingRowsWriteTheirOutputsIntoGuestMemory)
{
    // The four arguments are output addresses, and the second and fourth are null. The result says
    // whether there is a buffer to report.
    EXPECT_EQ(call_r3("cellGcm_current_scanout", {0x10000000, 0, 0x10000008, 0}), 0u) << "nothing registered";
    ASSERT_EQ(cellGcmSetDisplayBuffer(0, 0x200000, 5120, 1280, 720), 0);
    EXPECT_EQ(call_r3("cellGcm_current_scanout", {HIGH | 0x10000000, 0, HIGH | 0x10000008, 0}), 1u);
    EXPECT_EQ(peek_be32(0x10000000), 0x200000u);
    // This word lies between the two outputs that were asked for, so it also shows that neither of
    // them writes more than four bytes.
    EXPECT_EQ(peek_be32(0x10000004), 0u) << "a null output is skipped";
    EXPECT_EQ(peek_be32(0x10000008), 1280u);

    // The result follows snprintf: it is the length the full line needs, not what was stored. With
    // room for 16 bytes, 15 characters and the terminator reach guest memory.
    const uint64_t n = call_r3("cellGcm_flip_debug", {0x10000100, 16});
    EXPECT_GT(n, 16u) << "the whole line's length";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_base + 0x10000100)), "fst=0 req=0 tic") << "cut to fit";
    EXPECT_EQ(call_r3("cellGcm_fifo_kick_event", {}), 1u);
}

// RSX_PROF: each drain adds its times and its stop reason; taking the profile
// writes it to guest memory as big-endian doubles and words and zeroes it.
TEST_F(GcmPlain, DrainProfileIsHandedOverAndZeroed)
{
    EnvGuard env;
    // The variable has to be set before the drains, as it is they that add to the profile.
    env.set("RSX_PROF", "1");
    ASSERT_EQ(cellGcm_syscall_bringup(0), GCM_LOCAL_ADDRESS);
    cellGcm_rsx_process_fifo();   // get == put: caught up
    cellGcm_rsx_process_fifo();
    // Three 8-byte doubles come first, at OUT, OUT + 8 and OUT + 16, then the drain count at OUT +
    // 24 and six stop-reason words from OUT + 28 to OUT + 48.
    constexpr uint32_t OUT = 0x10000200;
    EXPECT_EQ(call_r3("cellGcm_prof_take", {OUT, OUT + 8, OUT + 16, OUT + 24, OUT + 28}), 0u);
    // The double is stored big-endian, so its high word comes first. The two halves are joined as
    // bits and then reinterpreted, not converted.
    const uint64_t drain_bits = uint64_t(peek_be32(OUT)) << 32 | peek_be32(OUT + 4);
    // An empty drain may take no measurable time, so 0 is accepted.
    EXPECT_GE(std::bit_cast<double>(drain_bits), 0.0);
    EXPECT_EQ(peek_be32(OUT + 24), 2u) << "two drains";
    EXPECT_EQ(peek_be32(OUT + 28), 2u) << "both caught up";
    // Slot 0 counts the caught-up drains; the other five reasons must not have been touched.
    for (uint32_t i = 1; i < 6; ++i)
        EXPECT_EQ(peek_be32(OUT + 28 + 4 * i), 0u) << i;
    // No drain runs between the two takes, so a count of 0 can come just from the reset done by
    // the first.
    call_r3("cellGcm_prof_take", {OUT, OUT + 8, OUT + 16, OUT + 24, OUT + 28});
    EXPECT_EQ(peek_be32(OUT + 24), 0u) << "zeroed by the first take";
}

TEST_F(GcmPlain, SetupContextBuildsTheRingInRuntimeMemory)
{
    // The new context's address comes back in r3 and is also stored through the first argument.
    // The host's ring record must name the same address.
    const uint64_t ctx = call_r3("cellGcmSetupContext", {HIGH | 0x10000000, 0, 0x100000, 0x30000000});
    EXPECT_EQ(ctx, VM_RUNTIME_ALLOC_BASE) << "the runtime allocator's first piece";
    EXPECT_EQ(peek_be32(0x10000000), VM_RUNTIME_ALLOC_BASE);
    EXPECT_EQ(gcm_ring_setup_now().context_ea, VM_RUNTIME_ALLOC_BASE);
}

TEST_F(GcmPlain, SyscallSetFifoTakesPutAndGetFromTheLowHalves)
{
    EXPECT_EQ(call_r3("cellGcm_syscall_set_fifo", {HIGH | 0x1200, HIGH | 0x0800}), 0u);
    // Put is the word at 0x2000 and get the one at 0x2004, so different values show that the two
    // arguments are not swapped.
    EXPECT_EQ(peek_be32(ppu_hle_inject_base + 0x2000), 0x1200u);
    EXPECT_EQ(peek_be32(ppu_hle_inject_base + 0x2004), 0x0800u);
    // The drain's own view of get must move along with the guest's register.
    EXPECT_EQ(gcm_fifo_view_now().get, 0x0800u);
}

TEST_F(GcmPlain, FifoRowsDrainAndTakeTheSyncedFlip)
{
    call_r3("cellGcmSetupContext", {0, 0, 0x100000, 0x30000000});
    // The ring is mapped from IO offset 0, so its first word sits at 0x30000000. The jump must be
    // in place before put moves, because the drain reads it as soon as get and put differ.
    poke_be32(0x30000000, 0x20000000 | 0x100);          // the ring's first word jumps to 0x100
    poke_be32(ppu_hle_inject_base + 0x2000, 0x100);     // put
    EXPECT_EQ(call_r3("cellGcm_rsx_process_fifo", {}), 0u);
    EXPECT_EQ(peek_be32(ppu_hle_inject_base + 0x2004), 0x100u) << "get reached put";
    EXPECT_EQ(call_r3("cellGcm_take_flip_pending_synced", {}), 0u) << "no flip pending";
    EXPECT_EQ(call_r3("cellGcm_replay_display_buffers_to_engine", {}), 0u);
}

// Tiles, zcull and reports: the low halves of eight registers, the refusal
// sign-extended, the timestamp whole in r3.
TEST_F(GcmPlain, TileAndReportRowsTakeLowHalves)
{
    // Tiles run from 0 to 14, so 15 is the first index refused.
    EXPECT_EQ(call_r3("cellGcmSetTile", {HIGH | 15, 1, 0x100000, 0x10000, 0x200, 0, 0, 0}), 0xFFFF'FFFF'8021'0003ull);
    EXPECT_EQ(call_r3("cellGcmSetTile", {HIGH | 2, HIGH | 1, HIGH | 0x100000, HIGH | 0x10000, HIGH | 0x200, 0, 0,
                                         HIGH | 3}),
              0u);
    const uint32_t tile = static_cast<uint32_t>(call_r3("cellGcmGetTileInfo", {HIGH | 2}));
    // The first word packs the pitch above the location: 0x200 << 8 | 1 = 0x20001.
    EXPECT_EQ(peek_be32(tile), 0x200u << 8 | 1);
    EXPECT_EQ(peek_be32(tile + 28), 3u) << "the bank";
    // 5, 6, 7 and 8 differ so that a swapped register would show. The index is not stored, so the
    // eighth register becomes word 6 of the record, at byte 24.
    EXPECT_EQ(call_r3("cellGcmSetZcull", {HIGH | 1, 0x4000, 64, 32, 5, 6, 7, HIGH | 8}), 0u);
    const uint32_t zcull = static_cast<uint32_t>(call_r3("cellGcmGetZcullInfo", {1}));
    EXPECT_EQ(peek_be32(zcull + 24), 8u) << "the eighth register";
    // 513 is just above the table's 512, so the next pitch, 768, is the answer.
    EXPECT_EQ(call_r3("cellGcmGetTiledPitchSize", {HIGH | 513}), 768u);
    // The fixed time needs more than 32 bits: a result cut to its low half would read 0x56789ABC.
    FakeClock clock(0x1234'5678'9ABCull);
    EXPECT_EQ(call_r3("cellGcmGetTimeStamp", {HIGH | 4}), 0x1234'5678'9ABCull) << "all 64 bits";
    // The timestamp written to record 4 just before must leave the record's value at 0.
    EXPECT_EQ(call_r3("cellGcmGetReport", {0, HIGH | 4}), 0u);
}

} // namespace
