/*
 * Renames files through the kernel's rename calls, leaving errno for the caller when one fails.
 */
#include "runtime/host/host_rename.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

bool host_rename_noreplace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The file system lacks the no-replace form: check, then rename.
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link at the target still counts as
    // existing.
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from, to) == 0;
}

bool host_rename_replace(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}
