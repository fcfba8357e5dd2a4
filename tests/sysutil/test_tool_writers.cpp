// The ELF writer read back the way the loader reads an ELF: header fields,
// program headers, views into a PT_LOAD, and the knobs for broken files.
#include "tests/kit/elf_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Assembles width bytes, most significant first: 00 04 at width 2 gives 4. A width above 8 would
// shift the leading bytes out of the result. Reading through at() makes an offset past the end
// throw, so a truncated image fails the test instead of yielding stray memory.
uint64_t be(const std::vector<uint8_t>& b, uint64_t at, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | b.at(at + i);
    return v;
}

struct phdr {
    uint32_t type;
    uint64_t offset, vaddr, filesz, memsz;
};

// Locates entry i from the image's own header, table offset at 0x20 plus i times the entry size at
// 0x36, so a wrong header field also spoils every entry read here. The flags at +4 and the
// physical address at +0x18 are skipped.
phdr read_phdr(const std::vector<uint8_t>& b, uint64_t i)
{
    const uint64_t at = be(b, 0x20, 8) + i * be(b, 0x36, 2);
    return {static_cast<uint32_t>(be(b, at, 4)), be(b, at + 8, 8), be(b, at + 0x10, 8), be(b, at + 0x20, 8),
            be(b, at + 0x28, 8)};
}

TEST(ElfWriter, LoaderFieldsAndViewsIntoTheDataSegment)
{
    std::vector<uint8_t> data(0x200, 0);
    // Offset 0x100 of a segment loaded at 0x20000 is address 0x20100, where the TLS template below
    // starts.
    elf_put_be32(data, 0x100, 0x544C5330);   // first TLS word
    ElfBuilder b;
    b.entry(0x20000)
        .load(0x10000, std::vector<uint8_t>(0x40, 0x60), 0, ELF_PF_R | ELF_PF_X)
        .load(0x20000, data, 0x8000, ELF_PF_R | ELF_PF_W)
        .tls(0x20100, 0x10, 0x40)
        .proc_param(0x20180, 1001);
    const std::vector<uint8_t> f = b.build();

    EXPECT_EQ(be(f, 0, 4), 0x7F454C46u);
    EXPECT_EQ(f[4], 2);
    EXPECT_EQ(f[5], 2);
    EXPECT_EQ(be(f, 0x10, 2), ELF_TYPE_EXEC);
    EXPECT_EQ(be(f, 0x12, 2), ELF_MACHINE_PPC64);
    EXPECT_EQ(be(f, 0x18, 8), 0x20000u);
    EXPECT_EQ(be(f, 0x36, 2), ELF_PHDR_SIZE);
    // Fatal on mismatch, because the next reads index entries 0 to 3.
    ASSERT_EQ(be(f, 0x38, 2), 4u);

    // Entries are expected in the order of the builder calls.
    const phdr text = read_phdr(f, 0), load = read_phdr(f, 1), tls = read_phdr(f, 2), proc = read_phdr(f, 3);
    EXPECT_EQ(text.type, ELF_PT_LOAD);
    EXPECT_EQ(text.memsz, 0x40u);
    EXPECT_EQ(f.at(text.offset), 0x60);
    EXPECT_EQ(load.filesz, 0x200u);
    // Memory size exceeds the 0x200 file bytes; only the latter occupy the image.
    EXPECT_EQ(load.memsz, 0x8000u);
    EXPECT_GE(f.size(), load.offset + load.filesz);
    EXPECT_EQ(tls.type, ELF_PT_TLS);
    EXPECT_EQ(tls.offset, load.offset + 0x100) << "the template is the data segment's bytes";
    EXPECT_EQ(tls.filesz, 0x10u);
    EXPECT_EQ(tls.memsz, 0x40u);
    EXPECT_EQ(be(f, tls.offset, 4), 0x544C5330u);
    EXPECT_EQ(proc.type, ELF_PT_PROC_PARAM);
    EXPECT_EQ(proc.offset, load.offset + 0x180);
    EXPECT_EQ(proc.filesz, ELF_PROC_PARAM_SIZE);
    EXPECT_EQ(be(f, proc.offset + 0, 4), ELF_PROC_PARAM_SIZE);
    EXPECT_EQ(be(f, proc.offset + 4, 4), ELF_PROC_PARAM_MAGIC);
    EXPECT_EQ(be(f, proc.offset + 16, 4), 1001u);
}

TEST(ElfWriter, KnobsDescribeBrokenFiles)
{
    ElfBuilder b;
    b.entry(0x10000).load(0x10000, elf_opd(0x10200, 0x18000));
    elf_layout l;
    const std::vector<uint8_t> good = b.build(&l);
    EXPECT_EQ(be(good, l.offset[0], 4), 0x10200u);
    EXPECT_EQ(be(good, l.offset[0] + 4, 4), 0x18000u);

    // Each variant starts from a copy, so its knobs don't leak into the next.
    ElfBuilder little = b;
    little.image.data = 1;
    const std::vector<uint8_t> le = little.build();
    EXPECT_EQ(le[5], 1);
    // A big-endian count of 1 would have 0 in this first byte.
    EXPECT_EQ(le[0x38], 1) << "e_phnum stored little-endian";

    ElfBuilder broken = b;
    broken.image.force_phnum = true;
    broken.image.phnum = 50;   // program headers past the end
    broken.image.segments[0].force_offset = true;
    broken.image.segments[0].offset = 0xFFFFFFF0;   // segment past the file
    const std::vector<uint8_t> f = broken.build();
    EXPECT_EQ(be(f, 0x38, 2), 50u);
    // The table's claimed end, start plus 50 entries, must lie beyond the image; entry 0 remains
    // readable.
    EXPECT_GT(be(f, 0x20, 8) + 50 * ELF_PHDR_SIZE, f.size());
    EXPECT_EQ(read_phdr(f, 0).offset, 0xFFFFFFF0u);

    ElfBuilder empty;
    empty.entry(0x20000);
    const std::vector<uint8_t> none = empty.build();
    // With no segments the image is the header alone.
    EXPECT_EQ(none.size(), ELF_HEADER_SIZE);
    EXPECT_EQ(be(none, 0x38, 2), 0u);
}

} // namespace
