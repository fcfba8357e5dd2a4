/*
 * Reads the /proc/self/exe link into a buffer that doubles from 256 bytes to at most 1 MiB; an
 * error or a longer path gives an empty string.
 */
#include "runtime/host/host_module_path.h"

#include <unistd.h>

std::string host_module_path()
{
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n <= 0)
            return std::string();
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        // A full buffer may mean a cut path.
        if (path.size() >= 1u << 20)
            return std::string();
        path.resize(path.size() * 2);
    }
}
