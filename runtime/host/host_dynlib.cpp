/*
 * Wraps the POSIX dynamic loader behind an opaque handle: a failed open or lookup keeps the
 * loader's text in a per-thread slot that host_dynlib_error reads back.
 */
#include "runtime/host/host_dynlib.h"

#include "runtime/host/host_state.h"

#include <dlfcn.h>

namespace {

thread_local const char* s_last_error = "";

void note_error()
{
    const char* e = dlerror();
    s_last_error = e ? e : "";
}

} // namespace

host_dynlib* host_dynlib_open(const char* path)
{
    if (!path || !*path) {
        s_last_error = "no path";
        return nullptr;
    }
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h)
        note_error();
    return static_cast<host_dynlib*>(h);
}

void* host_dynlib_symbol(host_dynlib* lib, const char* name)
{
    if (!lib || !name)
        return nullptr;
    // Drops any older loader error, so a symbol whose address really is null leaves "" rather than
    // a stale message.
    dlerror();
    void* p = dlsym(lib, name);
    if (!p)
        note_error();
    return p;
}

void host_dynlib_close(host_dynlib* lib)
{
    if (lib)
        dlclose(lib);
}

const char* host_dynlib_error()
{
    return s_last_error;
}

HOST_STATE_NONE(host_dynlib, "the last loader error is per thread");
