// The libFuzzer entry of the video decoder's sequence-header parse.
#include "tests/fuzz/fuzz_movie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_vdec_sequence_one(data, size);
}
