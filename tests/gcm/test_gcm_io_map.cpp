// The IO address map: mapping, unmapping, refusals, conversions both ways, the
// published table copies and the translations the renderer reads.
#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_io_map.h"

#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the two-way map between guest addresses and IO offsets, kept in 1 MiB pages as one
// table for each direction. The tests change the map through library calls or their system-call
// forms, then read both tables back, since a change to a pair has to show in the two directions
// together. Conversions put their answer in the guest word at OUT, so it has to be read before the
// next call reuses it. Later tests cover what builds on the map: the big-endian table copies in
// guest memory, the renderer's translations, the space accounting and the ring of SPU-written
// blocks.
constexpr uint32_t OUT = 0x10000000;    // guest word for out-parameters
constexpr uint32_t TABLE = 0x10000010;  // guest words for the offset-table pointers
// One page of the map: the bits from 20 up choose the table entry and the low 20 bits pass through
// unchanged, so 0x30123456 is guest page 0x301 plus 0x23456.
constexpr uint32_t MIB = 0x100000;

class GcmIoMapTest : public GuestMemoryTest {
protected:
    // A region of size 0 maps nothing and uses up no IO space. Tests that want a start-up region
    // call gcm_io_map_start again, which drops the earlier mappings.
    void SetUp() override
    {
        GuestMemoryTest::SetUp();
        gcm_io_map_start(0, 0);
    }

    // Reads one 16-bit entry of a published copy, high byte first because guest memory is
    // big-endian. Index 0x300 lies 0x600 bytes into the copy. The index is not checked against the
    // table size, which lets a test look just past the end.
    static uint16_t copy_entry(uint32_t copy_offset, uint32_t index)
    {
        const uint32_t ea = ppu_hle_inject_base + copy_offset + index * 2;
        return static_cast<uint16_t>((vm_base[ea] << 8) | vm_base[ea + 1]);
    }
};

// Every entry of both tables, to show that a refusal leaves the map unchanged.
std::vector<uint16_t> snapshot()
{
    std::vector<uint16_t> v;
    for (uint32_t i = 0; i < GCM_IO_PAGES; ++i) {
        // The two tables are interleaved: element 2*i is the IO page of guest page i, and element
        // 2*i+1 the guest page of IO page i. A mismatch's position therefore tells both the table
        // and the page.
        v.push_back(gcm_io_page_of(i));
        v.push_back(gcm_ea_page_of(i));
    }
    return v;
}

TEST_F(GcmIoMapTest, StartUpRegionIsMappedFromIoPageZero)
{
    // 1.5 MiB rounds up to two whole pages, 0x300 and 0x301, which get IO pages 0 and 1; page 2
    // stays unmapped.
    gcm_io_map_start(0x30000000, 0x00180000);
    EXPECT_EQ(gcm_ea_page_of(0), 0x300);
    EXPECT_EQ(gcm_ea_page_of(1), 0x301);
    EXPECT_EQ(gcm_ea_page_of(2), GCM_IO_UNMAPPED);
    EXPECT_EQ(gcm_io_page_of(0x301), 1);
    EXPECT_EQ(cellGcmAddressToOffset(0x30123456, OUT), 0);
    EXPECT_EQ(peek_be32(OUT), 0x00123456u);
    // The accounting subtracts the size as given, 0x180000, and not the two pages it occupies in
    // the tables.
    EXPECT_EQ(cellGcmGetMaxIoMapSize(), GCM_IO_SPACE - 0x00180000);
}

TEST_F(GcmIoMapTest, BeforeStartUpTheTablesReadAsUnmapped)
{
    gcm_io_map_reset_for_tests();
    EXPECT_EQ(cellGcmResolveIO(0x00100000), 0u);
    // With no IO mapping, a main-memory offset falls back to local memory, while cellGcmResolveIO
    // answers 0 for the same offset.
    EXPECT_EQ(cellGcmResolveLocated(0, 0x00100000), GCM_LOCAL_ADDRESS + 0x00100000);
    EXPECT_EQ(cellGcmMapMainMemory(0x30000000, MIB, OUT), CELL_GCM_ERROR_UNINITIALIZED);
}

