#pragma once
// SPU diagnostics the execution driver and the dispatcher call.

#include "runtime/spu/spu_recomp.h"

#include <atomic>
#include <cstdint>

extern std::atomic<int> g_spu_irqwait_diag;
void spu_pchist_tick(spu_context* ctx);
void spu_irqwait_diag(spu_context* ctx);

class host_switch;
// SPU_POLLTRACE: the dispatcher's, the channels' and the lock-line commands'
// count lines share one switch, owned by the dispatcher's diagnostics.
const host_switch& spu_dispatch_switch_polltrace();
