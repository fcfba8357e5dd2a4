/*
 * Builds the new contents in the temporary file and lets the rename put them under the real name
 * as the very last step. Each step runs only if those before it succeeded, and a failure after the
 * open ends in the cleanup at the bottom.
 */
#include "runtime/host/host_file_replace.h"

#include "runtime/host/host_file.h"
#include "runtime/host/host_rename.h"

#include <cerrno>
#include <cstdint>

namespace {

// Copies the whole of `from` to the start of `to`; false on a read or write error.
bool copy_stream(host_file* from, host_file* to)
{
    uint8_t buf[65536];
    for (;;) {
        const size_t got = host_file_read(from, buf, sizeof buf);
        if (got && host_file_write(to, buf, got) != got)
            return false;
        // A short read means end of file or an error, and only the stream's error flag tells them
        // apart. A file of exactly 65536 bytes takes a second read that returns 0.
        if (got < sizeof buf)
            return !host_file_error(from);
    }
}

} // namespace

bool host_file_write_replace(const char* path, const char* tmp, uint64_t offset, const void* src, size_t n,
                             bool keep_old)
{
    // Subtracting instead of adding keeps offset + n from wrapping, and the later cast of the
    // offset to int64_t relies on this bound.
    if (offset > static_cast<uint64_t>(INT64_MAX) - n) {
        errno = EFBIG;
        return false;
    }
    host_file* out = host_file_open(tmp, HOST_FILE_WRITE | HOST_FILE_CREATE | HOST_FILE_TRUNCATE);
    if (!out)
        return false;
    bool ok = true;
    if (keep_old) {
        if (host_file* old = host_file_open(path, HOST_FILE_READ)) {
            ok = copy_stream(old, out);
            host_file_close(old);
        } else if (errno != ENOENT) {
            ok = false;
        }
    }
    ok = ok && host_file_seek(out, static_cast<int64_t>(offset), HOST_SEEK_SET);
    ok = ok && (n == 0 || host_file_write(out, src, n) == n);
    // The bytes reach the device before the name points at them.
    ok = ok && host_file_flush(out) && host_file_sync(out);
    int saved = ok ? 0 : errno;
    if (!host_file_close(out) && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && host_rename_replace(tmp, path))
        return true;
    if (ok)
        saved = errno;
    // Removing the temporary file may change errno, so the first error was saved beforehand.
    host_file_remove(tmp);
    errno = saved ? saved : EIO;
    return false;
}
