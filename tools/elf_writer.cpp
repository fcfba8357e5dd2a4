/*
 * Turns an elf_image description into the bytes of an ELF file, in a 64-bit or a 32-bit form
 * chosen by its class. Both forms first fix where the segments' own bytes go, which gives the file
 * size, then allocate a zeroed buffer of that size and fill in the header, the program headers and
 * the segment bytes. Multi-byte fields go through one store helper that takes width and byte
 * order. Forced values change what the headers claim, while the bytes stay at their computed
 * places.
 */
#include "tools/elf_writer.h"

#include <cstring>

namespace {

// Stores the low `width` bytes of v and drops higher bits without notice. With v 0x1234 and width
// 2, big-endian shifts by 8 then 0 and writes 12 34, while little-endian writes 34 12. The checked
// at() throws std::out_of_range instead of growing the vector.
void put(std::vector<uint8_t>& b, uint64_t at, uint64_t v, int width, bool big)
{
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (big ? width - 1 - i : i);
        b.at(at + i) = static_cast<uint8_t>(v >> shift);
    }
}

// Own-bytes PT_LOAD whose file bytes hold `vaddr`, or -1.
int64_t holding_load(const elf_image& image, uint64_t vaddr)
{
    for (size_t i = 0; i < image.segments.size(); ++i) {
        const elf_segment& s = image.segments[i];
        // The lower bound is tested first, so the unsigned difference cannot wrap, and no end
        // address is computed that might overflow. Where loads overlap, the first in the list is
        // taken.
        if (s.type == ELF_PT_LOAD && !s.bytes.empty() && vaddr >= s.vaddr && vaddr - s.vaddr < s.bytes.size())
            return static_cast<int64_t>(i);
    }
    return -1;
}

uint64_t place(uint64_t cursor, uint64_t vaddr, uint64_t align)
{
    // Alignments 0 and 1 ask for no padding, and 0 would divide by zero below.
    if (align <= 1)
        return cursor;
    // Adding align before subtracting keeps the unsigned sum from going below zero. For cursor
    // 120, vaddr 0x10004 and align 16 the gap is (4 + 16 - 8) % 16 = 12, giving offset 132, which
    // is also 4 modulo 16.
    return cursor + (vaddr % align + align - cursor % align) % align;
}

} // namespace

void elf_put_be32(std::vector<uint8_t>& bytes, uint64_t at, uint32_t v)
{
    put(bytes, at, v, 4, true);
}

void elf_put_be64(std::vector<uint8_t>& bytes, uint64_t at, uint64_t v)
{
    put(bytes, at, v, 8, true);
}

std::vector<uint8_t> elf_opd(uint32_t code, uint32_t toc)
{
    std::vector<uint8_t> b(8, 0);
    elf_put_be32(b, 0, code);
    elf_put_be32(b, 4, toc);
    return b;
}

std::vector<uint8_t> elf_proc_param_bytes(const elf_proc_param& p)
{
    std::vector<uint8_t> b(ELF_PROC_PARAM_SIZE, 0);
    // The array order is the record's layout, field i at byte 4 * i, so sdk_version lands at 12.
    // p.size is stored as data and does not change the length of the result.
    const uint32_t fields[8] = {p.size,         p.magic,           p.version,         p.sdk_version,
                                p.primary_prio, p.primary_stacksize, p.malloc_pagesize, p.ppc_seg};
    for (int i = 0; i < 8; ++i)
        elf_put_be32(b, 4 * i, fields[i]);
    return b;
}

elf_image elf_spu_image(uint32_t entry)
{
    elf_image image;
    image.entry = entry;
    // Class 1 is what sends the image to the 32-bit writer. Byte order and type keep their
    // defaults, big-endian and EXEC, and the caller adds the segments.
    image.elf_class = 1;
    image.osabi = 0;
    image.machine = ELF_MACHINE_SPU;
    return image;
}

