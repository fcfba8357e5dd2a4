#include "runtime/host/host_vm.h"

#include "runtime/host/host_state.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

uint64_t round_up(uint64_t v, uint64_t a)
{
    return (v + a - 1) & ~(a - 1);
}

} // namespace

uint64_t host_vm_page_size()
{
    static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return page;
}

void* host_vm_reserve(uint64_t size, uint64_t alignment)
{
    const uint64_t page = host_vm_page_size();
    if (size == 0 || size > (1ull << 47) || (alignment & (alignment - 1)) != 0 || alignment > (1ull << 40))
        return nullptr;
    if (alignment < page)
        alignment = page;
    size = round_up(size, page);
    // mmap only promises page alignment: take enough to find an aligned start,
    // then give back the ends.
    uint64_t span = size + alignment - page;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = static_cast<uintptr_t>(round_up(start, alignment));
    if (aligned > start)
        munmap(raw, aligned - start);
    uintptr_t end = aligned + size, raw_end = start + span;
    if (raw_end > end)
        munmap(reinterpret_cast<void*>(end), raw_end - end);
    return reinterpret_cast<void*>(aligned);
}

bool host_vm_reserve_trap(uintptr_t addr, uint64_t size)
{
    const uint64_t page = host_vm_page_size();
    if (size == 0 || addr % page != 0 || size % page != 0)
        return false;
    void* want = reinterpret_cast<void*>(addr);
    // MAP_FIXED_NOREPLACE fails with EEXIST over anything already mapped; a kernel
    // that does not know the flag treats the address as a hint, so a different
    // answer is given back and counts as refused.
    void* got = mmap(want, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED)
        return false;
    if (got != want) {
        munmap(got, size);
        return false;
    }
    return true;
}

void host_vm_release(void* p, uint64_t size)
{
    if (p && size)
        munmap(p, size);
}

bool host_vm_discard(void* p, uint64_t size)
{
    if (size == 0)
        return true;
    return p && madvise(p, size, MADV_DONTNEED) == 0;
}

bool host_vm_protect(void* p, uint64_t size, host_vm_prot prot)
{
    int flags = PROT_NONE;
    if (prot == HOST_VM_READ)
        flags = PROT_READ;
    else if (prot == HOST_VM_READWRITE)
        flags = PROT_READ | PROT_WRITE;
    return p && mprotect(p, size, flags) == 0;
}

HOST_STATE_NONE(host_vm, "the page size is asked once");
