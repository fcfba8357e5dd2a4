// The libFuzzer entry of the HTTP client's text handling.
#include "tests/fuzz/fuzz_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz_http_one(data, size);
}
