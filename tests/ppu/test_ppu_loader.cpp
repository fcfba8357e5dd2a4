// The ELF loader against synthetic ELF files: segment copies and zero fill, the
// recorded image ranges and TLS template, the process-parameter priority, the
// range checks that skip a segment or refuse the file, and the diagnostic
// switches applied after the load.
#include "runtime/host/host_clock.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/diag/ppu_guard.h"
#include "runtime/ppu/diag/ppu_guard_probe.h"
#include "runtime/ppu/diag/ppu_poke.h"
#include "runtime/vm/vm.h"
#include "tests/kit/elf_builder.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Not zero, so a returned 0 can stand for a refused file.
constexpr uint32_t kEntryOpd = 0x00020000;

// Byte i is seed + 7 * i, cut to 8 bits: pattern(64, 1) starts 1, 8, 15. As 7 and 256 share no
// factor, the bytes repeat after 256 and not before, so a copy shifted by a few bytes does not
// match.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Compares the raw bytes with no change of byte order, because a segment must arrive in guest
// memory exactly as it stands in the file.
bool guest_equals(uint32_t ea, const std::vector<uint8_t>& bytes)
{
    return std::memcmp(vm_base + ea, bytes.data(), bytes.size()) == 0;
}

bool guest_all(uint32_t ea, size_t n, uint8_t v)
{
    for (size_t i = 0; i < n; ++i) {
        if (vm_base[ea + i] != v)
            return false;
    }
    return true;
}

// Fixture whose load() runs the loader on bytes in memory, returns the entry and keeps the log in
// err_. Each load replaces err_, so a check sees the messages of the latest load.
class PpuLoader : public GuestMemoryTest {
protected:
    // Loads the bytes with standard error captured.
    uint32_t load(const std::vector<uint8_t>& elf)
    {
        uint32_t entry = 0;
        err_ = log_capture_run(LOG_CAPTURE_ERR, [&] { entry = ppu_load_elf_image(elf.data(), elf.size(), "t.elf"); })
                   .err;
        return entry;
    }
    std::string err_;
};

TEST_F(PpuLoader, NoProgramHeadersLoadsNothingAndStillAnswersTheEntry)
{
    ElfBuilder b;
    // The builder still writes a segment into the file, but the header count is forced to 0 below,
    // so the loader must not find it. The entry has bit 32 set to show that the result is cut to
    // 0x00012340.
    b.entry(0x1'0001'2340ull).load(0x10000, pattern(64, 1));
    b.image.force_phnum = true;
    b.image.phnum = 0;
    // A leftover range from an imagined earlier load. It must disappear even though this file has
    // no segment to replace it.
    g_ppu_image_ranges = {{1, 2}};
    EXPECT_EQ(load(b.build()), 0x00012340u) << "the low 32 bits of e_entry";
    EXPECT_EQ(err_, "[ppu] loaded 0 PT_LOAD segments, entry OPD 0x00012340\n");
    EXPECT_TRUE(g_ppu_image_ranges.empty());
    EXPECT_TRUE(guest_all(0x10000, 64, 0));
    // A query that touches no range answers its own start, here 1. Had the old range 1..2
    // survived, the answer would be 2.
    EXPECT_EQ(ppu_image_overlap_end(1, 2), 1u) << "the earlier ranges are forgotten";
}

