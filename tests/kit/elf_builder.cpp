/*
 * Collects an ELF image through chained calls and turns it into file bytes at the end. The steps
 * change the shared `image` and return the builder, and segments go onto one list in call order.
 * That order matters for proc_param, which looks for a home among the load segments added so far.
 * Building is const, so the same builder can be changed and built again.
 */
#include "tests/kit/elf_builder.h"

#include "tests/kit/sfo_builder.h"

#include <algorithm>

ElfBuilder& ElfBuilder::entry(uint64_t opd_address)
{
    image.entry = opd_address;
    return *this;
}

ElfBuilder& ElfBuilder::spu()
{
    // Only the class, OS ABI and machine are taken from the temporary image, so the entry and the
    // segments already added survive.
    const elf_image spu_form = elf_spu_image(static_cast<uint32_t>(image.entry));
    image.elf_class = spu_form.elf_class;
    image.osabi = spu_form.osabi;
    image.machine = spu_form.machine;
    return *this;
}

ElfBuilder& ElfBuilder::load(uint64_t vaddr, const std::vector<uint8_t>& bytes, uint64_t memsz, uint32_t flags)
{
    elf_segment s;
    s.type = ELF_PT_LOAD;
    s.flags = flags;
    s.vaddr = vaddr;
    s.bytes = bytes;
    s.memsz = memsz;
    // A memsz of 0 is left unforced, which is how the caller asks for the file size.
    s.force_memsz = memsz != 0;
    image.segments.push_back(s);
    return *this;
}

ElfBuilder& ElfBuilder::tls(uint64_t vaddr, uint64_t filesz, uint64_t memsz)
{
    elf_segment s;
    s.type = ELF_PT_TLS;
    s.vaddr = vaddr;
    s.filesz = filesz;
    s.memsz = memsz;
    // Forced even for 0, so here, unlike in load(), a zero memory size is meant literally.
    s.force_memsz = true;
    image.segments.push_back(s);
    return *this;
}

ElfBuilder& ElfBuilder::proc_param(uint64_t vaddr, uint32_t priority, uint32_t magic, uint32_t size)
{
    elf_proc_param p;
    p.primary_prio = priority;
    p.magic = magic;
    p.size = size;
    const std::vector<uint8_t> record = elf_proc_param_bytes(p);
    for (elf_segment& s : image.segments) {
        // The first comparison keeps the subtraction from wrapping, and the whole record must fit
        // in the file bytes. With 0x200 bytes loaded at 0x20000, a 0x20-byte record at 0x20180
        // ends at 0x1A0 and fits; at 0x201F0 it would end at 0x210 and gets its own segment.
        if (s.type == ELF_PT_LOAD && vaddr >= s.vaddr && vaddr - s.vaddr + record.size() <= s.bytes.size()) {
            std::copy(record.begin(), record.end(), s.bytes.begin() + (vaddr - s.vaddr));
            elf_segment view;
            view.type = ELF_PT_PROC_PARAM;
            view.vaddr = vaddr;
            view.filesz = record.size();
            view.align = 8;
            // Growing the list may invalidate `s` and the loop's iterators, so the function
            // returns without another pass.
            image.segments.push_back(view);
            return *this;
        }
    }
    return proc_param_bytes(vaddr, record);
}

ElfBuilder& ElfBuilder::proc_param_bytes(uint64_t vaddr, const std::vector<uint8_t>& record)
{
    elf_segment s;
    s.type = ELF_PT_PROC_PARAM;
    s.vaddr = vaddr;
    s.bytes = record;
    s.align = 8;
    image.segments.push_back(s);
    return *this;
}

ElfBuilder& ElfBuilder::segment(const elf_segment& s)
{
    image.segments.push_back(s);
    return *this;
}

std::vector<uint8_t> ElfBuilder::build(elf_layout* layout) const
{
    return elf_write(image, layout);
}

std::vector<uint8_t> ElfBuilder::build_headers_last() const
{
    elf_layout layout;
    std::vector<uint8_t> bytes = build(&layout);
    // The 32-bit form has 32-byte headers and its e_phoff at 0x1C.
    const bool narrow = image.elf_class == 1;
    // For three headers in the 32-bit form this is 32 * 3 = 96 bytes.
    const uint64_t table = (narrow ? 32 : ELF_PHDR_SIZE) * layout.phdr_at.size();
    const uint64_t moved_to = bytes.size();
    // Copied out first, because a vector cannot insert a range of its own elements. The old table
    // stays where it was, so no other file offset shifts.
    const std::vector<uint8_t> headers(bytes.begin() + layout.phoff, bytes.begin() + layout.phoff + table);
    bytes.insert(bytes.end(), headers.begin(), headers.end());
    if (narrow)
        elf_put_be32(bytes, 0x1C, static_cast<uint32_t>(moved_to));
    else
        elf_put_be64(bytes, 0x20, moved_to);
    return bytes;
}

bool ElfBuilder::write(const std::string& path) const
{
    return kit_write_file(path, build());
}
