#pragma once
// Start-up: installs the SPU runtime's services into the hooks of the floors
// below it (guest memory, kernel).

void spu_install_hooks();
