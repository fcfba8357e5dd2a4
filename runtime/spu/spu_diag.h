#pragma once
// SPU diagnostics the execution driver, the dispatcher and translated code
// call: the local-store watches and probes behind g_spu_ls_rdiag /
// g_spu_ls_wdiag (spu_recomp.h), the PC histogram, the interrupt-wait report,
// the PC trace and the taskset context dump. Every switch is read once: the
// words start at -1 so that the first use settles them, and with nothing
// enabled translated code pays one compare per local-store access.

#include "runtime/spu/spu_recomp.h"

#include <atomic>
#include <cstdint>

// -1 until settled, then nonzero while SPU_IRQWAIT_DIAG asks for the report.
extern std::atomic<int> g_spu_irqwait_diag;
// Before every hop while SPU_PCHIST is set (the driver reads the switch).
void spu_pchist_tick(spu_context* ctx);
// When interrupts are enabled and no enabled event is pending.
void spu_irqwait_diag(spu_context* ctx);

// The probes of the local-store diagnostics.
void spu_ls_read_probe(spu_context* ctx, uint32_t address);
void spu_ls_write_probe_pre(spu_context* ctx, const uint32_t* words);
void spu_ls_write_probe_smc(spu_context* ctx, uint32_t address, const uint8_t* bytes);
// A watched quadword's access: "WR" or "rd", the quadword address, pc, lr and
// the 16 local-store bytes.
void spu_ls_watch_slow(uint32_t address, bool is_write, const uint8_t* bytes, uint32_t pc, uint32_t lr);
// The watched quadword addresses and their count.
const uint32_t* spu_ls_watch_list(uint32_t* count);
// A quadword store with the diagnostics (the micro-step's stqr).
void spu_ls_write128(spu_context* ctx, uint32_t address, const uint32_t* words);

// The PC trace of trace-enabled translated code (SPU_TRACE, SPU_TRACE_FILE).
void spu_trace_init(const char* path);
void spu_trace_pc(spu_context* ctx, uint32_t address);
void spu_trace_rt(const spu_reg* regs, uint32_t reg);
// A state dump of a taskset context (ZARN_E60; no caller in this system).
void spu_dbg_e60(spu_context* ctx);

class host_switch;
// SPU_POLLTRACE: the dispatcher's, the channels' and the lock-line commands'
// count lines share one switch, owned by the dispatcher's diagnostics.
const host_switch& spu_dispatch_switch_polltrace();
