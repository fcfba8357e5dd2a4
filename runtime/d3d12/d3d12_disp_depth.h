#pragma once
// The display-depth copies that draws sampling the display's depth read.
// Frame-clock thread only.

// At the start of every replay: counts the batch and prints the display-depth
// statistics line when it is due (RSX_DISPZ_DBG).
void d3d12_dispz_batch_start();
