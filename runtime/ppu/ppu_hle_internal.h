#pragma once
// A piece of the firmware-import dispatcher kept in a file of its own: the
// road to a loaded module's export.

#include "runtime/ppu/ppu_recomp.h"

#include <cstdint>

// Serves an import from the module export whose function descriptor is at
// `opd`. False when ZARN_FORCE_HLE sends the import to the host tables instead.
bool hle_serve_from_module(uint32_t nid, ppu_context* ctx, uint32_t opd);

