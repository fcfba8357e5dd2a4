#pragma once
// Host files for the guest file systems: buffered streams with 64-bit
// positions, file status, sizes, removal and the free space of a file system.
// A failed call leaves the host error in errno (the <cerrno> names), which the
// layers above turn into their own result codes.

#include <cstddef>
#include <cstdint>

struct host_file;   // a buffered host file stream

// How host_file_open opens: the access, then what happens to the file.
enum : uint32_t {
    HOST_FILE_READ = 1u << 0,
    HOST_FILE_WRITE = 1u << 1,
    HOST_FILE_CREATE = 1u << 2,      // a new file gets permission 0666 less the umask
    HOST_FILE_EXCLUSIVE = 1u << 3,   // with CREATE: fails (EEXIST) when the file exists
    HOST_FILE_TRUNCATE = 1u << 4,
    HOST_FILE_APPEND = 1u << 5,      // every write goes to the end
};

// Opens `path` as the flags say; the stream reads and writes as its access
// allows and never empties the file on its own. Null on failure.
host_file* host_file_open(const char* path, uint32_t flags);
// Opens with a C stream mode ("rb", "r+b", "wb", "a+b", "w+bx" ...), as fopen
// does. Null on failure.
host_file* host_file_open_mode(const char* path, const char* mode);
// Flushes and closes: false when the flush or the close failed (the stream is
// gone either way). Null is ignored.
bool host_file_close(host_file* f);

// Transfers at the stream position; the count of bytes moved.
size_t host_file_read(host_file* f, void* dst, size_t count);
size_t host_file_write(host_file* f, const void* src, size_t count);
// End of file or an error was met by a read; clear forgets both.
bool host_file_eof(host_file* f);
bool host_file_error(host_file* f);
void host_file_clear_error(host_file* f);

enum host_file_whence : uint32_t { HOST_SEEK_SET = 0, HOST_SEEK_CUR = 1, HOST_SEEK_END = 2 };
// Moves the stream (also between a read and a write, as C streams need).
bool host_file_seek(host_file* f, int64_t offset, host_file_whence whence);
// The stream position, or -1.
int64_t host_file_tell(host_file* f);

// Hands buffered writes to the host; sync also asks it to write them to the
// device.
bool host_file_flush(host_file* f);
bool host_file_sync(host_file* f);
// Asks the host to write a folder's own entries (names made, renamed or
// removed in it) to the device: a rename or a new folder outlives a power loss
// only once the folder that holds it is flushed. True also where the file
// system has no folder entries to flush; false with the host error in errno.
bool host_file_sync_dir(const char* path);

// Holds the stream for one thread across several calls (recursive); every
// transfer takes the same lock for itself.
void host_file_lock(host_file* f);
void host_file_unlock(host_file* f);

// Sets the size of the file (flush first: buffered data is not counted);
// false for a size beyond the 63-bit range.
bool host_file_truncate(host_file* f, uint64_t size);
bool host_file_truncate_path(const char* path, uint64_t size);

// Status of a file (symbolic links followed).
struct host_file_info {
    uint64_t size;
    int64_t atime, mtime, ctime;   // seconds since 1970
    uint32_t permissions;          // the 0777 bits
    bool is_dir;
};
bool host_file_stat(const char* path, host_file_info* out);
bool host_file_stat_open(host_file* f, host_file_info* out);

// Removes a file (not a folder).
bool host_file_remove(const char* path);

// Bytes free for an unprivileged writer on the file system that holds `path`.
bool host_file_space(const char* path, uint64_t* free_bytes);
