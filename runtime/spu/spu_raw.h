#pragma once
// The raw SPU runtime: the problem-state register windows of the raw SPUs, the
// images imported for them, and the PPU interrupt threads bound to their tags.

#include <cstdint>

struct spu_context;

// Six raw SPUs, window n at SPU_RAW_BASE + n MiB: the local store below
// 0x40000, the problem-state registers above.
inline constexpr uint32_t SPU_RAW_BASE = 0xE0000000u;
inline constexpr uint32_t SPU_RAW_WINDOW = 0x100000u;
inline constexpr uint32_t SPU_RAW_COUNT = 6;

// Raw SPU problem-state registers (0xE0000000 + n MiB, offsets with bit 18 or 19):
// the register's value, or for a register this runtime does not serve the
// guest memory under it (vm_read32_unserved with `ret`, the accessor's return
// address).
uint32_t spu_raw_reg_read(uint32_t ea, uintptr_t ret);
// A store into a raw SPU register window, after it was stored to guest memory.
void spu_raw_reg_store(uint32_t ea, uint32_t value, int width);
// Tells the raw SPU runtime the source ELF and entry of an imported image.
void spu_raw_note_image(uint32_t src_ea, uint32_t entry);
// SPU_Mbox_Stat of a context: free inbound slots, outbound and interrupt words.
uint32_t spu_raw_mbox_stat(const spu_context* ctx);
// Whether the context is one of the raw SPUs'.
bool spu_raw_owns(const spu_context* ctx);

// Interrupt bindings by tag: 0 bound (or rebound), -1 when all 8 are taken.
int ps3_intr_establish(uint32_t tag, uint64_t ppu_thread);
void ps3_intr_disestablish(uint32_t tag);
// 1 when a binding names the PPU thread.
int ps3_intr_is_handler(uint64_t ppu_thread);
// 0 when the thread has no binding (any more); else waits until its raw SPU
// raises a masked interrupt and answers 1. The status stays: the handler
// clears it.
int ps3_intr_wait(uint64_t ppu_thread);
