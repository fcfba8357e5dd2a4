// The SPU image import: segment tables from a source ELF's loadable segments,
// the platform image record, the recorded sources, and sources that are not an
// ELF or do not fit in guest memory.
#include "runtime/lv2/sysprx/sysprx_spu_image.h"
#include "runtime/spu/spu_pending_probe.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/lv2/sysprx_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds small SPU ELF files in guest memory, imports them and reads back the image record and its
// segment table. A copy entry covers the bytes a segment has in the file and a fill entry the rest
// of its memory size. Tables are placed one after another from 0x0D000000, so where a table lands
// depends on the imports before it in the same test. The source address is also remembered per
// image, in a list of limited length that is tested on its own.
constexpr uint32_t kImg = 0x00030000;
constexpr uint32_t kSrc = 0x00040000;
constexpr uint32_t kPhoff = 0x40;

// The program header fields the import is tested with. The physical address, flags and alignment
// at +12, +24 and +28 are not written to the guest.
struct phdr {
    uint32_t type, offset, vaddr, filesz, memsz;
};
// Type 1 is ELF's loadable segment. A memsz above filesz asks for a zeroed tail.
constexpr phdr load(uint32_t offset, uint32_t vaddr, uint32_t filesz, uint32_t memsz)
{
    return {1, offset, vaddr, filesz, memsz};
}

// An entry as read back from the table: type 1 copies from src, type 2 fills and has src 0.
struct seg {
    uint32_t type, ls, size, src;
};

class SysprxSpuImage : public SysprxTest {
protected:
    // A 32-bit big-endian SPU ELF at `at`; phentsize 0 is written as 0.
    static void write_elf(uint32_t at, uint32_t entry, const std::vector<phdr>& phdrs, uint16_t phentsize = 32,
                          uint32_t phoff = kPhoff)
    {
        // Clears the header up to the place where the program headers normally start, so that
        // fields not set below read as 0 and not as leftovers from an earlier case.
        std::memset(vm_base + at, 0, 0x40);
        // The ELF magic, then 32-bit class, big-endian data and version 1.
        const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
        poke_bytes(at, ident, sizeof ident);
        poke_be16(at + 16, 2);
        poke_be16(at + 18, 23);
        poke_be32(at + 24, entry);
        poke_be32(at + 28, phoff);
        poke_be16(at + 42, phentsize);
        poke_be16(at + 44, static_cast<uint16_t>(phdrs.size()));
        // With an entry size of 0 the header field stays 0 but the entries are still laid out 32
        // bytes apart, the spacing the import has to assume.
        const uint32_t step = phentsize ? phentsize : 32;
        for (size_t i = 0; i < phdrs.size(); ++i) {
            const uint32_t p = at + phoff + static_cast<uint32_t>(i) * step;
            poke_be32(p + 0, phdrs[i].type);
            poke_be32(p + 4, phdrs[i].offset);
            poke_be32(p + 8, phdrs[i].vaddr);
            poke_be32(p + 16, phdrs[i].filesz);
            poke_be32(p + 20, phdrs[i].memsz);
        }
    }
    static std::string import(uint32_t img, uint32_t src, uint32_t r6 = 0)
    {
        return log_capture_run(LOG_CAPTURE_ERR, [&] {
            // Checks r3 on each import, as the call answers 0 even for a source it can't use. The
            // fixed 0x55 in r5 is there to be found in the log line.
            EXPECT_EQ(call(hle_sys_spu_image_import, {img, src, 0x55, r6}).gpr[3], 0u);
        }).err;
    }
    // The image record's segments, checked against the 24-byte layout.
    static std::vector<seg> segments(uint32_t img)
    {
        std::vector<seg> out;
        // The record holds the table's address at +8 and the number of entries at +12.
        const uint32_t table = peek_be32(img + 8);
        for (uint32_t k = 0; k < peek_be32(img + 12); ++k) {
            const uint32_t e = table + 24 * k;
            // The source address stands in the entry twice, at +16 and +20, so read as one 64-bit
            // value it is the address in both halves. The word at +12 is not checked.
            EXPECT_EQ(peek_be32(e + 16), peek_be32(e + 20)) << "entry " << k;
            out.push_back({peek_be32(e), peek_be32(e + 4), peek_be32(e + 8), peek_be32(e + 16)});
        }
        return out;
    }
};

bool operator==(const seg& a, const seg& b)
{
    return a.type == b.type && a.ls == b.ls && a.size == b.size && a.src == b.src;
}
// Lets a failed comparison print the entries readably, and sets the stream back to decimal for
// whatever follows.
std::ostream& operator<<(std::ostream& os, const seg& s)
{
    return os << "{" << s.type << ", 0x" << std::hex << s.ls << ", 0x" << s.size << ", 0x" << s.src << std::dec << "}";
}

