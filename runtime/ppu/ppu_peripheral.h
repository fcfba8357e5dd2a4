#pragma once
// The peripheral imports: firmware functions of the HTTP, NP, font, motion
// controller, camera, crash-dump, real-time clock and address-conversion
// libraries, registered by name right after the generated table. Each library
// owns its rows and its context adapters (the adapters unpack what a plain
// handler cannot receive: single-precision floats in f1.., integer arguments
// behind them, a renderer handle read from guest memory, a week count turned
// into microseconds) and adds its table at start-up.

#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// Start-up: adds a library's peripheral table (every table titled "peripheral").
// Tables are registered and visited in the order they were added; adding one
// twice keeps the first.
void ppu_peripheral_add_table(ppu_hle_table (*table)());
// The added tables, in order; null past the last.
ppu_hle_table (*ppu_peripheral_table_at(uint32_t i))();

// Start-up step after ppu_hle_init, on the main thread: registers every added table.
void ps3_register_peripheral_imports();

// The register rules of the context adapters: a guest address is the low 32 bits
// of its register, a floating-point argument is single precision, a signed
// result is sign-extended into r3 and an unsigned one zero-extended.
inline uint32_t hle_u32(uint64_t v)
{
    return static_cast<uint32_t>(v);
}
inline float hle_f32(double v)
{
    return static_cast<float>(v);
}
inline uint64_t hle_sext(int32_t v)
{
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}
inline uint64_t hle_zext(int32_t v)
{
    return static_cast<uint32_t>(v);
}
