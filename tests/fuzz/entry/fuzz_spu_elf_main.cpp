// The libFuzzer entry of the SPU ELF span and loader's fuzz target.
#include "tests/fuzz/fuzz_spu_elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_spu_elf_one(data, size);
}
