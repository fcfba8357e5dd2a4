#pragma once
// The validation marks beside the frontier trace: a movement-proof phase, the
// tick of an automatic start and two reference-mesh flags. A validation run
// sets them; nothing in this build does, so they read 0 and the captures that
// wait on them stay idle.

#include <cstdint>

// 0 idle; an odd phase asks the present for a capture.
int32_t kq_movement_proof_phase();
// Moves the phase from `seen` to `next`; false when it was no longer `seen`.
bool kq_movement_proof_phase_advance(int32_t seen, int32_t next);
// Tick count (ms) of an automatic start, 0 none.
uint64_t kq_auto_start_tick();
int32_t kq_a010_root_active();
int32_t kq_a010_reference_camera_active();
