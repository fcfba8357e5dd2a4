// Host files over C streams and the POSIX descriptor calls under them. A
// host_file is the FILE* itself, so wrapping costs nothing.
#include "runtime/host/host_file.h"

#include "runtime/host/host_file_probe.h"
#include "runtime/host/host_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

// Tests only: who hears of flushed folders.
std::atomic<void (*)(const char*)> s_sync_dir_observer{nullptr};

void forget_sync_dir_observer()
{
    s_sync_dir_observer.store(nullptr, std::memory_order_relaxed);
}

FILE* stream(host_file* f)
{
    return reinterpret_cast<FILE*>(f);
}

host_file* handle(FILE* s)
{
    return reinterpret_cast<host_file*>(s);
}

// The stream mode over a descriptor opened with `flags`: fdopen never
// truncates, so "wb" only means write-only here.
const char* descriptor_mode(uint32_t flags)
{
    // The mode has to agree with the access host_file_open chose for the descriptor, or fdopen may
    // refuse it; with neither read nor write set, both fall back to read-only.
    const bool read = flags & HOST_FILE_READ, write = flags & HOST_FILE_WRITE, append = flags & HOST_FILE_APPEND;
    if (read && write)
        return append ? "ab+" : "rb+";
    if (write)
        return append ? "ab" : "wb";
    return "rb";
}

void fill_info(const struct stat& st, host_file_info* out)
{
    // A negative st_size would become a huge unsigned number, so it is reported as 0.
    out->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    out->atime = st.st_atime;
    out->mtime = st.st_mtime;
    out->ctime = st.st_ctime;
    // Keeps the nine rwx bits only: a regular file's 0100644 becomes 0644, without the type,
    // set-id and sticky bits.
    out->permissions = static_cast<uint32_t>(st.st_mode & 0777);
    out->is_dir = S_ISDIR(st.st_mode);
}

} // namespace

HOST_STATE_UNIT(host_file_sync_dir, host_floor::host, forget_sync_dir_observer);

host_file* host_file_open(const char* path, uint32_t flags)
{
    const bool read = flags & HOST_FILE_READ, write = flags & HOST_FILE_WRITE;
    int oflags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    if (flags & HOST_FILE_CREATE)
        oflags |= O_CREAT;
    // O_EXCL has a defined meaning only together with O_CREAT, so HOST_FILE_EXCLUSIVE without
    // HOST_FILE_CREATE is ignored.
    if ((flags & HOST_FILE_CREATE) && (flags & HOST_FILE_EXCLUSIVE))
        oflags |= O_EXCL;
    if (flags & HOST_FILE_TRUNCATE)
        oflags |= O_TRUNC;
    if (flags & HOST_FILE_APPEND)
        oflags |= O_APPEND;
    // The process umask narrows 0666 for a newly created file: with 022 it ends up 0644.
    const int fd = ::open(path, oflags, 0666);
    if (fd < 0)
        return nullptr;
    FILE* s = ::fdopen(fd, descriptor_mode(flags));
    if (!s) {
        // close may overwrite errno; the caller should see why fdopen failed.
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return handle(s);
}

host_file* host_file_open_mode(const char* path, const char* mode)
{
    return handle(std::fopen(path, mode));
}

bool host_file_close(host_file* f)
{
    // fclose writes out what is still buffered, so false can mean lost data; the handle is gone
    // either way.
    return !f || std::fclose(stream(f)) == 0;
}

size_t host_file_read(host_file* f, void* dst, size_t count)
{
    // An item size of 1 makes the result a byte count. A short count means end of file or an
    // error, which host_file_eof and host_file_error tell apart.
    return std::fread(dst, 1, count, stream(f));
}

size_t host_file_write(host_file* f, const void* src, size_t count)
{
    return std::fwrite(src, 1, count, stream(f));
}

bool host_file_eof(host_file* f)
{
    return std::feof(stream(f)) != 0;
}

bool host_file_error(host_file* f)
{
    return std::ferror(stream(f)) != 0;
}

void host_file_clear_error(host_file* f)
{
    std::clearerr(stream(f));
}

bool host_file_seek(host_file* f, int64_t offset, host_file_whence whence)
{
    // Indexed by the whence value, so the order here must follow host_file_whence.
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence > HOST_SEEK_END)
        return false;
    return ::fseeko(stream(f), static_cast<off_t>(offset), kWhence[whence]) == 0;
}

int64_t host_file_tell(host_file* f)
{
    // -1 when the position cannot be told.
    return static_cast<int64_t>(::ftello(stream(f)));
}

bool host_file_flush(host_file* f)
{
    return std::fflush(stream(f)) == 0;
}

bool host_file_sync(host_file* f)
{
    // fsync sees only what has reached the kernel: bytes still in the stream's buffer need
    // host_file_flush first.
    return ::fsync(::fileno(stream(f))) == 0;
}

bool host_file_sync_dir(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems refuse to flush a folder: theirs has nothing to flush.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    // Keeps the errno of fsync across the close, for a caller that gets false.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (ok) {
        // Told only of flushes that count as done, including the EINVAL case, and on the calling
        // thread before the result is returned.
        if (void (*observer)(const char*) = s_sync_dir_observer.load(std::memory_order_acquire))
            observer(path);
    }
    return ok;
}

void host_file_sync_dir_observe_for_tests(void (*observer)(const char* path))
{
    s_sync_dir_observer.store(observer, std::memory_order_release);
}

// The lock is the stream's own and recursive: the holder can go on reading and writing through it
// while other threads' calls on the same stream wait, which keeps a group of calls together.
void host_file_lock(host_file* f)
{
    ::flockfile(stream(f));
}

void host_file_unlock(host_file* f)
{
    ::funlockfile(stream(f));
}

bool host_file_truncate(host_file* f, uint64_t size)
{
    // off_t is signed, so a size such as 0x8000000000000000 would turn negative in the cast; it is
    // refused with EINVAL instead.
    if (size > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return false;
    }
    // Works on the descriptor beneath the stream, so neither the file position nor buffered bytes
    // are adjusted.
    return ::ftruncate(::fileno(stream(f)), static_cast<off_t>(size)) == 0;
}

bool host_file_truncate_path(const char* path, uint64_t size)
{
    if (size > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return false;
    }
    return ::truncate(path, static_cast<off_t>(size)) == 0;
}

bool host_file_stat(const char* path, host_file_info* out)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    fill_info(st, out);
    return true;
}

bool host_file_stat_open(host_file* f, host_file_info* out)
{
    struct stat st;
    // The size is the kernel's view and leaves out writes still buffered in the stream.
    if (::fstat(::fileno(stream(f)), &st) != 0)
        return false;
    fill_info(st, out);
    return true;
}

bool host_file_remove(const char* path)
{
    // unlink takes away a name, not a folder; a file that is still open lives on until its last
    // descriptor closes.
    return ::unlink(path) == 0;
}

bool host_file_space(const char* path, uint64_t* free_bytes)
{
    // Counts the blocks open to unprivileged users, in fragment units: 1000 blocks of 4096 bytes
    // give 4096000.
    struct statvfs sv;
    if (::statvfs(path, &sv) != 0)
        return false;
    *free_bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
    return true;
}
