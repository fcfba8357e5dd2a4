// The libFuzzer entry of the tweak file reader's fuzz target.
#include "tests/fuzz/fuzz_tweaks_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_tweaks_reader_one(data, size);
}
