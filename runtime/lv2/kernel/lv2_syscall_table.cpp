#include "runtime/lv2/kernel/lv2_syscall_table.h"

#include "runtime/lv2/kernel/lv2_cond.h"
#include "runtime/lv2/kernel/lv2_event_flag.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_mutex.h"
#include "runtime/lv2/kernel/lv2_rwlock.h"
#include "runtime/lv2/kernel/lv2_semaphore.h"
#include "runtime/lv2/kernel/sys_memory.h"
#include "runtime/lv2/kernel/sys_process_exit.h"
#include "runtime/lv2/kernel/lv2_process_misc.h"
#include "runtime/lv2/kernel/lv2_syscall_pending.h"
#include "runtime/lv2/kernel/lv2_time.h"
#include "runtime/lv2/kernel/sys_vm.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_thread.h"

namespace {

// The process, tty and miscellaneous calls (process exit, 3 and 22, is stored
// beside them).
struct lv2_handler_row {
    uint32_t num;
    lv2_syscall_fn fn;
};
constexpr lv2_handler_row k_process_calls[] = {
    {1, sys_process_getpid_handler},
    {25, sys_process_get_sdk_version_handler},
    {14, sys_process_is_spu_lock_line_reservation_address},
};
constexpr lv2_handler_row k_tty_misc_calls[] = {
    {402, sys_tty_read},
    {403, sys_tty_write},
    {988, sys_tty_write},
    {872, sys_ss_get_open_psid_handler},
    {25, sys_process_get_sdk_version_handler},
    {540, sys_usbd_receive_event_handler},
};
template <size_t N>
void install_rows(lv2_syscall_fn* table, const lv2_handler_row (&rows)[N])
{
    for (const lv2_handler_row& row : rows)
        table[row.num] = row.fn;
}

void register_process_calls(lv2_syscall_fn* table)
{
    install_rows(table, k_process_calls);
    table[3] = sys_process_exit_handler;
    table[22] = sys_process_exit_handler;
}

void register_tty_misc_calls(lv2_syscall_fn* table)
{
    install_rows(table, k_tty_misc_calls);
}

// The libraries above the kernel register theirs through its hooks; without
// the library the numbers keep the default.
void register_rsx_calls(lv2_syscall_fn* table)
{
    if (g_lv2_hooks.register_rsx_syscalls)
        g_lv2_hooks.register_rsx_syscalls(table);
}

void register_raw_spu_calls(lv2_syscall_fn* table)
{
    if (g_lv2_hooks.register_raw_spu_syscalls)
        g_lv2_hooks.register_raw_spu_syscalls(table);
}

// Every registrar, in the order they fill the table (a later one wins a
// number two of them store).
constexpr lv2_syscall_registrar k_registrars[] = {
    register_process_calls,
    sys_ppu_thread_init,
    sys_mutex_init,
    sys_cond_init,
    sys_semaphore_init,
    sys_rwlock_init,
    sys_timer_init,
    sys_event_init,
    sys_event_flag_init,
    sys_memory_init,
    sys_vm_init,
    sys_fs_init,
    register_rsx_calls,
    register_raw_spu_calls,
    register_tty_misc_calls,
};

} // namespace

void lv2_register_all_syscalls(lv2_syscall_fn* table)
{
    for (uint32_t i = 0; i < LV2_SYSCALL_COUNT; ++i)
        table[i] = lv2_syscall_unimplemented;
    for (lv2_syscall_registrar registrar : k_registrars)
        registrar(table);
}

namespace {

// The firmware imports of the two SPU image calls behave exactly like system
// calls 157 and 156. (The title port's own image import, registered earlier
// under the same NID, serves it first when present.) Without the SPU runtime
// they answer 0.
void lv2_hle_spu_image_import(ppu_context* ctx)
{
    ctx->gpr[3] = g_lv2_hooks.import_spu_image ? static_cast<uint64_t>(g_lv2_hooks.import_spu_image(ctx)) : 0;
}

void lv2_hle_spu_image_open(ppu_context* ctx)
{
    ctx->gpr[3] = g_lv2_hooks.open_spu_image ? static_cast<uint64_t>(g_lv2_hooks.open_spu_image(ctx)) : 0;
}

} // namespace

void lv2_init_syscalls()
{
    // The time base's origin and the calendar anchor, before any guest thread
    // can read them.
    lv2_time_init();
    lv2_register_all_syscalls(g_lv2_syscalls);
    ps3_hle_register_ctx(ps3_compute_nid("sys_spu_image_import"), "sys_spu_image_import", lv2_hle_spu_image_import);
    ps3_hle_register_ctx(ps3_compute_nid("sys_spu_image_open"), "sys_spu_image_open", lv2_hle_spu_image_open);
}

int lv2_syscall_coverage(uint32_t num)
{
    if (num >= LV2_SYSCALL_COUNT)
        return 0;
    const lv2_syscall_fn fn = g_lv2_syscalls[num];
    if (!fn || fn == lv2_syscall_unimplemented)
        return 0;
    return lv2_pending_holds(g_lv2_syscalls, num) ? 1 : 2;
}
