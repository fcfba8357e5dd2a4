#pragma once
// Start-up: installs the network and online services into the kernel's hooks.

void net_install_hooks();
