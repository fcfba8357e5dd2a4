#pragma once
// Test probe of the vertex diagnostics: the tracked object's screen position as
// the tracking hooks leave it, for the tests of the draw slots that read it
// (reaching it through the hooks takes a whole selected, projected draw).

// The tracked object was seen at (x, y) in clip space.
void vtx_diag_probe_lock(float x, float y);
