#pragma once
// Test probe of the SPU diagnostics: how often the local-store read
// diagnostic was called since the last reset.

#include <cstdint>

uint32_t spu_ls_read_diag_calls_for_tests();
