#pragma once
// Start-up: installs the job-chain runtime's services into the kernel's hooks.

void spurs_install_hooks();
