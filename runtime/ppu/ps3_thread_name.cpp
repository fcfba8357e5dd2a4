// Names the calling host thread; every subsystem names its host threads here.
#include "runtime/ppu/ppu_thread.h"

#include "runtime/host/host_thread.h"

#include <cstdarg>
#include <cstdio>

void ps3_thread_name(const char* format, ...)
{
    char name[HOST_THREAD_NAME_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(name, sizeof name, format, ap);
    va_end(ap);
    host_thread_set_name(name);
}