TEST_F(PpuLoader, CopiesSegmentsZeroFillsTheirTailsAndRecordsTheirRanges)
{
    const std::vector<uint8_t> code = pattern(0x30, 3);
    const std::vector<uint8_t> data = pattern(0x10, 9);
    // This segment has 0x20 file bytes but no size in memory. Nothing is copied, and it appears
    // neither in the recorded ranges nor in the count of three.
    elf_segment empty_mem;   // memsz 0: skipped without a word
    empty_mem.vaddr = 0x50000;
    empty_mem.bytes = pattern(0x20, 5);
    empty_mem.force_memsz = true;
    ElfBuilder b;
    b.entry(kEntryOpd)
        .load(0x10000, code)
        .load(0x20000, {}, 0x1000)      // no file bytes: 4 KiB of zeros
        .load(0x30000, data, 0x100)     // a file part and a zeroed tail
        .segment(empty_mem);
    // Stale bytes where the zero fill must land.
    std::memset(vm_base + 0x20000, 0xAA, 0x1000);
    // The stale bytes reach past the segment on purpose: 0x10 are replaced by data, 0xF0 by zeros,
    // and the last 0x100 must stay 0xAA because memsz ends at 0x30100.
    std::memset(vm_base + 0x30000, 0xAA, 0x200);

    EXPECT_EQ(load(b.build()), kEntryOpd);
    EXPECT_TRUE(guest_equals(0x10000, code));
    EXPECT_TRUE(guest_all(0x20000, 0x1000, 0));
    EXPECT_TRUE(guest_equals(0x30000, data));
    EXPECT_TRUE(guest_all(0x30010, 0xF0, 0));
    EXPECT_TRUE(guest_all(0x30100, 0x100, 0xAA)) << "nothing beyond memsz";
    EXPECT_TRUE(guest_all(0x50000, 0x20, 0));
    // The ranges come in header order, and each end is vaddr + memsz, not vaddr + filesz: the
    // third ends at 0x30100 although the file supplies 0x10 bytes.
    ASSERT_EQ(g_ppu_image_ranges.size(), 3u);
    EXPECT_EQ(g_ppu_image_ranges[0].start, 0x10000u);
    EXPECT_EQ(g_ppu_image_ranges[0].end, 0x10030u);
    EXPECT_EQ(g_ppu_image_ranges[1].start, 0x20000u);
    EXPECT_EQ(g_ppu_image_ranges[1].end, 0x21000u);
    EXPECT_EQ(g_ppu_image_ranges[2].start, 0x30000u);
    EXPECT_EQ(g_ppu_image_ranges[2].end, 0x30100u);
    EXPECT_EQ(err_, "[ppu] loaded 3 PT_LOAD segments, entry OPD 0x00020000\n");
    EXPECT_TRUE(vm_is_committed(0x20000));
}

TEST_F(PpuLoader, OverlapEndStepsOverEveryLoadedRangeTheQueryTouches)
{
    ElfBuilder b;
    b.entry(kEntryOpd).load(0x10000, {}, 0x10000).load(0x30000, {}, 0x8000).load(0x1C000, {}, 0x1000);
    ASSERT_EQ(load(b.build()), kEntryOpd);
    struct overlap_case {
        uint64_t a, b, end;
    };
    // Ranges and queries include their start and exclude their end. So 0x37FFF still touches
    // 0x30000..0x38000 and moves on to 0x38000, while 0x38000 itself is free and is returned
    // unchanged. The query 0x1F000..0x31000 touches two ranges and gets the larger end, not the
    // first one found.
    const overlap_case cases[] = {
        {0x18000, 0x19000, 0x20000},   // inside the first range
        {0x1F000, 0x31000, 0x38000},   // two ranges: the largest end
        {0x20000, 0x30000, 0x20000},   // the gap between them: a
        {0x5000, 0x10000, 0x5000},     // ends where a range starts: no overlap
        {0x37FFF, 0x40000, 0x38000},
        {0x38000, 0x40000, 0x38000},
    };
    for (const overlap_case& c : cases)
        EXPECT_EQ(ppu_image_overlap_end(c.a, c.b), c.end) << std::hex << c.a << ".." << c.b;
}

TEST_F(PpuLoader, ProcessParameterSetsThePriorityOnlyWhenTheRecordIsSound)
{
    struct prio_case {
        uint32_t priority, magic, size;
        int32_t expect;
    };
    // Priorities up to 3071 are accepted and 3072 is not; 0xFFFFFFFF fails too. A size of 31 is
    // too small for the record, and 33 claims more bytes than the segment has in the file. Each
    // rejected record leaves the default of 1001.
    const prio_case cases[] = {
        {500, ELF_PROC_PARAM_MAGIC, 32, 500},   {3071, ELF_PROC_PARAM_MAGIC, 32, 3071},
        {3072, ELF_PROC_PARAM_MAGIC, 32, 1001}, {500, 0x13BCC5F7, 32, 1001},
        {500, ELF_PROC_PARAM_MAGIC, 31, 1001},  {500, ELF_PROC_PARAM_MAGIC, 33, 1001},   // beyond p_filesz
        {0xFFFFFFFF, ELF_PROC_PARAM_MAGIC, 32, 1001},
    };
    for (const prio_case& c : cases) {
        ElfBuilder b;
        b.entry(kEntryOpd).load(0x10000, std::vector<uint8_t>(0x100)).proc_param(0x10080, c.priority, c.magic, c.size);
        // A leftover that matches no expected result, so a loader that kept the old priority after
        // rejecting a record would be caught.
        g_ppu_primary_priority = 7;   // each load starts again from 1001
        ASSERT_EQ(load(b.build()), kEntryOpd);
        EXPECT_EQ(g_ppu_primary_priority, c.expect) << c.priority << " " << std::hex << c.magic << " " << c.size;
        const bool reported = err_.find("[ppu] primary thread priority " + std::to_string(c.expect) + "\n") !=
                              std::string::npos;
        // The priority line is tied to an accepted record. This comparison works because no
        // accepted row uses 1001 itself.
        EXPECT_EQ(reported, c.expect != 1001);
    }
    // A record shorter than 32 bytes in the file is not read.
    ElfBuilder b;
    std::vector<uint8_t> rec = elf_proc_param_bytes(elf_proc_param{});
    elf_put_be32(rec, 16, 600);
    // The priority at offset 16 survives the cut to 28 bytes, so the value 600 could still be
    // read. It must be ignored all the same, because the record is incomplete.
    rec.resize(28);
    b.entry(kEntryOpd).proc_param_bytes(0x10080, rec);
    ASSERT_EQ(load(b.build()), kEntryOpd);
    EXPECT_EQ(g_ppu_primary_priority, 1001);
}

