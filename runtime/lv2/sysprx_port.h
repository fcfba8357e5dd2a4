#pragma once
// The title port's own sysPrxForUser-level context handlers.

// Registers them in the context table once at start-up, after the generated
// firmware table and the peripheral imports and before the cellFs handlers.
void ppu_sysprx_register();
