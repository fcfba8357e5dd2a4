// The libFuzzer entry of the alternative renderers' front's fuzz target.
#include "tests/fuzz/fuzz_rsx_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_rsx_dispatch_one(data, size);
}