namespace {

// File offsets of the segments that carry their own bytes, placed after the
// program headers; answers the file size.
uint64_t place_segments(const elf_image& image, uint64_t first, std::vector<uint64_t>& own_at)
{
    own_at.assign(image.segments.size(), 0);
    uint64_t cursor = first;
    for (size_t i = 0; i < image.segments.size(); ++i) {
        const elf_segment& s = image.segments[i];
        if (s.bytes.empty())
            continue;
        own_at[i] = place(cursor, s.vaddr, s.align);
        cursor = own_at[i] + s.bytes.size();
    }
    return cursor;
}

// The identification bytes and the type, machine and version fields.
std::vector<uint8_t> start_file(const elf_image& image, uint64_t size, bool big)
{
    std::vector<uint8_t> img(size, 0);
    std::memcpy(img.data(), image.magic, 4);
    img[4] = image.elf_class;
    img[5] = image.data;
    img[6] = 1;   // EI_VERSION
    img[7] = image.osabi;
    put(img, 0x10, image.type, 2, big);
    put(img, 0x12, image.machine, 2, big);
    put(img, 0x14, 1, 4, big);   // e_version
    return img;
}

// The 32-bit form: the same layout rules with the narrow header and fields.
std::vector<uint8_t> elf_write32(const elf_image& image, elf_layout* layout)
{
    const bool big = image.data == 2;
    const size_t n = image.segments.size();
    elf_layout l;
    l.phoff = ELF32_HEADER_SIZE;
    std::vector<uint64_t> own_at;
    l.size = place_segments(image, l.phoff + ELF32_PHDR_SIZE * n, own_at);
    std::vector<uint8_t> img = start_file(image, l.size, big);
    put(img, 0x18, image.entry, 4, big);
    put(img, 0x1C, image.force_phoff ? image.phoff : l.phoff, 4, big);
    put(img, 0x20, 0, 4, big);   // e_shoff
    put(img, 0x24, 0, 4, big);   // e_flags
    put(img, 0x28, ELF32_HEADER_SIZE, 2, big);
    put(img, 0x2A, image.force_phentsize ? image.phentsize : ELF32_PHDR_SIZE, 2, big);
    put(img, 0x2C, image.force_phnum ? image.phnum : n, 2, big);
    put(img, 0x2E, 40, 2, big);   // e_shentsize
    put(img, 0x30, 0, 2, big);    // e_shnum
    put(img, 0x32, 0, 2, big);    // e_shstrndx
    for (size_t i = 0; i < n; ++i) {
        const elf_segment& s = image.segments[i];
        // Unlike the 64-bit form, this one does not look for a holding load: a segment without own
        // bytes gets offset 0 unless one is forced.
        uint64_t offset = s.force_offset ? s.offset : own_at[i];
        const uint64_t filesz = s.force_filesz || s.bytes.empty() ? s.filesz : s.bytes.size();
        // A memsz of 0 stands for the file size unless forced: with filesz 0x100 it is written as
        // 0x100, and with force_memsz as 0.
        const uint64_t memsz = s.memsz != 0 || s.force_memsz ? s.memsz : filesz;
        const uint64_t at = l.phoff + ELF32_PHDR_SIZE * i;
        l.phdr_at.push_back(at);
        l.offset.push_back(offset);
        put(img, at + 0x00, s.type, 4, big);
        put(img, at + ELF32_PHDR_OFFSET, offset, 4, big);
        put(img, at + ELF32_PHDR_VADDR, s.vaddr, 4, big);
        put(img, at + 0x0C, s.vaddr, 4, big);   // p_paddr
        put(img, at + ELF32_PHDR_FILESZ, filesz, 4, big);
        put(img, at + ELF32_PHDR_MEMSZ, memsz, 4, big);
        put(img, at + 0x18, s.flags, 4, big);
        put(img, at + 0x1C, s.align, 4, big);
        if (!s.bytes.empty())
            std::memcpy(img.data() + own_at[i], s.bytes.data(), s.bytes.size());
    }
    if (layout)
        *layout = l;
    return img;
}

} // namespace

std::vector<uint8_t> elf_write(const elf_image& image, elf_layout* layout)
{
    if (image.elf_class == 1)
        return elf_write32(image, layout);
    const bool big = image.data == 2;
    const size_t n = image.segments.size();
    elf_layout l;
    l.phoff = ELF_HEADER_SIZE;

    std::vector<uint64_t> own_at;
    l.size = place_segments(image, l.phoff + ELF_PHDR_SIZE * n, own_at);
    std::vector<uint8_t> img = start_file(image, l.size, big);
    put(img, 0x18, image.entry, 8, big);
    put(img, 0x20, image.force_phoff ? image.phoff : l.phoff, 8, big);
    put(img, 0x28, 0, 8, big);   // e_shoff: no section headers
    put(img, 0x30, 0, 4, big);   // e_flags
    put(img, 0x34, ELF_HEADER_SIZE, 2, big);
    put(img, 0x36, image.force_phentsize ? image.phentsize : ELF_PHDR_SIZE, 2, big);
    put(img, 0x38, image.force_phnum ? image.phnum : n, 2, big);
    put(img, 0x3A, 64, 2, big);   // e_shentsize
    put(img, 0x3C, 0, 2, big);    // e_shnum
    put(img, 0x3E, 0, 2, big);    // e_shstrndx

    for (size_t i = 0; i < n; ++i) {
        const elf_segment& s = image.segments[i];
        uint64_t offset = own_at[i];
        uint64_t filesz = s.bytes.size();
        if (s.bytes.empty()) {
            filesz = s.filesz;
            // A view takes its offset from the load around it: with a load for 0x10000 placed at
            // 0x80, a segment at 0x10120 gets 0x80 + 0x120 = 0x1A0. With no such load the offset
            // stays 0.
            const int64_t h = holding_load(image, s.vaddr);
            if (h >= 0)
                offset = own_at[h] + (s.vaddr - image.segments[h].vaddr);
        }
        // Forced fields are applied last so that they also override an offset found through the
        // holding load.
        if (s.force_offset)
            offset = s.offset;
        if (s.force_filesz)
            filesz = s.filesz;
        const uint64_t memsz = s.memsz != 0 || s.force_memsz ? s.memsz : filesz;

        const uint64_t at = l.phoff + ELF_PHDR_SIZE * i;
        l.phdr_at.push_back(at);
        l.offset.push_back(offset);
        put(img, at + ELF_PHDR_TYPE, s.type, 4, big);
        put(img, at + ELF_PHDR_FLAGS, s.flags, 4, big);
        put(img, at + ELF_PHDR_OFFSET, offset, 8, big);
        put(img, at + ELF_PHDR_VADDR, s.vaddr, 8, big);
        put(img, at + 0x18, s.vaddr, 8, big);   // p_paddr
        put(img, at + ELF_PHDR_FILESZ, filesz, 8, big);
        put(img, at + ELF_PHDR_MEMSZ, memsz, 8, big);
        put(img, at + 0x30, s.align, 8, big);
        if (!s.bytes.empty())
            std::memcpy(img.data() + own_at[i], s.bytes.data(), s.bytes.size());
    }

    if (layout)
        *layout = l;
    return img;
}
