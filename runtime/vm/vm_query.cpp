// Whether a range of guest memory is committed and accessible, for firmware
// handlers that must refuse a bad guest pointer instead of touching it.
#include "runtime/host/host_vm.h"
#include "runtime/vm/vm.h"

bool vm_range_accessible(uint32_t ea, uint32_t len, bool write)
{
    if (!vm_base || static_cast<uint64_t>(ea) + len > VM_GUEST_SPACE)
        return false;
    if (len == 0)
        return true;
    // Committed granule by granule: the bitmap knows explicit commits, the host
    // knows what guest code touched directly.
    const uint64_t last = (static_cast<uint64_t>(ea) + len - 1) / VM_GRANULE;
    for (uint64_t g = ea / VM_GRANULE; g <= last; ++g) {
        const uint32_t base = static_cast<uint32_t>(g * VM_GRANULE);
        if (!vm_is_committed(base) && !host_vm_touched(vm_base + base, VM_GRANULE))
            return false;
    }
    return host_vm_allows(vm_base + ea, len, write);
}
