// Labels, reports, timestamps, notify records, tiles, zcull, the record
// getters' guest copies and the handlers that only answer or log: their
// outputs, their refusals of indices beyond the tables, and what they tell the
// tiling table.
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_reports.h"
#include "runtime/gcm/gcm_sync.h"
#include "runtime/gcm/rsx_tiling.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The handlers return int32_t, so the code is held as the negative number they give back. In r3
// the same refusal appears as 0xFFFFFFFF80210003.
constexpr int32_t INVALID = static_cast<int32_t>(0x80210003);

// The helpers look at a tile or zcull change from two sides: the big-endian copy that the guest
// reads, and the host's tiling table. Tests compare the two because some calls change just one of
// them.
class GcmReportsTest : public GuestMemoryTest {
protected:
    // The words of the guest copy at ea.
    static std::vector<uint32_t> words(uint32_t ea, uint32_t n)
    {
        std::vector<uint32_t> w;
        for (uint32_t i = 0; i < n; ++i)
            w.push_back(peek_be32(ea + 4 * i));
        return w;
    }
    // A tile record is 9 words (36 bytes) and a zcull record 12 words (48 bytes). Pass an index
    // inside the table: beyond it the getter answers address 0, and the words would then be read
    // from there.
    static std::vector<uint32_t> tile_words(uint32_t index) { return words(cellGcmGetTileInfo(index), 9); }
    static std::vector<uint32_t> zcull_words(uint32_t index) { return words(cellGcmGetZcullInfo(index), 12); }
    // Probes a single byte at the offset. The region starts out zeroed, so a miss shows up as
    // size, pitch and bank 0.
    static rsx_tile_region tiling(uint32_t offset)
    {
        rsx_tile_region r{};
        rsx_tiling_find(1, offset, 1, &r);
        return r;
    }
    // Asks about the whole range instead of its first byte.
    static bool tiled(uint32_t offset, uint32_t size)
    {
        rsx_tile_region r{};
        return rsx_tiling_find(1, offset, size, &r) != 0;
    }
};

TEST_F(GcmReportsTest, LabelAddressesStayInsideTheLabelArea)
{
    const uint32_t base = gcm_area_ea(GCM_LABEL_AREA);
    // Labels are 16 bytes apart and the index is cut to its low byte: 0x1FF becomes 0xFF, giving
    // base + 0xFF * 16 = base + 0xFF0. No index is refused.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, base}, {1, base + 16}, {0xFF, base + 0xFF0}, {0x100, base}, {0x1FF, base + 0xFF0},
        {0xFFFFFFFF, base + 0xFF0},
    };
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (const auto& [index, ea] : cases)
            EXPECT_EQ(cellGcmGetLabelAddress(index), ea) << index;
    }).err;
    // The log shows the index as passed, 0x1FF, beside the address of the index after the cut.
    EXPECT_NE(err.find("[cellGcmSys] GetLabelAddress(0x1FF) -> 0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", base + 0xFF0);
        return std::string(b);
    }() + "\n"), std::string::npos) << err;
    // The six calls above already used part of the limit of 32, so 26 of these 40 still print.
    // Adding a case to the table changes this number.
    const std::string later = log_capture_run(LOG_CAPTURE_ERR, [] {
        for (int i = 0; i < 40; ++i)
            cellGcmGetLabelAddress(2);
    }).err;
    EXPECT_EQ(std::count(later.begin(), later.end(), '\n'), 32 - 6) << "the first 32 calls are logged";
}

TEST_F(GcmReportsTest, TiledPitchSizeIsTheSmallestTablePitchNotBelowTheSize)
{
    // The pairs sit on the table's edges: an exact pitch is returned as it is and one byte more
    // moves to the next, as 512 gives 512 and 513 gives 768. Size 0 and sizes above 65536 have no
    // pitch and give 0.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},        {1, 512},      {512, 512},     {513, 768},     {2561, 3072},
        {3329, 3584},  {57345, 65536}, {65536, 65536}, {65537, 0},     {0xFFFFFFFF, 0},
    };
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (const auto& [size, pitch] : cases)
            EXPECT_EQ(cellGcmGetTiledPitchSize(size), pitch) << size;
    }).err;
    // Ten calls are made and the first four are logged, in hexadecimal: 513 and 768 appear as
    // 0x201 and 0x300.
    EXPECT_EQ(err, "[cellGcmSys] GetTiledPitchSize(0x0) -> 0x0\n[cellGcmSys] GetTiledPitchSize(0x1) -> 0x200\n"
                   "[cellGcmSys] GetTiledPitchSize(0x200) -> 0x200\n"
                   "[cellGcmSys] GetTiledPitchSize(0x201) -> 0x300\n");
}

