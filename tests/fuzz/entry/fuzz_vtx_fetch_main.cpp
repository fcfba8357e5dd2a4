// The libFuzzer entry of the vertex fetch's fuzz target.
#include "tests/fuzz/fuzz_vtx_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_vtx_fetch_one(data, size);
}
