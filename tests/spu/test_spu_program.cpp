// The SPU program registry (fingerprints, masked entries, the cache, the miss
// report) and SPU ELF loading and dispatch by fingerprint.
#include "runtime/spu/spu_elf.h"
#include "runtime/spu/spu_program_registry.h"
#include "runtime/vm/vm.h"
#include "tests/kit/elf_builder.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The r3 word 0 of entry_a's last run (0xFFFFFFFF: not run).
uint32_t s_entry_a_r3 = 0xFFFFFFFFu;
// Keeps word 0 of r3, the register in which dispatch hands over its argument, so that
// DispatchByFingerprint can tell that the program ran and with which value.
void entry_a(spu_context* ctx)
{
    s_entry_a_r3 = ctx->gpr[3].w[0];
}
// Never needs to run: the registration test compares its address to see that a second registration
// replaced entry_a.
void entry_b(spu_context*) {}

// Brackets each test with the registry's entry count. Tests compare against startup + 1 rather
// than a fixed number, because the registry may already hold entries when a test begins.
class SpuProgram : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // Has to follow the base SetUp, so that the count is taken from the reset runtime and not
        // from what an earlier test left.
        startup = spu_workload_count();
    }
    void TearDown() override
    {
        // Takes the registry back to the count from SetUp before the base teardown. Without it the
        // fingerprints registered here could still be found by a later test.
        spu_workload_reset_for_tests(startup);
        RuntimeTest::TearDown();
    }
    uint32_t startup = 0;
};

TEST_F(SpuProgram, FingerprintsUseTheRegistrysBasis)
{
    // With length 0 no byte is mixed in, so the result is the bare start value, and the null
    // pointer is not read.
    EXPECT_EQ(spu_workload_fingerprint(nullptr, 0), 0x14650FB0739D0383ull);
    // Pins the mixing step as well as the start value. Programs are found by comparing
    // fingerprints, so a change to either would make stored ones stop matching.
    EXPECT_EQ(spu_workload_fingerprint("abc", 3), 0xE16801510DB89EFDull);
    // Masked bytes still take their multiplication.
    EXPECT_EQ(spu_workload_fingerprint_masked("aXc", 3, 1, 1), spu_workload_fingerprint_masked("aYc", 3, 1, 1));
    // Offset 1, length 1 masks the middle byte. If the masked byte were simply left out, "aXc"
    // would give the fingerprint of "ac"; it must not, since the length still counts.
    EXPECT_NE(spu_workload_fingerprint_masked("aXc", 3, 1, 1), spu_workload_fingerprint("ac", 2));
}

TEST_F(SpuProgram, TheCacheAnswersTheSameBytesAndNoticesARefill)
{
    std::vector<uint8_t> buf(4096, 0x5A);
    // The first call finds nothing cached and computes the value. Only the repeat three lines down
    // is a hit, which is why the counter is expected to be exactly 1.
    const uint64_t first = spu_workload_fingerprint_cached(buf.data(), buf.size());
    EXPECT_EQ(first, spu_workload_fingerprint(buf.data(), buf.size()));
    EXPECT_EQ(spu_workload_fingerprint_cached(buf.data(), buf.size()), first);
    EXPECT_EQ(spu_workload_cache_hits(), 1u);
    buf[4000] = 0x11;   // the tail past the last whole block
    // Pointer and size are the same as before and one byte differs. A cache keyed on the address
    // and size alone would answer with the stale value here.
    const uint64_t refilled = spu_workload_fingerprint_cached(buf.data(), buf.size());
    EXPECT_EQ(refilled, spu_workload_fingerprint(buf.data(), buf.size()));
    EXPECT_NE(refilled, first);
    // A three-byte input gives the same constant through the cached path as through the plain one,
    // so short buffers need no special handling by callers.
    EXPECT_EQ(spu_workload_fingerprint_cached("abc", 3), 0xE16801510DB89EFDull);
}

