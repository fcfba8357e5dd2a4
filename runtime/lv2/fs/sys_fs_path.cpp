// The lv2 file-system calls on paths: stat, mkdir, rename, rmdir, unlink and
// truncate. Each reports the host's outcome by error name.
#include "runtime/lv2/fs/sys_fs_path.h"

#include "runtime/host/host_dir.h"
#include "runtime/host/host_file.h"
#include "runtime/host/host_rename.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/fs/sys_fs_internal.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm_guest_words.h"

#include <cerrno>
#include <cstdio>

int64_t sys_fs_stat(ppu_context* ctx)
{
    const uint32_t path_ea = lo32(ctx->gpr[3]);
    const uint32_t rec = lo32(ctx->gpr[4]);
    // A zero record address is refused before the host is asked. A nonzero one outside the guest
    // space is noticed only at the store, so with a missing file the answer is ENOENT, not EINVAL.
    if (path_ea == 0 || rec == 0)
        return lv2_error(LV2_EINVAL);
    char host[SYS_FS_PATH_SIZE];
    if (const uint32_t rc = sys_fs_host_path(path_ea, host))
        return lv2_error(rc);
    host_file_info st;
    if (!host_file_stat(host, &st))
        return lv2_error(LV2_ENOENT);
    if (!sys_fs_store_stat(rec, st))
        return lv2_error(LV2_EINVAL);
    return 0;
}

int64_t sys_fs_mkdir(ppu_context* ctx)
{
    char host[SYS_FS_PATH_SIZE];
    if (const uint32_t rc = sys_fs_host_path(lo32(ctx->gpr[3]), host))
        return lv2_error(rc);
    // Creation is tried first and existence is checked only after a refusal, to choose the error.
    if (host_dir_make(host))
        return 0;
    // Whatever else the host refuses (a missing parent, a name too long, no
    // permission) is "no such file" to the title.
    return lv2_error(host_path_exists(host) ? LV2_EEXIST : LV2_ENOENT);
}

int64_t sys_fs_rename(ppu_context* ctx)
{
    const uint32_t old_ea = lo32(ctx->gpr[3]);
    const uint32_t new_ea = lo32(ctx->gpr[4]);
    if (old_ea == 0 || new_ea == 0)
        return lv2_error(LV2_EINVAL);
    char from[SYS_FS_PATH_SIZE];
    char to[SYS_FS_PATH_SIZE];
    // Both paths are translated before the host is touched, so a bad new path leaves the old name
    // as it was.
    if (const uint32_t rc = sys_fs_host_path(old_ea, from))
        return lv2_error(rc);
    if (const uint32_t rc = sys_fs_host_path(new_ea, to))
        return lv2_error(rc);
    // An existing target counts as a refusal and gets the same ENOENT as a missing source.
    if (host_rename_noreplace(from, to))
        return 0;
    return lv2_error(LV2_ENOENT);
}

int64_t sys_fs_rmdir(ppu_context* ctx)
{
    char host[SYS_FS_PATH_SIZE];
    if (const uint32_t rc = sys_fs_host_path(lo32(ctx->gpr[3]), host))
        return lv2_error(rc);
    if (host_dir_remove(host))
        return 0;
    // Saved at once, because the path checks below may overwrite errno before it is compared.
    const int err = errno;
    if (!host_path_exists(host))
        return lv2_error(LV2_ENOENT);
    if (!host_path_is_dir(host))
        return lv2_error(LV2_ENOTDIR);
    // POSIX lets rmdir report a folder that still has entries with either of these values.
    if (err == ENOTEMPTY || err == EEXIST)
        return lv2_error(LV2_ENOTEMPTY);
    return lv2_error(LV2_EIO);
}

int64_t sys_fs_unlink(ppu_context* ctx)
{
    char host[SYS_FS_PATH_SIZE];
    if (const uint32_t rc = sys_fs_host_path(lo32(ctx->gpr[3]), host))
        return lv2_error(rc);
    if (host_file_remove(host))
        return 0;
    // Kept for the log line; the answer itself comes from the two path checks.
    const int err = errno;
    if (!host_path_exists(host))
        return lv2_error(LV2_ENOENT);
    if (host_path_is_dir(host))
        return lv2_error(LV2_EISDIR);
    host_log(lv2_log_sys_fs, "unlink '%s' failed (host errno %d) -> EIO\n", host, err);
    return lv2_error(LV2_EIO);
}

int64_t sys_fs_truncate(ppu_context* ctx)
{
    // The whole register is read as signed: 0xFFFFFFFFFFFFFFFF becomes -1 and is refused below
    // instead of turning into a huge unsigned length.
    const int64_t size = static_cast<int64_t>(ctx->gpr[4]);
    char host[SYS_FS_PATH_SIZE];
    if (const uint32_t rc = sys_fs_host_path(lo32(ctx->gpr[3]), host))
        return lv2_error(rc);
    if (size < 0)
        return lv2_error(LV2_EINVAL);
    if (host_file_truncate_path(host, static_cast<uint64_t>(size)))
        return 0;
    // errno is still the truncation's own here, as no other call comes between. ENOTDIR means that
    // a parent in the path is not a folder, so the named file cannot exist.
    if (errno == ENOENT || errno == ENOTDIR)
        return lv2_error(LV2_ENOENT);
    if (errno == EISDIR)
        return lv2_error(LV2_EISDIR);
    return lv2_error(LV2_EINVAL);
}
