// The libFuzzer entry of the texture pack's inflate fuzz target.
#include "tests/fuzz/fuzz_tex_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_trp_inflate_one(data, size);
}
