#pragma once
// Test probe of the frame path's groups: the gate, the replay marks, the
// batch's vertex-buffer sizes and the path counters, for the tests and
// benchmarks that arrange a moment of a frame by hand around the code they
// drive (an earlier flip presented by a clear, a batch whose half is small).
// The renderer itself never calls these; it changes the groups through their
// owners' operations.

struct d3d12_batch_state;
struct d3d12_counters;
struct d3d12_frame_gate;
struct d3d12_replay_marks;

d3d12_frame_gate& d3d12_gate_probe();
d3d12_replay_marks& d3d12_marks_probe();
d3d12_batch_state& d3d12_batch_probe();
d3d12_counters& d3d12_counters_probe();
