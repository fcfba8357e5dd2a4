/*
 * Fills a caller's buffer from getrandom and, on a kernel without that call, reads the bytes still
 * missing from /dev/urandom. Both loops move the pointer and shrink the count together, so a short
 * read or an interrupting signal resumes where it stopped.
 */
#include "runtime/host/host_random.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Kernels without getrandom(2) still have the device.
bool read_urandom(uint8_t* p, uint64_t n)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file (0) fails too; retrying it would loop forever.
        if (got <= 0) {
            close(fd);
            return false;
        }
        p += got;
        n -= static_cast<uint64_t>(got);
    }
    close(fd);
    return true;
}

} // namespace

bool host_random_bytes(void* out, uint64_t n)
{
    if (n == 0)
        return true;
    if (!out)
        return false;
    uint8_t* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        // Large requests come back short (the kernel caps one call near 32 MiB).
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // p and n already exclude the bytes delivered so far.
            if (errno == ENOSYS)
                return read_urandom(p, n);
            return false;
        }
        p += got;
        n -= static_cast<uint64_t>(got);
    }
    return true;
}
