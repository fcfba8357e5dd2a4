#pragma once
// PPU ELF files (and, after spu(), 32-bit SPU ELF files) for tests, over the writer in tools/elf_writer.h. Segments are
// added in program-header order; `image` stays open for forcing header fields
// of broken files.
//
//   ElfBuilder b;
//   b.entry(0x20000)
//    .load(0x10000, code, 0, ELF_PF_R | ELF_PF_X)
//    .load(0x20000, data, 0x1000, ELF_PF_R | ELF_PF_W)
//    .tls(0x20100, 0x10, 0x40)
//    .proc_param(0x20180, 1001);

#include "tools/elf_writer.h"

#include <cstdint>
#include <string>
#include <vector>

struct ElfBuilder {
    elf_image image;

    ElfBuilder& entry(uint64_t opd_address);
    // The 32-bit SPU form: machine SPU, 52-byte header, 32-byte program headers;
    // the entry is a local-store address.
    ElfBuilder& spu();
    // A PT_LOAD with its own file bytes; memsz 0 means the file size.
    ElfBuilder& load(uint64_t vaddr, const std::vector<uint8_t>& bytes, uint64_t memsz = 0,
                     uint32_t flags = ELF_PF_R | ELF_PF_X);
    // A PT_TLS over the file bytes of the PT_LOAD holding vaddr.
    ElfBuilder& tls(uint64_t vaddr, uint64_t filesz, uint64_t memsz);
    // A process-parameter segment over the 32-byte record, stored in the file
    // bytes of an added PT_LOAD holding vaddr, else as the segment's own bytes.
    ElfBuilder& proc_param(uint64_t vaddr, uint32_t priority, uint32_t magic = ELF_PROC_PARAM_MAGIC,
                           uint32_t size = ELF_PROC_PARAM_SIZE);
    // A process-parameter segment with its own file bytes.
    ElfBuilder& proc_param_bytes(uint64_t vaddr, const std::vector<uint8_t>& record);
    ElfBuilder& segment(const elf_segment& s);

    std::vector<uint8_t> build(elf_layout* layout = nullptr) const;
    // The same file with its program headers moved to its end (e_phoff patched, in
    // either form),
    // so that cutting the file cuts the last headers and nothing else.
    std::vector<uint8_t> build_headers_last() const;
    bool write(const std::string& path) const;
};
