// The libFuzzer entry of the SPU image import's fuzz target.
#include "tests/fuzz/fuzz_spu_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_spu_image_one(data, size);
}
