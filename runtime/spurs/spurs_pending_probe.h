#pragma once
// Test probe of the job-chain stand-ins (pending.cpp): the last call.

#include "runtime/ppu/hle_pending.h"

extern hle_pending_args g_spurs_pending_last;
