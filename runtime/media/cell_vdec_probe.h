#pragma once
// Tests only: a back end of the test's own in place of the empty one (null
// puts the empty one back; decoders opened before keep theirs), and one sweep
// of the idle drain at a given tick count.

#include "runtime/media/vdec_ff.h"

#include <cstdint>

void vdec_use_backend_for_tests(const vdec_backend_ops* ops);
void vdec_idle_sweep_for_tests(uint64_t now_ms, uint64_t idle_ms);
