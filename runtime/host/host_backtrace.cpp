#include "runtime/host/host_backtrace.h"

#include <dlfcn.h>
#include <unwind.h>

#include <cstdio>
#include <cstring>

// Start of the executable's mapping, provided by the GNU linkers for PIE and
// non-PIE images alike.
extern "C" char __executable_start;

namespace {

struct unwind_walk {
    uintptr_t* out;
    uint32_t max;
    uint32_t skip;   // frames still to drop, this function's own included
    uint32_t n;
};

_Unwind_Reason_Code unwind_step(struct _Unwind_Context* ctx, void* arg)
{
    unwind_walk* w = static_cast<unwind_walk*>(arg);
    uintptr_t ip = _Unwind_GetIP(ctx);
    if (ip == 0)
        return _URC_END_OF_STACK;
    if (w->skip) {
        --w->skip;
        return _URC_NO_REASON;
    }
    if (w->n >= w->max)
        return _URC_END_OF_STACK;
    w->out[w->n++] = ip;
    return w->n >= w->max ? _URC_END_OF_STACK : _URC_NO_REASON;
}

} // namespace

// The unwinder of the C++ runtime walks the frames from the unwind tables, so
// code built without frame pointers is walked correctly; unlike backtrace(3) it
// loads nothing on first use.
__attribute__((noinline)) uint32_t host_backtrace_capture(uintptr_t* out, uint32_t max, uint32_t skip)
{
    if (!out || max == 0)
        return 0;
    // The first frame the unwinder reports is this function itself.
    unwind_walk w{out, max, skip + 1, 0};
    _Unwind_Backtrace(unwind_step, &w);
    return w.n;
}

uintptr_t host_program_base()
{
    return reinterpret_cast<uintptr_t>(&__executable_start);
}

bool host_module_of(uintptr_t addr, char* name, uint32_t size, uintptr_t* base)
{
    Dl_info info;
    if (!name || size == 0 || dladdr(reinterpret_cast<void*>(addr), &info) == 0 || !info.dli_fname)
        return false;
    const uintptr_t object = reinterpret_cast<uintptr_t>(info.dli_fbase);
    if (object == host_program_base())
        return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    std::snprintf(name, size, "%s", slash ? slash + 1 : info.dli_fname);
    if (base)
        *base = object;
    return true;
}

// The unwinder's own lookup of the frame description entry of a code address;
// its bases give the start of the function the entry covers.
struct host_eh_bases {
    void* tbase;
    void* dbase;
    void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, host_eh_bases* bases);

bool host_unwind_function_start(uintptr_t addr, uintptr_t* start)
{
    host_eh_bases bases{};
    if (!_Unwind_Find_FDE(reinterpret_cast<void*>(addr), &bases))
        return false;
    if (start)
        *start = reinterpret_cast<uintptr_t>(bases.func);
    return true;
}
