// Guard pages of guest memory: pages that must stay no-access (the page below
// every guest thread stack). They are recorded page by page so that the commit
// handler, which makes a faulting granule read-write, leaves them closed and
// the fault goes on to the handlers that report it.
#include "runtime/host/host_state.h"
#include "runtime/host/host_vm.h"
#include "runtime/vm/vm.h"

#include <atomic>

namespace {

constexpr uint64_t kPages = VM_GUEST_SPACE / VM_GUARD_PAGE;
constexpr uint64_t kPagesPerGranule = VM_GRANULE / VM_GUARD_PAGE;   // 16: a quarter of a bitmap word

struct guard_state {
    std::atomic<uint64_t> pages[kPages / 64];
};

guard_state s_guard;

bool page_range(uint32_t ea, uint32_t len, uint64_t* first, uint64_t* end)
{
    if (len == 0 || ea % VM_GUARD_PAGE != 0 || len % VM_GUARD_PAGE != 0 ||
        static_cast<uint64_t>(ea) + len > VM_GUEST_SPACE)
        return false;
    *first = ea / VM_GUARD_PAGE;
    *end = *first + len / VM_GUARD_PAGE;
    return true;
}

} // namespace

bool vm_guard_add(uint32_t ea, uint32_t len)
{
    uint64_t first, end;
    if (!vm_base || !page_range(ea, len, &first, &end))
        return false;
    // Recorded before the pages close: a fault on them from now on is a guard hit.
    for (uint64_t p = first; p < end; ++p)
        s_guard.pages[p / 64].fetch_or(1ull << (p % 64), std::memory_order_release);
    return host_vm_protect(vm_base + ea, len, HOST_VM_NONE);
}

void vm_guard_remove(uint32_t ea, uint32_t len)
{
    uint64_t first, end;
    if (!vm_base || !page_range(ea, len, &first, &end))
        return;
    host_vm_protect(vm_base + ea, len, HOST_VM_READWRITE);
    for (uint64_t p = first; p < end; ++p)
        s_guard.pages[p / 64].fetch_and(~(1ull << (p % 64)), std::memory_order_release);
}

bool vm_is_guard(uint32_t ea)
{
    const uint64_t p = ea / VM_GUARD_PAGE;
    return (s_guard.pages[p / 64].load(std::memory_order_acquire) >> (p % 64)) & 1;
}

uint32_t vm_guard_mask_of_granule(uint32_t granule_ea)
{
    const uint64_t p = granule_ea / VM_GUARD_PAGE;
    const uint64_t word = s_guard.pages[p / 64].load(std::memory_order_acquire);
    return static_cast<uint32_t>((word >> (p % 64)) & ((1ull << kPagesPerGranule) - 1));
}

HOST_STATE_NONE(vm_guard, "the guard pages mirror the protections of the reserved space, which stay across a reset; the guest stacks' owner adds and removes them");
