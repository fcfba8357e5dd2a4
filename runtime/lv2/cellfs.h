#pragma once
// The cellFs library.

// Registers the cellFs context handlers once at start-up.
void ppu_fs_register();