TEST_F(PpuLoader, TlsTemplateIsRecordedAndForgottenByALoadWithoutOne)
{
    ElfBuilder b;
    // The template's address lies inside the PT_LOAD segment. Its sizes are recorded as the header
    // gives them and add no image range of their own.
    b.entry(kEntryOpd).load(0x10000, pattern(0x200, 1)).tls(0x10100, 0x1234, 0x5678);
    ASSERT_EQ(load(b.build()), kEntryOpd);
    EXPECT_EQ(g_tls_vaddr, 0x10100u);
    EXPECT_EQ(g_tls_filesz, 0x1234u);
    EXPECT_EQ(g_tls_memsz, 0x5678u);
    EXPECT_NE(err_.find("[ppu] PT_TLS template vaddr=0x00010100 filesz=0x1234 memsz=0x5678\n"), std::string::npos);
    ASSERT_EQ(g_ppu_image_ranges.size(), 1u) << "the template stays where its PT_LOAD put it";

    ElfBuilder plain;
    plain.entry(kEntryOpd).load(0x10000, pattern(0x20, 1));
    ASSERT_EQ(load(plain.build()), kEntryOpd);
    // The OR of the three values is 0 just when each of them is 0, so one check covers the whole
    // template.
    EXPECT_EQ(g_tls_vaddr | g_tls_filesz | g_tls_memsz, 0u);
}

