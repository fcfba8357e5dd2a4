#pragma once
// The network libraries' peripheral imports (HTTP, NP, address conversion).

#include "runtime/ppu/ppu_hle_table.h"

ppu_hle_table net_peripheral_table();
