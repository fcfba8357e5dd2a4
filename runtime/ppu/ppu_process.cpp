#include "runtime/ppu/ppu_process.h"

#include "runtime/host/host_state.h"

const char* ppu_vfs_root = nullptr;
uint32_t g_ppu_main_stack_addr = 0;
uint32_t g_ppu_main_stack_size = 0;
std::atomic<int32_t> g_sys_process_exit_called{0};
std::atomic<int32_t> g_sys_process_exit_code{0};
ps3_guest_caller_fn g_ps3_guest_caller = nullptr;

namespace {

// The process's records; the guest caller and the file-system root are
// installed by the start-up (or a test suite) and stay.
void process_records_reset()
{
    g_ppu_main_stack_addr = 0;
    g_ppu_main_stack_size = 0;
    g_sys_process_exit_called.store(0);
    g_sys_process_exit_code.store(0);
}

} // namespace

HOST_STATE_UNIT(ppu_process, host_floor::ppu, process_records_reset);
