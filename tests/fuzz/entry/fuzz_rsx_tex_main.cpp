// The libFuzzer entry of the texture layout and decoder's fuzz target.
#include "tests/fuzz/fuzz_rsx_tex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_rsx_tex_one(data, size);
}
