// The libFuzzer entry of the fragment program scanners' fuzz target.
#include "tests/fuzz/fuzz_rsx_fp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_rsx_fp_one(data, size);
}
