// The libFuzzer entry of the 2D engine's fuzz target.
#include "tests/fuzz/fuzz_gcm_blit2d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_gcm_blit2d_one(data, size);
}
