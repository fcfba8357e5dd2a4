#include "runtime/ppu/ppu_process.h"

const char* ppu_vfs_root = nullptr;
uint32_t g_ppu_main_stack_addr = 0;
uint32_t g_ppu_main_stack_size = 0;
std::atomic<int32_t> g_sys_process_exit_called{0};
std::atomic<int32_t> g_sys_process_exit_code{0};
ps3_guest_caller_fn g_ps3_guest_caller = nullptr;
