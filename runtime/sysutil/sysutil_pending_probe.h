#pragma once
// Test probe of the system-utility stand-ins (pending.cpp): the last call and its
// arguments, and the message dialog's ticks.

#include "runtime/ppu/hle_pending.h"

#include <atomic>
#include <cstdint>

extern hle_pending_args g_sysutil_pending_last;
// cellMsgDialog_tick: how often the sysutil pump ran it.
extern std::atomic<uint32_t> g_sysutil_pending_msg_ticks;
