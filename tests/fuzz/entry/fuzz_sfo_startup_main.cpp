// The libFuzzer entry of the start-up PARAM.SFO reader's fuzz target.
#include "tests/fuzz/fuzz_sfo_startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_sfo_startup_one(data, size);
}
