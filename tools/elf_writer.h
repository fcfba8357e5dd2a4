#pragma once
// Builder of the platform's executables: 64-bit big-endian PowerPC ELF files
// (EXEC) with program headers only, and in the 32-bit form (elf_class 1) the
// SPU programs' ELF files. File layout: the ELF header, the program
// headers right after it, then the bytes of each segment that has its own, in
// order, each at a file offset congruent to its address modulo its alignment.
//
// A segment without bytes of its own (the TLS template, the process
// parameters) describes `filesz` bytes of the PT_LOAD that holds its address,
// as in a linked executable. Header fields can be forced, so that tests can
// describe broken files; the layout comes back for patching the bytes after.

#include <cstdint>
#include <vector>

inline constexpr uint32_t ELF_PT_LOAD = 1;
inline constexpr uint32_t ELF_PT_TLS = 7;
inline constexpr uint32_t ELF_PT_PROC_PARAM = 0x60000001;

inline constexpr uint32_t ELF_PF_X = 1;
inline constexpr uint32_t ELF_PF_W = 2;
inline constexpr uint32_t ELF_PF_R = 4;

inline constexpr uint16_t ELF_TYPE_EXEC = 2;
inline constexpr uint16_t ELF_MACHINE_PPC64 = 21;
inline constexpr uint8_t ELF_OSABI_LV2 = 0x66;
inline constexpr uint16_t ELF_MACHINE_SPU = 23;

inline constexpr uint32_t ELF_HEADER_SIZE = 64;
inline constexpr uint32_t ELF_PHDR_SIZE = 56;
inline constexpr uint32_t ELF32_HEADER_SIZE = 52;
inline constexpr uint32_t ELF32_PHDR_SIZE = 32;

inline constexpr uint32_t ELF_PROC_PARAM_MAGIC = 0x13BCC5F6;
inline constexpr uint32_t ELF_PROC_PARAM_SIZE = 32;

struct elf_segment {
    uint32_t type = ELF_PT_LOAD;
    uint32_t flags = ELF_PF_R;
    uint64_t vaddr = 0;
    std::vector<uint8_t> bytes;   // own file bytes, placed by the writer
    uint64_t filesz = 0;          // without own bytes: the size of the view into the holding PT_LOAD
    uint64_t memsz = 0;           // 0: the file size (unless force_memsz)
    uint64_t align = 16;
    // Forced program-header fields, for broken files.
    bool force_offset = false;
    uint64_t offset = 0;
    bool force_filesz = false;    // store `filesz` even with own bytes
    bool force_memsz = false;     // store `memsz` even when 0
};

struct elf_image {
    uint64_t entry = 0;   // e_entry: guest address of the entry function's descriptor
    std::vector<elf_segment> segments;

    uint8_t magic[4] = {0x7F, 'E', 'L', 'F'};
    uint8_t elf_class = 2;   // 2: 64-bit; 1: 32-bit (52-byte header, 32-byte program headers)
    uint8_t data = 2;        // 2: big-endian; any other value writes every header field little-endian
    uint8_t osabi = ELF_OSABI_LV2;
    uint16_t type = ELF_TYPE_EXEC;
    uint16_t machine = ELF_MACHINE_PPC64;
    // Forced ELF-header fields; the program headers are still written at the
    // writer's own place (right after the ELF header).
    bool force_phoff = false;
    uint64_t phoff = 0;
    bool force_phnum = false;
    uint16_t phnum = 0;
    bool force_phentsize = false;
    uint16_t phentsize = 0;
};

struct elf_layout {
    uint64_t phoff = 0;                 // where the program headers were written
    std::vector<uint64_t> phdr_at;      // each program header
    std::vector<uint64_t> offset;       // each segment's p_offset as written
    uint64_t size = 0;
};

std::vector<uint8_t> elf_write(const elf_image& image, elf_layout* layout = nullptr);

// An entry function descriptor: code address and TOC, big-endian.
std::vector<uint8_t> elf_opd(uint32_t code, uint32_t toc);

// The process-parameter record, written as its first 32 bytes (big-endian).
struct elf_proc_param {
    uint32_t size = ELF_PROC_PARAM_SIZE;
    uint32_t magic = ELF_PROC_PARAM_MAGIC;
    uint32_t version = 0x00330000;
    uint32_t sdk_version = 0x00341001;
    uint32_t primary_prio = 1001;
    uint32_t primary_stacksize = 0x00100000;
    uint32_t malloc_pagesize = 0x00100000;
    uint32_t ppc_seg = 0;
};
std::vector<uint8_t> elf_proc_param_bytes(const elf_proc_param& param);

// Big-endian stores for building segment contents and patching images; the
// bytes must already exist.
void elf_put_be32(std::vector<uint8_t>& bytes, uint64_t at, uint32_t v);
void elf_put_be64(std::vector<uint8_t>& bytes, uint64_t at, uint64_t v);

// Offsets of the program-header fields, for patching.
inline constexpr uint32_t ELF_PHDR_TYPE = 0x00;
inline constexpr uint32_t ELF_PHDR_FLAGS = 0x04;
inline constexpr uint32_t ELF_PHDR_OFFSET = 0x08;
inline constexpr uint32_t ELF_PHDR_VADDR = 0x10;
inline constexpr uint32_t ELF_PHDR_FILESZ = 0x20;
inline constexpr uint32_t ELF_PHDR_MEMSZ = 0x28;

// Offsets of the 32-bit program-header fields.
inline constexpr uint32_t ELF32_PHDR_OFFSET = 0x04;
inline constexpr uint32_t ELF32_PHDR_VADDR = 0x08;
inline constexpr uint32_t ELF32_PHDR_FILESZ = 0x10;
inline constexpr uint32_t ELF32_PHDR_MEMSZ = 0x14;

// A 32-bit SPU program (EXEC, machine SPU, System V ABI) with one loadable
// segment per entry of `segments`.
elf_image elf_spu_image(uint32_t entry);
