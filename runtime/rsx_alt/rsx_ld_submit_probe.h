#pragma once
// Test seam of the live-draw draw submission: the submission of the group in
// ld_dc() as if its fetch had just filled it, so a test can hand it counts no
// guest group reaches (the sinks collect 256 ranges of 256 vertices at most).

void ld_submit_fetched_for_tests();
