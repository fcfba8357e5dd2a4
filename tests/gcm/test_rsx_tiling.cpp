// The tiling table and the tiled copies, against a host buffer standing for
// main memory: tiled writes put every byte where a bit-by-bit reference
// computation says, tiled reads bring them back, and no byte moves outside the
// region it belongs to, however the region's pitch and size break the rules.
#include "runtime/gcm/rsx_tiling.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Main memory [origin, origin + bytes.size()) of the copies; every window the
// copies ask for is recorded.
struct fake_memory {
    uint64_t origin = 0;
    std::vector<uint8_t> bytes;
    struct ask {
        uint32_t location, offset, length;
    };
    std::vector<ask> asked;
    uint32_t stores = 0;

    static uint8_t* ptr(void* user, uint32_t location, uint32_t offset, uint32_t length)
    {
        auto* m = static_cast<fake_memory*>(user);
        m->asked.push_back({location, offset, length});
        if (offset < m->origin || uint64_t(offset) + length > m->origin + m->bytes.size())
            return nullptr;
        return m->bytes.data() + (offset - m->origin);
    }
    static void store(void* user, uint8_t* dst, const uint8_t* src, uint32_t length)
    {
        ++static_cast<fake_memory*>(user)->stores;
        std::memcpy(dst, src, length);
    }
    uint8_t at(uint64_t offset) const { return bytes[offset - origin]; }
};

// The tiled place of linear offset a in region r, built bit by bit from the
// RSX's layout: the byte's place inside its 32-byte block and the block's row
// and column inside a 16 KiB tile, then the tile and its bank.
uint64_t reference_address(const rsx_tile_region& r, uint64_t a)
{
    auto bit = [](uint64_t v, int n) -> uint64_t { return v >> n & 1; };
    const uint64_t row = (a - r.offset) / r.pitch;
    const uint64_t column = ((a - r.offset) % r.pitch) / 256;
    const uint64_t units = r.pitch / 256;
    const uint64_t first = (r.offset / 16384) % (1u << 18);
    const uint64_t tile = (row / 64) * units + column + first;
    uint64_t bank;
    if (units % 2 == 1) {
        bank = tile;
    } else {
        const uint64_t c = column + first;
        bank = row / 64 + (bit(c, 0) * 2 + bit(c, 1));
    }
    uint64_t p = a % 32;
    p += bit(a, 5) * 256;
    p |= (row % 4) * 32;
    p |= ((row / 8) % 8) * 2048;
    p |= (bit(row, 2) ^ bit(a, 6)) * 128;
    p |= (bit(row, 3) ^ bit(a, 7)) * 1024;
    p |= (bit(row, 4) ^ bit(a, 6) ^ bit(tile, 0)) * 512;
    const uint64_t tile_bits = ((bank + r.bank) % 4) | (tile & 0x3FFFC);
    return p | tile_bits * 16384;
}

class RsxTilingTest : public ::testing::Test {
protected:
    void SetUp() override { runtime_reset_for_tests(); }
    void TearDown() override { runtime_reset_for_tests(); }

    fake_memory mem;
    rsx_tiling_mem table{fake_memory::ptr, nullptr, &mem};

    void memory(uint64_t origin, size_t size)
    {
        mem.origin = origin;
        mem.bytes.assign(size, 0);
        mem.asked.clear();
    }
    static std::vector<uint8_t> pattern(size_t n, uint32_t seed)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 8)) | 1);   // never 0
        return v;
    }
};

TEST_F(RsxTilingTest, TilePitchesAreTheRsxOnes)
{
    struct pitch_case {
        uint32_t pitch;
        bool ok;
    };
    const pitch_case cases[] = {
        {0, false},      {0x100, false},  {0x200, true},   {0x280, false}, {0x300, true},  {0x500, true},
        {0x700, true},   {0x900, false},  {0xB00, false},  {0xD00, true},  {0x1A00, true}, {0xE00, true},  {0x1E00, false},
        {0x10000, true}, {0x10100, false}, {0x20000, false}, {0x1100, false},
    };
    for (const pitch_case& c : cases)
        EXPECT_EQ(rsx_tile_pitch_ok(c.pitch), c.ok) << std::hex << c.pitch;
}

