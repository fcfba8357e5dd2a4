// The start-up steps that load and run the title.
#include "src/boot_stages.h"

#include "runtime/host/host_log.h"
#include "runtime/lv2/fs/cellfs.h"
#include "runtime/lv2/sysprx/sysprx_port.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_prx.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/vm/vm.h"
#include "src/frame_clock.h"

#include <cstdio>

namespace {

// Matches the type of g_ps3_guest_caller, the pointer that boot_register_handlers sets to it, and
// passes the OPD and all eight arguments on unchanged.
uint64_t harness_guest_caller(uint32_t opd, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                              uint64_t a6, uint64_t a7, uint64_t a8)
{
    return ppu_guest_call(opd, a1, a2, a3, a4, a5, a6, a7, a8);
}

} // namespace

uint32_t boot_load_elf(const launcher_elf_image& elf)
{
    return ppu_load_elf_image(elf.bytes.data(), elf.bytes.size(), elf.path.c_str());
}

void boot_register_handlers()
{
    // Which table an import reaches first is the dispatcher's concern, not this order's.
    ppu_recomp_register(function_table, function_table_count);
    ps3_load_prx_modules();
    ppu_hle_set_title_table(ppu_hle_generated_table);
    ppu_hle_init();
    ps3_register_peripheral_imports();
    ppu_sysprx_register();
    ppu_fs_register();
    lv2_init_syscalls();
    g_ps3_guest_caller = harness_guest_caller;
}

void boot_start_frame_clock(int32_t exit_after_seconds)
{
    // The launcher's window settings are read once, here, so they must be final before this step.
    // A count of 0 or less in exit_after_seconds starts no timer.
    frame_clock_config cfg;
    cfg.width = launcher_window_width();
    cfg.height = launcher_window_height();
    cfg.hidden = launcher_window_hidden();
    cfg.title = launcher_window_title();
    frame_clock_start(cfg);
    if (exit_after_seconds > 0)
        exit_timer_start(exit_after_seconds);
}

int boot_run_entry(uint32_t entry_opd)
{
    host_log_raw(host_log_stream::out,
                 "\n[boot] dispatching entry OPD 0x%08X (stack top 0x%08X)\n\n", entry_opd, VM_MAIN_STACK_TOP);
    // Published before ppu_run because the entry runs inside that call. The stack grows downwards,
    // so the entry starts at VM_MAIN_STACK_TOP, while these two globals describe the same range by
    // its lowest address and its length.
    g_ppu_main_stack_addr = VM_MAIN_STACK_BASE;
    g_ppu_main_stack_size = VM_MAIN_STACK_TOP - VM_MAIN_STACK_BASE;
    int rc = ppu_run(entry_opd, VM_MAIN_STACK_TOP);
    // rc is only logged. When the title has not called its process exit, the result is 0 whatever
    // ppu_run returned; otherwise it is the status the title stored.
    host_log_raw(host_log_stream::out, "\n[boot] ppu_run returned %d (entry function unwound)\n", rc);
    // The title's own exit status wins over how the entry ended.
    return g_sys_process_exit_called.load() ? g_sys_process_exit_code.load() : 0;
}