TEST_F(SpuProgram, RegistrationUpdatesInPlaceAndMaskedEntriesMatchTheirArea)
{
    spu_workload_register_img(0x1111, entry_a, 7, "one");
    // The same fingerprint again replaces function and image number instead of adding an entry.
    // That gives startup + 1 below, with entry_b and 8 as the answer.
    spu_workload_register_img(0x1111, entry_b, 8, "one again");
    // An entry without a function is dropped, so it neither raises the count nor answers a later
    // lookup.
    spu_workload_register_img(0x2222, nullptr, 9, "ignored");
    EXPECT_EQ(spu_workload_count(), startup + 1);
    int32_t img = 0;
    EXPECT_EQ(spu_workload_find_img(0x1111, &img), entry_b);
    EXPECT_EQ(img, 8);
    EXPECT_EQ(spu_workload_find_img(0x2222, &img), nullptr);
    // A miss writes 0 to the image number. The 8 from the lookup before must not survive, or a
    // caller could take it for the missing program's number.
    EXPECT_EQ(img, 0);

    std::vector<uint8_t> image(64, 0x33);
    // The masked area is bytes 16 to 23 of 64. Byte 20, changed below, lies inside it and byte 30
    // outside, so the first change keeps the match and the second breaks it.
    const uint64_t fp = spu_workload_fingerprint_masked(image.data(), image.size(), 16, 8);
    spu_workload_register_img_masked(fp, entry_a, 12, "masked", 64, 16, 8);
    image[20] = 0x99;   // inside the area
    uint64_t got = 0;
    EXPECT_EQ(spu_workload_find_img_masked(image.data(), image.size(), &got, &img), entry_a);
    // The fingerprint handed back is the registered masked one, although the image's bytes have
    // changed since it was computed.
    EXPECT_EQ(got, fp);
    EXPECT_EQ(img, 12);
    image[30] = 0x99;   // outside
    EXPECT_EQ(spu_workload_find_img_masked(image.data(), image.size(), &got, &img), nullptr);
    // Undoes the change outside the area, so that the size is the one thing wrong in the next
    // lookup: 63 against the registered 64. That call also shows that both result pointers may be
    // null.
    image[30] = 0x33;
    EXPECT_EQ(spu_workload_find_img_masked(image.data(), 63, nullptr, nullptr), nullptr);
    const log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [] {
        // The area starts at 64, the first offset past a 64-byte image, so 64 + 1 exceeds the
        // size. The next call has an empty area and no name, which the report prints as '?'.
        spu_workload_register_img_masked(0x3333, entry_a, 1, "bad", 64, 64, 1);
        spu_workload_register_img_masked(0x3334, entry_a, 1, nullptr, 64, 0, 0);
    });
    EXPECT_NE(log.err.find("bad masked registration 'bad' (size 0x40, area 0x40+0x1)"), std::string::npos);
    EXPECT_NE(log.err.find("bad masked registration '?' (size 0x40, area 0x0+0x0)"), std::string::npos);
    // A refused registration leaves no entry behind; the report is not merely a warning.
    EXPECT_EQ(spu_workload_find(0x3333), nullptr);
}

TEST_F(SpuProgram, MissesAreReportedOncePerProgramUntilTheListIsFull)
{
    // Reports one miss and tells whether an error line came out of it. Every call also changes the
    // registry's list of reported programs, so the order of the calls below matters.
    auto count = [](uint64_t fp) {
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [fp] {
                                    spu_workload_report_miss("sync", fp, 16, 0x100);
                                }).err;
        return err.find("ERROR: sync dispatch") != std::string::npos;
    };
    EXPECT_TRUE(count(0xAB));
    EXPECT_FALSE(count(0xAB));
    // 0xAB plus these 63 fingerprints make 64 different programs, which fills the list. 0x9999
    // then finds no room, is not remembered, and is reported both times.
    for (uint64_t fp = 1; fp < 64; ++fp)
        count(0x1000 + fp);
    EXPECT_TRUE(count(0x9999));
    EXPECT_TRUE(count(0x9999)) << "with the list full a new program is reported at each miss";
}

// Builds an SPU image with one loadable segment and entry 0x40. The tests patch header fields
// afterwards at fixed offsets, which relies on the program header following the ELF header
// directly.
std::vector<uint8_t> spu_elf(uint32_t vaddr, std::vector<uint8_t> bytes, uint64_t memsz = 0)
{
    ElfBuilder b;
    b.entry(0x40).spu().load(vaddr, bytes, memsz);
    return b.build();
}

