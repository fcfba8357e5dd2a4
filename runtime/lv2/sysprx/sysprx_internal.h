#pragma once
// Shared helpers of the title port's sysPrxForUser handlers (sysprx_*.cpp).

#include <cstdint>

// Per-file test resets, called by ppu_sysprx_reset_for_tests.
void sysprx_crt_reset_for_tests();
void sysprx_gcm_reset_for_tests();
void sysprx_mmapper_reset_for_tests();
void sysprx_net_reset_for_tests();
void sysprx_spu_image_reset_for_tests();
