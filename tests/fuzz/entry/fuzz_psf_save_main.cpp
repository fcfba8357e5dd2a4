// The libFuzzer entry of the save-data PARAM.SFO reader's fuzz target.
#include "tests/fuzz/fuzz_psf_save.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_psf_save_one(data, size);
}