// A tiled write of the whole region, then the raw bytes read linearly at the
// reference places, then a tiled read back, for pitches with odd and even
// multiples of 256 and every bank.
TEST_F(RsxTilingTest, TiledWriteLandsWhereTheReferenceSaysAndReadsBack)
{
    struct layout {
        uint32_t offset, pitch, rows;
    };
    const layout layouts[] = {
        {0x100000, 0x200, 128},   // even units: swapped column bits
        {0x100000, 0x300, 64},    // odd units: the tile number
        {0x140000, 0x500, 128},
        {0x10C000, 0x700, 64},    // a base that is not 64 KiB-aligned shifts the tile numbers
        {0x100000, 0x1000, 64},
        {0x180000, 0x1400, 64},
    };
    uint32_t tiled_layouts = 0;
    for (const layout& l : layouts) {
        for (uint32_t bank = 0; bank < 4; ++bank) {
            SCOPED_TRACE(::testing::Message() << std::hex << "offset 0x" << l.offset << " pitch 0x" << l.pitch
                                              << " bank " << bank);
            const rsx_tile_region r{l.offset, l.pitch * l.rows, l.pitch, bank};
            memory(0, 0x400000);
            rsx_tiling_set(0, 1, r.offset, r.size, r.pitch, bank);
            const std::vector<uint8_t> src = pattern(r.size, bank + l.pitch);
            // Which linear bytes the reference puts inside the region (the rest are
            // skipped); a region whose first byte it puts outside is copied linearly.
            auto inside = [&](uint64_t p) { return p >= r.offset && p < uint64_t(r.offset) + r.size; };
            const bool tiled = inside(reference_address(r, r.offset));
            auto place = [&](uint32_t i) { return tiled ? reference_address(r, r.offset + i) : r.offset + i; };
            std::vector<uint8_t> expect(r.size, 0);
            bool all_inside = true;
            for (uint32_t i = 0; i < r.size; ++i) {
                ASSERT_EQ(rsx_tiled_address(r, r.offset + i), reference_address(r, r.offset + i)) << i;
                if (inside(place(i)))
                    expect[i] = src[i];
                else
                    all_inside = false;
            }
            tiled_layouts += tiled;
            EXPECT_EQ(rsx_tiled_write(&table, 1, r.offset, src.data(), r.size), all_inside ? 1u : 0u);
            for (uint32_t i = 0; i < r.size; ++i) {
                if (expect[i]) {
                    ASSERT_EQ(mem.at(place(i)), src[i]) << "linear byte " << i;
                }
            }
            std::vector<uint8_t> back(r.size, 0xEE);
            EXPECT_EQ(rsx_tiled_read(&table, 1, r.offset, back.data(), r.size), all_inside ? 1u : 0u);
            EXPECT_EQ(back, expect);
            for (const fake_memory::ask& a : mem.asked) {
                EXPECT_EQ(a.location, 1u);
                EXPECT_GE(a.offset, r.offset);
                EXPECT_LE(uint64_t(a.offset) + a.length, uint64_t(r.offset) + r.size);
            }
        }
    }
    EXPECT_GE(tiled_layouts, 12u) << "most cases go the tiled way";
}

