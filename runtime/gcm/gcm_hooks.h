#pragma once
// Start-up: installs the graphics runtime's services into the hooks of the
// floors below it (guest memory, PPU core, kernel).

void gcm_install_hooks();
