// The libFuzzer entry of the RSX method decoder's fuzz target.
#include "tests/fuzz/fuzz_rsx_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_rsx_decoder_one(data, size);
}