TEST_F(GcmIoMapTest, AddressToOffset)
{
    // One conversion with the expected return code and the word expected at OUT afterwards,
    // failures included.
    struct addr_case {
        const char* what;
        uint32_t ea;
        int32_t rc;
        uint32_t offset;  // the word written to out
    };
    // IO pages 1 and 2 are taken before each case.
    const addr_case cases[] = {
        {"local memory", GCM_LOCAL_ADDRESS + 0x100000, 0, 0x100000},
        {"auto-maps the lowest free IO page", 0x30412345, 0, 3 * MIB + 0x12345},
        {"already mapped", 0x20000010, 0, 1 * MIB + 0x10},
        {"page 0", 0x00000100, CELL_GCM_ERROR_INVALID_VALUE, 0},
        {"unmapped above local memory", 0xD0000000, CELL_GCM_ERROR_FAILURE, 0},
    };
    for (const addr_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restarting for each case drops the page that an earlier case auto-mapped, so the lowest
        // free IO page is 3 whatever the order of the cases.
        gcm_io_map_start(0, 0);
        // Pairs guest pages 0x200 and 0x201 with IO pages 1 and 2. The address 0x20000010 then
        // converts to 1 MiB + 0x10 without a new mapping.
        ASSERT_EQ(cellGcmMapEaIoAddress(0x20000000, 1 * MIB, 2 * MIB), 0);
        // A non-zero filler shows that a failing call writes 0 to the out word instead of leaving
        // it alone.
        poke_be32(OUT, 0xDEADBEEF);
        EXPECT_EQ(cellGcmAddressToOffset(c.ea, OUT), c.rc);
        EXPECT_EQ(peek_be32(OUT), c.offset);
    }
    EXPECT_EQ(cellGcmAddressToOffset(0x30000000, 0), CELL_GCM_ERROR_INVALID_VALUE);
}

TEST_F(GcmIoMapTest, AutoMappingTakesARecordThatUnmaps)
{
    ASSERT_EQ(cellGcmAddressToOffset(0x30412345, OUT), 0);
    // The automatic search starts at IO page 1: page 0 is not handed out, although nothing is
    // mapped there.
    EXPECT_EQ(gcm_io_page_of(0x304), 1);
    EXPECT_EQ(cellGcmGetMaxIoMapSize(), GCM_IO_SPACE - MIB);
    // The record begins at the page boundary, not at the converted address, so unmapping takes
    // 0x30400000 and not 0x30412345.
    EXPECT_EQ(cellGcmUnmapEaIoAddress(0x30400000), 0);
    EXPECT_EQ(gcm_io_page_of(0x304), GCM_IO_UNMAPPED);
    EXPECT_EQ(gcm_ea_page_of(1), GCM_IO_UNMAPPED);
}

TEST_F(GcmIoMapTest, MapMainMemoryTakesTheFirstFreeRun)
{
    // IO pages 1 and 3 are taken, which leaves page 2 as a hole of one page. A run of three does
    // not fit there and starts at page 4.
    ASSERT_EQ(cellGcmMapEaIoAddress(0x21000000, 1 * MIB, MIB), 0);
    ASSERT_EQ(cellGcmMapEaIoAddress(0x22000000, 3 * MIB, MIB), 0);
    ASSERT_EQ(cellGcmMapMainMemory(0x30000000, 3 * MIB, OUT), 0);
    EXPECT_EQ(peek_be32(OUT), 4 * MIB);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(gcm_io_page_of(0x300 + k), 4 + k);
        EXPECT_EQ(gcm_ea_page_of(4 + k), 0x300 + k);
    }
    EXPECT_EQ(gcm_ea_page_of(2), GCM_IO_UNMAPPED);
    // Single pages fill the hole the run skipped.
    ASSERT_EQ(cellGcmMapMainMemory(0x31000000, MIB, OUT), 0);
    EXPECT_EQ(peek_be32(OUT), 2 * MIB);
}

