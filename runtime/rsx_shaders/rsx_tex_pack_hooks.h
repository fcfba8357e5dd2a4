#pragma once
// Where the texture cache meets the texture dump and the replacement pack:
// the sweep of finished background loads before a request, and the offer of
// a texture about to be uploaded. Frame-clock thread only.

#include <cstdint>

// Applies the background replacement loads that finished since the last
// sweep; the cache calls it at the first request of each frame.
void trp_sweep_loads(uint64_t frame_count);

// A non-cube texture about to be uploaded into `slot`, offered to the dump
// and, for normalized formats, looked up in the replacement pack. True when a
// replacement now fills the slot's resource (the cache then records the key
// and skips the guest upload).
bool trp_offer_upload(uint32_t slot, uint32_t data_address, uint32_t width, uint32_t height, uint32_t format,
                      uint32_t guest_levels);
