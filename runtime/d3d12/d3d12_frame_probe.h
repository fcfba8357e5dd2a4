#pragma once
// Test probe of the frame path's gate and batch, for the tests that arrange a
// moment no operation reaches: a replay phase driven alone under a reason, a
// present-slot call while the gate says the frame does not present, the
// blink-debug counts beside a batch that a real clear boundary would replay,
// and a fixture's teardown of the replaced vertex buffer without a GPU wait.
// The renderer itself never calls these; it changes the groups through their
// owners' operations.

struct d3d12_batch_state;
struct d3d12_frame_gate;

d3d12_frame_gate& d3d12_gate_probe();
d3d12_batch_state& d3d12_batch_probe();
