#pragma once
// The kernel's peripheral imports (the crash-dump library).

#include "runtime/ppu/ppu_hle_table.h"

ppu_hle_table lv2_peripheral_table();