// Copies of whole column units and 4-row bands against the same copies made
// in pieces of 31 bytes (which never hold a whole unit, so each goes block by
// block): the same bytes land in memory and come back, with the same answer,
// over starts inside units and rows, ragged lengths, every kind of pitch,
// bases off the 256-byte grid, regions across a window and ones whose places
// fall outside them, memory that ends inside the region, and the store callback.
TEST_F(RsxTilingTest, WholeUnitsAndBandsMoveTheBytesThatBlockByBlockCopiesMove)
{
    struct copy_case {
        const char* what;
        uint32_t base, pitch, rows;
        uint32_t start, length;   // the range, relative to the base
        uint32_t memory_end;      // 0: memory covers 4 MiB
        bool store;
    };
    const copy_case cases[] = {
        {"the whole region, pitch 0x1000", 0x100000, 0x1000, 64, 0, 0x40000, 0, false},
        {"odd units, from row 1 into a band", 0x100000, 0x300, 64, 0x300, 10 * 0x300 + 0x40, 0, false},
        {"a start inside a block, a ragged length", 0x100000, 0x500, 64, 0x37, 0x3001, 0, false},
        {"pitch 0x10000 across the 2 MiB window", 0x100000, 0x10000, 20, 0, 20 * 0x10000, 0, false},
        {"a base off the 64 KiB grid", 0x10C000, 0x700, 64, 0x100, 0x7000, 0, false},
        {"a base off the 256-byte grid", 0x100080, 0x200, 64, 0, 0x8000, 0, false},
        {"places outside a short region", 0x100000, 0x500, 5, 0, 5 * 0x500, 0, false},
        {"memory ending at the region's second window", 0x100000, 0x10000, 32, 0, 0x200000, 0x200000, false},
        {"through the store callback", 0x100000, 0xD00, 64, 0x1A00, 0x9C00 + 0x11, 0, true},
        {"a band right at the end", 0x100000, 0x200, 8, 0x800, 0x800, 0, false},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime_reset_for_tests();
        const uint32_t size = c.pitch * c.rows;
        rsx_tiling_set(0, 1, c.base, size, c.pitch, 2);
        const uint32_t offset = c.base + c.start;
        const std::vector<uint8_t> src = pattern(c.length, c.pitch + c.start);
        auto fresh_memory = [&](fake_memory& m) {
            m.origin = 0;
            m.bytes.assign(c.memory_end ? c.memory_end : 0x400000, 0);
            m.asked.clear();
        };
        fake_memory whole, pieces;
        fresh_memory(whole);
        fresh_memory(pieces);
        const rsx_tiling_mem whole_table{fake_memory::ptr, c.store ? fake_memory::store : nullptr, &whole};
        const rsx_tiling_mem pieces_table{fake_memory::ptr, c.store ? fake_memory::store : nullptr, &pieces};
        constexpr uint32_t PIECE = 31;
        const uint32_t whole_wrote = rsx_tiled_write(&whole_table, 1, offset, src.data(), c.length);
        uint32_t pieces_wrote = 1;
        for (uint32_t at = 0; at < c.length; at += PIECE)
            pieces_wrote &= rsx_tiled_write(&pieces_table, 1, offset + at, src.data() + at,
                                            std::min(PIECE, c.length - at));
        EXPECT_EQ(whole_wrote, pieces_wrote);
        ASSERT_TRUE(whole.bytes == pieces.bytes);
        std::vector<uint8_t> whole_back(c.length, 0xEE), pieces_back(c.length, 0xEE);
        const uint32_t whole_read = rsx_tiled_read(&whole_table, 1, offset, whole_back.data(), c.length);
        uint32_t pieces_read = 1;
        for (uint32_t at = 0; at < c.length; at += PIECE)
            pieces_read &= rsx_tiled_read(&pieces_table, 1, offset + at, pieces_back.data() + at,
                                          std::min(PIECE, c.length - at));
        EXPECT_EQ(whole_read, pieces_read);
        ASSERT_TRUE(whole_back == pieces_back);
        uint32_t back_as_written = 0;
        for (uint32_t i = 0; i < c.length; ++i)
            back_as_written += whole_back[i] == src[i];
        if (whole_read)
            EXPECT_EQ(back_as_written, c.length);
        else
            EXPECT_GT(back_as_written, 0u);
        for (const fake_memory::ask& a : whole.asked) {
            EXPECT_GE(a.offset, c.base);
            EXPECT_LE(uint64_t(a.offset) + a.length, uint64_t(c.base) + size);
        }
    }
}

