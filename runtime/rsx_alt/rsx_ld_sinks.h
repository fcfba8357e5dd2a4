#pragma once
// The live-draw renderer's dispatcher sinks: clear, begin, end, the two draws,
// inline data and flips (the immediate-vertex slot stays empty).

#include "runtime/rsx_alt/rsx_dispatch.h"

// Fills the sink table the dispatcher starts with; the context is the
// renderer's state record.
void ld_sinks_fill(rsx_dispatch_sinks* sinks, void* ctx);
