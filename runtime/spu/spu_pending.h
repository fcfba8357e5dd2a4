#pragma once
// SPU runtime services that the PPU side calls; stand-ins until the SPU runtime
// is built (see pending.cpp).

#include "runtime/ppu/ppu_resv.h"

#include <atomic>
#include <cstdint>

// Raw SPU problem-state registers (0xE0000000 + n MiB, offsets with bit 18 or 19).
// Returns 1 and the host value when it served the read, else 0 (read memory).
int spu_raw_reg_load(uint32_t ea, uint32_t* out);
// A store into a raw SPU register window, after it was stored to guest memory.
void spu_raw_reg_store(uint32_t ea, uint32_t value, int width);

// How often the stand-ins were called (tests).
struct spu_pending_counters {
    std::atomic<uint32_t> coh_notify;
    std::atomic<uint32_t> raw_load;
    std::atomic<uint32_t> raw_store;
};
extern spu_pending_counters g_spu_pending_calls;
