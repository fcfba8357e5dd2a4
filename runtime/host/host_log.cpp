#include "runtime/host/host_log.h"

#include <cstddef>
#include <cstdio>

namespace {

FILE* stream_of(host_log_stream s)
{
    return s == host_log_stream::out ? stdout : stderr;
}

} // namespace

void host_logv(const host_log_channel& channel, const char* fmt, va_list args)
{
    FILE* f = stream_of(channel.stream);
    // Prefix and text are put together first and written at once: standard
    // error has no buffer, and a line in two writes could be split by another
    // thread's line.
    char line[1024];
    int used = 0;
    if (channel.prefix && *channel.prefix)
        used = std::snprintf(line, sizeof line, "[%s] ", channel.prefix);
    if (used < 0 || static_cast<size_t>(used) >= sizeof line)
        used = 0;
    va_list copy;
    va_copy(copy, args);
    const int text = std::vsnprintf(line + used, sizeof line - static_cast<size_t>(used), fmt, copy);
    va_end(copy);
    if (text >= 0 && static_cast<size_t>(used + text) < sizeof line) {
        std::fwrite(line, 1, static_cast<size_t>(used + text), f);
        return;
    }
    // Longer than the line buffer: prefix and text as two writes under the
    // stream's lock.
    flockfile(f);
    if (channel.prefix && *channel.prefix)
        std::fprintf(f, "[%s] ", channel.prefix);
    std::vfprintf(f, fmt, args);
    funlockfile(f);
}

void host_log(const host_log_channel& channel, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    host_logv(channel, fmt, args);
    va_end(args);
}

void host_log_rawv(host_log_stream stream, const char* fmt, va_list args)
{
    std::vfprintf(stream_of(stream), fmt, args);
}

void host_log_raw(host_log_stream stream, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    host_log_rawv(stream, fmt, args);
    va_end(args);
}

void host_log_flush(host_log_stream stream)
{
    std::fflush(stream_of(stream));
}

void host_file_printf(std::FILE* f, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vfprintf(f, fmt, args);
    va_end(args);
}