TEST_F(RsxTilingTest, TheTableKeepsOnlyMainMemoryRegionsWithSizeAndPitch)
{
    rsx_tile_region out{};
    rsx_tiling_set(2, 0, 0x100000, 0x10000, 0x200, 0);   // local memory
    EXPECT_EQ(rsx_tiling_active(), 0u);
    rsx_tiling_set(2, 1, 0x100000, 0, 0x200, 0);
    rsx_tiling_set(3, 1, 0x100000, 0x10000, 0, 0);
    EXPECT_EQ(rsx_tiling_active(), 0u);
    rsx_tiling_set(15, 1, 0x100000, 0x10000, 0x200, 0);   // beyond the table: ignored
    rsx_tiling_set(0xFFFFFFFF, 1, 0x100000, 0x10000, 0x200, 0);
    EXPECT_EQ(rsx_tiling_active(), 0u);

    rsx_tiling_set(4, 1, 0x100000, 0x10000, 0x200, 7);
    EXPECT_EQ(rsx_tiling_active(), 1u);
    ASSERT_EQ(rsx_tiling_find(1, 0x10FFFF, 1, &out), 1u);
    EXPECT_EQ(out.offset, 0x100000u);
    EXPECT_EQ(out.bank, 3u) << "the bank's two low bits";
    EXPECT_EQ(rsx_tiling_find(1, 0x110000, 0x100, &out), 0u) << "just after the region";
    EXPECT_EQ(rsx_tiling_find(1, 0xFFF00, 0x100, &out), 0u) << "just before it";
    EXPECT_EQ(rsx_tiling_find(0, 0x100000, 0x100, &out), 0u) << "local memory";
    EXPECT_EQ(rsx_tiling_find(1, 0x100000, 0, &out), 0u) << "an empty range";
    rsx_tiling_set(4, 0, 0x100000, 0x10000, 0x200, 0);
    EXPECT_EQ(rsx_tiling_active(), 0u) << "location 0 clears it";
}

TEST_F(RsxTilingTest, TheLowestOverlappingRegionIsChosen)
{
    rsx_tiling_set(1, 1, 0x300000, 0x100000, 0x400, 0);
    rsx_tiling_set(5, 1, 0x200000, 0x200000, 0x200, 1);
    rsx_tiling_set(9, 1, 0x100000, 0x10000, 0x200, 2);
    rsx_tile_region out{};
    ASSERT_EQ(rsx_tiling_find(1, 0x2F0000, 0x20000, &out), 1u);
    EXPECT_EQ(out.offset, 0x200000u);
    EXPECT_EQ(out.bank, 1u);
    ASSERT_EQ(rsx_tiling_find(1, 0, 0xFFFFFFFF, &out), 1u);
    EXPECT_EQ(out.offset, 0x100000u);
}

TEST_F(RsxTilingTest, ARegionWithoutATilePitchIsCopiedLinearlyAndSaysSo)
{
    memory(0, 0x200000);
    rsx_tiling_set(0, 1, 0x100000, 0x9000, 0x900, 0);
    const std::vector<uint8_t> src = pattern(0x9000, 3);
    const std::string line = "[rsx tiling] tile 0x100000+0x9000 pitch 2304 has no tiling; read as linear\n";
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        EXPECT_EQ(rsx_tiled_write(&table, 1, 0x100000, src.data(), 0x9000), 1u);
    }).err;
    EXPECT_EQ(err, line);
    EXPECT_EQ(std::memcmp(&mem.bytes[0x100000], src.data(), src.size()), 0);
    std::vector<uint8_t> back(0x9000);
    err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(rsx_tiled_read(&table, 1, 0x100000, back.data(), 0x9000), 1u);
    }).err;
    EXPECT_EQ(err, line + line + line) << "four lines in all";
    EXPECT_EQ(back, src);
}