TEST_F(PpuLoader, AGuestRangeOutsideTheGuestSpaceRefusesTheWholeFile)
{
    // vm_size is put into ppu_vm_size for the load; 0 stands for the full 4 GiB guest space.
    struct vm_case {
        const char* what;
        uint32_t type;
        uint64_t vaddr, memsz;
        size_t file_bytes;
        uint32_t vm_size;
    };
    // Each row breaks one rule. 0xFFFFFFFFFFFFF000 + 0x2000 wraps to 0x1000, which a plain sum
    // would take for a small, valid end. In the file-part row memsz 8 ends at 0xFFFFFFF8 and fits,
    // but 0x20 file bytes from 0xFFFFFFF0 do not. With the limit 0x20000000, 0x1FFFF000 + 0x2000
    // ends at 0x20001000, one page too far.
    const vm_case cases[] = {
        {"high address bits set", ELF_PT_LOAD, 0x1'0004'0000ull, 0x100, 0x10, 0},
        {"end beyond 4 GiB", ELF_PT_LOAD, 0xFFFFF000ull, 0x2000, 0x10, 0},
        {"end wraps round 2^64", ELF_PT_LOAD, 0xFFFFFFFF'FFFFF000ull, 0x2000, 0x10, 0},
        {"memsz alone beyond 4 GiB", ELF_PT_LOAD, 0x40000, 0x1'0000'0000ull, 0x10, 0},
        {"file part beyond 4 GiB", ELF_PT_LOAD, 0xFFFFFFF0ull, 0x8, 0x20, 0},
        {"beyond ppu_vm_size", ELF_PT_LOAD, 0x1FFFF000ull, 0x2000, 0x10, 0x20000000},
        {"TLS with high bits", ELF_PT_TLS, 0x1'0001'0000ull, 0x40, 0, 0},
        {"TLS beyond ppu_vm_size", ELF_PT_TLS, 0x1FFFFFF0ull, 0x40, 0, 0x20000000},
    };
    for (const vm_case& c : cases) {
        // Each round starts with empty guest memory, so bytes left by one case cannot affect the
        // checks of the next.
        kit_guest_memory_clear();
        ppu_vm_size = c.vm_size;
        elf_segment bad;
        bad.type = c.type;
        bad.vaddr = c.vaddr;
        bad.bytes = pattern(c.file_bytes, 4);
        bad.filesz = c.file_bytes;
        bad.memsz = c.memsz;
        bad.force_memsz = true;
        bad.align = 1;
        ElfBuilder b;
        // The good segment comes first. A loader that checked and copied header by header would
        // already have written it, so the check for zeros at 0x10000 proves that all guest ranges
        // are examined before any copy.
        b.entry(kEntryOpd).load(0x10000, pattern(0x40, 2)).segment(bad);
        EXPECT_EQ(load(b.build()), 0u) << c.what;
        EXPECT_NE(err_.find("[ppu] segment 1 vaddr 0x"), std::string::npos) << c.what << ": " << err_;
        // The limit is printed as it stands in ppu_vm_size, so the rows for the whole space expect
        // 0x0 here.
        EXPECT_NE(err_.find("exceeds VM (0x" + [&] {
                      char hex[16];
                      std::snprintf(hex, sizeof hex, "%X", c.vm_size);
                      return std::string(hex);
                  }() + "), skipped\n"),
                  std::string::npos)
            << c.what << ": " << err_;
        EXPECT_TRUE(guest_all(0x10000, 0x40, 0)) << c.what << ": nothing is copied from a refused file";
        // Looks at the page that the low 32 bits of the address name. For 0x100040000 that is
        // 0x40000, where a loader that cut the address short would have written.
        EXPECT_TRUE(guest_all(static_cast<uint32_t>(c.vaddr) & ~0xFFFu, 0x20, 0)) << c.what;
        EXPECT_TRUE(g_ppu_image_ranges.empty()) << c.what;
    }
    // The limit is global, so it is lifted before the last load, whose segment ends at exactly 4
    // GiB.
    ppu_vm_size = 0;
    ElfBuilder edge;   // a segment ending exactly at the guest space's end is fine
    edge.entry(kEntryOpd).load(0xFFFFF000ull, pattern(0x1000, 6));
    EXPECT_EQ(load(edge.build()), kEntryOpd) << err_;
    EXPECT_TRUE(guest_equals(0xFFFFF000u, pattern(0x1000, 6)));
}

TEST_F(PpuLoader, AFileRangeBeyondTheFileSkipsOnlyThatSegment)
{
    struct file_case {
        uint64_t offset, filesz;
    };
    // The last two rows have sums that wrap to a small number: 0xFFFFFFFFFFFFFFF0 + 0x20 and 0x80
    // + 0xFFFFFFFFFFFFFF90 both give 0x10. Comparing offset + filesz with the file size would let
    // them pass and read far outside the buffer.
    const file_case cases[] = {
        {0x100000, 0x10},                       // offset beyond the file
        {0x80, 0x100000},                       // size beyond the file
        {0xFFFFFFFF'FFFFFFF0ull, 0x20},         // offset + size wraps round
        {0x80, 0xFFFFFFFF'FFFFFF90ull},
    };
    for (const file_case& c : cases) {
        kit_guest_memory_clear();
        elf_segment bad;
        // The guest range 0x40000..0x40100 is valid, so the file range is the one thing wrong with
        // this segment.
        bad.vaddr = 0x40000;
        bad.force_offset = true;
        bad.offset = c.offset;
        bad.force_filesz = true;
        bad.filesz = c.filesz;
        bad.memsz = 0x100;
        bad.force_memsz = true;
        ElfBuilder b;
        // The bad segment comes first here, to show that the loader goes on to the next header
        // after skipping it.
        b.entry(kEntryOpd).segment(bad).load(0x10000, pattern(0x40, 2));
        const std::vector<uint8_t> elf = b.build();
        EXPECT_EQ(load(elf), kEntryOpd);
        char msg[160];
        std::snprintf(msg, sizeof msg, "[ppu] segment 0 file range 0x%llX+0x%llX exceeds ELF (0x%llX), skipped\n",
                      static_cast<unsigned long long>(c.offset), static_cast<unsigned long long>(c.filesz),
                      static_cast<unsigned long long>(elf.size()));
        EXPECT_NE(err_.find(msg), std::string::npos) << err_;
        EXPECT_NE(err_.find("[ppu] loaded 1 PT_LOAD segments"), std::string::npos) << err_;
        EXPECT_TRUE(guest_equals(0x10000, pattern(0x40, 2)));
        // A skipped segment leaves no range, so the good one is at index 0 although it is the
        // second header.
        ASSERT_EQ(g_ppu_image_ranges.size(), 1u);
        EXPECT_EQ(g_ppu_image_ranges[0].start, 0x10000u);
    }
}

TEST_F(PpuLoader, AProgramHeaderTableOutsideTheFileRefusesTheWholeFile)
{
    ElfBuilder b;
    b.entry(kEntryOpd).load(0x10000, pattern(0x40, 2)).load(0x20000, pattern(0x40, 3));
    std::vector<uint8_t> cut = b.build_headers_last();
    // With the headers at the end of the file, losing one byte leaves 55 of the last header's 56.
    // Both segments' data is still complete, so the table itself must be the reason for the
    // refusal.
    cut.resize(cut.size() - 1);   // the second header lacks its last byte
    ElfBuilder far;               // e_phoff far beyond the file
    far.entry(kEntryOpd).load(0x10000, pattern(0x40, 2));
    far.image.force_phoff = true;
    // Adding one 56-byte header to this offset wraps round to 0x30, so a check on the plain sum
    // would accept it.
    far.image.phoff = 0xFFFFFFFF'FFFFFFF8ull;
    ElfBuilder many;              // more headers than the file holds
    many.entry(kEntryOpd).load(0x10000, pattern(0x40, 2));
    many.image.force_phnum = true;
    // 65,535 headers of 56 bytes need 3,669,960 bytes, far more than this file has.
    many.image.phnum = 0xFFFF;
    const struct {
        const char* what;
        std::vector<uint8_t> elf;
    } cases[] = {{"cut", cut}, {"far", far.build()}, {"many", many.build()}};
    for (const auto& c : cases) {
        kit_guest_memory_clear();
        EXPECT_EQ(load(c.elf), 0u) << c.what;
        EXPECT_NE(err_.find("program headers at 0x"), std::string::npos) << c.what << ": " << err_;
        // The summary line must be missing too: a refused file is not reported as a load of zero
        // segments.
        EXPECT_EQ(err_.find("[ppu] loaded"), std::string::npos) << c.what << ": " << err_;
        EXPECT_TRUE(guest_all(0x10000, 0x40, 0)) << c.what << ": nothing is copied from a refused file";
        EXPECT_TRUE(g_ppu_image_ranges.empty()) << c.what;
    }
}

TEST_F(PpuLoader, AProgramHeaderSizeOtherThan56RefusesTheWholeFile)
{
    // e_phentsize 0 with 65,535 headers puts every header on the first one: a
    // file of a few KiB would copy its 1 MiB segment 65,535 times.
    for (const uint16_t size : {uint16_t{0}, uint16_t{32}, uint16_t{55}, uint16_t{57}, uint16_t{64}}) {
        kit_guest_memory_clear();
        ElfBuilder b;
        // 0x40 bytes in the file but 1 MiB in memory, so each repeated header would cost a full 1
        // MiB of writes.
        b.entry(kEntryOpd).load(0x10000, pattern(0x40, 2), 0x100000);
        b.image.force_phentsize = true;
        b.image.phentsize = size;
        b.image.force_phnum = true;
        b.image.phnum = 0xFFFF;
        // The time limit catches a loader that refuses the file after doing the work: 65,535
        // copies of 1 MiB are close to 64 GiB of writes, which do not fit in one second.
        const uint64_t start = host_clock_ms();
        EXPECT_EQ(load(b.build()), 0u) << size;
        EXPECT_LT(host_clock_ms() - start, 1000u) << size;
        EXPECT_EQ(err_, "[ppu] program header size " + std::to_string(size) + " is not 56, refused\n");
        EXPECT_TRUE(guest_all(0x10000, 0x40, 0)) << size;
        EXPECT_TRUE(g_ppu_image_ranges.empty()) << size;
    }
}

TEST_F(PpuLoader, SegmentsCoveringMoreThanTheGuestSpaceRefuseTheWholeFile)
{
    // Segments that each fit can only add up to more than the space by
    // overlapping, as repeated headers do: every one would be copied in turn.
    struct extent_case {
        uint32_t vm_size;   // 0: the whole guest space
        uint64_t memsz;
        uint32_t count;
        bool refused;
    };
    // Each segment by itself fits below its limit, so the sum decides. 2 * 0x80000 is exactly
    // 0x100000 and passes; 4 * 0x40001 is 0x100004, four bytes too many. 2 * 0xC0000000 is
    // 0x180000000, which needs a 64-bit sum: cut to 32 bits it would be 0x80000000 and pass.
    const extent_case cases[] = {
        {0x100000, 0x80000, 2, false},   // exactly the space
        {0x100000, 0x80000, 3, true},
        {0x100000, 0x40001, 4, true},
        {0, 0xC000'0000ull, 2, true},    // 6 GiB of zero fill, refused before any of it
    };
    for (const extent_case& c : cases) {
        kit_guest_memory_clear();
        ppu_vm_size = c.vm_size;
        ElfBuilder b;
        b.entry(kEntryOpd);
        // The copies share one address but have different bytes. They are added up as separate
        // segments, since the loader would write each of them in turn.
        for (uint32_t i = 0; i < c.count; ++i)
            b.load(0x10000, pattern(0x40, static_cast<uint8_t>(i)), c.memsz);
        const uint32_t entry = load(b.build());
        // Stop at the first miss: a wrongly accepted file would go on to the 6 GiB copy.
        ASSERT_EQ(entry == 0, c.refused) << c.memsz << " x " << c.count << ": " << err_;
        if (!c.refused) {
            // Overlapping segments are not merged: two equal ranges are recorded as two entries.
            EXPECT_EQ(g_ppu_image_ranges.size(), c.count);
            continue;
        }
        char msg[96];
        std::snprintf(msg, sizeof msg, "[ppu] segments cover 0x%llX bytes, more than the VM (0x%llX), refused\n",
                      static_cast<unsigned long long>(c.memsz * c.count),
                      static_cast<unsigned long long>(c.vm_size ? c.vm_size : VM_GUEST_SPACE));
        EXPECT_EQ(err_, msg);
        EXPECT_TRUE(guest_all(0x10000, 0x40, 0)) << "nothing is copied from a refused file";
        EXPECT_TRUE(g_ppu_image_ranges.empty());
    }
    // Resets the global limit after the loop, so that later loads see the whole guest space again.
    ppu_vm_size = 0;
}

TEST_F(PpuLoader, AnythingButA64BitBigEndianElfIsRefused)
{
    ElfBuilder good;
    good.entry(kEntryOpd).load(0x10000, pattern(0x40, 2));
    const std::vector<uint8_t> base = good.build();
    struct bad_case {
        const char* what;
        size_t at;
        uint8_t value;
        size_t size;
    };
    // Each row overwrites one byte of a good file. The first writes the correct 0x7F back, so its
    // length of 63 is the sole fault, one byte short of a 64-byte ELF header; a size of 0 keeps
    // the full length. Bytes 4 and 5 hold the class and the byte order, where 1 means 32-bit and
    // little-endian.
    const bad_case cases[] = {
        {"shorter than a header", 0, 0x7F, 63}, {"magic", 1, 'e', 0}, {"32-bit class", 4, 1, 0},
        {"little-endian", 5, 1, 0},
    };
    for (const bad_case& c : cases) {
        std::vector<uint8_t> elf = base;
        elf[c.at] = c.value;
        if (c.size)
            elf.resize(c.size);
        EXPECT_EQ(load(elf), 0u) << c.what;
        EXPECT_EQ(err_, "[ppu] not a 64-bit big-endian ELF\n") << c.what;
    }
    EXPECT_TRUE(guest_all(0x10000, 0x40, 0));
}

TEST_F(PpuLoader, LoadsFromAPathAndReportsAFileThatCannotBeOpened)
{
    TempDir dir;
    const std::string path = dir.path() + "/EBOOT.elf";
    ElfBuilder b;
    // The record is placed at 0x10020, inside the loaded segment, so its 32 bytes replace the
    // second half of the pattern in guest memory.
    b.entry(kEntryOpd).load(0x10000, pattern(0x40, 2)).proc_param(0x10020, 1200);
    ASSERT_TRUE(b.write(path));
    uint32_t entry = 0;
    log_capture_text t = log_capture_run(LOG_CAPTURE_ERR, [&] { entry = ppu_load_elf(path.c_str()); });
    EXPECT_EQ(entry, kEntryOpd) << t.err;
    EXPECT_EQ(g_ppu_primary_priority, 1200);
    std::vector<uint8_t> expect = pattern(0x40, 2);
    std::vector<uint8_t> rec = elf_proc_param_bytes(elf_proc_param{});
    elf_put_be32(rec, 16, 1200);
    // Builds the same picture by hand: 0x10020 is 0x20 bytes into the segment, and the record
    // fills it exactly to 0x40.
    std::copy(rec.begin(), rec.end(), expect.begin() + 0x20);
    EXPECT_TRUE(guest_equals(0x10000, expect));

    const std::string missing = dir.path() + "/none.elf";
    t = log_capture_run(LOG_CAPTURE_ERR, [&] { entry = ppu_load_elf(missing.c_str()); });
    EXPECT_EQ(entry, 0u);
    EXPECT_EQ(t.err, "[ppu] cannot open " + missing + "\n");
    // The previous load left 1200, so finding 1001 shows that the priority is reset even when no
    // file could be opened.
    EXPECT_EQ(g_ppu_primary_priority, 1001);
}

TEST(PpuPokeParse, ReadsUpToEightHexEntriesWithOrWithoutTheColon)
{
    struct parse_case {
        const char* text;
        std::vector<ppu_poke_entry> expect;
    };
    // Numbers are hexadecimal with or without 0x. Commas and spaces separate entries, and a space
    // may also stand in for the colon, as in 10000 AB. Text that is not a number gives no entries,
    // and the ninth pair is dropped because the output array has room for eight.
    const parse_case cases[] = {
        {"10000:5", {{0x10000, 5}}},
        {"10000:5,20000:FF 30000:0x7", {{0x10000, 5}, {0x20000, 0xFF}, {0x30000, 7}}},
        {"10000 AB", {{0x10000, 0xAB}}},
        {" ,,10000:1, ", {{0x10000, 1}}},
        {"", {}},
        {"zz", {}},
        {"1:1,2:2,3:3,4:4,5:5,6:6,7:7,8:8,9:9", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}}},
    };
    for (const parse_case& c : cases) {
        ppu_poke_entry out[PPU_POKE_MAX_ENTRIES] = {};
        const uint32_t n = ppu_poke_parse(c.text, out);
        // A wrong count stops the test here, before the loop below could index past the expected
        // entries.
        ASSERT_EQ(n, c.expect.size()) << c.text;
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].ea, c.expect[i].ea) << c.text << " #" << i;
            EXPECT_EQ(out[i].value, c.expect[i].value) << c.text << " #" << i;
        }
    }
}