// The fault: indices beyond the 15 tiles and 8 zcull regions (after the low
// byte is taken) are refused and change nothing.
TEST_F(GcmReportsTest, SettersRefuseIndicesBeyondTheirTables)
{
    // The last valid tile and zcull region are filled first, so a write that ran over or was
    // clamped to the last entry would change something visible.
    ASSERT_EQ(cellGcmSetTile(14, 1, 0x100000, 0x10000, 0x200, 0, 0, 0), 0);
    ASSERT_EQ(cellGcmSetZcull(7, 0x1000, 64, 32, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    const std::vector<uint32_t> tile14 = tile_words(14), zcull7 = zcull_words(7);
    // 0x10F and 0x1FF check that the low byte is taken before the range test: they become 15 and
    // 255 and are still refused.
    const std::pair<const char*, std::function<int32_t()>> calls[] = {
        {"SetTile 15", [] { return cellGcmSetTile(15, 1, 0x200000, 0x10000, 0x200, 0, 0, 0); }},
        {"SetTile 0x10F", [] { return cellGcmSetTile(0x10F, 1, 0x200000, 0x10000, 0x200, 0, 0, 0); }},
        {"SetTileInfo 255", [] { return cellGcmSetTileInfo(255, 1, 0x200000, 0x10000, 0x200, 0, 0, 0); }},
        {"BindTile 15", [] { return cellGcmBindTile(15); }},
        {"UnbindTile 200", [] { return cellGcmUnbindTile(200); }},
        {"SetInvalidateTile 15", [] { return cellGcmSetInvalidateTile(15); }},
        {"SetZcull 8", [] { return cellGcmSetZcull(8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); }},
        {"SetZcull 0x1FF", [] { return gcm_set_zcull_registers(0x1FF, 1, 2, 3, 4, 5, 6, 7); }},
        {"BindZcull 8", [] { return cellGcmBindZcull(8); }},
        {"UnbindZcull 0xFF", [] { return cellGcmUnbindZcull(0xFF); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), INVALID) << name;
    EXPECT_EQ(tile_words(14), tile14);
    EXPECT_EQ(zcull_words(7), zcull7);
    // The tiling table must keep tile 14's region and gain nothing at 0x200000, the offset the
    // refused calls passed.
    EXPECT_EQ(tiling(0x100000).offset, 0x100000u);
    EXPECT_FALSE(tiled(0x200000, 0x10000));
    // The lower tiles must stay empty too, which rules out a refused index wrapping round to a
    // valid one.
    for (uint32_t i = 0; i < 14; ++i)
        EXPECT_EQ(tile_words(i), std::vector<uint32_t>(9, 0)) << i;
}

TEST_F(GcmReportsTest, GettersAnswerZeroBeyondTheirTablesWithAWarning)
{
    // A null text means that the getter answers 0 without printing anything.
    struct getter_case {
        std::function<uint32_t()> call;
        const char* out;   // the warning or log line on standard output
    };
    // The texts show which indices are cut. Tile and zcull print the low byte, so 0x10F reads as
    // 15, while the report getters print and test the full value, 65536 for 0x10000. GetReport
    // prints its ordinary log line here, not a warning.
    const getter_case cases[] = {
        {[] { return cellGcmGetTileInfo(15); }, "[cellGcmSys] WARNING: GetTileInfo index 15 out of range\n"},
        {[] { return cellGcmGetTileInfo(0x10F); }, "[cellGcmSys] WARNING: GetTileInfo index 15 out of range\n"},
        {[] { return cellGcmGetZcullInfo(0x1FF); }, "[cellGcmSys] WARNING: GetZcullInfo index 255 out of range\n"},
        {[] { return cellGcmGetZcullInfo(8); }, "[cellGcmSys] WARNING: GetZcullInfo index 8 out of range\n"},
        {[] { return cellGcmGetDisplayInfo(8); }, "[cellGcmSys] WARNING: GetDisplayInfo index 8 out of range\n"},
        {[] { return cellGcmGetReportDataAddress(0x10000); },
         "[cellGcmSys] WARNING: GetReportDataAddress index 65536 out of range\n"},
        {[] { return cellGcmGetReportDataAddressLocation(0xFFFFFFFF, 1); },
         "[cellGcmSys] WARNING: GetReportDataAddressLocation index 4294967295 out of range\n"},
        {[] { return cellGcmGetReport(0, 0x10000); }, "[cellGcmSys] GetReport(type=0, index=65536) -> 0\n"},
        {[] { return cellGcmGetReportDataLocation(0x10000, 0); }, nullptr},
        {[] { return static_cast<uint32_t>(cellGcmGetTimeStamp(0x10000)); }, nullptr},
        {[] { return static_cast<uint32_t>(cellGcmGetTimeStampLocation(0x10000, 1)); }, nullptr},
        {[] { return cellGcmGetNotifyDataAddress(0); }, nullptr},   // IO 0x0F100000 unmapped
    };
    for (const getter_case& c : cases) {
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(c.call(), 0u); }).out;
        EXPECT_EQ(out, c.out ? c.out : "");
    }
    // 0x10000 cut to 16 bits would be 0, so a timestamp call that wrapped instead of refusing
    // would have left its time in record 0.
    const uint32_t reports = cellGcmGetReportDataAddress(0);
    EXPECT_EQ(words(reports, 4), std::vector<uint32_t>(4, 0)) << "the timestamp for 0x10000 went nowhere";
    // The tile and zcull getters read the index from the low byte, as their setters do.
    EXPECT_EQ(cellGcmGetTileInfo(0x100), cellGcmGetTileInfo(0));
    // The low byte of 0xFFFFFF0E is 0x0E, which is 14, the last tile.
    EXPECT_EQ(cellGcmGetTileInfo(0xFFFFFF0E), cellGcmGetTileInfo(14));
    EXPECT_EQ(cellGcmGetZcullInfo(0x107), cellGcmGetZcullInfo(7));
    // Without this check the comparison above would also hold if both calls had been refused with
    // 0.
    EXPECT_NE(cellGcmGetZcullInfo(7), 0u);
}

TEST_F(GcmReportsTest, SetTileFillsTheRecordAndTellsTheTilingTable)
{
    // Several arguments carry bits that must be dropped: index 0x103 becomes 3, location 0x301
    // becomes 1, 0x1FF becomes 0xFF, 0x12345 becomes 0x2345 and bank 0x106 becomes 6.
    ASSERT_EQ(cellGcmSetTile(0x103, 0x301, 0x100000, 0x20000, 0x400, 0x1FF, 0x12345, 0x106), 0);
    // Word 1 is the last byte of the region, 0x100000 + 0x20000 - 1 = 0x11FFFF. Word 8 is the
    // bound flag, kept in the word's first byte, so as a big-endian word it reads 1 << 24.
    EXPECT_EQ(tile_words(3), (std::vector<uint32_t>{0x400u << 8 | 1, 0x11FFFF, 0x400, 0xFF, 0x100000, 0x20000, 0x2345,
                                                    6, 1u << 24}));
    const rsx_tile_region r = tiling(0x100000);
    EXPECT_EQ(r.size, 0x20000u);
    EXPECT_EQ(r.pitch, 0x400u);
    // The record keeps bank 6 but the tiling table holds 2, which is 6 & 3.
    EXPECT_EQ(r.bank, 2u);

    // With location 0 the low bit of word 0 is clear. The record is filled and marked bound as
    // usual, but the tiling table is not told, and binding the tile again does not change that.
    ASSERT_EQ(cellGcmSetTileInfo(4, 0, 0x300000, 0x10000, 0x200, 0, 0, 0), 0);   // local memory
    EXPECT_EQ(tile_words(4)[0], 0x200u << 8);
    EXPECT_EQ(tile_words(4)[8], 1u << 24);
    EXPECT_FALSE(tiled(0x300000, 0x10000)) << "recorded, not tiled";
    ASSERT_EQ(cellGcmBindTile(4), 0);
    EXPECT_FALSE(tiled(0x300000, 0x10000));

    ASSERT_EQ(cellGcmUnbindTile(3), 0);
    // The count drops to 0 because tile 4 was never entered, so tile 3 was the one active region.
    EXPECT_EQ(rsx_tiling_active(), 0u);
    EXPECT_EQ(tile_words(3)[8], 0u);
    EXPECT_EQ(tile_words(3)[4], 0x100000u) << "the record is kept";
    // Binding takes just an index, so offset, size, pitch and bank have to come from the record
    // that unbinding left in place.
    ASSERT_EQ(cellGcmBindTile(3), 0);
    EXPECT_EQ(tiling(0x100000).bank, 2u) << "bound again from the record";
}

TEST_F(GcmReportsTest, ATileWithoutPitchIsUnboundAndBindingPassesItsZeroPitch)
{
    // Pitch 0 is not an error: the call succeeds, but leaves the bound flag clear.
    ASSERT_EQ(cellGcmSetTile(5, 1, 0x100000, 0x10000, 0, 0, 0, 0), 0);
    EXPECT_EQ(tile_words(5)[8], 0u);
    EXPECT_EQ(rsx_tiling_active(), 0u);
    // Binding sets the flag without looking at the pitch, so here the record says bound while the
    // tiling table has no region.
    ASSERT_EQ(cellGcmBindTile(5), 0);
    EXPECT_EQ(tile_words(5)[8], 1u << 24);
    EXPECT_EQ(rsx_tiling_active(), 0u) << "pitch 0 leaves the tiling table empty";
}

TEST_F(GcmReportsTest, InvalidatingATileClearsTheRecordButNotTheTilingTable)
{
    ASSERT_EQ(cellGcmSetTile(6, 1, 0x100000, 0x10000, 0x200, 0, 0, 1), 0);
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [] { EXPECT_EQ(cellGcmSetInvalidateTile(6), 0); }).out;
    EXPECT_EQ(out, "[cellGcmSys] SetInvalidateTile(index=6)\n");
    EXPECT_EQ(tile_words(6), std::vector<uint32_t>(9, 0));
    // The region is still found with its old bank 1, so a cleared record does not mean that the
    // memory has stopped being tiled.
    EXPECT_EQ(tiling(0x100000).bank, 1u);
}

