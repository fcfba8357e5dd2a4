// The libFuzzer entry of Matching2's answer and push handlers.
#include "tests/fuzz/fuzz_np_matching2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_np_matching2_one(data, size);
}
