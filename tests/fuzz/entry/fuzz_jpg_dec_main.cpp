// The libFuzzer entry of the JPG decoder.
#include "tests/fuzz/fuzz_imgdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_jpg_dec_one(data, size);
}