TEST_F(RsxTilingTest, ARangeHalfBeforeARegionIsLinearThenTiled)
{
    memory(0, 0x200000);
    const rsx_tile_region r{0x100000, 0x200 * 128, 0x200, 0};
    rsx_tiling_set(0, 1, r.offset, r.size, r.pitch, 0);
    for (size_t i = 0; i < mem.bytes.size(); ++i)
        mem.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> back(0x800);
    EXPECT_EQ(rsx_tiled_read(&table, 1, r.offset - 0x400, back.data(), 0x800), 1u);
    for (uint32_t i = 0; i < 0x400; ++i)
        ASSERT_EQ(back[i], mem.at(r.offset - 0x400 + i)) << "linear byte " << i;
    for (uint32_t i = 0x400; i < 0x800; ++i)
        ASSERT_EQ(back[i], mem.at(reference_address(r, r.offset - 0x400 + i))) << "tiled byte " << i;
}

TEST_F(RsxTilingTest, LocalMemoryAndUntiledRangesAreLinearInPiecesThatNeverCrossAMebibyte)
{
    memory(0, 0x400000);
    rsx_tiling_set(0, 1, 0x100000, 0x10000, 0x200, 0);
    const std::vector<uint8_t> src = pattern(0x180000, 9);
    table.store = fake_memory::store;
    EXPECT_EQ(rsx_tiled_write(&table, 0, 0x0C0000, src.data(), 0x180000), 1u);
    EXPECT_EQ(std::memcmp(&mem.bytes[0x0C0000], src.data(), src.size()), 0) << "location 0 is never tiled";
    ASSERT_EQ(mem.asked.size(), 3u);
    EXPECT_EQ(mem.stores, 3u) << "the store callback moves every piece";
    for (const fake_memory::ask& a : mem.asked) {
        EXPECT_EQ(a.location, 0u);
        EXPECT_EQ(a.offset >> 20, (a.offset + a.length - 1) >> 20);
    }
    EXPECT_EQ(rsx_tiled_read(&table, 1, 0, nullptr, 0), 1u) << "nothing to copy";
}

// The fault: a region whose pitch or size does not fit the tile rules (size not
// a whole number of 64-row bands, a base off the 16 KiB grid) must not let a
// tiled copy reach memory outside it.
TEST_F(RsxTilingTest, CopiesOfAnIllFittingRegionStayInsideIt)
{
    struct region_case {
        uint32_t offset, size, pitch;
    };
    const region_case cases[] = {
        {0x101000, 0x3456, 0x200},     // off the grid, a ragged size
        {0x100000, 0x10010, 0x1000},   // a size just past a band
        {0x100020, 0x7FE0, 0x300},     // a base inside a 32-byte block
        {0x13FF00, 0x100, 0x200},      // a sliver
    };
    for (const region_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.offset << "+" << c.size << " pitch " << c.pitch);
        runtime_reset_for_tests();
        memory(0, 0x400000);
        rsx_tiling_set(0, 1, c.offset, c.size, c.pitch, 3);
        const std::vector<uint8_t> src = pattern(c.size, c.offset);
        rsx_tiled_write(&table, 1, c.offset, src.data(), c.size);
        for (uint64_t i = 0; i < mem.bytes.size(); ++i) {
            if (i < c.offset || i >= uint64_t(c.offset) + c.size) {
                ASSERT_EQ(mem.bytes[i], 0u) << "byte 0x" << std::hex << i << " outside the region";
            }
        }
        std::vector<uint8_t> back(c.size, 0xEE);
        rsx_tiled_read(&table, 1, c.offset, back.data(), c.size);
        for (uint32_t i = 0; i < c.size; ++i)
            ASSERT_TRUE(back[i] == src[i] || back[i] == 0) << i;
        for (const fake_memory::ask& a : mem.asked) {
            EXPECT_GE(a.offset, c.offset);
            EXPECT_LE(uint64_t(a.offset) + a.length, uint64_t(c.offset) + c.size);
        }
    }
}

