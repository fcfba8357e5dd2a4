#pragma once
// The replay's first-phase diagnostics and the debug selections that filter its
// batch, each off unless its variable is set: the vertex-packing statistics
// (RSX_VB_PACK_STATS), the batch line (RSX_BATCHDBG), the zeta watch
// (RSX_ZWATCH), and the record dump and filters RTT_DUMP, RTT_PASS with
// RTT_VIEWRT, DRAW_LIMIT, DRAW_SKIP_SWEEP, DRAW_SKIP_TEX, DRAW_KEEP_TEX and
// DRAW_LAST_TEX. Frame-clock thread only, inside render_frame.

// "[VBPACK]" sums of the batch, and the line every 600 replays.
void d3d12_rf_vbpack_stats();
// "[BATCH]" line and "[zwatch]" lines of the batch.
void d3d12_rf_batch_lines();
// The debug selections, in their order; they may shorten or reorder the batch.
void d3d12_rf_debug_selections();