TEST_F(SysprxSpuImage, LoadableSegmentsBecomeCopyAndFillEntries)
{
    const struct {
        const char* what;
        std::vector<phdr> phdrs;
        uint16_t phentsize;
        std::vector<seg> want;
    } cases[] = {
        {"one segment with a zeroed tail", {load(0x100, 0x0, 0x80, 0x200)}, 32,
         {{1, 0x0, 0x80, kSrc + 0x100}, {2, 0x80, 0x180, 0}}},
        {"other segment types are skipped; full segments need no fill",
         {{4, 0x40, 0x9000, 0x10, 0x10}, load(0x100, 0x3000, 0x400, 0x400), load(0x500, 0x8000, 0x20, 0x1000)}, 32,
         {{1, 0x3000, 0x400, kSrc + 0x100}, {1, 0x8000, 0x20, kSrc + 0x500}, {2, 0x8020, 0xFE0, 0}}},
        {"an entry size of 0 means 32", {load(0x100, 0x0, 0x10, 0x10), load(0x200, 0x400, 0x10, 0x10)}, 0,
         {{1, 0x0, 0x10, kSrc + 0x100}, {1, 0x400, 0x10, kSrc + 0x200}}},
        {"no loadable segment", {{6, 0, 0, 0, 0}}, 32, {}},
    };
    // Follows where the next table should land. Two entries move it by 48 bytes to 0x0D000030,
    // three more by 72 to 0x0D000078; a case without entries moves it by nothing and has a table
    // address of 0.
    uint32_t table = 0x0D000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_elf(kSrc, 0x1230, c.phdrs, c.phentsize);
        // The counter is global and runs on across cases, so it is compared with its value from
        // just before the import.
        const uint32_t notes = g_spu_pending_image_notes.load();
        const std::string err = import(kImg, kSrc);
        EXPECT_EQ(peek_be32(kImg), 0u);
        EXPECT_EQ(peek_be32(kImg + 4), 0x1230u);
        EXPECT_EQ(peek_be32(kImg + 8), c.want.empty() ? 0u : table) << "tables follow each other";
        EXPECT_EQ(segments(kImg), c.want);
        table += static_cast<uint32_t>(c.want.size()) * 24;
        EXPECT_EQ(ps3_spu_image_source_ea(kImg), kSrc);
        EXPECT_EQ(g_spu_pending_image_notes.load(), notes + 1);
        EXPECT_NE(err.find("[HLE] _sys_spu_image_import(img=0x00030000 src=0x00040000 r5=0x00000055 r6=0x00000000)\n"
                           "[HLE] _sys_spu_image_import -> entry=0x01230 nsegs=" +
                           std::to_string(c.want.size()) + " machine=23 (SPU=23)\n"),
                  std::string::npos)
            << err;
        if (!c.want.empty()) {
            EXPECT_EQ(g_spu_image_src_ea.load(), c.want.front().src);
            EXPECT_EQ(g_spu_image_ls_start.load(), c.want.front().ls);
            // The span is the distance between the local-store addresses of the first and the last
            // entry, without the last entry's size. In the second case that is 0x8020 - 0x3000 =
            // 0x5020.
            EXPECT_EQ(g_spu_image_span.load(), c.want.back().ls - c.want.front().ls);
        }
    }
}

TEST_F(SysprxSpuImage, TableHoldsAtMost32Entries)
{
    // 31 full segments, then one with a tail: its copy entry is the 32nd, its fill is dropped.
    std::vector<phdr> full(31, load(0x100, 0x0, 0x10, 0x10));
    full.push_back(load(0x200, 0x1000, 0x10, 0x100));
    // 20 segments with tails: 16 pairs fill the table.
    const std::vector<phdr> tails(20, load(0x100, 0x0, 0x10, 0x20));
    const struct {
        const std::vector<phdr>* phdrs;
        uint32_t last_type;
    } cases[] = {{&full, 1}, {&tails, 2}};
    for (const auto& c : cases) {
        // 32 program headers take 0x400 bytes and so lie over the segments' file offsets 0x100 and
        // 0x200. That doesn't matter here: the checks look at entry counts, types and table
        // positions, not at segment bytes.
        write_elf(kSrc, 0, *c.phdrs);
        import(kImg, kSrc);
        const std::vector<seg> s = segments(kImg);
        ASSERT_EQ(s.size(), 32u);
        EXPECT_EQ(s.back().type, c.last_type);
    }
    // A full table takes 32 x 24 = 768 bytes, so the second one starts at 0x0D000300.
    EXPECT_EQ(peek_be32(0x0D000000 + 32 * 24), 1u) << "the second table follows the first";
}

