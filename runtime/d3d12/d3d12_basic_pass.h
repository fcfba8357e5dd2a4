#pragma once
// The built-in path of legacy draws (records with vp 0): the upload of the B8
// atlas that the textured built-in pipeline samples, and the basic pass that
// draws every legacy record into the back buffer before the record replay.
// Frame-clock thread only, inside render_frame.

// Set-up, after the GPU wait: uploads the bound B8 texture when it is new or
// an earlier upload did not complete.
void d3d12_atlas_upload();
// After the back buffer was bound: the legacy draws of the batch in record order.
void d3d12_basic_pass();
