// The libFuzzer entry of the font library.
#include "tests/fuzz/fuzz_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_font_one(data, size);
}
