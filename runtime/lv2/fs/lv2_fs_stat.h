#pragma once
// The file-status record of both guest file-system layers (cellFs and the
// file-system system calls), 52 bytes, big-endian: mode, uid 0, gid 0, access,
// modification and status-change times (seconds since 1970), size, block size.
// The layers differ only in the values they put in.

#include "runtime/vm/vm_guest_words.h"

#include <cstdint>

inline constexpr uint32_t LV2_FS_STAT_SIZE = 52;

struct lv2_fs_stat {
    uint32_t mode;
    int64_t atime, mtime, ctime;
    uint64_t size;
    uint64_t blksize;
};

// Writes the record into host memory at p (LV2_FS_STAT_SIZE bytes).
inline void lv2_fs_stat_store(uint8_t* p, const lv2_fs_stat& st)
{
    auto put32 = [p](size_t at, uint32_t v) { vm_put_be32(p + at, v); };
    auto put64 = [p](size_t at, uint64_t v) { vm_put_be64(p + at, v); };
    put32(0, st.mode);
    put32(4, 0);
    put32(8, 0);
    put64(12, static_cast<uint64_t>(st.atime));
    put64(20, static_cast<uint64_t>(st.mtime));
    put64(28, static_cast<uint64_t>(st.ctime));
    put64(36, st.size);
    put64(44, st.blksize);
}
