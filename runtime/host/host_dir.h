#pragma once
// Folders for the guest file systems. A listing holds every entry of
// the folder, "." and ".." included, sorted by name (byte order), so that what
// a title sees does not depend on the order the host file system keeps.

#include <cstdint>

struct host_dir_entry {
    char name[256];   // NUL-terminated
    int32_t is_dir;   // 1 for a folder (symbolic links followed)
};

struct host_dir;

// Reads the folder at `path` into a new listing; null when it is not a folder
// that can be read or memory runs out.
host_dir* host_dir_open(const char* path);
// Copies the next entry in name order into *out; false at the end.
bool host_dir_next(host_dir* dir, host_dir_entry* out);
// Frees the listing (null is ignored).
void host_dir_close(host_dir* dir);

// Whether something exists at `path`, and whether it is a folder (symbolic
// links followed).
bool host_path_exists(const char* path);
bool host_path_is_dir(const char* path);
// Creates one folder (permission 0777 less the umask) or removes an empty one:
// false with the host error in errno.
bool host_dir_make(const char* path);
bool host_dir_remove(const char* path);
// Creates every folder named by a prefix of `path` that ends before a '/'
// (from its second character on, so a leading '/' is no empty name); the last
// component is left alone. Failures are ignored: the caller's own create or
// open reports what matters.
void host_make_parent_dirs(const char* path);
// Creates every folder along `path`, the last component included; failures
// are ignored as above (an existing folder is fine).
void host_make_dirs(const char* path);
