#pragma once
// A bound texture unit as the renderer keeps it for each of the 16 fragment
// texture units and copies into every draw record: the unit's registers with
// the guest address resolved.

#include <cstdint>

struct bound_tex_unit {
    uint32_t address;     // resolved guest address of level 0
    uint32_t offset;      // RSX offset as the title set it
    uint32_t width;
    uint32_t height;
    uint32_t format;      // RSX format byte with its linear (0x20) and unnormalized (0x40) bits
    uint32_t remap;       // component remap, low 16 bits
    uint32_t levels;
    uint32_t pitch;
    uint32_t cube;
    uint32_t enabled;
    uint32_t address_modes;
    uint32_t filter;
    uint32_t control0;
    uint32_t border_colour;
};
