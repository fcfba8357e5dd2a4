#pragma once
// The sysPrxForUser library's process-wide lock: the guest heap's bins and bump
// pointer, the once-calls and the lightweight-object slots change under it.

#include "runtime/host/host_rwlock.h"

extern host_rwlock g_slot_lock;