TEST_F(GcmIoMapTest, ConversionsBothWays)
{
    // Guest pages 0x300 and 0x301 go to IO pages 5 and 6, so an address in the second page,
    // 0x30154321, becomes 0x00654321.
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30000000, 0x00500000, 2 * MIB), 0);
    struct conv_case {
        uint32_t ea;
        uint32_t io;
    };
    // The cases are the first byte of the mapping, the last word of its first page and an address
    // inside its second page. The last two would show a wrong page boundary or lost low bits.
    for (const conv_case c : {conv_case{0x30000000, 0x00500000}, conv_case{0x300FFFFC, 0x005FFFFC},
                              conv_case{0x30154321, 0x00654321}}) {
        SCOPED_TRACE(c.ea);
        ASSERT_EQ(cellGcmAddressToOffset(c.ea, OUT), 0);
        EXPECT_EQ(peek_be32(OUT), c.io);
        ASSERT_EQ(cellGcmIoOffsetToAddress(c.io, OUT), 0);
        EXPECT_EQ(peek_be32(OUT), c.ea);
    }
    poke_be32(OUT, 0xDEADBEEF);
    // IO page 7 is the first one after the mapping. The failure also clears the out word, as the
    // other direction does.
    EXPECT_EQ(cellGcmIoOffsetToAddress(0x00700000, OUT), CELL_GCM_ERROR_FAILURE);
    EXPECT_EQ(peek_be32(OUT), 0u);
    EXPECT_EQ(cellGcmIoOffsetToAddress(0x00500000, 0), CELL_GCM_ERROR_INVALID_VALUE);
    // The last IO page of the 32-bit range is inside the table.
    EXPECT_EQ(cellGcmIoOffsetToAddress(0xFFF00000, OUT), CELL_GCM_ERROR_FAILURE);
}

TEST_F(GcmIoMapTest, RefusalsLeaveTheMapUnchanged)
{
    // Takes guest pages 0x300 and 0x301 and IO pages 1 and 2, the targets of the overlap cases and
    // of the unmap cases that name a mapping's second page.
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30000000, 1 * MIB, 2 * MIB), 0);
    // A call that must fail, and its error code. The lambdas capture nothing, so they convert to
    // plain function pointers.
    struct refusal_case {
        const char* what;
        int32_t (*call)();
        int32_t rc;
    };
    // Guest address 0x40000000 and IO offset 8 MiB are free, so a case that uses them fails for
    // its named reason and not for an overlap. In the range cases the first page would still fit:
    // 0xFFF00000 with 2 MiB covers guest pages 0xFFF and 0x1000, and only the second lies past the
    // table. The flags form is tested against GCM_IO_SPACE, the plain form against the end of the
    // table.
    const refusal_case cases[] = {
        {"main: null out", [] { return cellGcmMapMainMemory(0x40000000, MIB, 0); }, CELL_GCM_ERROR_INVALID_VALUE},
        {"main: size 0", [] { return cellGcmMapMainMemory(0x40000000, 0, OUT); }, CELL_GCM_ERROR_INVALID_ALIGNMENT},
        {"main: size not whole MiB", [] { return cellGcmMapMainMemory(0x40000000, 0x1000, OUT); },
         CELL_GCM_ERROR_INVALID_ALIGNMENT},
        {"main: ea not aligned", [] { return cellGcmMapMainMemory(0x40001000, MIB, OUT); },
         CELL_GCM_ERROR_INVALID_ALIGNMENT},
        {"main: guest pages past the table", [] { return cellGcmMapMainMemory(0xFFF00000, 2 * MIB, OUT); },
         CELL_GCM_ERROR_INVALID_VALUE},
        {"main: no free run", [] { return cellGcmMapMainMemory(0x40000000, 255 * MIB, OUT); },
         CELL_GCM_ERROR_UNINITIALIZED},
        {"ea/io: ea not aligned", [] { return cellGcmMapEaIoAddress(0x40000010, 8 * MIB, MIB); },
         CELL_GCM_ERROR_INVALID_ALIGNMENT},
        {"ea/io: io not aligned", [] { return cellGcmMapEaIoAddress(0x40000000, 8 * MIB + 4, MIB); },
         CELL_GCM_ERROR_INVALID_ALIGNMENT},
        {"ea/io: size 0", [] { return cellGcmMapEaIoAddress(0x40000000, 8 * MIB, 0); },
         CELL_GCM_ERROR_INVALID_ALIGNMENT},
        {"ea/io: same ea twice", [] { return cellGcmMapEaIoAddress(0x30000000, 8 * MIB, MIB); },
         CELL_GCM_ERROR_ADDRESS_OVERWRAP},
        {"ea/io: guest pages past the table", [] { return cellGcmMapEaIoAddress(0xFFF00000, 8 * MIB, 2 * MIB); },
         CELL_GCM_ERROR_INVALID_VALUE},
        {"ea/io: IO pages past the table", [] { return cellGcmMapEaIoAddress(0x40000000, 0xFFF00000, 2 * MIB); },
         CELL_GCM_ERROR_INVALID_VALUE},
        {"flags: flags 0", [] { return cellGcmMapEaIoAddressWithFlags(0x40000000, 8 * MIB, MIB, 0); },
         CELL_GCM_ERROR_INVALID_VALUE},
        {"flags: not aligned", [] { return cellGcmMapEaIoAddressWithFlags(0x40000000, 8 * MIB, 0x800, 2); },
         CELL_GCM_ERROR_INVALID_ALIGNMENT},
        {"flags: IO range above the IO space",
         [] { return cellGcmMapEaIoAddressWithFlags(0x40000000, GCM_IO_SPACE - MIB, 2 * MIB, 2); },
         CELL_GCM_ERROR_INVALID_VALUE},
        {"flags: guest range above 4 GiB", [] { return cellGcmMapEaIoAddressWithFlags(0xFFF00000, 8 * MIB, 2 * MIB, 2); },
         CELL_GCM_ERROR_INVALID_VALUE},
        {"flags: guest range overlaps", [] { return cellGcmMapEaIoAddressWithFlags(0x30100000, 8 * MIB, MIB, 2); },
         CELL_GCM_ERROR_ADDRESS_OVERWRAP},
        {"flags: IO range overlaps", [] { return cellGcmMapEaIoAddressWithFlags(0x40000000, 2 * MIB, MIB, 2); },
         CELL_GCM_ERROR_ADDRESS_OVERWRAP},
        {"unmap: ea not starting a mapping", [] { return cellGcmUnmapEaIoAddress(0x30100000); },
         CELL_GCM_ERROR_FAILURE},
        {"unmap: io not starting a mapping", [] { return cellGcmUnmapIoAddress(2 * MIB); }, CELL_GCM_ERROR_FAILURE},
        {"offset table: null", [] { return cellGcmGetOffsetTable(0); }, CELL_GCM_ERROR_INVALID_VALUE},
        {"unreserve more than reserved", [] { return cellGcmUnreserveIoMapSize(MIB); }, CELL_GCM_ERROR_FAILURE},
    };
    // Taken once before the loop, so that each case is compared with the same starting state and a
    // small change cannot pass as the new normal.
    const std::vector<uint16_t> before = snapshot();
    const uint32_t space = cellGcmGetMaxIoMapSize();
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.rc);
        EXPECT_EQ(snapshot(), before);
        // The space is compared as well because reservations are counted apart from the page
        // tables; a wrong count would not show in the snapshot.
        EXPECT_EQ(cellGcmGetMaxIoMapSize(), space);
    }
}

