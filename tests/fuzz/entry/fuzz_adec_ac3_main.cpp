// The libFuzzer entry of the audio decoder's AC-3 header check.
#include "tests/fuzz/fuzz_media_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_adec_ac3_one(data, size);
}
