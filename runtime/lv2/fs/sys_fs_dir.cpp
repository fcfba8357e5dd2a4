// The lv2 directory calls: opendir, readdir and closedir over the host's
// sorted folder listings. A listing is read whole at opendir, so every call
// on a directory slot is short and runs under the slot lock; a closedir that
// races with a readdir cannot free the listing under it.
#include "runtime/lv2/fs/sys_fs_dir.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_dir.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/fs/sys_fs_internal.h"

#include <cstdio>
#include <cstring>

namespace {

struct fs_dir_slot {
    uint32_t in_use;
    char path[512];
    host_dir* listing;
};

struct fs_dir_state {
    fs_dir_slot dirs[SYS_FS_DIR_SLOTS];
};
fs_dir_state s_fs_dirs;

// The slot of a directory descriptor in 1..64 that is in use, or null (under the lock).
fs_dir_slot* dir_of_fd_locked(uint32_t fd)
{
    const int32_t slot =
        lv2_slot_of_id(fd, SYS_FS_DIR_SLOTS, [](uint32_t s) { return s_fs_dirs.dirs[s].in_use != 0; });
    return slot < 0 ? nullptr : &s_fs_dirs.dirs[slot];
}

} // namespace

int64_t sys_fs_opendir(ppu_context* ctx)
{
    const uint32_t path_ea = lo32(ctx->gpr[3]);
    const uint32_t fd_out = lo32(ctx->gpr[4]);
    if (path_ea == 0 || fd_out == 0 || !vm_span(fd_out, 4))
        return lv2_error(LV2_EINVAL);
    char host[SYS_FS_PATH_SIZE];
    if (const uint32_t rc = sys_fs_host_path(path_ea, host))
        return lv2_error(rc);
    host_dir* listing = host_dir_open(host);
    if (!listing)
        return lv2_error(LV2_ENOENT);

    host_rwlock_lock_exclusive(&g_sys_fs_slot_lock);
    const int32_t slot =
        lv2_lowest_free_slot(SYS_FS_DIR_SLOTS, [](uint32_t s) { return s_fs_dirs.dirs[s].in_use != 0; });
    if (slot < 0) {
        host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);
        host_dir_close(listing);
        return lv2_error(LV2_EMFILE);
    }
    fs_dir_slot& d = s_fs_dirs.dirs[slot];
    d.listing = listing;
    sys_fs_copy_cut(d.path, sizeof d.path, host);
    d.in_use = 1;
    host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);

    lv2_store_id(fd_out, lv2_id_of_slot(static_cast<uint32_t>(slot)));
    return 0;
}

int64_t sys_fs_readdir(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    const uint32_t entry_ea = lo32(ctx->gpr[4]);
    const uint32_t bytes_out = lo32(ctx->gpr[5]);
    host_dir_entry e;
    host_rwlock_lock_exclusive(&g_sys_fs_slot_lock);
    fs_dir_slot* d = dir_of_fd_locked(fd);
    const bool have = d && host_dir_next(d->listing, &e);
    host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);
    if (!d)
        return lv2_error(LV2_EBADF);
    if (!have) {
        vm_plain_result64(bytes_out, 0);
        return 0;
    }
    if (entry_ea != 0) {
        const size_t len = strnlen(e.name, 255);
        uint8_t* p = vm_span(entry_ea, len + 3);
        if (!p)
            return lv2_error(LV2_EINVAL);
        p[0] = e.is_dir ? 1 : 2;
        p[1] = static_cast<uint8_t>(len);
        std::memcpy(p + 2, e.name, len);
        p[2 + len] = 0;
    }
    vm_plain_result64(bytes_out, SYS_FS_DIRENT_SIZE);
    return 0;
}

int64_t sys_fs_closedir(ppu_context* ctx)
{
    const uint32_t fd = lo32(ctx->gpr[3]);
    host_rwlock_lock_exclusive(&g_sys_fs_slot_lock);
    fs_dir_slot* d = dir_of_fd_locked(fd);
    host_dir* listing = nullptr;
    if (d) {
        listing = d->listing;
        d->listing = nullptr;
        d->path[0] = '\0';
        d->in_use = 0;
    }
    host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);
    if (!d)
        return lv2_error(LV2_EBADF);
    host_dir_close(listing);
    return 0;
}

namespace {

// Every listing closed: start-up, or a test between runs.
void dirs_reset()
{
    host_rwlock_lock_exclusive(&g_sys_fs_slot_lock);
    for (fs_dir_slot& d : s_fs_dirs.dirs) {
        host_dir_close(d.listing);
        d.listing = nullptr;
        d.path[0] = '\0';
        d.in_use = 0;
    }
    host_rwlock_unlock_exclusive(&g_sys_fs_slot_lock);
}

} // namespace

HOST_STATE_UNIT(sys_fs_dir, host_floor::lv2, dirs_reset);