TEST_F(PpuLoader, GuardSwitchArmsTheGuardPageOnItsAddress)
{
    ElfBuilder b;
    b.entry(kEntryOpd).load(0x10000, pattern(0x40, 2));
    // The other switches are unset, so that nothing except the guard acts on guest memory after
    // this load.
    EnvGuard env{{"PPU_GUARD_EA", "0x00012340"}, {"PPU_POKE8", nullptr}, {"PPU_POKE", nullptr},
                 {"PPU_KEEP_EA", nullptr}};
    // The counter belongs to the process and may already have counted requests, so the test
    // compares it with its value before the load.
    const uint32_t calls = g_ppu_guard_probe.requests.load();
    ASSERT_EQ(load(b.build()), kEntryOpd);
    EXPECT_EQ(g_ppu_guard_probe.requests.load(), calls + 1);
    EXPECT_EQ(ppu_guard_page_ea(), 0x00012340u);
    // The guard covers the whole page: 0x12340 lies in the page from 0x12000, so a write at the
    // page's first word is refused as well.
    EXPECT_FALSE(vm_range_accessible(0x00012000, 4, true)) << "the page is write-guarded";
}

// The holding threads run until the process ends: in a child.
TEST(PpuLoaderSwitches, PokeAndKeepThreadsHoldTheirValuesInGuestMemory)
{
    ElfBuilder b;
    b.entry(kEntryOpd).load(0x10000, pattern(0x100, 2));
    const std::vector<uint8_t> elf = b.build();
    log_capture_child child = log_capture_run_child([&elf] {
        // This test has no fixture, so the child prepares its own guest memory. The return codes
        // tell the stages apart: 10 for memory, 11 for the load, 12 for values that were not held
        // in time.
        if (!kit_guest_memory_ensure())
            return 10;
        kit_guest_memory_clear();
        // The delay is hexadecimal like the other values: 0x14 is 20 ms.
        EnvGuard env{{"PPU_GUARD_EA", nullptr},
                     {"PPU_POKE8", "10010:5A,10011:A5"},
                     {"PPU_POKE_AFTER_MS", "0x14"},
                     {"PPU_POKE", "10020:DEADBEEF"},
                     {"PPU_KEEP_EA", "10080:0x10"}};
        if (ppu_load_elf_image(elf.data(), elf.size(), "t.elf") != kEntryOpd)
            return 11;
        // Taken after the load, so it holds the segment's bytes, which the keep thread has to
        // restore.
        const std::vector<uint8_t> kept(vm_base + 0x10080, vm_base + 0x10090);
        // Up to 500 rounds of 10 ms, so the threads get at least 5 seconds on a slow machine. One
        // round in which all the values are right ends the test with success.
        for (int tries = 0; tries < 500; ++tries) {
            // Guest code keeps overwriting what the threads hold.
            vm_base[0x10010] = 0;
            vm_write32(0x10020, 0);
            // The XOR with 0xFF changes the byte whatever it holds, so each round really disturbs
            // the kept range.
            vm_base[0x10085] ^= 0xFF;
            host_sleep_ms(10);
            if (vm_base[0x10010] == 0x5A && vm_base[0x10011] == 0xA5 && vm_read32(0x10020) == 0xDEADBEEF &&
                std::memcmp(vm_base + 0x10080, kept.data(), kept.size()) == 0)
                return 0;
        }
        return 12;
    });
    EXPECT_TRUE(child.exited) << child.text.err;
    EXPECT_EQ(child.exit_code, 0) << child.text.err;
    const std::string& err = child.text.err;
    EXPECT_NE(err.find("[poke8] holding 0x00010010 = 0x5A\n[poke8] holding 0x00010011 = 0xA5\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[poke] holding 0x00010020 = 0xDEADBEEF\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[keep] snapshotting 0x00010080..0x00010090 and restoring it\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[keep] restored 0x00010080\n"), std::string::npos) << err;
    // The first message of each kind is compared by position, which fixes the order in which the
    // switches are applied after a load.
    EXPECT_LT(err.find("[poke8]"), err.find("[poke] ")) << "switch order";
    EXPECT_LT(err.find("[poke] "), err.find("[keep] snapshotting"));
}

