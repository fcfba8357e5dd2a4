// The installed back-end operation table. The pointer is kept, not copied: the
// renderer owns the table for as long as it is installed.
#include "runtime/gcm/rsx_state.h"

#include "runtime/host/host_state.h"

#include <atomic>

namespace {

std::atomic<const rsx_backend*> s_backend{nullptr};

} // namespace

void rsx_set_backend(const rsx_backend* table)
{
    s_backend.store(table, std::memory_order_release);
}

const rsx_backend* rsx_get_backend()
{
    return s_backend.load(std::memory_order_acquire);
}

namespace {

// No table installed: the walker decodes for nobody until a renderer installs one.
void backend_reset()
{
    s_backend.store(nullptr, std::memory_order_release);
}

} // namespace

HOST_STATE_UNIT(rsx_backend, host_floor::firmware, backend_reset);
