// The libFuzzer entry of the ATRAC3plus track's RIFF parse.
#include "tests/fuzz/fuzz_media_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_atrac_riff_one(data, size);
}