TEST(PpuLoaderSwitches, KeepRestorationsAreReportedEightTimesAndALengthOfZeroDisables)
{
    ElfBuilder b;
    b.entry(kEntryOpd).load(0x10000, pattern(0x100, 2));
    const std::vector<uint8_t> elf = b.build();
    log_capture_child child = log_capture_run_child([&elf] {
        if (!kit_guest_memory_ensure())
            return 10;
        kit_guest_memory_clear();
        // An address without a length selects the default of 4 KiB, here 0x10000..0x11000.
        EnvGuard env{{"PPU_KEEP_EA", "10000"}, {"PPU_POKE8", nullptr}, {"PPU_POKE", nullptr}};
        if (ppu_load_elf_image(elf.data(), elf.size(), "t.elf") != kEntryOpd)
            return 11;
        // Twelve changes against a limit of eight reports: the extra four show that restoring goes
        // on after the messages stop.
        for (int i = 0; i < 12; ++i) {
            // This byte lies past the 0x100 bytes of the segment, in memory cleared above, so it
            // is 0 and differs from the 0x77 written next.
            const uint8_t old = vm_base[0x10FFF];
            vm_base[0x10FFF] = 0x77;   // the last byte of the default 4 KiB
            // Waits up to 200 times 2 ms for the byte to come back. The next change starts after
            // that, so two changes cannot be merged into one restoration.
            for (int tries = 0; tries < 200 && vm_base[0x10FFF] != old; ++tries)
                host_sleep_ms(2);
            if (vm_base[0x10FFF] != old)
                return 12;
        }
        return 0;
    });
    EXPECT_EQ(child.exit_code, 0) << child.text.err;
    size_t reports = 0;
    for (size_t at = child.text.err.find("[keep] restored"); at != std::string::npos;
         at = child.text.err.find("[keep] restored", at + 1))
        ++reports;
    EXPECT_EQ(reports, 8u) << child.text.err;
    EXPECT_NE(child.text.err.find("[keep] snapshotting 0x00010000..0x00011000 and restoring it\n"), std::string::npos);

    // With a length of 0 the load still succeeds, but no range is kept: not even the snapshot line
    // is printed.
    log_capture_child off = log_capture_run_child([&elf] {
        if (!kit_guest_memory_ensure())
            return 10;
        kit_guest_memory_clear();
        EnvGuard env{{"PPU_KEEP_EA", "10000:0"}, {"PPU_POKE8", nullptr}, {"PPU_POKE", nullptr}};
        return ppu_load_elf_image(elf.data(), elf.size(), "t.elf") == kEntryOpd ? 0 : 11;
    });
    EXPECT_EQ(off.exit_code, 0);
    EXPECT_EQ(off.text.err.find("[keep]"), std::string::npos) << off.text.err;
}

} // namespace
