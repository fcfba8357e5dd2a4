// The graphics part of the runtime-owned guest area: addresses of its words and
// the control register, which the title and the command processor share.
#include "runtime/gcm/gcm_guest_area.h"

#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

uint32_t gcm_area_ea(uint32_t offset)
{
    return ppu_hle_inject_base + offset;
}

// The title advances put with the plain stores of guest code while the walker
// reads it on its own thread; a stale word only delays the drain.
uint32_t gcm_control_put()
{
    return vm_racy_load32(gcm_area_ea(GCM_CONTROL_PUT));
}

uint32_t gcm_control_get()
{
    return vm_racy_load32(gcm_area_ea(GCM_CONTROL_GET));
}

void gcm_control_store(uint32_t offset, uint32_t value)
{
    vm_rt_checked32(gcm_area_ea(offset), value);
}