TEST_F(GcmReportsTest, ZcullRecordsHoldTheirWordsAndBoundFlag)
{
    ASSERT_EQ(cellGcmSetZcull(2, 0x40000, 1280, 720, 0x100, 2, 3, 1, 0, 4, 0x80, 0xFF), 0);
    // The eleven arguments after the index are stored in order as words 0 to 10. Word 11 is the
    // bound flag, a plain 1 or 0 unlike the tile's.
    EXPECT_EQ(zcull_words(2), (std::vector<uint32_t>{0x40000, 1280, 720, 0x100, 2, 3, 1, 0, 4, 0x80, 0xFF, 0}));
    ASSERT_EQ(cellGcmBindZcull(2), 0);
    EXPECT_EQ(zcull_words(2)[11], 1u);
    // This form carries the index and seven values, as many as fit in eight registers. It follows
    // a bind so that the cleared flag in the next check means something.
    ASSERT_EQ(gcm_set_zcull_registers(2, 0x50000, 640, 360, 1, 2, 3, 4), 0);
    EXPECT_EQ(zcull_words(2), (std::vector<uint32_t>{0x50000, 640, 360, 1, 2, 3, 4, 0, 0, 0, 0, 0}))
        << "set again: unbound, the four words beyond the registers 0";
    // Bound once more first, because setting the region cleared the flag and the unbind would
    // otherwise have nothing to clear.
    ASSERT_EQ(cellGcmBindZcull(2), 0);
    ASSERT_EQ(cellGcmUnbindZcull(2), 0);
    EXPECT_EQ(zcull_words(2)[11], 0u);
}

