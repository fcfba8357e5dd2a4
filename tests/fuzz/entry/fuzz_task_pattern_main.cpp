// The libFuzzer entry of the task read-only-area pattern reader's fuzz target.
#include "tests/fuzz/fuzz_task_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_task_pattern_one(data, size);
}
