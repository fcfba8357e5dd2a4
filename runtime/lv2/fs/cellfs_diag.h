#pragma once
// Diagnostics of the cellFs context handlers: switches read once from the
// environment, and the log lines of opens, reads, writes and closes.

#include "runtime/ppu/ppu_recomp.h"

#include <cstddef>
#include <cstdint>

// Diagnostic switches, read once.
struct cellfs_switches {
    bool fs_caller;             // FS_CALLER
    const char* fs_stack;       // FS_STACK
    bool read_all;              // FS_READ_ALL
    bool read_path;             // FS_READ_PATH
    bool fstat_cap_set;         // FS_FSTAT_CAP
    int64_t fstat_cap;
    const char* fstat_cap_path; // FS_FSTAT_CAP_PATH
    bool fslog;                 // PS3_FSLOG
    bool eof_set;               // PS3_FSLOG_EOF: descriptor[,limit]
    int32_t eof_fd;
    int64_t eof_limit;
    bool reads_set;             // PS3_FSLOG_READS
    int32_t reads_fd;           // -1 when the value is not a number
    bool toc;                   // PS3_FSLOG_TOC
    bool bt;                    // PS3_FSLOG_BT
};
const cellfs_switches& cellfs_switch();

// What a read did, for its log lines.
struct cellfs_read_note {
    uint32_t fd;
    uint32_t buf;
    uint64_t raw_count;   // as the guest asked
    uint64_t count;       // cut to guest memory
    long pos_before;
    size_t got;
    bool eof, err;
    bool usm;
    bool first_on_fd;
};
// Before the host read: whether PS3_FSLOG_EOF makes this read report 0 bytes.
bool cellfs_diag_read_eof(uint32_t fd, long pos_before);
void cellfs_diag_read(const ppu_context* ctx, const cellfs_read_note& r);
void cellfs_diag_open(const char* guest, int32_t fd);
void cellfs_diag_close(int32_t fd, bool usm);
void cellfs_diag_write(const ppu_context* ctx, uint32_t buf, uint64_t count);
