#pragma once
// Fuzz entry of the relay wire format, shared by the libFuzzer binary and the
// corpus test: the input is a byte stream from the service.

#include <cstddef>
#include <cstdint>

// Runs one input; 0 always (what libFuzzer wants).
int fuzz_relm_wire_one(const uint8_t* data, size_t size);
// Called when an oracle fails; null aborts.
extern void (*g_fuzz_relm_wire_fail)(const char* what);
