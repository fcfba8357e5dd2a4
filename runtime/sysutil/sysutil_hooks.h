#pragma once
// Start-up: installs the system utilities' registrars and the title identity
// into the kernel's hooks.

void sysutil_install_hooks();
