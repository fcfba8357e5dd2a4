// Dump files of the renderer's diagnostics.
#include "runtime/d3d12/d3d12_log.h"

#include "runtime/host/host_state.h"

#include <cstdarg>

HOST_STATE_NONE(d3d12_log, "channels only");

void d3d12_dump_printf(std::FILE* f, const char* fmt, ...)
{
    char line[4096];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    if (n <= 0)
        return;
    if (static_cast<size_t>(n) < sizeof line) {
        std::fwrite(line, 1, static_cast<size_t>(n), f);
        return;
    }
    // Longer than the buffer: formatted again into one of its size.
    char* big = new char[static_cast<size_t>(n) + 1];
    va_start(args, fmt);
    std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, args);
    va_end(args);
    std::fwrite(big, 1, static_cast<size_t>(n), f);
    delete[] big;
}
