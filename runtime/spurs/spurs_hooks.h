#pragma once
// Start-up: installs the job-chain runtime's services into the hooks of the
// kernel and the PPU core.

void spurs_install_hooks();
