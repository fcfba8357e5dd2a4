#pragma once
// Start-up: every floor installs what it serves into the hooks of the floors
// below it, and the firmware libraries add their peripheral tables, before
// anything runs guest code or loads the title.

void boot_install_hooks();
