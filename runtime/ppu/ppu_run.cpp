// Running the title's entry on the host main thread, which becomes PPU thread 1:
// the primary context, the primary TLS image, and the entry arguments (argc,
// argv and an empty envp) in a block just below the stack top.
//
// Argument block, from sp = T - R upward (T the stack top rounded down to 32):
//   sp + 0x00   128-byte frame, zeroed
//   sp + 0x80   argv[0..argc-1] as 8-byte pointers, then NULL argv end, NULL envp
//   sp + 0x80 + S   the strings, each in a slot of (length & ~15) + 16 bytes
// with S = (argc * 8 + 40) & ~31 and R = (S + strings + 144) & ~31.
#include "runtime/ppu/ppu_run.h"
#include "runtime/ppu/ppu_log.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"

#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_observe.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/ppu/ps3_stdio.h"
#include "runtime/vm/vm.h"

#include <cstdio>
#include <cstring>

namespace {

struct run_env {
    host_switch boot_path{"PS3_BOOT_PATH", host_switch_kind::text, host_floor::ppu,
                          "/dev_bdvd/PS3_GAME/USRDIR/EBOOT.BIN", "the guest path the title is started as (argv[0])"};
    host_switch argv{"PS3_ARGV", host_switch_kind::text, host_floor::ppu, "",
                "further arguments handed to the title, separated by spaces"};
};
HOST_SWITCHES(run_env) s_switches;

} // namespace

ppu_context* g_ppu_main_ctx = nullptr;

namespace {

constexpr const char* kDefaultBootPath = "/dev_bdvd/PS3_GAME/USRDIR/EBOOT.BIN";
constexpr uint32_t kMaxArgs = 31;                 // argv[0] and 30 arguments from PS3_ARGV
constexpr uint32_t kArgBufSize = 1024;
constexpr uint32_t kFrameBytes = 0x80;            // the zeroed frame below argv
constexpr uint32_t kArgBlockMax = 0x10000;
constexpr uint32_t kStackReserveBelow = 0x10000;  // room the entry needs below its arguments
constexpr uint32_t kMainStackSize = 0x100000;
constexpr uint32_t kTlsLimitNoVm = 0x11000000;
constexpr uint32_t kArgEchoMax = 79;

struct entry_args {
    uint32_t argc = 0;
    const char* argv[kMaxArgs];
};

// Splits PS3_ARGV (already copied into buf) at ';' into argv[1..].
void split_ps3_argv(char* buf, entry_args* a)
{
    a->argv[a->argc++] = buf;
    for (char* p = buf; *p; ++p) {
        if (*p != ';')
            continue;
        *p = '\0';
        if (p[1] == '\0' || a->argc >= kMaxArgs)
            break;
        a->argv[a->argc++] = p + 1;
    }
}

uint32_t string_slot(uint32_t len)
{
    return (len & ~15u) + 16;
}

bool overlaps_image(uint64_t a, uint64_t b)
{
    for (const ppu_image_range& r : g_ppu_image_ranges) {
        if (r.start < b && a < r.end)
            return true;
    }
    return false;
}

void guest_write_string(uint32_t ea, const char* s, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i)
        vm_write8(ea + i, static_cast<uint8_t>(s[i]));
    vm_write8(ea + len, 0);
}

void setup_primary_tls(ppu_context* ctx)
{
    const uint64_t limit = ppu_vm_size ? ppu_vm_size : kTlsLimitNoVm;
    if (g_tls_memsz == 0 || uint64_t(VM_THREAD_TLS_BASE) + g_tls_memsz >= limit)
        return;
    ppu_tls_fill_block(VM_THREAD_TLS_BASE);
    ctx->gpr[13] = PPU_MAIN_TLS_POINTER;
    host_log(ppu_log, "TLS image 0x%08X (r13/TP=0x%08X)\n", VM_THREAD_TLS_BASE, PPU_MAIN_TLS_POINTER);
}

// The primary context. It outlives ppu_run, so reservation breaks and
// diagnostics that still hold it after the entry returned touch valid memory.
ppu_context s_main_ctx;

} // namespace

