// Residency and access queries of host virtual memory: residency from mincore,
// access from the process's own region list (/proc/self/maps), walked region by
// region from the start of the range until the regions cover all of it.
#include "runtime/host/host_vm.h"

#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

bool host_vm_touched(const void* p, uint64_t size)
{
    if (!p || size == 0)
        return false;
    const uint64_t page = host_vm_page_size();
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + size;
    if (end < first)
        return false;
    const uint64_t pages = (end - first + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    if (mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0)
        return false;
    for (unsigned char r : resident)
        if (r & 1)
            return true;
    return false;
}

bool host_vm_allows(const void* p, uint64_t size, bool write)
{
    if (!p)
        return false;
    uint64_t cursor = reinterpret_cast<uintptr_t>(p);
    const uint64_t end = cursor + size;
    if (end < cursor)
        return false;
    if (size == 0)
        return true;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
        return false;
    bool ok = false;
    char line[512];
    bool line_start = true;
    while (std::fgets(line, sizeof line, maps)) {
        // A long path leaves the rest of its line for the next read: skip it.
        const bool at_start = line_start;
        line_start = std::strchr(line, '\n') != nullptr;
        if (!at_start)
            continue;
        uint64_t lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%" SCNx64 "-%" SCNx64 " %7s", &lo, &hi, perms) != 3)
            continue;
        if (hi <= cursor)
            continue;
        // Regions are listed in ascending order: a gap means unmapped memory.
        if (lo > cursor || perms[0] != 'r' || (write && perms[1] != 'w'))
            break;
        cursor = hi;
        if (cursor >= end) {
            ok = true;
            break;
        }
    }
    std::fclose(maps);
    return ok;
}
