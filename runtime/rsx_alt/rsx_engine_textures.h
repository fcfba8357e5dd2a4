#pragma once
// The draw engine's textures: per enabled unit a sampler description from the
// texture registers and a picture from a colour surface rendered earlier (as
// it is, as a copy when the draw also renders into it, or written back to
// guest memory first when read in another format), a depth buffer (snapshot,
// depth-to-colour view or a store into guest memory), or guest memory through
// a cache of uploads that notices changed contents by hashing: a sparse hash
// at each frame's first use, a full one when that differs, for small
// textures, and for large unchanged ones every 8 frames, staggered by slot.
//
// Runs on the command processor's thread with the rest of the engine.

#include "runtime/rsx_alt/rsx_engine_state.h"

#include <cstdint>

// Binds the enabled fragment units in unit_mask; handles and samplers hold 16
// each (handles zeroed by the caller). The mask of the units processed, or
// all bits set when a colour-feedback unit was refused (the draw is dropped).
uint32_t sink_bind_textures(const uint32_t* target_slots, uint32_t target_count, int32_t zeta_slot,
                            uint32_t unit_mask, uint32_t handles[16], eng_sampler samplers[16]);
// The vertex units of unit_mask; the mask of those that got a handle.
uint32_t sink_bind_vertex_textures(uint32_t unit_mask, uint32_t handles[4], eng_sampler samplers[4]);

// The back-end texture of a guest texture, or 0.
uint32_t eng_texture_slot(uint32_t location, uint32_t offset, uint32_t format, uint32_t width, uint32_t height,
                          uint32_t mips, uint32_t pitch, uint32_t cube, uint32_t remap, uint32_t depth);
// eng_textures_touch is declared in rsx_engine_state.h.

// The 64-bit hashes of a range of RSX memory (tiled ranges by their footprint);
// *status 1 when the memory could be read, else 0 and the hash 0.
uint64_t eng_texture_sparse_hash(uint32_t location, uint32_t offset, uint32_t size, uint32_t* status);
uint64_t eng_texture_content_hash(uint32_t location, uint32_t offset, uint32_t size, uint32_t* status);
// Uploads a guest texture, into `existing` when nonzero; the handle or 0.
uint32_t eng_texture_upload(uint32_t location, uint32_t offset, uint32_t format, uint32_t width, uint32_t height,
                            uint32_t mips, uint32_t pitch, uint32_t cube, uint32_t remap, uint32_t depth,
                            uint32_t existing);
// Bytes of guest memory a texture reads; 0 when it has none.
uint64_t eng_texture_source_size(uint32_t format, uint32_t width, uint32_t height, uint32_t mips, uint32_t pitch,
                                 uint32_t cube, uint32_t depth);

// Writes a depth buffer's values into guest memory in the RSX depth layout.
void eng_zdepth_to_guest(uint32_t zeta_slot);
// The same; false when the store was abandoned (no depth read-back, a size
// that does not fit the pitch, a failed read or an unwritable row).
bool eng_zdepth_store(uint32_t zeta_slot);

// The sampler of a unit from its control, filter, address words and format.
void eng_sampler_fill(eng_sampler* out, uint32_t control0, uint32_t filter, uint32_t address, uint32_t format,
                      uint32_t border_color);
// 0 to 3: how the border colour is sampled (CORVANE_ENG_BORDER 0 gives 0).
uint32_t eng_border_class(uint32_t format, uint32_t border_color);

// Releases every cached texture and empties the cache.
void eng_textures_release_all();