TEST_F(GcmIoMapTest, SystemCallMappingsStayInsideTheTables)
{
    const std::vector<uint16_t> before = snapshot();
    // Guest page 0xFFF would fit but the next would not. The whole call maps nothing, not even the
    // page that fits; the following call shows the same for the IO side.
    cellGcm_syscall_iomap(0xFFF00000, 8 * MIB, 2 * MIB);
    cellGcm_syscall_iomap(0x40000000, 0xFFF00000, 2 * MIB);
    EXPECT_EQ(snapshot(), before);
    // 0x180000 bytes round up to two pages here too, so IO pages 8 and 9 are both mapped.
    cellGcm_syscall_iomap(0x40000000, 8 * MIB, 0x180000);
    EXPECT_EQ(gcm_ea_page_of(8), 0x400);
    EXPECT_EQ(gcm_ea_page_of(9), 0x401);
    // Unmapping more pages than the table holds stops at its end.
    cellGcm_syscall_iounmap(8 * MIB, 0xFFF00000);
    // The size covers 4095 pages, which from page 8 would run to page 4102. The pages inside the
    // table are still unmapped, in both directions.
    EXPECT_EQ(gcm_ea_page_of(8), GCM_IO_UNMAPPED);
    EXPECT_EQ(gcm_io_page_of(0x401), GCM_IO_UNMAPPED);
}

