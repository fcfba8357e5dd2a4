#pragma once
// Where the texture cache meets the texture dump and the replacement pack:
// the sweep of finished background loads before a request, and the offer of
// a texture about to be uploaded. Both are handed the cache's slot table,
// which they change only as the replacement needs (a slot's resource, its
// replacement fields, its pending load and, to make a finished load show,
// its content hash). Frame-clock thread only.

#include <cstdint>

struct tex_cache_slot;

// Applies the background replacement loads that finished since the last
// sweep; the cache calls it at the first request of each frame.
void trp_sweep_loads(tex_cache_slot* slots, uint64_t frame_count);

// A non-cube texture about to be uploaded into `slot` (its pitch already
// recorded there), offered to the dump and, for normalized formats, looked up
// in the replacement pack. True when a replacement now fills the slot's
// resource (the cache then records the key and skips the guest upload).
bool trp_offer_upload(tex_cache_slot* slots, uint32_t slot, uint32_t data_address, uint32_t width, uint32_t height,
                      uint32_t format, uint32_t guest_levels);
