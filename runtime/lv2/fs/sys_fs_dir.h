#pragma once
// The lv2 directory calls over the host's sorted folder listings (descriptors
// 1..64, a space of their own). Each takes the ppu_context and returns the
// result for r3.

#include "runtime/lv2/fs/sys_fs.h"

#include <cstdint>

int64_t sys_fs_opendir(ppu_context* ctx);   // r3 path, r4 dir fd out (u32)
int64_t sys_fs_readdir(ppu_context* ctx);   // r3 dir fd, r4 entry out, r5 bytes out (u64)
int64_t sys_fs_closedir(ppu_context* ctx);  // r3 dir fd