TEST_F(GcmReportsTest, TileAndZcullCallsLogOnlyWhenVerbose)
{
    EnvGuard env({{"PS3_VERBOSE", "1"}});
    // The reset goes after each change of PS3_VERBOSE, so that the logger takes up the new value
    // and not the one it had before.
    ps3_log_verbose_reset_for_tests();
    std::string out = log_capture_run(LOG_CAPTURE_OUT, [] {
        cellGcmSetTile(1, 1, 0x100000, 0x10000, 0x200, 0, 0, 0);
        cellGcmBindTile(1);
        cellGcmUnbindTile(1);
        cellGcmSetZcull(3, 0x1000, 64, 32, 0, 0, 0, 0, 0, 0, 0, 0);
        cellGcmBindZcull(3);
        cellGcmUnbindZcull(3);
    }).out;
    // The whole output is compared, so the order of the lines and the number formats count: offset
    // and size are hexadecimal, but pitch 0x200 is printed as 512.
    EXPECT_EQ(out, "[cellGcmSys] SetTile(index=1, loc=1, offset=0x100000, size=0x10000, pitch=512)\n"
                   "[cellGcmSys] BindTile(index=1)\n[cellGcmSys] UnbindTile(index=1)\n"
                   "[cellGcmSys] SetZcull(index=3, offset=0x1000, 64x32)\n[cellGcmSys] BindZcull(index=3)\n"
                   "[cellGcmSys] UnbindZcull(index=3)\n");
    // The value 0 turns logging off; the variable being set is not enough.
    env.set("PS3_VERBOSE", "0");
    ps3_log_verbose_reset_for_tests();
    out = log_capture_run(LOG_CAPTURE_OUT, [] { cellGcmBindTile(1); }).out;
    EXPECT_EQ(out, "");
}

