// The libFuzzer entry of the vertex program translator's fuzz target.
#include "tests/fuzz/fuzz_rsx_vp_translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_rsx_vp_translate_one(data, size);
}
