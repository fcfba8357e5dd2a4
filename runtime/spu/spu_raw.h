#pragma once
// The raw SPU runtime: the problem-state register windows of the raw SPUs and the
// images imported for them.

#include <cstdint>

// Raw SPU problem-state registers (0xE0000000 + n MiB, offsets with bit 18 or 19).
// Returns 1 and the host value when it served the read, else 0 (read memory).
int spu_raw_reg_load(uint32_t ea, uint32_t* out);
// A store into a raw SPU register window, after it was stored to guest memory.
void spu_raw_reg_store(uint32_t ea, uint32_t value, int width);
// Tells the raw SPU runtime the source ELF and entry of an imported image.
void spu_raw_note_image(uint32_t src_ea, uint32_t entry);