TEST_F(GcmReportsTest, ReportsAreReadFromTheHostRecordsAndTheirGuestCopies)
{
    // Asking for the address first makes the guest copy exist, so the writes that follow must keep
    // it up to date.
    const uint32_t copy = cellGcmGetReportDataAddress(7);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(cellGcmGetReportDataAddress(8), copy + 16);
    EXPECT_EQ(cellGcmGetReportDataAddressLocation(7, 1), copy);
    gcm_report_record_set(7, 0x0000000123456789ull, 0xABCD);
    // A record is 16 bytes: the 64-bit time with its high word first, then the value, then a zero
    // word. 0x123456789 splits into 0x1 and 0x23456789.
    EXPECT_EQ(words(copy, 4), (std::vector<uint32_t>{0x1, 0x23456789, 0xABCD, 0}));
    EXPECT_EQ(cellGcmGetReport(1, 7), 0xABCDu);
    EXPECT_EQ(cellGcmGetReportDataLocation(7, 0), 0xABCDu);

    // Reading a timestamp also writes it, so the time planted above is replaced by the current
    // one, which must be later.
    const uint64_t t = cellGcmGetTimeStamp(7);
    EXPECT_GT(t, 0x123456789ull);
    EXPECT_EQ(uint64_t(peek_be32(copy)) << 32 | peek_be32(copy + 4), t) << "the timestamp goes to the record";
    EXPECT_EQ(peek_be32(copy + 8), 0xABCDu) << "the value stays";
    EXPECT_GE(cellGcmGetTimeStampLocation(7, 0), t);

    // The walker's report after the copy exists reaches it.
    gcm_set_report_dma(0xFEED0000);
    // The low part is a byte offset: 0x80 / 16 = 8, the record after the one at copy. Its value is
    // word 2, hence copy + 16 + 8 below.
    gcm_get_report(1u << 24 | 0x80);
    EXPECT_EQ(peek_be32(copy + 16 + 8), 0xFFFFu);
    gcm_reports_reset();
    // Eight words cover records 7 and 8. The reset must clear the guest's copies as well as the
    // host's records, since the guest may still hold their addresses.
    EXPECT_EQ(words(copy, 8), std::vector<uint32_t>(8, 0));
}

TEST_F(GcmReportsTest, GetReportLogsItsFirstEightCallsAndThenEveryTwoThousandth)
{
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [] {
        for (int i = 0; i < 4000; ++i)
            cellGcmGetReport(2, 3);
    }).out;
    // Calls 1 to 8 give eight lines, and calls 2000 and 4000 one more each, ten in total.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 10);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "[cellGcmSys] GetReport(type=2, index=3) -> 0\n");
}

// A report the walker writes while the title asks for the copy the first time
// is in the copy afterwards.
TEST_F(GcmReportsTest, TheFirstCopyRequestMissesNoConcurrentReport)
{
    // One round may miss the overlap between the two threads, so the race is run several times.
    for (int round = 0; round < 8; ++round) {
        // Without the reset just the first round would create the copy, and the later ones would
        // find it already there.
        runtime_reset_for_tests();   // the copy and the guest allocator start over
        std::atomic<bool> go{false};
        // The thread spins until the flag is set, so that its writes start close to the moment the
        // copy is first requested and not while the thread is still being created.
        std::thread walker([&] {
            while (!go.load(std::memory_order_acquire)) {
            }
            // The values start at 1, so a record missing from the copy reads 0 and cannot pass for
            // a written one.
            for (uint32_t i = 0; i < 2000; ++i)
                gcm_report_record_set(i, i + 1, i + 1);
        });
        go.store(true, std::memory_order_release);
        const uint32_t copy = cellGcmGetReportDataAddress(0);
        // Joined before the first ASSERT: a failed one returns from the test, and destroying a
        // thread that is still joinable ends the program. After the join the walker's writes are
        // also complete, so the records can be compared.
        walker.join();
        ASSERT_NE(copy, 0u);
        for (uint32_t i = 0; i < 2000; ++i)
            ASSERT_EQ(peek_be32(copy + 16 * i + 8), i + 1) << "round " << round << " record " << i;
    }
}