TEST_F(SpuProgram, TheLoaderRefusesMalformedImages)
{
    // The local store is 256 KiB. The 0xEE fill differs from both the file bytes (0x42) and the
    // zero fill, so a byte the loader did not touch can be recognised.
    std::vector<uint8_t> ls(0x40000, 0xEE);
    uint32_t entry = 0;
    // A good image: file bytes, then zeros up to memsz.
    std::vector<uint8_t> good = spu_elf(0x100, std::vector<uint8_t>(16, 0x42), 0x40);
    ASSERT_EQ(spu_elf_load_to_ls(good.data(), good.size(), ls.data(), &entry), 1);
    EXPECT_EQ(entry, 0x40u);
    // The segment starts at 0x100 with 16 file bytes and a memory size of 0x40: 0x100 to 0x10F are
    // copied, 0x110 to 0x13F zeroed, and 0x140 is the first byte left alone.
    EXPECT_EQ(ls[0x10F], 0x42);
    EXPECT_EQ(ls[0x110], 0x00);
    EXPECT_EQ(ls[0x13F], 0x00);
    EXPECT_EQ(ls[0x140], 0xEE);

    struct row {
        const char* name;
        std::vector<uint8_t> image;
        // The loader's return value: 1 for loaded, 0 for refused.
        int want;
    };
    std::vector<row> rows;
    // 0x3FF00 + 0x100 is exactly 0x40000, so the segment still fits. The next row starts one byte
    // later and must be refused: the end is exclusive.
    rows.push_back({"memory range at the end of the local store", spu_elf(0x3FF00, {}, 0x100), 1});
    rows.push_back({"memory range past the local store", spu_elf(0x3FF01, {}, 0x100), 0});
    // Only the file range passes the local store (memsz forced small):
    // refused, never copied past it.
    {
        // By memory size the segment ends at 0x3FFF0 + 0x10 = 0x40000 and fits; by file size it
        // ends at 0x40010. A check of the memory range alone would let the copy run 16 bytes past
        // the store.
        std::vector<uint8_t> img = spu_elf(0x3FFF0, std::vector<uint8_t>(0x20, 1), 0x10);
        rows.push_back({"filesz above memsz", img, 0});
    }
    {
        std::vector<uint8_t> img = spu_elf(0x100, std::vector<uint8_t>(0x20, 1));
        // 0x100 + 0xFFFFFFF0 is 0xF0 in 32 bits, which looks well inside the store. The range
        // checks have to add in 64 bits to see the real end.
        elf_put_be32(img, ELF32_HEADER_SIZE + ELF32_PHDR_FILESZ, 0xFFFFFFF0);
        elf_put_be32(img, ELF32_HEADER_SIZE + ELF32_PHDR_MEMSZ, 0xFFFFFFF0);
        rows.push_back({"sizes that wrap a 32-bit sum", img, 0});
    }
    {
        std::vector<uint8_t> img = spu_elf(0x100, std::vector<uint8_t>(0x20, 1));
        // The segment's 0x20 bytes at this offset would end at 0x18 if the sum wrapped, apparently
        // inside the image.
        elf_put_be32(img, ELF32_HEADER_SIZE + ELF32_PHDR_OFFSET, 0xFFFFFFF8);
        rows.push_back({"file range past the image", img, 0});
    }
    {
        // Two program headers of which only the first lies in the file: the
        // table sits in the last 32 bytes (zeros: a header of type 0).
        std::vector<uint8_t> img = spu_elf(0x100, std::vector<uint8_t>(0x40, 0));
        // 0x1C holds the program header table's offset and 0x2C its entry count. Two entries take
        // 64 bytes, but only 32 remain from here to the end of the image.
        elf_put_be32(img, 0x1C, static_cast<uint32_t>(img.size() - 32));
        img[0x2C] = 0;
        img[0x2D] = 2;
        rows.push_back({"truncated program-header table", img, 0});
    }
    {
        std::vector<uint8_t> img = good;
        // Byte 4 of an ELF file is its class, and 2 means 64-bit. The rest of the image stays
        // good, so the class alone must cause the refusal.
        img[4] = 2;
        rows.push_back({"64-bit class", img, 0});
    }
    // An ELF32 header takes 52 bytes, so 51 is the longest image that still lacks a whole one.
    rows.push_back({"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 51), 0});
    for (const row& r : rows) {
        // Each row gets its own store, so no row sees what another one loaded. The null entry
        // pointer shows that a caller may leave the entry address out.
        std::vector<uint8_t> store(0x40000, 0);
        EXPECT_EQ(spu_elf_load_to_ls(r.image.data(), r.image.size(), store.data(), nullptr), r.want) << r.name;
    }
}

// e_shoff, e_shentsize 40 and e_shnum of a 32-bit image.
void set_section_table(std::vector<uint8_t>& img, uint32_t shoff, uint16_t shnum)
{
    // Patches header fields only and does not grow the image, so a test can name a table that lies
    // far beyond the bytes it has.
    elf_put_be32(img, 0x20, shoff);
    img[0x2E] = 0;
    img[0x2F] = 40;
    img[0x30] = static_cast<uint8_t>(shnum >> 8);
    img[0x31] = static_cast<uint8_t>(shnum);
}

TEST_F(SpuProgram, TheSpanCountsEveryProgramHeaderUpToTheLimit)
{
    std::vector<uint8_t> img = spu_elf(0x100, std::vector<uint8_t>(0x30, 1));
    // The limit is 100 bytes larger than the image, yet the answer is the image's own end: the
    // limit caps the span and never sets it by itself.
    EXPECT_EQ(spu_elf_image_size(img.data(), img.size() + 100), img.size());
    // The ELF header and one program header already take 52 + 32 = 84 bytes, so a limit of 80 cuts
    // the image short and becomes the answer. With 51 bytes there is no whole header, and the span
    // is 0.
    EXPECT_EQ(spu_elf_image_size(img.data(), 80), 80u);
    EXPECT_EQ(spu_elf_image_size(img.data(), 51), 0u);
    set_section_table(img, 0x10000, 4);   // far past the limit
    // The section table would end at 0x10000 + 4 * 40 = 0x100A0; the span is cut to the limit of
    // 0x2000.
    EXPECT_EQ(spu_elf_image_size(img.data(), 0x2000), 0x2000u);
}

// Section header `index` of a table set by set_section_table.
void put_section(std::vector<uint8_t>& img, uint32_t shoff, uint32_t index, uint32_t type, uint32_t offset,
                 uint32_t size)
{
    const uint32_t at = shoff + 40 * index;
    // Grows the image with zeros when the entry lies past its end, so a table can be appended
    // after the segment's bytes. Fields not written here then read as 0.
    if (img.size() < at + 40)
        img.resize(at + 40, 0);
    elf_put_be32(img, at + 4, type);
    elf_put_be32(img, at + 16, offset);
    elf_put_be32(img, at + 20, size);
}

TEST_F(SpuProgram, ABssSectionNeverWidensTheSpanAProgramHeaderOfAnyTypeDoes)
{
    const std::vector<uint8_t> base = spu_elf(0x100, std::vector<uint8_t>(0x30, 1));
    const uint32_t shoff = static_cast<uint32_t>(base.size());
    // The section table is itself part of the span: with no section or segment reaching further,
    // the image ends after its two 40-byte entries.
    const uint32_t table_end = shoff + 2 * 40;
    struct row {
        const char* name;
        uint32_t type0, end0;   // section 0 ends at end0 (offset end0 - 0x10, size 0x10)
        uint32_t phdr_type;     // the program header's type, its range widened to 0x9000
        uint64_t want;
    };
    // Section type 8 (bss) takes no bytes in the file, so its offset and size must not count,
    // while types 1 and 7 do. Program headers count whatever their type, as the last three rows
    // show.
    const row rows[] = {
        {"a bss section past everything", 8, 0x8000, 1, table_end},
        {"a data section past everything", 1, 0x8000, 1, 0x8000},
        {"a note section past everything", 7, 0x8000, 1, 0x8000},
        {"a loadable program header", 8, 0x8000, 1, 0x9000},
        {"a note program header", 8, 0x8000, 4, 0x9000},
        {"a program header of type 0", 8, 0x8000, 0, 0x9000},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> img = base;
        set_section_table(img, shoff, 2);
        put_section(img, shoff, 0, r.type0, r.end0 - 0x10, 0x10);
        put_section(img, shoff, 1, 8, 0x10, 0x20);   // a small bss inside the file
        // The expected value also selects the rows whose program header is moved: 0x8F00 + 0x100 =
        // 0x9000, beyond the section end at 0x8000. The other rows keep the header as built.
        if (r.want == 0x9000) {
            elf_put_be32(img, ELF32_HEADER_SIZE, r.phdr_type);
            elf_put_be32(img, ELF32_HEADER_SIZE + ELF32_PHDR_OFFSET, 0x8F00);
            elf_put_be32(img, ELF32_HEADER_SIZE + ELF32_PHDR_FILESZ, 0x100);
        }
        // The limit lies far above every expected span, so no result comes from the cap.
        EXPECT_EQ(spu_elf_image_size(img.data(), 0x100000), r.want) << r.name;
    }
}

// Two segments, the second one's bytes last in the file. The span reads the
// program headers with e_phentsize as it stands, the loader with a stride of
// at least 32: e_phentsize 0 reads the first header twice, 16 reads a header
// out of the first one's memsz and the second one's type.
TEST_F(SpuProgram, SmallProgramHeaderStridesAreWalkedUnchangedByTheSpanAndAs32ByTheLoader)
{
    ElfBuilder b;
    // The first segment's memory runs from 0x100 to 0x30FF and so covers the second one at 0x2000.
    // The 0x22 bytes survive only if the second segment is loaded after the first one's zero fill.
    b.entry(0x40).spu().load(0x100, std::vector<uint8_t>(0x40, 0x11), 0x3000).load(0x2000,
                                                                                    std::vector<uint8_t>(0x20, 0x22));
    const std::vector<uint8_t> base = b.build();
    auto be32_at = [](const std::vector<uint8_t>& v, uint32_t at) {
        return (uint32_t(v[at]) << 24) | (uint32_t(v[at + 1]) << 16) | (uint32_t(v[at + 2]) << 8) | v[at + 3];
    };
    const uint64_t end0 = uint64_t(be32_at(base, ELF32_HEADER_SIZE + ELF32_PHDR_OFFSET)) +
                          be32_at(base, ELF32_HEADER_SIZE + ELF32_PHDR_FILESZ);
    const uint64_t end1 = uint64_t(be32_at(base, ELF32_HEADER_SIZE + 32 + ELF32_PHDR_OFFSET)) +
                          be32_at(base, ELF32_HEADER_SIZE + 32 + ELF32_PHDR_FILESZ);
    ASSERT_LT(end0, end1);
    // If the second segment ended at or past 0x3001, the span for stride 16 would be the real end
    // and the row would prove nothing.
    ASSERT_LT(end1, 0x3001u) << "the misread header must stand out";
    struct row {
        uint16_t phentsize;
        uint64_t span;
    };
    const row rows[] = {
        {32, end1},
        {0, end0},
        {16, 0x3000 + 1},   // p_memsz of the first header + p_type 1 of the second
    };
    for (const row& r : rows) {
        std::vector<uint8_t> img = base;
        // 0x2A holds e_phentsize, big-endian. Nothing else changes between the rows, so any
        // difference in the span comes from the stride.
        img[0x2A] = static_cast<uint8_t>(r.phentsize >> 8);
        img[0x2B] = static_cast<uint8_t>(r.phentsize);
        EXPECT_EQ(spu_elf_image_size(img.data(), 0x100000), r.span) << r.phentsize;
        std::vector<uint8_t> ls(0x40000, 0xEE);
        ASSERT_EQ(spu_elf_load_to_ls(img.data(), img.size(), ls.data(), nullptr), 1) << r.phentsize;
        EXPECT_EQ(ls[0x13F], 0x11) << r.phentsize;
        EXPECT_EQ(ls[0x140], 0x00) << r.phentsize << ": the first segment's zeros";
        EXPECT_EQ(ls[0x2000], 0x22) << r.phentsize << ": the second segment, 32 bytes on";
        EXPECT_EQ(ls[0x201F], 0x22) << r.phentsize;
        // 0x100 + 0x3000 = 0x3100 is the first byte after the first segment's memory. A header
        // misread with a short stride might have written elsewhere; this byte must keep its fill.
        EXPECT_EQ(ls[0x3100], 0xEE) << r.phentsize;
    }
}

// Job dispatch misses: a line for the first 32 and then every 100,000th; the
// registry's error line once for each new program all the same.
TEST_F(SpuProgram, TheJobMissLineIsLimitedTheProgramErrorLineIsNot)
{
    std::vector<uint8_t> job(64, 0x5C);
    std::vector<uint8_t> other(64, 0x3D);
    const uint32_t size = static_cast<uint32_t>(job.size());
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                                // The other program's single miss comes after the 500th of this
                                // loop and is number 501. From then on miss numbers run one ahead
                                // of i, so number 100,000 falls at i = 99,999, and the loop ends
                                // at 100,002 misses.
                                for (uint32_t i = 1; i <= 100001; ++i) {
                                    spu_workload_dispatch_job(job.data(), size, 0x2000, 64);
                                    if (i == 500)
                                        spu_workload_dispatch_job(other.data(), size, 0x3000, 64);
                                }
                            }).err;
    // Counts how often a text occurs in the captured log by searching on from one character past
    // each match.
    auto lines_with = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            ++n;
        return n;
    };
    // 32 lines, then the 100,000th miss (the other program's miss counts too).
    EXPECT_EQ(lines_with("[spurs-job] dispatch MISS fp="), 33u) << err.substr(0, 4000);
    EXPECT_NE(err.find("job=0x00002000 (#32)\n"), std::string::npos);
    EXPECT_EQ(err.find("(#33)"), std::string::npos);
    EXPECT_EQ(err.find("(#99999)"), std::string::npos);
    EXPECT_NE(err.find("(#100000)\n"), std::string::npos);
    EXPECT_EQ(err.find("(#100001)"), std::string::npos);
    // Two different programs missed, and each has one error line however often it missed. The
    // other program's came at miss 501, when the job lines were already being held back.
    EXPECT_EQ(lines_with("ERROR: SPURS job dispatch of an SPU program with no lifted image"), 2u);
    const uint64_t fp_other = spu_workload_fingerprint(other.data(), other.size());
    char other_line[96];
    std::snprintf(other_line, sizeof other_line, "no lifted image (fp=0x%016llX size=64 owner=0x00003000)",
                  static_cast<unsigned long long>(fp_other));
    EXPECT_EQ(lines_with(other_line), 1u);
}

