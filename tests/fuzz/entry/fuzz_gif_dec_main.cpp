// The libFuzzer entry of the GIF decoder.
#include "tests/fuzz/fuzz_imgdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_gif_dec_one(data, size);
}
