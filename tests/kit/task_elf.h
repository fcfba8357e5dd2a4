#pragma once
// A small SPU task ELF for tests: a writable data segment at 0x8000 (0x800
// bytes in memory, not read-only) and a read-only code segment of 0x1000
// bytes at 0x3000, local-store blocks 6 and 7. Its program headers are the
// file's last bytes, so cutting the file cuts the code's header first.

#include "tests/kit/elf_builder.h"

#include <cstdint>
#include <vector>

inline constexpr uint32_t kKitTaskCode = 0x3000, kKitTaskCodeSize = 0x1000;
inline constexpr uint32_t kKitTaskData = 0x8000, kKitTaskDataSize = 0x800;

inline std::vector<uint8_t> kit_task_elf()
{
    std::vector<uint8_t> code(64), data(32);
    for (size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<uint8_t>(0x40 + i);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    ElfBuilder b;
    b.entry(kKitTaskCode)
        .spu()
        .load(kKitTaskData, data, kKitTaskDataSize, ELF_PF_R | ELF_PF_W)
        .load(kKitTaskCode, code, kKitTaskCodeSize, ELF_PF_R | ELF_PF_X);
    return b.build_headers_last();
}