class SpuProgramGuest : public GuestMemoryTest {};

TEST_F(SpuProgramGuest, TheSpanOfAGuestImageEndsAtTheEndOfTheGuestSpace)
{
    std::vector<uint8_t> img = spu_elf(0x100, std::vector<uint8_t>(0x30, 1));
    // Its end, 0x100000 + 4 * 40, lies below the limit of 0x200000 passed later, so the limit
    // cannot be what cuts the span here.
    set_section_table(img, 0x100000, 4);   // counted far past the space's end
    // From 0xFFFFF000 to the end of the 4 GiB space there are 0x1000 bytes, which is the span
    // expected below.
    const uint32_t at = 0xFFFFF000;
    poke_bytes(at, img.data(), img.size());
    EXPECT_EQ(spu_elf_image_size(vm_base + at, 0x200000), 0x1000u);
}

TEST_F(SpuProgram, DispatchByFingerprint)
{
    std::vector<uint8_t> img = spu_elf(0, std::vector<uint8_t>(64, 7));
    // Dispatch looks a program up by the fingerprint of the whole ELF image, not of its loaded
    // segment, so the registration below has to use the same bytes and size.
    const uint64_t fp = spu_workload_fingerprint(img.data(), img.size());
    log_capture_text log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // Nothing is registered under this fingerprint yet, so both ways of dispatching return 0
        // and leave a miss line.
        EXPECT_EQ(spu_workload_dispatch(img.data(), static_cast<uint32_t>(img.size()), 5), 0);
        EXPECT_EQ(spu_workload_dispatch_job(img.data(), static_cast<uint32_t>(img.size()), 0x1000, 64), 0);
    });
    EXPECT_NE(log.err.find("dispatch MISS fp="), std::string::npos);
    EXPECT_NE(log.err.find("[spurs-job] dispatch MISS"), std::string::npos);
    spu_workload_register_img(fp, entry_a, 0x7E000401, "test image");
    // Sets the marker back to "not run", so that the 5 found afterwards can only come from the
    // dispatch that follows.
    s_entry_a_r3 = 0xFFFFFFFFu;
    log = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // The runner ran the program with the argument in r3: a success.
        EXPECT_EQ(spu_workload_dispatch(img.data(), static_cast<uint32_t>(img.size()), 5), 1);
        EXPECT_EQ(s_entry_a_r3, 5u);
        EXPECT_EQ(spu_workload_dispatch_job(img.data(), static_cast<uint32_t>(img.size()), 0x1000, 64), 1);
    });
    EXPECT_NE(log.err.find("dispatch HIT"), std::string::npos);
    // The job went on to the job runner, which found no job at the descriptor.
    EXPECT_NE(log.err.find("[spurs-job] job 0x00001000: bad sizeBinary=0 -- not run\n"), std::string::npos) << log.err;
}

} // namespace
