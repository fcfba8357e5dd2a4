// The libFuzzer entry of the PNG decoder.
#include "tests/fuzz/fuzz_imgdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_png_dec_one(data, size);
}
