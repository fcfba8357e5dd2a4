#pragma once
// The media libraries' place in the kernel below them.
void media_install_hooks();