TEST_F(GcmReportsTest, NotifyAddressesNeedTheNotifyPageMapped)
{
    // This maps 1 MB from IO offset 0, which does not reach the notify page at 0x0F100000, so the
    // first request still gets 0.
    ASSERT_EQ(cellGcmInit(0x10000, 0x100000, 0x30000000), 0);
    EXPECT_EQ(cellGcmGetNotifyDataAddress(0), 0u);
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30100000, 0x0F100000, 0x100000), 0);
    // Notify records are 64 bytes apart: index 255 lies at 0x30100000 + 255 * 64 = 0x30103FC0.
    // Index 256 is refused even though the mapped megabyte reaches further.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0x30100000}, {1, 0x30100040}, {255, 0x30103FC0}, {256, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& [index, ea] : cases)
        EXPECT_EQ(cellGcmGetNotifyDataAddress(index), ea) << index;
}

TEST_F(GcmReportsTest, DisplayInfoCopiesFollowTheBuffers)
{
    // The address is taken while buffer 2 is still unset. Setting the buffer later must fill this
    // same copy, as a title may keep the pointer.
    const uint32_t copy = cellGcmGetDisplayInfo(2);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(words(copy, 4), std::vector<uint32_t>(4, 0));
    ASSERT_EQ(cellGcmSetDisplayBuffer(2, 0x200000, 5120, 1280, 720), 0);
    EXPECT_EQ(words(copy, 4), (std::vector<uint32_t>{0x200000, 5120, 1280, 720}));
    // 10 & 7 = 2, so this is buffer 2 again. GetDisplayInfo would refuse the same index.
    EXPECT_EQ(cellGcmGetDisplayBufferByFlipIndex(10), copy) << "index & 7, no range check";
    EXPECT_EQ(cellGcmGetDisplayInfo(3), copy + 16);
    ASSERT_EQ(cellGcmSetDisplayBuffer(3, 0x400000, 2560, 640, 480), 0);
    EXPECT_EQ(words(copy + 16, 4), (std::vector<uint32_t>{0x400000, 2560, 640, 480}));
}

TEST_F(GcmReportsTest, TileCopiesTakenBeforeAChangeFollowIt)
{
    const uint32_t tile = cellGcmGetTileInfo(9), zcull = cellGcmGetZcullInfo(1);
    ASSERT_NE(tile, 0u);
    ASSERT_NE(zcull, 0u);
    // Neighbouring copies lie one record apart, 36 bytes for a tile and 48 for a zcull region, so
    // a title can step through them as an array.
    EXPECT_EQ(cellGcmGetTileInfo(10), tile + 36);
    EXPECT_EQ(cellGcmGetZcullInfo(2), zcull + 48);
    ASSERT_EQ(cellGcmSetTile(9, 1, 0x100000, 0x10000, 0x200, 0, 0, 0), 0);
    ASSERT_EQ(cellGcmSetZcull(1, 0x4000, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    // Byte 16 is word 4 of the tile record, its offset; a zcull record has its offset in word 0.
    EXPECT_EQ(peek_be32(tile + 16), 0x100000u);
    EXPECT_EQ(peek_be32(zcull), 0x4000u);
}

TEST_F(GcmReportsTest, AnsweringHandlersLogAndAnswerZero)
{
    // An empty text requires silence: cellGcmCallback answers 0 and prints nothing, while the
    // others print one line.
    const std::pair<std::function<int32_t()>, const char*> cases[] = {
        {[] { return cellGcmCallback(); }, ""},
        {[] { return cellGcmDumpGraphicsError(); }, "[cellGcmSys] DumpGraphicsError (no-op)\n"},
        {[] { return cellGcmSetDebugOutputLevel(2); }, "[cellGcmSys] SetDebugOutputLevel(level=2)\n"},
        {[] { return cellGcmSetSecondVFrequency(3); }, "[cellGcmSys] SetSecondVFrequency(3)\n"},
        {[] { return cellGcmSetVBlankFrequency(4); }, "[cellGcmSys] SetVBlankFrequency(4)\n"},
    };
    for (const auto& [call, line] : cases) {
        const std::string out = log_capture_run(LOG_CAPTURE_OUT, [&] { EXPECT_EQ(call(), 0); }).out;
        EXPECT_EQ(out, line);
    }
    EXPECT_EQ(rsx_find_vram_upload(0x1000), 0u);
}

} // namespace
