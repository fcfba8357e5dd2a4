#pragma once
// The lv2 file-system calls on paths; each reports the host's outcome by error
// name. Each takes the ppu_context and returns the result for r3.

#include "runtime/lv2/fs/sys_fs.h"

#include <cstdint>

int64_t sys_fs_stat(ppu_context* ctx);      // r3 path, r4 stat record out
int64_t sys_fs_mkdir(ppu_context* ctx);     // r3 path (mode ignored)
int64_t sys_fs_rename(ppu_context* ctx);    // r3 old path, r4 new path; never replaces the target
int64_t sys_fs_rmdir(ppu_context* ctx);     // r3 path
int64_t sys_fs_unlink(ppu_context* ctx);    // r3 path
int64_t sys_fs_truncate(ppu_context* ctx);  // r3 path, r4 size
