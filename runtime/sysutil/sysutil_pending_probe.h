#pragma once
// Test probe of the system-utility stand-ins (pending.cpp): the last call and its
// arguments, and the calls of the two registrars.

#include "runtime/ppu/hle_pending.h"

#include <atomic>
#include <cstdint>

// ps3_savedata_list_auto_load records the context's address as its one argument.
extern hle_pending_args g_sysutil_pending_last;
extern std::atomic<uint32_t> g_sysutil_pending_registrars;
// cellMsgDialog_tick: how often the sysutil pump ran it.
extern std::atomic<uint32_t> g_sysutil_pending_msg_ticks;

// ps3_host_quit: how often it was asked and the first reason.
struct sysutil_pending_quit {
    std::atomic<uint32_t> calls;
    char first_reason[64];
};
extern sysutil_pending_quit g_sysutil_pending_quit;
