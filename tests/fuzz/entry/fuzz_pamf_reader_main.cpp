// The libFuzzer entry of the PAMF reader.
#include "tests/fuzz/fuzz_movie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_pamf_reader_one(data, size);
}
