#pragma once
// Test probe of the font-library stand-ins (pending.cpp): the last call and its
// arguments.

#include "runtime/ppu/hle_pending.h"

extern hle_pending_args g_media_pending_last;