int ppu_run(uint32_t entry_opd, uint32_t stack_top)
{
    ps3_stdio_init();
    ppu_observe_attach();
    if (g_ppu_observers.entry_run)
        g_ppu_observers.entry_run();
    g_ppu_thread_entry_trampoline = ppu_thread_entry_trampoline;

    const uint32_t code = vm_read32(entry_opd);
    const uint32_t toc = vm_read32(entry_opd + 4);
    ppu_recomp_fn entry = ppu_lookup_function(code);
    if (!entry) {
        host_log(ppu_log, "entry code 0x%08X not registered\n", code);
        return -1;
    }

    ppu_context& ctx = s_main_ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.gpr[1] = stack_top;
    ctx.gpr[2] = toc;
    ctx.tid = ppu_thread_register_main_priority(static_cast<uint32_t>(g_ppu_primary_priority));
    ppu_thread_set_main_stack(stack_top - kMainStackSize, kMainStackSize);
    g_ppu_main_ctx = &ctx;

    ctx.gpr[7] = 1;
    ctx.gpr[8] = g_tls_vaddr;
    ctx.gpr[9] = g_tls_filesz;
    ctx.gpr[10] = g_tls_memsz;
    ctx.gpr[12] = 0x100000;
    setup_primary_tls(&ctx);

    // argv[0], then the arguments in PS3_ARGV; the pointers refer into argbuf.
    static char argbuf[kArgBufSize];
    entry_args args;
    const char* boot_path = s_switches.boot_path.text();
    args.argv[args.argc++] = boot_path && *boot_path ? boot_path : kDefaultBootPath;
    const char* argv_text = s_switches.argv.text();
    if (argv_text && *argv_text) {
        std::strncpy(argbuf, argv_text, kArgBufSize - 1);
        argbuf[kArgBufSize - 1] = '\0';
        split_ps3_argv(argbuf, &args);
    }

    uint32_t lens[kMaxArgs];
    uint64_t strings = 0;
    for (uint32_t i = 0; i < args.argc; ++i) {
        lens[i] = static_cast<uint32_t>(std::strlen(args.argv[i]));
        strings += string_slot(lens[i]);
    }
    const uint64_t s_off = (args.argc * 8u + 40u) & ~31u;
    const uint64_t reserve = (s_off + strings + 144) & ~uint64_t(31);
    const uint64_t top = stack_top & ~31u;
    if (reserve > kArgBlockMax || (ppu_vm_size != 0 && top > ppu_vm_size) || top < reserve + kStackReserveBelow) {
        host_log(ppu_log, "invalid entry argument stack reservation\n");
        return -1;
    }
    const uint32_t sp = static_cast<uint32_t>(top - reserve);
    if (overlaps_image(sp, top)) {
        host_log(ppu_log, "entry argument stack overlaps loaded image\n");
        return -1;
    }

    for (uint32_t i = 0; i < 16; ++i)
        vm_write64(sp + 8 * i, 0);
    const uint32_t argv_ea = sp + kFrameBytes;
    uint32_t str_ea = sp + static_cast<uint32_t>(s_off) + kFrameBytes;
    uint32_t str_at[kMaxArgs];
    for (uint32_t i = 0; i < args.argc; ++i) {
        str_at[i] = str_ea;
        guest_write_string(str_ea, args.argv[i], lens[i]);
        vm_write64(argv_ea + 8 * i, str_ea);
        str_ea = ((str_ea + lens[i]) & ~15u) + 16;
    }
    // The NULL that ends argv and the NULL that ends the empty envp.
    for (uint32_t i = 0; i < 4; ++i)
        vm_write32(argv_ea + 8 * args.argc + 4 * i, 0);

    ctx.gpr[1] = sp;
    ctx.gpr[3] = args.argc;
    ctx.gpr[4] = argv_ea;
    ctx.gpr[5] = argv_ea + 8 * args.argc + 8;
    ctx.gpr[6] = 0;

    for (uint32_t i = 0; i < args.argc; ++i) {
        char echo[kArgEchoMax + 1];
        uint32_t n = 0;
        for (; n < kArgEchoMax; ++n) {
            echo[n] = static_cast<char>(vm_read8(str_at[i] + n));
            if (echo[n] == '\0')
                break;
        }
        echo[n] = '\0';
        host_log(ppu_log, "argv[%u] @0x%08X = \"%s\"\n", i, str_at[i], echo);
    }
    host_log(ppu_log, "argc=%u argv=0x%08X\n", args.argc, argv_ea);
    host_log(ppu_log, "run: code 0x%08X, toc 0x%08X, sp 0x%08X\n", code, toc, sp);

    ppu_context* saved_active = g_active_ctx;
    g_active_ctx = &ctx;
    ppu_resv_register(&ctx);
    entry(&ctx);
    ppu_drain(&ctx);
    g_active_ctx = saved_active;
    return 0;
}

HOST_STATE_NONE(ppu_run, "the primary context and the entry trampoline of the process's one run");
