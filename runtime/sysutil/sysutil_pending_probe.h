#pragma once
// Test probe of the system-utility stand-ins (pending.cpp): the last call and its
// arguments, and the calls of the video-out registrar.

#include "runtime/ppu/hle_pending.h"

#include <atomic>
#include <cstdint>

extern hle_pending_args g_sysutil_pending_last;
// avconf_register_ctx: how often it ran.
extern std::atomic<uint32_t> g_sysutil_pending_registrars;
// cellMsgDialog_tick: how often the sysutil pump ran it.
extern std::atomic<uint32_t> g_sysutil_pending_msg_ticks;
