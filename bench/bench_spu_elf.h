#pragma once
// A small SPU ELF for the task benchmarks: one 256-byte segment at LS 0x100,
// its bytes i * `fill_step` (each benchmark its own step, so that each
// registers a program of its own fingerprint).

#include "runtime/vm/vm_guest_words.h"

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> bench_spu_elf(uint32_t fill_step)
{
    std::vector<uint8_t> f(0x200, 0);
    const auto be16 = [&](uint32_t at, uint16_t v) {
        f[at] = static_cast<uint8_t>(v >> 8);
        f[at + 1] = static_cast<uint8_t>(v);
    };
    const auto be32 = [&](uint32_t at, uint32_t v) { vm_put_be32(f.data() + at, v); };
    f[0] = 0x7F;
    f[1] = 'E';
    f[2] = 'L';
    f[3] = 'F';
    f[4] = 1;
    f[5] = 2;
    f[6] = 1;
    be16(0x10, 2);
    be16(0x12, 23);
    be32(0x14, 1);
    be32(0x18, 0x100);
    be32(0x1C, 52);
    be16(0x28, 52);
    be16(0x2A, 32);
    be16(0x2C, 1);
    be32(52 + 0, 1);
    be32(52 + 4, 0x100);
    be32(52 + 8, 0x100);
    be32(52 + 16, 0x100);
    be32(52 + 20, 0x100);
    for (uint32_t i = 0x100; i < 0x200; ++i)
        f[i] = static_cast<uint8_t>(i * fill_step);
    return f;
}
