#pragma once
// The lv2 file-system system calls over host C streams and host folder
// listings. Every guest path goes through sys_fs_translate_path; a path that
// climbs out of its mount answers LV2_ENOENT, one whose host path does not fit
// LV2_ENAMETOOLONG, without touching the host.
//
// File descriptors are slot + 3 (3..258, 256 slots); directory descriptors are
// a space of their own, slot + 1 (1..64). A transfer holds a reference on its
// slot, so a close that races with a read or write on the same descriptor
// marks the slot closing at once (later calls answer LV2_EBADF) and the last
// user closes the stream.
//
// Numbers: 801 open, 802 read, 803 write, 804 close, 805 opendir, 806 readdir,
// 807 closedir, 808 stat, 809 fstat, 811 mkdir, 812 rename, 813 rmdir,
// 814 unlink, 818 lseek, 820 fsync, 831 truncate (by path), 832 ftruncate.
// 820 is the descriptor sync: the title's wrapper of 820 passes a descriptor
// only, while the wrappers of 831 and 832 pass a length too; so no call here
// takes a length from a register its wrapper does not set.

#include "runtime/host/host_file.h"
#include "runtime/lv2/fs/lv2_fs_stat.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include <cstdint>

inline constexpr uint32_t SYS_FS_FILE_SLOTS = 256;
inline constexpr uint32_t SYS_FS_DIR_SLOTS = 64;
inline constexpr uint32_t SYS_FS_FIRST_FD = 3;

// Open flags of 801.
inline constexpr uint32_t SYS_FS_O_ACCMODE = 0x3;
inline constexpr uint32_t SYS_FS_O_RDWR = 0x2;
inline constexpr uint32_t SYS_FS_O_CREAT = 0x40;
inline constexpr uint32_t SYS_FS_O_EXCL = 0x80;
inline constexpr uint32_t SYS_FS_O_TRUNC = 0x200;
inline constexpr uint32_t SYS_FS_O_APPEND = 0x400;

// Size of the guest stat record of 808 and 809 and of the entry of 806.
inline constexpr uint32_t SYS_FS_STAT_SIZE = LV2_FS_STAT_SIZE;
inline constexpr uint32_t SYS_FS_DIRENT_SIZE = 258;

int64_t sys_fs_open(ppu_context* ctx);      // r3 path, r4 flags, r5 fd out (u32)
int64_t sys_fs_read(ppu_context* ctx);      // r3 fd, r4 buffer, r5 count, r6 bytes read out (u64)
int64_t sys_fs_write(ppu_context* ctx);     // r3 fd, r4 buffer, r5 count, r6 bytes written out (u64)
int64_t sys_fs_close(ppu_context* ctx);     // r3 fd
int64_t sys_fs_fstat(ppu_context* ctx);     // r3 fd, r4 stat record out
int64_t sys_fs_lseek(ppu_context* ctx);     // r3 fd, r4 offset (s64), r5 whence, r6 position out (u64)
int64_t sys_fs_fsync(ppu_context* ctx);     // r3 fd
int64_t sys_fs_ftruncate(ppu_context* ctx); // r3 fd, r4 size
// The calls on folders are in sys_fs_dir.h, those on paths in sys_fs_path.h.

// Flushes every open guest file stream (registered for process exit by
// sys_fs_init).
void sys_fs_flush_all();

// The host opener of 801 (host_file_open_mode by default); tests replace it to
// make opens fail for a while. Null restores the default.
using sys_fs_opener = host_file* (*)(const char* path, const char* mode);
void sys_fs_set_opener_for_tests(sys_fs_opener fn);