TEST_F(SysprxSpuImage, SourcesThatAreNoElfChangeNothing)
{
    const struct {
        const char* what;
        uint32_t src;
        uint32_t phoff;
        bool broken_magic;
    } cases[] = {
        {"wrong magic", kSrc, kPhoff, true},
        {"header past the guest space", 0xFFFFFFF0, kPhoff, false},
        {"program headers past the guest space", kSrc, 0xFFFFFFE0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.src == kSrc) {
            write_elf(kSrc, 0x100, {load(0x100, 0, 0x10, 0x20)}, 32, c.phoff == kPhoff ? kPhoff : 0);
            poke_be32(kSrc + 28, c.phoff);
            if (c.broken_magic)
                vm_base[kSrc + 1] = 'e';
        } else {
            // These are the last 16 bytes of the 4 GiB guest space. The magic is put there
            // correctly, so the source has to be turned down because the rest of its header
            // doesn't fit.
            std::memset(vm_base + c.src, 0, 16);
            vm_base[c.src] = 0x7F;
            vm_base[c.src + 1] = 'E';
            vm_base[c.src + 2] = 'L';
            vm_base[c.src + 3] = 'F';
        }
        // The pattern in all four words of the record shows any store, also one of 0.
        for (uint32_t i = 0; i < 4; ++i)
            poke_be32(kImg + 4 * i, 0xEEEEEEEE);
        const std::string err = import(kImg, c.src);
        EXPECT_NE(err.find("[HLE] _sys_spu_image_import: src not an ELF -> no-op\n"), std::string::npos) << err;
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(peek_be32(kImg + 4 * i), 0xEEEEEEEEu);
        EXPECT_EQ(ps3_spu_image_source_ea(kImg), 0u);
    }
    // A missing image or source is not even looked at.
    for (const auto& [img, src] : {std::pair<uint32_t, uint32_t>{0, kSrc}, {kImg, 0}}) {
        // The helper still expects 0 in r3. The log must have neither the result line nor the
        // no-op line, both of which contain "->".
        const std::string err = import(img, src);
        EXPECT_EQ(err.find("not an ELF"), std::string::npos) << err;
        EXPECT_EQ(err.find("->"), std::string::npos) << err;
    }
}

TEST_F(SysprxSpuImage, SourcesAreRecordedForUpTo32Images)
{
    // Fills all 32 places with different images, so that the two calls below meet a full list: one
    // finds its image and replaces the source, the other finds no place and is dropped.
    for (uint32_t i = 0; i < 32; ++i)
        ps3_spu_image_record(0x1000 + 16 * i, 0x80000 + i);
    ps3_spu_image_record(0x1000 + 16 * 5, 0x90000);   // an image imported again gets its new source
    ps3_spu_image_record(0x9000, 0x91000);             // all 32 hold other images
    EXPECT_EQ(ps3_spu_image_source_ea(0x1000), 0x80000u);
    EXPECT_EQ(ps3_spu_image_source_ea(0x1000 + 16 * 5), 0x90000u);
    EXPECT_EQ(ps3_spu_image_source_ea(0x1000 + 16 * 31), 0x8001Fu);
    // An image that was never recorded and one that was dropped look the same to the caller: both
    // answer 0.
    EXPECT_EQ(ps3_spu_image_source_ea(0x9000), 0u);
    EXPECT_EQ(ps3_spu_image_source_ea(0), 0u);
}

TEST_F(SysprxSpuImage, DiagnosticDumpsEntriesAndFindsTheDescriptor)
{
    EnvGuard env({{"SPU_IMAGE_DIAG", "1"}});
    write_elf(kSrc, 0x80, {load(0x100, 0x0, 0x80, 0x200)});
    constexpr uint32_t kR6 = 0x00050400;
    // The marker lies 256 bytes below r6, so the search has to look on both sides of that address.
    poke_be32(kR6 - 0x100, 0x0052E1E8);
    poke_be32(kR6 + 0x150, 0x248);       // the quad sits at descriptor + 0x150: descriptor = r6
    poke_be32(kR6 + 0x154, 0x2CB0);
    // Just the first and last of the four words printed from +0x140 are set, which shows where the
    // dump begins and ends; the two between are expected as 0.
    poke_be32(kR6 + 0x140, 0x11111111);
    poke_be32(kR6 + 0x14C, 0x44444444);
    const std::string err = import(kImg, kSrc, kR6);
    // The sizes are printed in decimal: 0x80 bytes copied are 128, and the tail of 0x200 - 0x80 =
    // 0x180 is 384.
    EXPECT_NE(err.find("        seg[0] type=1 ls=0x00000 size=128 src=0x0004010000040100\n"
                       "        seg[1] type=2 ls=0x00080 size=384 src=0x0000000000000000\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("        descriptor marker 0x0052E1E8 at r6-256 (0x00050300)\n"), std::string::npos) << err;
    // 336 is 0x150, so the quad is at 0x00050550, and taking 0x150 off again gives the descriptor
    // at 0x00050400, here equal to r6.
    EXPECT_NE(err.find("        image quad {248,2CB0,80,2CB0} at r6+336 (0x00050550) => descriptor+0x150, "
                       "descriptor=0x00050400, its +0x140=11111111 00000000 00000000 44444444\n"),
              std::string::npos)
        << err;
}

} // namespace
