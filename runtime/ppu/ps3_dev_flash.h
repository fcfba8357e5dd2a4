#pragma once
// Firmware folder lookup: resolves a file of the platform's firmware against the
// ';'-separated list of host firmware folders (PS3_DEV_FLASH).

#include <cstddef>

// Fills `out` with the first folder of `folders` that holds `relative` joined
// with it; when none does, the first non-empty folder joined with it (so a later
// open fails with the expected path), or "/" + relative without any folder.
void ps3_dev_flash_path(char* out, size_t out_size, const char* folders, const char* relative);
