/*
 * Ends the process when the guest asks, through the firmware import or through the system-call
 * handler, which writes a trace line and then calls the import with r3. The exit code and the
 * called mark are stored first, before the thread can stop. Two switches then decide whether the
 * process ends or only the calling thread parks; hold is tested first, so it wins when both are
 * set.
 */
#include "runtime/lv2/kernel/sys_process_exit.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_exit.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_syscall_table.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/ps3_exit_trace.h"

#include <cstdio>

namespace {

struct exit_switches {
    host_switch hold{"DRAVELIN_HOLD", host_switch_kind::flag, host_floor::lv2, "off",
                     "the process exit call parks the thread instead of ending the process"};
    host_switch noexit{"ZARN_NOEXIT", host_switch_kind::flag, host_floor::lv2, "off",
                       "the process exit call returns instead of ending the process"};
};
HOST_SWITCHES(exit_switches) s_sw;

} // namespace

namespace {

[[noreturn]] void park_forever()
{
    for (;;)
        host_sleep_ms(1000);
}

} // namespace

uint64_t sys_process_exit(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    // Keeps the low 32 bits as a signed code: r3 = 0xFFFFFFFF gives -1.
    const int32_t code = static_cast<int32_t>(r3);
    g_sys_process_exit_code.store(code);
    // Set after the code, so a reader that sees the mark finds the code already stored.
    g_sys_process_exit_called.store(1);
    host_log(lv2_log_sysprxforuser_out, "sys_process_exit(code=%d)\n", code);
    if (s_sw.hold.on())
        park_forever();
    if (!s_sw.noexit.on()) {
        // A save another thread is writing is finished first.
        if (g_lv2_hooks.finish_savedata_writes)
            g_lv2_hooks.finish_savedata_writes("sys_process_exit");
        host_exit_now(code);
    }   // the exit trace writes its process-detach line on this road
    host_log(lv2_log_sysprxforuser_out, "sys_process_exit IGNORED (ZARN_NOEXIT) -- parking thread\n");
    // Flushed before parking, since this thread writes nothing more.
    host_log_flush(host_log_stream::out);
    park_forever();
}

int64_t sys_process_exit_handler(ppu_context* ctx)
{
    ps3_exit_trace("guest sys_process_exit (syscall %u) code=0x%X lr=0x%08X", lv2_syscall_number(ctx),
                   static_cast<uint32_t>(ctx->gpr[3]), static_cast<uint32_t>(ctx->lr));
    sys_process_exit(ctx->gpr[3], 0, 0, 0, 0, 0, 0, 0);
    return 0;   // not reached
}
