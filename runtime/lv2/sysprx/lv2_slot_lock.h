#pragma once
// The sysPrxForUser library's process-wide lock: the once-calls and the
// lightweight-object slots change under it (the guest heap has a lock of its own).

#include "runtime/host/host_rwlock.h"

extern host_rwlock g_slot_lock;
