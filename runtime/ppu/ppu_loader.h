#pragma once
// Loading the title's PPU ELF into guest memory.

#include <cstddef>
#include <cstdint>
#include <vector>

struct ppu_image_range {
    uint64_t start;
    uint64_t end;
};

// Guest ranges of the loaded PT_LOAD segments, in load order.
extern std::vector<ppu_image_range> g_ppu_image_ranges;
// The PT_TLS template.
extern uint32_t g_tls_vaddr;
extern uint32_t g_tls_filesz;
extern uint32_t g_tls_memsz;
// The primary thread's priority: 1001 unless the process-parameter record gives one below 3072.
extern int32_t g_ppu_primary_priority;

// Reads the ELF at path and loads it; the guest address of the entry OPD, 0 on failure.
uint32_t ppu_load_elf(const char* path);
// The same from bytes already read (and checked) by the caller; `name` is used in messages.
uint32_t ppu_load_elf_image(const uint8_t* data, size_t size, const char* name);

uint64_t be64(const uint8_t* p);
// The image query: the largest end among the loaded ranges overlapping [a, b),
// else a (always a before an image is loaded). The kernel's memory placement
// and mapped-memory address search call it to step over the loaded image.
uint64_t ppu_image_overlap_end(uint64_t a, uint64_t b);
