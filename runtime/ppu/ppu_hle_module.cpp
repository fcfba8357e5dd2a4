// The road of an import to a loaded module's export: the export's guest code
// runs on the calling thread through the indirect-call path. No module is
// loaded at start-up, so this road is taken only when one was loaded.
#include "runtime/ppu/ppu_hle.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_switch.h"
#include "runtime/host/host_state.h"
#include "runtime/ppu/ppu_hle_internal.h"
#include "runtime/ppu/ppu_hooks.h"
#include "runtime/ppu/ppu_observe.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

namespace {

struct hle_module_env {
    host_switch force_hle{"ZARN_FORCE_HLE", host_switch_kind::text, host_floor::ppu, "",
                "NIDs (8 hex digits each) served by host handlers instead of the loaded module"};
    host_switch cri_evflag{"ZARN_CRI_EVFLAG", host_switch_kind::integer, host_floor::ppu, "0x6B4600",
                "the event flag whose forced import still goes to the module (hex)"};
    host_switch no_reentry_iso{"ZARN_NO_REENTRY_ISO", host_switch_kind::flag, host_floor::ppu, "off",
                "1 runs module exports on the caller's stack frame instead of 4 KiB below it"};
    host_switch spurs_kernel{"VESK_SPURSKERNEL", host_switch_kind::flag, host_floor::ppu, "off",
                "spawns the SPURS kernel after a module's cellSpursInitialize"};
};
HOST_SWITCHES(hle_module_env) s_switches;

} // namespace

namespace {

constexpr uint32_t kNidCriEventFlagWait = 0x5EF96465u;
constexpr uint32_t kNidSpursInitialize = 0xACFC8DBCu;
constexpr uint32_t kCriEventFlagDefault = 0x6B4600u;
constexpr uint64_t kReentryDrop = 0x1000;

struct module_counters {
    host_log_first force_lines{8};
    host_log_first cri_lines{2};
};
module_counters s_mod;

// Whether ZARN_FORCE_HLE names the NID as 8 hexadecimal digits (either case).
bool force_hle_names(uint32_t nid)
{
    const char* list = s_switches.force_hle.text();
    if (!list || !*list)
        return false;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", nid);
    const size_t n = std::strlen(list);
    for (size_t at = 0; at + 8 <= n; ++at) {
        size_t i = 0;
        while (i < 8 && std::toupper(static_cast<unsigned char>(list[at + i])) == hex[i])
            ++i;
        if (i == 8)
            return true;
    }
    return false;
}

} // namespace

bool hle_serve_from_module(uint32_t nid, ppu_context* ctx, uint32_t opd)
{
    if (force_hle_names(nid)) {
        bool real = false;
        if (nid == kNidCriEventFlagWait) {
            const uint32_t flag = lo32(s_switches.cri_evflag.uint_or(16, kCriEventFlagDefault));
            real = lo32(ctx->gpr[3]) == flag || lo32(ctx->gpr[4]) == flag || lo32(ctx->gpr[5]) == flag;
            if (real && s_mod.cri_lines.take())
                host_log_raw(host_log_stream::err,
                             "[FORCE-HLE] cri eventflag 0x%08X -> REAL libsre (stamps +0xC=0xFF)\n", flag);
        }
        if (!real) {
            if (s_mod.force_lines.take())
                host_log_raw(host_log_stream::err, "[FORCE-HLE] nid=0x%08X: bypassing libsre, using HLE\n", nid);
            return false;
        }
    }

    const uint32_t code = vm_read32(opd);
    const uint32_t toc = vm_read32(opd + 4);
    ctx->gpr[2] = toc;
    ctx->ctr = code;
    // The module's frames start 4 KiB below the caller's, so that a module that
    // calls back into the title cannot overwrite the frame the import stub is in.
    const bool isolate = s_switches.no_reentry_iso.first_char() != '1';
    const uint64_t caller_sp = ctx->gpr[1];
    if (isolate)
        ctx->gpr[1] = (caller_sp & ~uint64_t(0xF)) - kReentryDrop;
    ps3_indirect_call(ctx);
    ppu_drain(ctx);
    if (isolate)
        ctx->gpr[1] = caller_sp;

    if (g_ppu_observers.import_module)
        g_ppu_observers.import_module(nid);
    if (nid == kNidSpursInitialize && s_switches.spurs_kernel.on() && g_ppu_hooks.spurs_kernel_postinit)
        g_ppu_hooks.spurs_kernel_postinit(ctx);
    return true;
}

namespace {

void hle_module_reset()
{
    s_mod.force_lines.reset();
    s_mod.cri_lines.reset();
}

} // namespace

HOST_STATE_UNIT(ppu_hle_module, host_floor::ppu, hle_module_reset);
