#pragma once
// Shared state of the cellFs context handlers (cellfs*.cpp only): the one
// descriptor space of files and folders and the guest-string and guest-record
// helpers. The diagnostic switches and logs are in cellfs_diag.h.
//
// A descriptor slot holds a counted reference to its open file or folder. Every
// call that works on a descriptor takes its own reference under the descriptor
// lock and drops it when done; close clears the slot and drops the table's
// reference; whoever drops the last one closes the host stream. So a close that
// races with a transfer on the same descriptor never frees what the transfer
// still uses.

#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/ppu/ppu_recomp.h"

#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr uint32_t CELLFS_FDS = 256;
inline constexpr uint32_t CELLFS_FIRST_FD = 3;
inline constexpr size_t CELLFS_GUEST_PATH = 1024;   // a copied guest path, NUL included
inline constexpr size_t CELLFS_HOST_PATH = 1100;
inline constexpr size_t CELLFS_FD_PATH = 192;
inline constexpr size_t CELLFS_DIR_PATH = CELLFS_HOST_PATH;   // an open folder's host path

// Last transfer direction of a stream: a stream that changes direction must
// be repositioned in between.
enum : uint8_t { CELLFS_DIR_NONE = 0, CELLFS_DIR_READ = 1, CELLFS_DIR_WRITE = 2 };

struct cellfs_file {
    host_file* stream;
    uint32_t refs;                  // guarded by the descriptor lock
    std::atomic<uint8_t> direction; // changed with the stream locked
    bool usm;                       // the guest path names a ".usm" file
    std::atomic<bool> first_read;   // no read on this descriptor yet
};

struct cellfs_folder {
    host_dir* listing;
    uint32_t refs;      // guarded by the descriptor lock
    std::mutex lock;    // serialises the listing's cursor
    char path[CELLFS_DIR_PATH];
};

struct cellfs_table {
    std::mutex fd_lock;                        // allocation, release and references
    cellfs_file* files[CELLFS_FDS];
    cellfs_folder* dirs[CELLFS_FDS];
    char fd_path[CELLFS_FDS][CELLFS_FD_PATH];  // guest path of the last file opened there (written under fd_lock)
};

cellfs_table& cellfs_tables();

// Stores `file` or `folder` (exactly one non-null) in the lowest free
// descriptor 3..255 and returns it, or -1 when none is free. A file's guest
// path, when given, becomes the descriptor's path (cut to 191 characters).
int32_t cellfs_fd_alloc(cellfs_file* file, cellfs_folder* folder, const char* guest = nullptr);

// Copies the guest path of a descriptor (192 bytes) under the descriptor lock.
void cellfs_fd_path(uint32_t fd, char* out);

// A counted reference to the open file or folder of a descriptor; empty when
// the descriptor holds none.
class cellfs_file_ref {
public:
    explicit cellfs_file_ref(uint32_t fd);
    ~cellfs_file_ref();
    cellfs_file_ref(const cellfs_file_ref&) = delete;
    cellfs_file_ref& operator=(const cellfs_file_ref&) = delete;
    cellfs_file* get() const { return file_; }
    cellfs_file* operator->() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }

private:
    cellfs_file* file_;
};

class cellfs_folder_ref {
public:
    explicit cellfs_folder_ref(uint32_t fd);
    ~cellfs_folder_ref();
    cellfs_folder_ref(const cellfs_folder_ref&) = delete;
    cellfs_folder_ref& operator=(const cellfs_folder_ref&) = delete;
    cellfs_folder* get() const { return folder_; }
    cellfs_folder* operator->() const { return folder_; }
    explicit operator bool() const { return folder_ != nullptr; }

private:
    cellfs_folder* folder_;
};

// Drops one reference (the descriptor lock must not be held); the last one
// closes the stream or the listing and frees the record.
void cellfs_file_release(cellfs_file* file);
void cellfs_folder_release(cellfs_folder* folder);

// Guest memory ends here for transfers: ppu_vm_size, or 4 GiB when it is 0.
uint64_t cellfs_guest_limit();
// `count` cut so that [ea, ea + count) ends at the guest limit.
uint64_t cellfs_cut_to_guest(uint32_t ea, uint64_t count);
// Copies the guest string at `ea` (at most size - 1 characters, never at or
// beyond the guest limit) into out, always terminated.
void cellfs_guest_string(uint32_t ea, char* out, size_t size);
// Copies and translates a guest path: 0; LV2_EINVAL when it has no NUL within
// 1023 characters before the guest limit (host empty); or the translator's
// refusal (LV2_ENOENT for a path that climbs out of its mount, LV2_ENAMETOOLONG
// for a host path that does not fit).
uint32_t cellfs_translate(uint32_t ea, char* guest, char* host);
// The library's code for a failed host file operation, by errno.
uint32_t cellfs_errno_code(int err);

// The 52-byte status record at `ea`, through the slow-path writers.
struct cellfs_stat_fields {
    uint32_t mode;
    int64_t atime, mtime, ctime;
    uint64_t size;
};
void cellfs_write_stat(uint32_t ea, const cellfs_stat_fields& st);
// The same record in host memory, big-endian (for the entry lists).
void cellfs_store_stat(uint8_t* p, const cellfs_stat_fields& st);

// Block size of both block-size calls: PS3_FS_BLOCK_SIZE, else 4096.
uint64_t cellfs_block_size();
