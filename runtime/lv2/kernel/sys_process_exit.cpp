#include "runtime/lv2/kernel/sys_process_exit.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_exit.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/ppu/ppu_process.h"
#include "runtime/ppu/ppu_syscall_table.h"
#include "runtime/host/host_env.h"
#include "runtime/ppu/ps3_exit_trace.h"

#include <cstdio>

namespace {

[[noreturn]] void park_forever()
{
    for (;;)
        host_sleep_ms(1000);
}

} // namespace

uint64_t sys_process_exit(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const int32_t code = static_cast<int32_t>(r3);
    g_sys_process_exit_code.store(code);
    g_sys_process_exit_called.store(1);
    std::printf("[sysPrxForUser] sys_process_exit(code=%d)\n", code);
    if (ps3_env_is_set("DRAVELIN_HOLD"))
        park_forever();
    if (!ps3_env_is_set("ZARN_NOEXIT")) {
        // A save another thread is writing is finished first.
        if (g_lv2_hooks.savedata_before_exit)
            g_lv2_hooks.savedata_before_exit("sys_process_exit");
        host_exit_now(code);
    }   // the exit trace writes its process-detach line on this road
    std::printf("[sysPrxForUser] sys_process_exit IGNORED (ZARN_NOEXIT) -- parking thread\n");
    std::fflush(stdout);
    park_forever();
}

int64_t sys_process_exit_handler(ppu_context* ctx)
{
    ps3_exit_trace("guest sys_process_exit (syscall %u) code=0x%X lr=0x%08X", lv2_syscall_number(ctx),
                   static_cast<uint32_t>(ctx->gpr[3]), static_cast<uint32_t>(ctx->lr));
    sys_process_exit(ctx->gpr[3], 0, 0, 0, 0, 0, 0, 0);
    return 0;   // not reached
}