// A region and a range at the top of the 32-bit offsets: spans are 64-bit, so
// nothing wraps to offset 0 and no window passes the end.
TEST_F(RsxTilingTest, SpansAtTheTopOfTheOffsetsDoNotWrap)
{
    memory(0xFFF00000, 0x100000);
    rsx_tiling_set(0, 1, 0xFFFF0000, 0x20000, 0x200, 0);   // its end lies past 4 GiB
    rsx_tile_region out{};
    EXPECT_EQ(rsx_tiling_find(1, 0x100, 0x100, &out), 0u) << "the region's end must not wrap to 0";
    EXPECT_EQ(rsx_tiling_find(1, 0xFFFFFF00, 0x200, &out), 1u);
    const std::vector<uint8_t> src = pattern(0x10000, 1);
    rsx_tiled_write(&table, 1, 0xFFFF0000, src.data(), 0x10000);
    for (const fake_memory::ask& a : mem.asked)
        EXPECT_LE(uint64_t(a.offset) + a.length, 0x100000000ull);
    std::vector<uint8_t> back(0x200, 0xEE);
    EXPECT_EQ(rsx_tiled_read(&table, 1, 0xFFFFFF00, back.data(), 0x200), 0u) << "bytes past 4 GiB are missing";
    EXPECT_EQ(back[0x1FF], 0u) << "and zero-filled";
}

TEST_F(RsxTilingTest, FootprintWidensToTheBandsOfTheRegionsTouched)
{
    rsx_tiling_set(0, 1, 0x100000, 0x100000, 0x400, 0);   // a band of 64 rows is 64 KiB
    struct footprint_case {
        uint32_t location, offset, size;
        uint32_t result, start, length;
    };
    const footprint_case cases[] = {
        {1, 0x123456, 0x10, 1, 0x120000, 0x10000},
        {1, 0x1F0000, 0x20000, 1, 0x1F0000, 0x20000},   // past the region's end: the range's end
        {1, 0x0F8000, 0x10000, 1, 0x0F8000, 0x18000},    // from before its start
        {1, 0x300000, 0x100, 0, 0x300000, 0x100},
        {0, 0x123456, 0x10, 0, 0x123456, 0x10},
        {1, 0x123456, 0, 0, 0x123456, 0},
    };
    for (const footprint_case& c : cases) {
        uint32_t start = 1, length = 1;
        EXPECT_EQ(rsx_tiling_footprint(c.location, c.offset, c.size, &start, &length), c.result) << std::hex << c.offset;
        EXPECT_EQ(start, c.start) << std::hex << c.offset;
        EXPECT_EQ(length, c.length) << std::hex << c.offset;
    }
}

TEST_F(RsxTilingTest, RectanglesAreTiledOnlyInMainMemoryOverABoundRegion)
{
    EXPECT_EQ(gcm_rect_tiled(0, 0x100000, 0x100, 4), 0u) << "nothing bound";
    rsx_tiling_set(0, 1, 0x100000, 0x10000, 0x200, 0);
    struct rect_case {
        uint32_t is_local, offset, size, rows, tiled;
    };
    const rect_case cases[] = {
        {0, 0x100000, 4, 1, 1},         {1, 0x100000, 4, 1, 0},
        {0, 0x0FFF00, 0x41, 4, 1},      {0, 0x0FFF00, 0x40, 4, 0},
        {0, 0x0FFF00, 0x100, 0, 0},     {0, 0x0FFF00, 0x101, 0, 1},   // no rows count as one
        {0, 0, 0x10000, 0x10000, 1},    // 4 GiB saturates rather than wrapping to 0
    };
    for (const rect_case& c : cases)
        EXPECT_EQ(gcm_rect_tiled(c.is_local, c.offset, c.size, c.rows), c.tiled)
            << std::hex << c.offset << " " << c.size << "x" << c.rows;
}

} // namespace
