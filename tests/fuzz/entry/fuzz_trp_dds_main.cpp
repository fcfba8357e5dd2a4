// The libFuzzer entry of the texture pack's dds fuzz target.
#include "tests/fuzz/fuzz_tex_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_trp_dds_one(data, size);
}