TEST_F(GcmIoMapTest, RemapClearsTheStaleReverseEntry)
{
    // The same guest page paired again with a new IO page: the old IO page no
    // longer names it.
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30000000, 1 * MIB, MIB), 0);
    // Unlike cellGcmMapEaIoAddress, which refuses a guest address that is already mapped, this
    // call accepts it. IO page 1 is still taken during the search, so the new pair gets IO page 2.
    ASSERT_EQ(cellGcmMapMainMemory(0x30000000, MIB, OUT), 0);
    EXPECT_EQ(peek_be32(OUT), 2 * MIB);
    EXPECT_EQ(gcm_io_page_of(0x300), 2);
    EXPECT_EQ(gcm_ea_page_of(1), GCM_IO_UNMAPPED);
    EXPECT_EQ(cellGcmResolveIO(1 * MIB), 0u);
    EXPECT_EQ(cellGcmIoOffsetToAddress(1 * MIB, OUT), CELL_GCM_ERROR_FAILURE);

    // The same IO page paired with a new guest page: the old guest page no longer
    // converts to it.
    cellGcm_syscall_iomap(0x40000000, 2 * MIB, MIB);
    // The new pair wins over the old one for IO page 2. Guest page 0x300 must lose its entry, or
    // two guest pages would convert to the same offset.
    EXPECT_EQ(gcm_ea_page_of(2), 0x400);
    EXPECT_EQ(gcm_io_page_of(0x300), GCM_IO_UNMAPPED);
}

TEST_F(GcmIoMapTest, PublishedCopiesFollowTheTables)
{
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30000000, 1 * MIB, MIB), 0);
    // Nothing is written to the guest area before publication.
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_IO, 0x300), 0);
    // Publishes both copies and stores their addresses in two consecutive guest words: first the
    // table indexed by guest page, then the one indexed by IO page.
    ASSERT_EQ(cellGcmGetOffsetTable(TABLE), 0);
    EXPECT_EQ(peek_be32(TABLE), ppu_hle_inject_base + GCM_OFFSET_TABLE_IO);
    EXPECT_EQ(peek_be32(TABLE + 4), ppu_hle_inject_base + GCM_OFFSET_TABLE_EA);
    // GCM_OFFSET_TABLE_IO holds IO pages and is indexed by guest page; GCM_OFFSET_TABLE_EA is the
    // other way round. The pair 0x300 and 1 is therefore looked up once from each side.
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_IO, 0x300), 1);
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_EA, 1), 0x300);
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_IO, 0xFFF), GCM_IO_UNMAPPED);
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_EA, 0xFFF), GCM_IO_UNMAPPED);

    // Later changes are mirrored, the stale reverse entry of a remap included.
    ASSERT_EQ(cellGcmMapMainMemory(0x30000000, MIB, OUT), 0);
    // The remap touches three entries: guest page 0x300 now names IO page 2, IO page 2 names
    // 0x300, and IO page 1 goes back to the unmapped marker.
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_IO, 0x300), 2);
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_EA, 2), 0x300);
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_EA, 1), GCM_IO_UNMAPPED);
    ASSERT_EQ(cellGcmUnmapIoAddress(2 * MIB), 0);
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_IO, 0x300), GCM_IO_UNMAPPED);
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_EA, 2), GCM_IO_UNMAPPED);
    // The table entries of the copies hold the whole guest range: nothing beyond.
    EXPECT_EQ(copy_entry(GCM_OFFSET_TABLE_EA, GCM_IO_PAGES), 0);
}

