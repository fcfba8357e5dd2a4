#pragma once
// Test probe of the system-utility stand-ins (pending.cpp): the last call and its
// arguments.

#include "runtime/ppu/hle_pending.h"

#include <atomic>
#include <cstdint>

extern hle_pending_args g_sysutil_pending_last;
