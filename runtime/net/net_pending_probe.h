#pragma once
// Test probe of the network stand-ins (pending.cpp): the last call and its
// arguments.

#include "runtime/ppu/hle_pending.h"

extern hle_pending_args g_net_pending_last;