TEST_F(GcmIoMapTest, ResolveCalls)
{
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30000000, 1 * MIB, MIB), 0);
    // Guest page 0 is a table value distinct from the unmapped marker, yet the translations below
    // treat it as not mapped. cellGcmResolveIO could not report it anyway, since its 0 means no
    // mapping.
    cellGcm_syscall_iomap(0x00000000, 5 * MIB, MIB);  // an IO page mapped to guest page 0
    // One offset with the answer expected from each translation. They differ where no mapping
    // exists: two fall back to local memory and cellGcmResolveIO gives 0.
    struct resolve_case {
        const char* what;
        uint32_t offset;
        uint32_t resolve_offset;
        uint32_t resolve_io;
        uint32_t located_main;  // is_local 0
    };
    const resolve_case cases[] = {
        {"mapped IO page", 1 * MIB + 0x40, 0x30000040, 0x30000040, 0x30000040},
        {"unmapped IO page", 3 * MIB + 0x40, GCM_LOCAL_ADDRESS + 3 * MIB + 0x40, 0,
         GCM_LOCAL_ADDRESS + 3 * MIB + 0x40},
        {"IO page mapped to guest page 0", 5 * MIB, GCM_LOCAL_ADDRESS + 5 * MIB, 0, GCM_LOCAL_ADDRESS + 5 * MIB},
        {"offset beyond the IO space", 0x0F000000, GCM_LOCAL_ADDRESS + 0x0F000000, 0, GCM_LOCAL_ADDRESS + 0x0F000000},
    };
    for (const resolve_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cellGcmResolveOffset(c.offset), c.resolve_offset);
        EXPECT_EQ(cellGcmResolveIO(c.offset), c.resolve_io);
        EXPECT_EQ(cellGcmResolveLocated(0, c.offset), c.located_main);
        // With is_local set the IO tables play no part: even the offset in mapped IO page 1
        // resolves to local memory.
        EXPECT_EQ(cellGcmResolveLocated(1, c.offset), GCM_LOCAL_ADDRESS + c.offset);
    }
    // A local offset handed out for page 1 takes precedence over IO page 1.
    ASSERT_EQ(cellGcmAddressToOffset(GCM_LOCAL_ADDRESS + 1 * MIB, OUT), 0);
    EXPECT_EQ(peek_be32(OUT), 1 * MIB);
    // Converting a local address also records that its page was handed out, and only
    // cellGcmResolveOffset heeds this: its answer for 1 MiB + 0x40 moves from 0x30000040 to local
    // memory. The step has to follow the loop, whose first case expects the main address.
    EXPECT_EQ(cellGcmResolveOffset(1 * MIB + 0x40), GCM_LOCAL_ADDRESS + 1 * MIB + 0x40);
    EXPECT_EQ(cellGcmResolveIO(1 * MIB + 0x40), 0x30000040u);
    EXPECT_EQ(cellGcmResolveLocated(0, 1 * MIB + 0x40), 0x30000040u);
}

// The mapped-memory query has no fall-back: an unmapped main offset and a
// local offset at or past the end of local memory are not mapped.
TEST_F(GcmIoMapTest, MappedRunsStopAtTheEndOfMappedMemory)
{
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30000000, 1 * MIB, MIB), 0);
    cellGcm_syscall_iomap(0x00000000, 5 * MIB, MIB);  // an IO page mapped to guest page 0
    // The run is the number of bytes that can be read on from the offset, so offset + run is the
    // end of the mapped page or of local memory.
    struct run_case {
        const char* what;
        int32_t is_local;
        uint32_t offset;
        uint32_t run, ea;   // run 0: not mapped
    };
    // The last byte of a region gives a run of 1 and the next offset gives 0, which pins the
    // boundary. In the last case the sum of local base and offset exceeds 32 bits, so a check on
    // the wrapped address could accept it; the offset itself has to be compared with the size.
    const run_case cases[] = {
        {"a mapped IO page: the rest of the page", 0, 1 * MIB + 0x40, MIB - 0x40, 0x30000040},
        {"the last byte of a mapped IO page", 0, 2 * MIB - 1, 1, 0x300FFFFF},
        {"an unmapped IO page", 0, 3 * MIB + 0x40, 0, 0},
        {"an IO page mapped to guest page 0", 0, 5 * MIB, 0, 0},
        {"the top of the IO space", 0, 0xFFFFFFFF, 0, 0},
        {"local memory: the rest of it", 1, 0x40, GCM_LOCAL_SIZE - 0x40, GCM_LOCAL_ADDRESS + 0x40},
        {"the last byte of local memory", 1, GCM_LOCAL_SIZE - 1, 1, GCM_LOCAL_ADDRESS + GCM_LOCAL_SIZE - 1},
        {"the end of local memory", 1, GCM_LOCAL_SIZE, 0, 0},
        {"a local offset whose address would wrap", 1, 0x40000010, 0, 0},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t ea = 0;
        EXPECT_EQ(gcm_mapped_run(c.is_local, c.offset, &ea), c.run);
        // With a run of 0 there is no address to compare, and the table's ea of 0 is only a
        // filler.
        if (c.run) {
            EXPECT_EQ(ea, c.ea);
        }
    }
}

