#pragma once
// Diagnostic switches of the ELF loader, applied once the image is in guest
// memory: PPU_GUARD_EA arms the guard page; PPU_POKE8 and PPU_POKE hold up to 8
// guest bytes or words at fixed values; PPU_KEEP_EA restores a guest range
// whenever it changes. The holding threads run until the process ends.

#include <cstdint>

// Applies every switch that is set and not empty, in the order above, when the
// guest memory exists.
void ppu_load_diag_switches();

// One "address:value" entry of PPU_POKE8 / PPU_POKE.
struct ppu_poke_entry {
    uint32_t ea;
    uint32_t value;
};
inline constexpr uint32_t PPU_POKE_MAX_ENTRIES = 8;

// Parses up to 8 entries of hex "address:value" separated by ',' or ' ' (the
// ':' may be left out); the number of entries.
uint32_t ppu_poke_parse(const char* text, ppu_poke_entry* out);
