// The libFuzzer entry of the PPU ELF loader's fuzz target.
#include "tests/fuzz/fuzz_ppu_elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_ppu_elf_one(data, size);
}
