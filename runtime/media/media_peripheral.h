#pragma once
// The font library's peripheral imports and their context adapters.

#include "runtime/ppu/ppu_hle_table.h"

ppu_hle_table media_peripheral_table();
