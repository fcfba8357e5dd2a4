#include "runtime/host/host_process_barrier.h"

#include "runtime/host/host_state.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

// The kernel keeps the registration for the life of the process.
std::atomic<int> s_registered{-1};   // -1 not tried, 0 refused, 1 registered

}   // namespace

HOST_STATE_NONE(host_process_barrier, "the kernel's registration lasts for the process");

bool host_process_barrier_available()
{
    int r = s_registered.load(std::memory_order_acquire);
    if (r < 0) {
        r = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 ? 1 : 0;
        s_registered.store(r, std::memory_order_release);
    }
    return r == 1;
}

void host_process_barrier()
{
    if (host_process_barrier_available())
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}