// Local memory ends where the RSX memory allocation put its end, below or
// above the start-up's size.
TEST_F(GcmIoMapTest, MappedLocalRunsEndAtTheAllocatedSize)
{
    struct size_case {
        uint32_t size, offset;
        uint32_t run;
    };
    // The run is size minus offset: 0x08000000 - 0x07FFFFF0 is 0x10, and 0x0FF00000 - 0x0FA00000
    // is 0x00500000. Offsets equal to the size or beyond it give 0.
    const size_case cases[] = {
        {0x08000000, 0x07FFFFF0, 0x10},
        {0x08000000, 0x08000000, 0},
        {0x08000000, 0x0F000000, 0},
        {0x0FF00000, 0x0FA00000, 0x00500000},
        {0x0FF00000, 0x0FEFFFFF, 1},
        {0x0FF00000, 0x0FF00000, 0},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.size << " " << c.offset);
        // Sets the local memory size for this case. The capture only keeps the call's log lines
        // out of the test report.
        log_capture_run(LOG_CAPTURE_BOTH, [&] { cellGcm_syscall_bringup(c.size); });
        uint32_t ea = 0;
        EXPECT_EQ(gcm_mapped_run(1, c.offset, &ea), c.run);
        if (c.run) {
            EXPECT_EQ(ea, GCM_LOCAL_ADDRESS + c.offset);
        }
    }
}

TEST_F(GcmIoMapTest, IoSpaceAccounting)
{
    // Leaves 4 MiB that are not reserved.
    ASSERT_EQ(cellGcmReserveIoMapSize(GCM_IO_SPACE - 4 * MIB), 0);
    // Mappings added after the reservation shrink what is left for the next one.
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30000000, 1 * MIB, 2 * MIB), 0);
    // The reservation does not lower this figure; only the 2 MiB mapping does.
    EXPECT_EQ(cellGcmGetMaxIoMapSize(), GCM_IO_SPACE - 2 * MIB);
    // Reservations and mappings both count here: 4 MiB were left and the mapping took 2, so 3 MiB
    // do not fit. The next call takes exactly the remaining 2, after which even one byte is
    // refused.
    EXPECT_EQ(cellGcmReserveIoMapSize(3 * MIB), CELL_GCM_ERROR_FAILURE);
    EXPECT_EQ(cellGcmReserveIoMapSize(2 * MIB), 0);
    EXPECT_EQ(cellGcmReserveIoMapSize(1), CELL_GCM_ERROR_FAILURE);
    // The two reservations add up to GCM_IO_SPACE - 4 MiB + 2 MiB, and one call may give back the
    // whole sum.
    EXPECT_EQ(cellGcmUnreserveIoMapSize(GCM_IO_SPACE - 2 * MIB), 0);
    EXPECT_EQ(cellGcmUnreserveIoMapSize(1), CELL_GCM_ERROR_FAILURE);
    EXPECT_EQ(cellGcmSortRemapEaIoAddress(), 0);
}

TEST_F(GcmIoMapTest, SpuPutsExtendOrStartCommandBlocks)
{
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30000000, 2 * MIB, MIB), 0);
    // Puts are given as guest addresses and stored as IO offsets: 0x30000100 becomes 2 MiB +
    // 0x100. The block ends at 2 MiB + 0x180, exactly where the next put begins, so that put
    // extends it and claims no slot.
    gcm_note_spu_put(0x30000100, 0x80);
    gcm_note_spu_put(0x30000180, 0x80);  // continues the newest block
    EXPECT_EQ(gcm_spu_block_write_index(), 1u);
    EXPECT_EQ(gcm_spu_block_at(0).io_start, 2 * MIB + 0x100);
    EXPECT_EQ(gcm_spu_block_at(0).io_end, 2 * MIB + 0x200);
    // A gap after the newest block starts a new one, which moves the write index to 2.
    gcm_note_spu_put(0x30001000, 0x40);
    EXPECT_EQ(gcm_spu_block_write_index(), 2u);
    EXPECT_EQ(gcm_spu_block_at(1).io_start, 2 * MIB + 0x1000);
    // Ignored: size 0, too large, outside every mapping, running past the mapping's end.
    gcm_note_spu_put(0x30002000, 0);
    gcm_note_spu_put(0x30002000, 0x40001);
    gcm_note_spu_put(0x40000000, 0x80);
    // The put would end at 0x30100040, 0x40 bytes past the mapping. It is dropped whole and not
    // cut to the part that fits.
    gcm_note_spu_put(0x300FFFC0, 0x80);
    EXPECT_EQ(gcm_spu_block_write_index(), 2u);
}

