// The libFuzzer entry of the relay wire format's fuzz target.
#include "tests/fuzz/fuzz_relm_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_relm_wire_one(data, size);
}
