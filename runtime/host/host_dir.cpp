/*
 * Takes a folder listing as a snapshot: opening reads all entries, sorts them and closes the host
 * folder, so stepping through the listing touches only memory. Later changes to the folder do not
 * show in an open listing. The remaining functions are direct calls on paths that report success
 * as a bool, or, for the ones creating whole chains of folders, nothing.
 */
#include "runtime/host/host_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

struct host_dir {
    std::vector<host_dir_entry> entries;
    size_t next = 0;
};

namespace {

bool entry_is_dir(int dir_fd, const dirent* e)
{
    if (e->d_type == DT_DIR)
        return true;
    // Some file systems report no type, and a link's own type says nothing about its target; both
    // need the stat below. It follows links, so a dangling link fails and counts as no folder.
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK)
        return false;
    struct stat st;
    return fstatat(dir_fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

host_dir* host_dir_open(const char* path)
{
    if (!path || !*path)
        return nullptr;
    DIR* d = opendir(path);
    if (!d)
        return nullptr;
    host_dir* dir = new (std::nothrow) host_dir;
    if (!dir) {
        closedir(d);
        return nullptr;
    }
    const int fd = dirfd(d);
    try {
        while (const dirent* e = readdir(d)) {
            host_dir_entry entry{};
            const size_t len = std::strlen(e->d_name);
            // The array needs room for the terminator, so names of up to 255 bytes fit and longer
            // ones are left out.
            if (len >= sizeof(entry.name))
                continue;   // cannot be shown to the guest whole
            std::memcpy(entry.name, e->d_name, len + 1);
            entry.is_dir = entry_is_dir(fd, e) ? 1 : 0;
            dir->entries.push_back(entry);
        }
    } catch (const std::bad_alloc&) {
        // Growing the vector or the listing may throw; both the folder handle and the partial
        // listing are released, so the caller gets a full listing or null.
        closedir(d);
        delete dir;
        return nullptr;
    }
    closedir(d);
    std::sort(dir->entries.begin(), dir->entries.end(),
              [](const host_dir_entry& a, const host_dir_entry& b) { return std::strcmp(a.name, b.name) < 0; });
    return dir;
}

bool host_dir_next(host_dir* dir, host_dir_entry* out)
{
    // At the end *out is left untouched; there is no rewind, so a second pass needs a new listing.
    if (!dir || dir->next >= dir->entries.size())
        return false;
    *out = dir->entries[dir->next++];
    return true;
}

void host_dir_close(host_dir* dir)
{
    delete dir;
}

bool host_path_exists(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

bool host_path_is_dir(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool host_dir_make(const char* path)
{
    return ::mkdir(path, 0777) == 0;
}

bool host_dir_remove(const char* path)
{
    return ::rmdir(path) == 0;
}

void host_make_parent_dirs(const char* path)
{
    std::string prefix(path);
    for (size_t i = 1; i < prefix.size(); ++i) {
        if (prefix[i] != '/')
            continue;
        // Ends the string at this slash for the call, then puts the slash back. For "/a/b/c.txt"
        // this creates "/a", then "/a/b"; parents come first, as mkdir makes only one level.
        prefix[i] = '\0';
        ::mkdir(prefix.c_str(), 0777);
        prefix[i] = '/';
    }
}

void host_make_dirs(const char* path)
{
    if (!path[0])
        return;
    host_make_parent_dirs(path);
    ::mkdir(path, 0777);
}