// Putters racing for the ring each keep their block: four threads put four
// separate blocks each, which fills the sixteen slots exactly once.
TEST_F(GcmIoMapTest, SpuPutsAtOnceEachKeepTheirBlock)
{
    ASSERT_EQ(cellGcmMapEaIoAddress(0x30000000, 2 * MIB, MIB), 0);
    // Many rounds give the threads many chances to collide. Each round overwrites all sixteen
    // slots.
    for (int round = 0; round < 200; ++round) {
        const uint32_t w0 = gcm_spu_block_write_index();
        std::atomic<int> ready{0};
        std::vector<std::thread> putters;
        // The thread number is captured by value because the loop changes it; the counter can be
        // shared by reference because it outlives the join below.
        for (uint32_t t = 0; t < 4; ++t)
            putters.emplace_back([t, &ready] {
                ready.fetch_add(1);
                // Spins until all four threads have arrived, so that their puts overlap in time
                // instead of running one thread after another.
                while (ready.load() < 4) {
                }
                // Starts are 0x1000 apart and blocks only 0x40 long, so no put continues another
                // and each one claims its own slot. Thread 2 with k = 3 writes at 0x3000B000.
                for (uint32_t k = 0; k < 4; ++k)
                    gcm_note_spu_put(0x30000000 + (t * 4 + k) * 0x1000, 0x40);
            });
        // Joining comes before the assertions: a failed ASSERT leaves the function, and destroying
        // a thread that is still joinable ends the process.
        for (std::thread& p : putters)
            p.join();
        ASSERT_EQ(gcm_spu_block_write_index(), w0) << "sixteen claims go once round the ring";
        std::set<uint32_t> starts;
        for (uint32_t i = 0; i < 16; ++i) {
            const gcm_spu_block b = gcm_spu_block_at(i);
            // A slot that mixed the start of one put with the end of another would not be 0x40
            // long.
            EXPECT_EQ(b.io_end - b.io_start, 0x40u) << "slot " << i;
            starts.insert(b.io_start);
        }
        // The set drops duplicates, so two slots holding the same block bring the count below
        // sixteen.
        ASSERT_EQ(starts.size(), 16u) << "round " << round;
    }
}

} // namespace

namespace {

// The diagnostic switches are read once per process: a child sees them fresh.
TEST_F(GcmIoMapTest, AddressSamplesAndFailedTranslationsAreLoggedWhenAsked)
{
    // The switches are set inside the child before the map is first used there, so they are in
    // place when they are read.
    const log_capture_child child = log_capture_run_child([] {
        EnvGuard env;
        env.set("A2O_DBG", "2");
        env.set("A2O_FAILDBG", "1");
        runtime_reset_for_tests();
        gcm_io_map_start(0x30000000, 0x100000);
        vm_base[0x30000000] = 1;   // one of the 79 sampled bytes
        cellGcmAddressToOffset(0x30000000, 0x10000000);
        cellGcmAddressToOffset(0x30000010, 0x10000000);
        cellGcmAddressToOffset(0x30000020, 0x10000000);   // beyond the sample
        cellGcmAddressToOffset(0xD0000000, 0x10000000);   // not mappable
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.text.err;
    // Three addresses convert but A2O_DBG is 2, so the third leaves no line. The failed address
    // does not count either, because its line has FAILED between the tag and ea=.
    EXPECT_EQ(kit_count_of(child.text.err, "[A2O] ea="), 2u) << child.text.err;
    EXPECT_NE(child.text.err.find("[A2O] ea=0x30000000  (first 1KB nonzero=1/79)\n"), std::string::npos);
    EXPECT_NE(child.text.err.find("[A2O] FAILED ea=0xD0000000 (not in local or IO space)\n"), std::string::npos);
}

} // namespace
