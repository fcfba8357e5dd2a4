#pragma once
// Shared pieces of the lv2 file-system calls (sys_fs.cpp, sys_fs_dir.cpp,
// sys_fs_path.cpp): the slot lock, guest paths, the stat record.

#include "runtime/host/host_file.h"
#include "runtime/host/host_rwlock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Held exclusively while a slot of either table is taken, given back or
// cleared; shared while a transfer takes its reference or the exit flush runs.
extern host_rwlock g_sys_fs_slot_lock;

inline constexpr size_t SYS_FS_PATH_SIZE = 1024;

// Copies the NUL-terminated guest string at `ea` into out (SYS_FS_PATH_SIZE
// bytes); false when it is not terminated within that size or leaves the
// guest space.
bool sys_fs_guest_string(uint32_t ea, char* out);

// Reads and translates the guest path at `ea` into host (SYS_FS_PATH_SIZE
// bytes): 0, LV2_EINVAL for a zero address or an unterminated path, or the
// translator's refusal (LV2_ENOENT for a path that climbs out of its mount,
// LV2_ENAMETOOLONG for a host path that does not fit).
uint32_t sys_fs_host_path(uint32_t ea, char* host);

// Writes the 52-byte big-endian stat record of the host status at `ea`; false when the
// record does not lie in the guest space.
bool sys_fs_store_stat(uint32_t ea, const host_file_info& st);

// Copies s into out, cut to size - 1 characters.
inline void sys_fs_copy_cut(char* out, size_t size, const char* s)
{
    const size_t n = strnlen(s, size - 1);
    std::memcpy(out, s, n);
    out[n] = '\0';
}

